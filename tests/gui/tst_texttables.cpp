// The bilingual text tables: every text exactly, with the full-width marks,
// line breaks and blanks a careless edit or a wrong source encoding would lose;
// and every character the window's texts hold in the font the build carries.
#include "ModLanguage.h"
#include "ModProgress.h"
#include "windowfont.h"
#include "windowtest.h"

#include <QFile>
#include <QRawFont>
#include <QTest>
#include <QXmlStreamReader>

#include <utility>

namespace {

// Every table, both languages.
const std::pair<const char*, const QString*> tables[] = {
    {"Upgrade", infoUpgrade},   {"Upgrading", infoUpgrading}, {"Title", infoTitle},
    {"Note", infoNote},         {"Step1", infoStep1},         {"Step2", infoStep2},
    {"Step3", infoStep3},       {"Notion", infoNotion},       {"Copyright", infoCopyright},
    {"Failed", infoFailed},     {"Completed", infoCompleted}, {"Ok", infoOk},
    {"Retry", infoRetry},       {"Exit", infoExit},           {"Close", infoClose},
    {"Language", infoLanguage}, {"Progress", infoProgress},   {"RetryHelp", infoRetryHelp}};

// The texts a form file gives its widgets to show (the language list's
// entries among them), not its style sheets.
QStringList form_texts(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList texts;
    QXmlStreamReader xml(&file);
    bool in_text = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("property"))
            in_text = xml.attributes().value(QLatin1String("name")) == QLatin1String("text");
        else if (in_text && xml.isStartElement() && xml.name() == QLatin1String("string"))
            texts << xml.readElementText();
    }
    return xml.hasError() ? QStringList() : texts;
}

} // namespace

class TestTextTables : public QObject
{
    Q_OBJECT

private slots:
    void texts_data();
    void texts();
    void look_alike_characters_data();
    void look_alike_characters();
    void same_in_both_languages_data();
    void same_in_both_languages();
    void starts_in_chinese();
    void every_character_in_window_font_data();
    void every_character_in_window_font();
};

void TestTextTables::texts_data()
{
    // Column names and types must match the QFETCH lines in texts(), and the values of a row are
    // streamed in this order.
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");

    // Non-ASCII punctuation spelled as escapes so the reader sees which it is.
    const QString full_colon(QChar(0xFF1A));
    const QString full_bang(QChar(0xFF01));
    // Two leading blanks belong to the text. KEST_VERSION is joined to the literal by the
    // compiler, so the expected title follows the version of the build.
    const QString title = QStringLiteral("  Tovra Kest " KEST_VERSION);

    QTest::newRow("Upgrade zh") << infoUpgrade[0] << QString::fromUtf8("升级");
    QTest::newRow("Upgrade en") << infoUpgrade[1] << QStringLiteral("Upgrade");
    QTest::newRow("Upgrading zh") << infoUpgrading[0] << QString::fromUtf8("升级中");
    QTest::newRow("Upgrading en") << infoUpgrading[1] << QStringLiteral("Upgrading");
    QTest::newRow("Title zh") << infoTitle[0] << title;
    QTest::newRow("Title en") << infoTitle[1] << title;
    // The + binds tighter than <<, so the mark is appended before the value enters the row.
    QTest::newRow("Note zh") << infoNote[0] << QString::fromUtf8("升级步骤") + full_colon;
    QTest::newRow("Note en") << infoNote[1] << QStringLiteral("Upgrade Operation Steps:");
    QTest::newRow("Step1 zh") << infoStep1[0] << QString::fromUtf8("1. 按住存储键");
    QTest::newRow("Step1 en") << infoStep1[1] << QStringLiteral("1. Confirm STORAGE");
    QTest::newRow("Step2 zh") << infoStep2[0] << QString::fromUtf8("2. 连接TypeC 至 PC");
    QTest::newRow("Step2 en") << infoStep2[1] << QStringLiteral("2. Use the cable connect from usb to PC");
    QTest::newRow("Step3 zh") << infoStep3[0] << QString::fromUtf8("3. 点击升级按钮");
    QTest::newRow("Step3 en") << infoStep3[1] << QStringLiteral("3. Click Upgrade below");
    QTest::newRow("Notion zh") << infoNotion[0] << QString::fromUtf8("升级过程中请勿断电") + full_bang;
    // Three lines parted by two line breaks, with a blank after the closing mark; dropping that
    // blank fails here and in look_alike_characters().
    QTest::newRow("Notion en")
        << infoNotion[1]
        << QStringLiteral("Do not disconnect usb cable\nor the power during the\nsoftware upgrade! ");
    QTest::newRow("Failed zh") << infoFailed[0] << QString::fromUtf8("升级失败") + full_bang;
    QTest::newRow("Failed en") << infoFailed[1] << QStringLiteral("Upgrade Failed!");
    QTest::newRow("Completed zh") << infoCompleted[0] << QString::fromUtf8("升级成功") + full_bang;
    // The English text closes with the full-width mark too, unlike "Upgrade Failed!" above, which
    // has the ASCII one.
    QTest::newRow("Completed en") << infoCompleted[1] << QStringLiteral("Upgrade Completed") + full_bang;
    QTest::newRow("Ok zh") << infoOk[0] << QStringLiteral("OK");
    QTest::newRow("Ok en") << infoOk[1] << QStringLiteral("OK");
    QTest::newRow("Retry zh") << infoRetry[0] << QString::fromUtf8("重试");
    QTest::newRow("Retry en") << infoRetry[1] << QStringLiteral("Retry");
    QTest::newRow("Exit zh") << infoExit[0] << QString::fromUtf8("退出");
    QTest::newRow("Exit en") << infoExit[1] << QStringLiteral("Exit");
    QTest::newRow("Close zh") << infoClose[0] << QString::fromUtf8("关闭");
    QTest::newRow("Close en") << infoClose[1] << QStringLiteral("Close");
    QTest::newRow("Language zh") << infoLanguage[0] << QString::fromUtf8("语言");
    QTest::newRow("Language en") << infoLanguage[1] << QStringLiteral("Language");
    QTest::newRow("Progress zh") << infoProgress[0] << QString::fromUtf8("升级进度");
    QTest::newRow("Progress en") << infoProgress[1] << QStringLiteral("Upgrade progress");
    // The comma inside this text is full-width as well, written directly in the literal.
    QTest::newRow("RetryHelp zh") << infoRetryHelp[0] << QString::fromUtf8("关闭本窗口，再点击升级重试");
    QTest::newRow("RetryHelp en") << infoRetryHelp[1]
                                  << QStringLiteral("Closes this window; click Upgrade to try again");
}

void TestTextTables::texts()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    // An exact comparison without trimming or normalising, so one differing blank or mark fails
    // the row.
    QCOMPARE(actual, expected);
}

void TestTextTables::look_alike_characters_data()
{
    QTest::addColumn<QString>("text");
    // Holds one UTF-16 code unit as an int, so that a failure prints a number instead of two marks
    // that look the same.
    QTest::addColumn<int>("last_char");

    QTest::newRow("Note zh ends in full-width colon") << infoNote[0] << 0xFF1A;
    QTest::newRow("Notion zh ends in full-width !") << infoNotion[0] << 0xFF01;
    QTest::newRow("Failed zh ends in full-width !") << infoFailed[0] << 0xFF01;
    QTest::newRow("Completed zh ends in full-width !") << infoCompleted[0] << 0xFF01;
    QTest::newRow("Completed en ends in full-width !") << infoCompleted[1] << 0xFF01;
    // The cast is needed because a row value must have exactly the column's type, and '!' alone is
    // a char.
    QTest::newRow("Failed en ends in ASCII !") << infoFailed[1] << int('!');
    QTest::newRow("Notion en ends in a blank") << infoNotion[1] << int(' ');
}

void TestTextTables::look_alike_characters()
{
    QFETCH(QString, text);
    QFETCH(int, last_char);
    // Must come before back(), which may not be called on an empty string.
    QVERIFY(!text.isEmpty());
    QCOMPARE(int(text.back().unicode()), last_char);
}

void TestTextTables::same_in_both_languages_data()
{
    QTest::addColumn<QString>("zh");
    QTest::addColumn<QString>("en");
    QTest::newRow("Title") << infoTitle[0] << infoTitle[1];
    QTest::newRow("Copyright") << infoCopyright[0] << infoCopyright[1];
    QTest::newRow("Ok") << infoOk[0] << infoOk[1];
}

void TestTextTables::same_in_both_languages()
{
    QFETCH(QString, zh);
    QFETCH(QString, en);
    QCOMPARE(zh, en);
    // Two equal empty strings would pass the comparison above, so blank texts are ruled out
    // separately.
    QVERIFY(!zh.trimmed().isEmpty());
    QVERIFY2(!zh.contains(QLatin1Char('\n')), "one line only");
}

void TestTextTables::starts_in_chinese()
{
    // Nothing in this program has run language_changed yet.
    QCOMPARE(LANGUAGE, 0);
}

void TestTextTables::every_character_in_window_font_data()
{
    QTest::addColumn<QString>("text");
    for (const auto& table : tables) {
        QTest::addRow("%s zh", table.first) << table.second[0];
        QTest::addRow("%s en", table.first) << table.second[1];
    }
    for (const char* form : {"uiMainWindow.ui", "uiLogin.ui"}) {
        const QStringList texts = form_texts(QStringLiteral(KEST_GUI_SOURCE_DIR "/") + QLatin1String(form));
        QVERIFY2(!texts.isEmpty(), form);
        for (int i = 0; i < texts.size(); ++i) {
            if (!texts[i].isEmpty())
                QTest::addRow("%s #%d: %s", form, i, qPrintable(texts[i])) << texts[i];
        }
    }
    QString percents;
    for (int percent = 0; percent <= 100; ++percent)
        percents += RoundProgress::valueText(percent);
    QTest::newRow("gauge") << percents;
}

// A character the build's cut lacks would be drawn from the full font, which
// the window then maps whole.
void TestTextTables::every_character_in_window_font()
{
    QFETCH(QString, text);
    if (windowfont::faces().isEmpty())
        KEST_SKIP_UNLESS_CI("this build carries no window font (scripts/deps.sh build: fontTools, Noto Sans CJK SC)");
    for (const QString& face : windowfont::faces()) {
        const QRawFont font(windowfont::face_data(face), 12);
        QVERIFY2(font.isValid(), qPrintable(face));
        QString missing;
        for (const uint c : text.toUcs4()) {
            if (c != '\n' && !font.supportsCharacter(c))
                missing += QStringLiteral(" U+%1").arg(c, 4, 16, QLatin1Char('0')).toUpper();
        }
        QVERIFY2(missing.isEmpty(), qPrintable(face + QStringLiteral(" lacks") + missing));
    }
}

QTEST_MAIN(TestTextTables)
#include "tst_texttables.moc"
