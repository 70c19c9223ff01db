// The main window as built: the form (widgets, geometry, fonts, style sheets,
// stacking), the start state, page and language switching, the exit paths,
// and what actually reaches the screen (grabbed pixels, CJK glyphs).
#include "KestUpdate.h"
#include "ModLanguage.h"
#include "ModProgress.h"
#include "fonts.h"
#include "testimage.h"
#include "updateplan.h"
#include "windowfont.h"
#include "windowtest.h"

#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGlyphRun>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTextLayout>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// The same values as rgb(85, 255, 0) in the style sheets below, since the pixel checks compare
// against this colour exactly, with no tolerance.
const QColor green(85, 255, 0);
const QColor white(255, 255, 255);

// Counts the close events a window receives.
class CloseWatcher : public QObject
{
public:
    // The watcher becomes a child of its target, so it is created with new and is destroyed
    // together with the window.
    explicit CloseWatcher(QWidget* target) : QObject(target) { target->installEventFilter(this); }
    int closes = 0;

protected:
    // It only counts: the base class returns false, so the close event still reaches the window
    // and takes effect.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close)
            ++closes;
        return QObject::eventFilter(watched, event);
    }
};

// Collects every Qt warning (or worse) while it lives.
class WarningCollector
{
public:
    // Installing a handler returns the one it replaces. The destructor puts that back, so two
    // collectors would have to end in the reverse order of their creation. While one lives,
    // messages are not passed on to the previous handler.
    WarningCollector() { previous = qInstallMessageHandler(&WarningCollector::handler); }
    ~WarningCollector() { qInstallMessageHandler(previous); }
    // The handler is a plain function without an object to write to, so the list is static. It is
    // shared by all collectors and outlives them, which is why a test clears it before collecting.
    static QStringList& messages()
    {
        static QStringList list;
        return list;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        // The two harmless types are named one by one because QtMsgType is not ordered by
        // severity: QtInfoMsg has a higher value than QtFatalMsg.
        if (type != QtDebugMsg && type != QtInfoMsg)
            messages().append(text);
    }
    QtMessageHandler previous;
};

// Used in failure messages, so that a failed pixel check prints the colour it found, such as
// "rgba(85, 255, 0, 255)".
QString describe(QRgb rgba)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(qRed(rgba)).arg(qGreen(rgba)).arg(qBlue(rgba)).arg(qAlpha(rgba));
}

// The match is exact and includes full opacity: green with an alpha of 254 does not count as
// green.
bool is_colour(QRgb pixel, const QColor& colour)
{
    return qAlpha(pixel) == 255 && qRed(pixel) == colour.red() && qGreen(pixel) == colour.green()
           && qBlue(pixel) == colour.blue();
}

} // namespace

// Qt Test runs init() before and cleanup() after each test function and each of its data rows, so
// every row gets a fresh window and may change page or language without undoing it. The _data
// functions run before init(), when the window member is null, so they must not use it.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // The form.
    void widgets_data();
    void widgets();
    void stacking_order();
    void window_properties();
    void fonts_data();
    void fonts();
    void style_sheets_data();
    void style_sheets();
    void other_properties();
    void form_texts();

    // Building the window.
    void start_state();
    void starts_without_qt_warnings();
    void gauge_fills_progress_area();
    void shadows();

    // Pages and languages.
    void pages_data();
    void pages();
    void language_switch_data();
    void language_switch();
    void fixed_texts();
    void language_switch_on_progress_page();

    // Leaving.
    void exit_data();
    void exit();

    // On screen.
    void grabbed_window();
    void screen_grab();
    void chinese_glyphs_data();
    void chinese_glyphs();

private:
    std::unique_ptr<MainWindow> window;
    // Shows the window and waits until it is active, as a user would find it.
    bool show_active();
    // Searches all levels below the window and returns null for an unknown name, so callers check
    // the result first. The window itself is not among its own children and cannot be found this
    // way.
    QWidget* child(const QString& name) const;
};

void TestMainWindow::init()
{
    // Building a window also sets LANGUAGE back to 0, as start_state() checks, so a row does not
    // inherit the language chosen by the one before it.
    window = std::make_unique<MainWindow>();
}

void TestMainWindow::cleanup()
{
    window.reset();
}

bool TestMainWindow::show_active()
{
    return windowtest::show_active(window.get());
}

QWidget* TestMainWindow::child(const QString& name) const
{
    return window->findChild<QWidget*>(name);
}

// ---- The form -------------------------------------------------------------

void TestMainWindow::widgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry"); // null: placed by the layout

    const QString cw = QStringLiteral("centralwidget");
    const QString vlw = QStringLiteral("verticalLayoutWidget");
    // Geometry is relative to the parent widget. This one and the others on centralwidget have
    // fixed places; only the four step labels are left to a layout.
    QTest::newRow("verticalLayoutWidget") << vlw << "QWidget" << cw << QRect(50, 155, 431, 271);
    QTest::newRow("label_note") << "label_note" << "QLabel" << vlw << QRect();
    QTest::newRow("label_s1") << "label_s1" << "QLabel" << vlw << QRect();
    QTest::newRow("label_s2") << "label_s2" << "QLabel" << vlw << QRect();
    QTest::newRow("label_s3") << "label_s3" << "QLabel" << vlw << QRect();
    QTest::newRow("comboBox") << "comboBox" << "QComboBox" << cw << QRect(360, 95, 131, 31);
    QTest::newRow("pushButton_exit") << "pushButton_exit" << "QPushButton" << cw << QRect(480, 28, 25, 25);
    QTest::newRow("pushButton_start") << "pushButton_start" << "QPushButton" << cw << QRect(80, 515, 380, 51);
    QTest::newRow("label_background") << "label_background" << "QLabel" << cw << QRect(20, 15, 500, 660);
    QTest::newRow("label_title") << "label_title" << "QLabel" << cw << QRect(20, 15, 500, 50);
    QTest::newRow("label_copyright") << "label_copyright" << "QLabel" << cw << QRect(80, 580, 380, 31);
    QTest::newRow("label_notion") << "label_notion" << "QLabel" << cw << QRect(80, 465, 380, 121);
    QTest::newRow("line_1") << "line_1" << "QFrame" << cw << QRect(50, 280, 440, 16);
    QTest::newRow("line_2") << "line_2" << "QFrame" << cw << QRect(50, 349, 440, 16);
    QTest::newRow("line_3") << "line_3" << "QFrame" << cw << QRect(50, 420, 440, 16);
    // It lies behind the lower half of label_title: both end at y 64 (40 + 25 - 1 and 15 + 50 -
    // 1). Its square corners show behind the title's rounded ones, so the band is round only at
    // the top.
    QTest::newRow("label_title_copy") << "label_title_copy" << "QLabel" << cw << QRect(20, 40, 500, 25);
    // The progress area lies across the step list, line_1 and line_2, so it has to be last in the
    // stacking order and they have to be hidden when it shows. line_3 stays visible on both pages.
    QTest::newRow("widget") << "widget" << "QWidget" << cw << QRect(100, 150, 380, 300);
}

void TestMainWindow::widgets()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);

    QWidget* w = child(name);
    QVERIFY2(w, qPrintable(name));
    // Compares the exact class name, so a widget replaced by a subclass with its own Q_OBJECT
    // fails here, where a qobject_cast would accept it.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
    QVERIFY(w->parentWidget());
    QCOMPARE(w->parentWidget()->objectName(), parent);
    // A null rectangle marks a row whose position depends on the layout and on font metrics, so
    // only membership in the layout is checked.
    if (geometry.isNull()) {
        QVERIFY(window->verticalLayout->indexOf(w) >= 0);
    } else {
        QCOMPARE(w->geometry(), geometry);
    }
}

void TestMainWindow::stacking_order()
{
    // Bottom to top; the card under everything, the progress area on top.
    const QStringList expected = {"label_background", "verticalLayoutWidget", "pushButton_start",
                                  "comboBox", "label_copyright", "label_notion", "line_1", "line_2",
                                  "line_3", "label_title_copy", "label_title", "pushButton_exit",
                                  "widget"};
    // Qt keeps sibling widgets in children() in stacking order, and raise() and lower() move them
    // within that list. Comparing the whole list also catches an extra or unnamed child of
    // centralwidget.
    QStringList actual;
    for (QObject* o : window->centralwidget->children())
        actual << o->objectName();
    QCOMPARE(actual, expected);

    // The step list in its layout, top to bottom, edge to edge.
    QVBoxLayout* layout = window->verticalLayout;
    QCOMPARE(layout->parentWidget(), window->verticalLayoutWidget);
    QCOMPARE(layout->count(), 4);
    const QList<QWidget*> steps = {window->label_note, window->label_s1, window->label_s2,
                                   window->label_s3};
    for (int i = 0; i < steps.size(); ++i)
        QCOMPARE(layout->itemAt(i)->widget(), steps[i]);
    QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
}

void TestMainWindow::window_properties()
{
    QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window->windowTitle(), QStringLiteral("TovraKest"));
    QCOMPARE(window->size(), QSize(540, 700));
    // The size is limited only from above: the maximum equals the start size, while no minimum is
    // set.
    QCOMPARE(window->maximumSize(), QSize(540, 700));
    QCOMPARE(window->minimumSize(), QSize(0, 0));
    // Frameless alone: no title bar hints, no other window type.
    QCOMPARE(window->windowFlags(), Qt::Window | Qt::FramelessWindowHint);
    QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(!window->autoFillBackground());
    QCOMPARE(window->centralWidget(), window->centralwidget);
    QCOMPARE(window->centralwidget->objectName(), QStringLiteral("centralwidget"));
    // findChild() looks without side effects. QMainWindow::menuBar() and statusBar() would create
    // the very bar whose absence is tested.
    QVERIFY(!window->findChild<QMenuBar*>());
    QVERIFY(!window->findChild<QStatusBar*>());
    QVERIFY(!window->findChild<QToolBar*>());
}

void TestMainWindow::fonts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("point_size"); // 0: the form sets no font
    QTest::addColumn<bool>("bold");

    QTest::newRow("label_note") << "label_note" << 20 << false;
    QTest::newRow("label_s1") << "label_s1" << 11 << false;
    QTest::newRow("label_s2") << "label_s2" << 11 << false;
    QTest::newRow("label_s3") << "label_s3" << 11 << false;
    QTest::newRow("comboBox") << "comboBox" << 11 << false;
    QTest::newRow("pushButton_start") << "pushButton_start" << 12 << true;
    QTest::newRow("label_title") << "label_title" << 13 << true;
    QTest::newRow("label_copyright") << "label_copyright" << 11 << false;
    QTest::newRow("label_notion") << "label_notion" << 16 << false;
    QTest::newRow("label_title_copy") << "label_title_copy" << 13 << false;
    QTest::newRow("pushButton_exit: none") << "pushButton_exit" << 0 << false;
    QTest::newRow("label_background: none") << "label_background" << 0 << false;
    QTest::newRow("line_1: none") << "line_1" << 0 << false;
    QTest::newRow("widget: none") << "widget" << 0 << false;
    QTest::newRow("verticalLayoutWidget: none") << "verticalLayoutWidget" << 0 << false;
}

void TestMainWindow::fonts()
{
    QFETCH(QString, name);
    QFETCH(int, point_size);
    QFETCH(bool, bold);

    QWidget* w = child(name);
    QVERIFY(w);
    if (point_size == 0) {
        // WA_SetFont is set once a widget is given a font of its own. Comparing the font itself
        // would not do, because the inherited one depends on the platform.
        QVERIFY2(!w->testAttribute(Qt::WA_SetFont), "inherits the application font");
        return;
    }
    const QFont font = w->font();
    // QFont::family() returns the family that was asked for, not the one found, so this holds on
    // systems without Arial too.
    QCOMPARE(font.family(), QStringLiteral("Arial"));
    QCOMPARE(font.pointSize(), point_size);
    QCOMPARE(font.bold(), bold);
    // bold() is true for any weight above Medium, so DemiBold would pass the check above, and
    // Light would pass as not bold. Only this line fixes the exact weight.
    QVERIFY(font.weight() == (bold ? QFont::Bold : QFont::Normal));
}

void TestMainWindow::style_sheets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("style_sheet");

    const QString grey = QStringLiteral("color: rgb(180, 180, 180);");
    // Shared by the start button and the title. It ends in a line break because more declarations
    // are appended to it, and the sheets are compared character for character, line breaks
    // included.
    const QString band = QStringLiteral("background-color: rgb(85, 255, 0);\n"
                                        "color: rgb(255, 255, 255);\n");
    QTest::newRow("MainWindow") << "MainWindow" << QString();
    QTest::newRow("centralwidget") << "centralwidget" << QString();
    QTest::newRow("label_note") << "label_note" << QString();
    QTest::newRow("label_s1") << "label_s1" << grey;
    QTest::newRow("label_s2") << "label_s2" << grey;
    QTest::newRow("label_s3") << "label_s3" << grey;
    QTest::newRow("comboBox") << "comboBox" << "background-color: rgb(255, 255, 255);";
    QTest::newRow("pushButton_exit") << "pushButton_exit" << QString();
    QTest::newRow("pushButton_start")
        << "pushButton_start" << band + "border-radius:10px; border:2px groovc gray;";
    QTest::newRow("label_background")
        << "label_background"
        << "background-color: rgb(255, 255, 255);\nborder-radius:20px; border:2px groovc gray;";
    QTest::newRow("label_title") << "label_title" << band + "border-radius:20px; border:2px groovc gray;";
    QTest::newRow("label_copyright") << "label_copyright" << "color: rgb(212, 212, 212);";
    QTest::newRow("label_notion") << "label_notion" << QString();
    QTest::newRow("line_3") << "line_3" << QString();
    QTest::newRow("label_title_copy") << "label_title_copy" << "background-color: rgb(85, 255, 0);";
    QTest::newRow("widget") << "widget" << QString();
}

void TestMainWindow::style_sheets()
{
    QFETCH(QString, name);
    QFETCH(QString, style_sheet);
    // findChild() looks only below the window, so the row for the window itself needs its own
    // case.
    QWidget* w = name == QLatin1String("MainWindow") ? window.get() : child(name);
    QVERIFY(w);
    QCOMPARE(w->styleSheet(), style_sheet);
}

void TestMainWindow::other_properties()
{
    QComboBox* combo = window->comboBox;
    QVERIFY(combo->hasMouseTracking());
    QVERIFY(!combo->hasTabletTracking());
    // With NoFocus the list cannot take the focus from the start button; start_state() checks this
    // with a real click.
    QCOMPARE(combo->focusPolicy(), Qt::NoFocus);
    QVERIFY(!combo->autoFillBackground());
    QVERIFY(!combo->isEditable());
    QVERIFY(!combo->duplicatesEnabled());
    QVERIFY(!combo->hasFrame());
    QCOMPARE(combo->count(), 2);

    QCOMPARE(window->pushButton_exit->iconSize(), QSize(25, 25));
    QVERIFY(window->pushButton_exit->text().isEmpty());
    QVERIFY(!window->pushButton_exit->icon().isNull());
    // This shortcut is what makes Esc leave the program on both pages; exit() tests it by sending
    // the key to the window.
    QCOMPARE(window->pushButton_exit->shortcut(), QKeySequence(Qt::Key_Escape));

    QCOMPARE(window->label_copyright->alignment(), Qt::AlignCenter);
    QCOMPARE(window->label_notion->alignment(), Qt::AlignCenter);
    QCOMPARE(window->label_title->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    // With wrapping off, a text is broken only where it contains a line break itself, so longer
    // texts must bring their own.
    for (QLabel* label : window->findChildren<QLabel*>())
        QVERIFY2(!label->wordWrap(), qPrintable(label->objectName()));
    for (QFrame* line : {window->line_1, window->line_2, window->line_3}) {
        QCOMPARE(line->frameShape(), QFrame::HLine);
        QCOMPARE(line->frameShadow(), QFrame::Sunken);
    }
    QVERIFY(!window->widget->autoFillBackground());
    QVERIFY(window->label_background->text().isEmpty());
}

void TestMainWindow::form_texts()
{
    // The form on its own, before any code of the window replaces a text.
    QMainWindow bare;
    Ui_MainWindow ui;
    ui.setupUi(&bare);
    QCOMPARE(bare.windowTitle(), QStringLiteral("TovraKest"));
    QCOMPARE(ui.label_note->text(), QStringLiteral("Upgrade Step"));
    QCOMPARE(ui.label_s1->text(), QStringLiteral("Step 1"));
    QCOMPARE(ui.label_s2->text(), QStringLiteral("Step 2"));
    QCOMPARE(ui.label_s3->text(), QStringLiteral("Step 3"));
    QCOMPARE(ui.comboBox->itemText(0), QString::fromUtf8("简体中文"));
    QCOMPARE(ui.comboBox->itemText(1), QStringLiteral("English (UK)"));
    QCOMPARE(ui.pushButton_start->text(), QString::fromUtf8("升级"));
    QCOMPARE(ui.label_title->text(), QStringLiteral("V1.0"));
    QCOMPARE(ui.label_copyright->text(), QStringLiteral("copyright"));
    QCOMPARE(ui.label_notion->text(), QStringLiteral("copyright"));
    QCOMPARE(ui.label_title_copy->text(), QStringLiteral("V1.0-copy"));
    // The form gives the shortcut as text and other_properties() compares it with Qt::Key_Escape;
    // both stand for the same key sequence.
    QCOMPARE(ui.pushButton_exit->shortcut(), QKeySequence(QStringLiteral("Esc")));
    // The icon comes from the window, not from the form.
    QVERIFY(ui.pushButton_exit->icon().isNull());
}

// ---- Building the window ----------------------------------------------------

void TestMainWindow::start_state()
{
    // A window starts in Chinese whatever the index was before.
    window.reset();
    // Set to 1 on purpose: if the index were already 0, the check after the construction would
    // pass even when the constructor left it alone.
    LANGUAGE = 1;
    window = std::make_unique<MainWindow>();
    QCOMPARE(LANGUAGE, 0);
    QVERIFY(show_active());

    // st selects the page: true is the start page, false the progress page. Changing it shows
    // nothing by itself; state_changed() applies it to the widgets.
    QVERIFY(window->st);
    QCOMPARE(window->filename, updateplan::built_in_image_path());
    QVERIFY(!window->serial_thread);
    QCOMPARE(window->comboBox->currentIndex(), 0);
    QCOMPARE(window->comboBox->currentText(), QString::fromUtf8("简体中文"));
    // The info arrays hold Chinese at index 0 and English at index 1, the same numbers as LANGUAGE
    // and the rows of comboBox.
    QCOMPARE(window->pushButton_start->text(), infoUpgrade[0]);
    QCOMPARE(window->label_note->text(), infoNote[0]);
    QCOMPARE(window->label_s2->text(), infoStep2[0]);
    // QApplication::focusWidget() is null unless a window of the program is active, hence the
    // show_active() above.
    QCOMPARE(QApplication::focusWidget(), window->pushButton_start);
    QVERIFY(window->pushButton_start->hasFocus());

    QVERIFY(window->pushButton_start->isVisible());
    QVERIFY(window->label_note->isVisible());
    QVERIFY(!window->label_notion->isVisible());
    QVERIFY(!window->widget->isVisible());
    QVERIFY(window->line_3->isVisible());

    // The language list never takes the focus, even when clicked.
    QTest::mouseClick(window->comboBox, Qt::LeftButton);
    QVERIFY(!window->comboBox->hasFocus());
    // The click may have opened the list's popup. An open popup takes mouse and keyboard input, so
    // it is closed before the test ends; when there is none, the pointer is null and nothing
    // happens.
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
}

void TestMainWindow::starts_without_qt_warnings()
{
    // Style sheets ("groovc" included), the icon, the shadows and the frameless
    // translucent window are all applied at the first show and paint.
    window.reset();
    WarningCollector collector;
    // The list is static and may still hold messages from an earlier collector. It is cleared
    // before the window is built, so warnings from the constructor count as well.
    WarningCollector::messages().clear();
    window = std::make_unique<MainWindow>();
    QVERIFY(show_active());
    // grab() paints the window at once, so warnings raised while painting arrive before the
    // comparison. The second grab, after the page change, does the same for the progress page with
    // its gauge.
    window->grab();
    window->st = false;
    window->state_changed();
    window->grab();
    QCOMPARE(WarningCollector::messages(), QStringList());
}

void TestMainWindow::gauge_fills_progress_area()
{
    RoundProgress* gauge = window->myProgressBar;
    QVERIFY(gauge);
    QCOMPARE(gauge->parentWidget(), window->widget);
    QVERIFY(!gauge->isWindow());
    // A window's initial size, kept when moved into the area, which clips it.
    QCOMPARE(gauge->geometry(), QRect(0, 0, 640, 480));
    QCOMPARE(window->widget->findChildren<RoundProgress*>(), QList<RoundProgress*>{gauge});

    // The value is read straight after the emit, without running the event loop, so the signal has
    // to reach the gauge by a direct call. Going to 42 and back to 0 shows that the gauge follows
    // the signal in both directions.
    emit window->percent_signal(42);
    QCOMPARE(gauge->value(), 42);
    emit window->percent_signal(0);
    QCOMPARE(gauge->value(), 0);

    // It shows with its area and needs no show of its own.
    QVERIFY(show_active());
    // isVisible() is true only if every ancestor is visible too. The area around the gauge is
    // hidden on the start page, so the gauge counts as hidden without being hidden itself.
    QVERIFY(!gauge->isVisible());
    window->st = false;
    window->state_changed();
    QVERIFY(gauge->isVisible());
    QCOMPARE(gauge->geometry(), QRect(0, 0, 640, 480));
}

void TestMainWindow::shadows()
{
    // The casts give both pointers one type, without which the braced list could not be deduced.
    for (QWidget* target : {static_cast<QWidget*>(window->label_background),
                            static_cast<QWidget*>(window->pushButton_start)}) {
        auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(target->graphicsEffect());
        QVERIFY2(shadow, qPrintable(target->objectName()));
        // The effects are children of the window and not of the widgets they decorate, which the
        // count of direct children below relies on.
        QCOMPARE(shadow->parent(), window.get());
        // With no offset the shadow spreads evenly on all sides. grabbed_window() looks for it 10
        // pixels left of the card and 10 pixels above it.
        QCOMPARE(shadow->offset(), QPointF(0, 0));
        QCOMPARE(shadow->blurRadius(), 20.0);
        QCOMPARE(shadow->color(), QColor(Qt::gray));
    }
    const int effects = window->findChildren<QGraphicsDropShadowEffect*>(QString(), Qt::FindDirectChildrenOnly).size();
    QCOMPARE(effects, 2);
}

// ---- Pages and languages ------------------------------------------------------

void TestMainWindow::pages_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("on_start_page");
    QTest::addColumn<bool>("on_progress_page");

    for (const char* name : {"pushButton_start", "label_note", "label_s1", "label_s2", "label_s3",
                             "label_copyright", "line_1", "line_2"})
        QTest::newRow(name) << name << true << false;
    QTest::newRow("label_notion") << "label_notion" << false << true;
    QTest::newRow("widget") << "widget" << false << true;
    // These stay on both pages. verticalLayoutWidget is one of them although its four labels are
    // hidden on the progress page, so the switch acts on the labels and not on their container.
    for (const char* name : {"label_background", "label_title", "label_title_copy", "comboBox",
                             "pushButton_exit", "line_3", "verticalLayoutWidget"})
        QTest::newRow(name) << name << true << true;
}

void TestMainWindow::pages()
{
    QFETCH(QString, name);
    QFETCH(bool, on_start_page);
    QFETCH(bool, on_progress_page);
    QVERIFY(show_active());
    QWidget* w = child(name);
    QVERIFY(w);

    // isVisible() gives the effective state, which is false for every widget until the window is
    // shown; that is why show_active() comes first.
    QCOMPARE(w->isVisible(), on_start_page);
    window->st = false;
    window->state_changed();
    QCOMPARE(w->isVisible(), on_progress_page);
    // The way back is tested as well: a widget that the first switch hid must reappear, and one
    // that it showed must go.
    window->st = true;
    window->state_changed();
    QCOMPARE(w->isVisible(), on_start_page);
}

void TestMainWindow::language_switch_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("english");

    // Both texts are taken from the same arrays the window uses, so a reworded text needs no
    // change here. Only the pairing of widget and array is tested.
    QTest::newRow("pushButton_start") << "pushButton_start" << infoUpgrade[0] << infoUpgrade[1];
    QTest::newRow("label_title") << "label_title" << infoTitle[0] << infoTitle[1];
    QTest::newRow("label_note") << "label_note" << infoNote[0] << infoNote[1];
    QTest::newRow("label_s1") << "label_s1" << infoStep1[0] << infoStep1[1];
    QTest::newRow("label_s2") << "label_s2" << infoStep2[0] << infoStep2[1];
    QTest::newRow("label_s3") << "label_s3" << infoStep3[0] << infoStep3[1];
    QTest::newRow("label_notion") << "label_notion" << infoNotion[0] << infoNotion[1];
    QTest::newRow("label_copyright") << "label_copyright" << infoCopyright[0] << infoCopyright[1];
}

void TestMainWindow::language_switch()
{
    QFETCH(QString, name);
    QFETCH(QString, chinese);
    QFETCH(QString, english);
    QWidget* w = child(name);
    QVERIFY(w);
    // QWidget has no text(), so the lambda tries a label first and otherwise assumes a push
    // button. A row naming another kind of widget would dereference a null pointer.
    const auto text = [w] {
        if (auto* label = qobject_cast<QLabel*>(w))
            return label->text();
        return qobject_cast<QPushButton*>(w)->text();
    };

    // Checked before any switch, this shows that the constructor has already replaced the form's
    // own texts with those of index 0.
    QCOMPARE(text(), chinese);
    window->comboBox->setCurrentIndex(1);
    QCOMPARE(LANGUAGE, 1);
    QCOMPARE(text(), english);
    window->comboBox->setCurrentIndex(1); // already chosen: nothing changes
    QCOMPARE(text(), english);
    window->comboBox->setCurrentIndex(0);
    QCOMPARE(LANGUAGE, 0);
    QCOMPARE(text(), chinese);
}

void TestMainWindow::fixed_texts()
{
    // English comes first because a new window is already at index 0; starting with 0 would change
    // nothing and so test nothing.
    for (int index : {1, 0}) {
        window->comboBox->setCurrentIndex(index);
        QCOMPARE(window->windowTitle(), QStringLiteral("TovraKest"));
        QCOMPARE(window->comboBox->itemText(0), QString::fromUtf8("简体中文"));
        QCOMPARE(window->comboBox->itemText(1), QStringLiteral("English (UK)"));
        QCOMPARE(window->label_title_copy->text(), QStringLiteral("V1.0-copy"));
        QVERIFY(window->label_background->text().isEmpty());
    }
    // Six of the eight texts really change with the language.
    QVERIFY(infoUpgrade[0] != infoUpgrade[1]);
    QVERIFY(infoNotion[0] != infoNotion[1]);
}

void TestMainWindow::language_switch_on_progress_page()
{
    QVERIFY(show_active());
    window->st = false;
    window->state_changed();
    QVERIFY(window->comboBox->isVisible());
    QVERIFY(window->comboBox->isEnabled());

    // The language is changed while the progress page shows, so the texts of the hidden start page
    // must be updated then too, not only when that page returns.
    window->comboBox->setCurrentIndex(1);
    QCOMPARE(window->label_notion->text(), infoNotion[1]);
    // The hidden start page follows, so it comes back in English.
    window->st = true;
    window->state_changed();
    QCOMPARE(window->label_note->text(), infoNote[1]);
    QCOMPARE(window->pushButton_start->text(), infoUpgrade[1]);
}

// ---- Leaving ------------------------------------------------------------------

void TestMainWindow::exit_data()
{
    QTest::addColumn<bool>("progress_page");
    QTest::addColumn<bool>("use_esc");
    QTest::newRow("start page, click") << false << false;
    QTest::newRow("start page, Esc") << false << true;
    QTest::newRow("progress page, click") << true << false;
    QTest::newRow("progress page, Esc") << true << true;
}

void TestMainWindow::exit()
{
    QFETCH(bool, progress_page);
    QFETCH(bool, use_esc);
    QVERIFY(show_active());
    if (progress_page) {
        window->st = false;
        window->state_changed();
    }
    // Never deleted here: the window owns the watcher, and cleanup() destroys both after the
    // counts have been read.
    auto* watcher = new CloseWatcher(window.get());
    // The spy proves that both ways out go through the same button: Esc must produce one clicked()
    // signal just as the mouse does.
    QSignalSpy clicked(window->pushButton_exit, &QPushButton::clicked);

    if (use_esc)
        QTest::keyClick(window.get(), Qt::Key_Escape);
    else
        QTest::mouseClick(window->pushButton_exit, Qt::LeftButton);

    // A button triggered by its shortcut plays a short press animation before it emits clicked(),
    // so the window may close a little later. The macro runs the event loop until then or until
    // its time is up.
    QTRY_VERIFY(!window->isVisible());
    QCOMPARE(clicked.count(), 1);
    // Exactly one close event: a second one would mean that the exit path closes the window twice.
    QCOMPARE(watcher->closes, 1);
}

// ---- On screen ----------------------------------------------------------------

void TestMainWindow::grabbed_window()
{
    QVERIFY(show_active());
    // grab() paints the widget directly instead of reading the display, so the transparency of the
    // margin and the shadow is kept and can be checked.
    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QVERIFY(image.save(testimage::save_path("mainwindow_grab.png")));
    // The size is in device pixels, so this needs a pixel ratio of 1; at a ratio of 2 the picture
    // would be 1080 by 1400 and the coordinates below would miss their targets.
    QCOMPARE(image.size(), QSize(540, 700));

    // QVERIFY2 returns only from this lambda when it fails. The failure is recorded, and the
    // checks after the call still run and report their own pixels.
    const auto expect = [&image](int x, int y, const QColor& colour, const char* what) {
        const QRgb p = image.pixel(x, y);
        QVERIFY2(is_colour(p, colour),
                 qPrintable(QStringLiteral("%1 at (%2, %3): %4").arg(what).arg(x).arg(y).arg(describe(p))));
    };
    // Transparent margin outside the card, beyond the shadow's reach...
    QCOMPARE(qAlpha(image.pixel(5, 5)), 0);
    // The card covers x 20 to 519 and y 15 to 674, so this point is 15 pixels beyond its right
    // edge and 16 below its bottom.
    QCOMPARE(qAlpha(image.pixel(534, 690)), 0);
    // ...and the card's grey shadow just beside it.
    for (const QPoint& p : {QPoint(10, 350), QPoint(270, 5)}) {
        // The shadow must be present but less than half opaque, and equal red and blue mean that
        // it has no tint towards either.
        const QRgb shadow = image.pixel(p);
        QVERIFY2(qAlpha(shadow) > 0 && qAlpha(shadow) < 128 && qRed(shadow) == qBlue(shadow),
                 qPrintable(describe(shadow)));
    }
    // The white card.
    expect(500, 640, white, "card");
    expect(30, 300, white, "card, left");
    // The green band, under the title text's end and at both halves.
    expect(300, 25, green, "band, upper half");
    expect(300, 55, green, "band, lower half");
    // Square bottom corners, curved top corners.
    expect(20, 64, green, "band's bottom-left corner");
    // The band's last column and row are 20 + 500 - 1 = 519 and 15 + 50 - 1 = 64. The rounded
    // title leaves this corner open and label_title_copy behind it fills it.
    expect(519, 64, green, "band's bottom-right corner");
    // One pixel inside the corner at (20, 15). With a radius of 20 the curve leaves this pixel
    // out, so at most the shadow shows through.
    const QRgb topLeft = image.pixel(21, 16);
    QVERIFY2(!is_colour(topLeft, green) && qAlpha(topLeft) < 255, qPrintable(describe(topLeft)));
    const QRgb topRight = image.pixel(518, 16);
    QVERIFY2(!is_colour(topRight, green) && qAlpha(topRight) < 255, qPrintable(describe(topRight)));
    // The exit icon: green with a white cross at its centre.
    expect(480 + 3, 28 + 12, green, "exit icon, left arm gap");
    // The icon fills the 25 by 25 button at (480, 28), so its centre, offset (12, 12), is the
    // window's pixel (492, 40).
    expect(480 + 12, 28 + 12, white, "exit icon, cross");
    // The Upgrade button is green.
    expect(270, 520, green, "Upgrade button");
}

void TestMainWindow::screen_grab()
{
    QVERIFY(show_active());
    QScreen* screen = window->screen();
    QVERIFY(screen);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // What the display shows of the window; its transparent margin has no
    // meaning without a compositor, so only the card is checked.
    QImage image;
    // Each call takes a new picture into image, so after the wait it holds the one that matched,
    // and the checks below use that same picture. The size is tested first because && then skips
    // pixel reads outside a smaller image.
    const auto shows = [&] {
        image = windowtest::on_screen(window.get()).convertToFormat(QImage::Format_RGB32);
        return image.size() == QSize(540, 700) && is_colour(image.pixel(300, 25), green)
               && is_colour(image.pixel(500, 640), white);
    };
    // Being exposed does not mean that the display already shows the finished content, so the
    // picture is taken again until both colours are in place or the time is up.
    QTRY_VERIFY(shows());
    QVERIFY(image.save(testimage::save_path("mainwindow_screen.png")));
    QVERIFY(is_colour(image.pixel(20, 64), green));
    QVERIFY(is_colour(image.pixel(480 + 3, 28 + 12), green));
    QVERIFY(is_colour(image.pixel(480 + 12, 28 + 12), white));
}

void TestMainWindow::chinese_glyphs_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QString>("text");

    // Data functions run outside init(): use a window of their own.
    MainWindow window;
    // The row stores its own copy of the font, so it stays valid after the local window is
    // destroyed at the end of this function.
    QTest::newRow("heading") << window.label_note->font() << infoNote[0];
    QTest::newRow("steps") << window.label_s1->font() << infoStep1[0] + infoStep2[0] + infoStep3[0];
    QTest::newRow("Upgrade button") << window.pushButton_start->font() << infoUpgrade[0];
    QTest::newRow("warning") << window.label_notion->font() << infoNotion[0];
    QTest::newRow("language list") << window.comboBox->font() << QString::fromUtf8("简体中文");
    // This font is built by family name and size here, unlike the rows above, which read theirs
    // from the window's widgets.
    QFont gauge(QString::fromUtf8("微软雅黑"));
    gauge.setPointSize(11);
    QTest::newRow("gauge caption") << gauge << infoUpgrading[0] + QStringLiteral("0123456789%");
}

void TestMainWindow::chinese_glyphs()
{
    QFETCH(QFont, font);
    QFETCH(QString, text);
    const QFontMetrics metrics(font);
    for (const QChar c : text) {
        // A line break is not drawn, so it needs no glyph in the font.
        if (c == QLatin1Char('\n'))
            continue;
        QVERIFY2(metrics.inFont(c),
                 qPrintable(QStringLiteral("U+%1 in %2").arg(c.unicode(), 4, 16, QLatin1Char('0')).arg(QFontInfo(font).family())));
    }
    // Chinese sets in visible glyphs, not zero-width or box fallbacks.
    QVERIFY(metrics.horizontalAdvance(QString::fromUtf8("升级")) > metrics.horizontalAdvance(QStringLiteral("1")));

    // The Han characters come from a Simplified Chinese face, not from
    // whatever CJK face the locale's fallback picks first (Japanese forms).
    if (has_font_family(QStringLiteral("Microsoft YaHei")))
        QSKIP("the platform has the intended families");
    QTextLayout layout(text, font);
    // glyphRuns() reports only text that has been laid out, so lines are created until
    // createLine() returns an invalid one, when the text is used up.
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    // The build's own cut of Noto Sans CJK SC (windowfont.h) first.
    const QString window_font = QStringLiteral("kest noto sans cjk sc");
    // All in lower case, because the names found are lowered before they are compared. The order
    // matters too: the last check reads chinese[1] as the full font, so that entry must stay
    // second.
    const QStringList chinese = {window_font, QStringLiteral("noto sans cjk sc"),
                                 QStringLiteral("source han sans sc"), QStringLiteral("wenquanyi micro hei")};
    QStringList used;
    // Where the requested font lacks a character, Qt takes it from another face and starts a new
    // run, so the runs name the faces really used.
    for (const QGlyphRun& run : layout.glyphRuns())
        used << run.rawFont().familyName().toLower();
    // One run from a listed face is enough, as digits and punctuation in the same text may come
    // from another font.
    const bool from_chinese_face = std::any_of(used.begin(), used.end(),
                                             [&](const QString& f) { return chinese.contains(f); });
    QVERIFY2(from_chinese_face, qPrintable(used.join(QStringLiteral(", "))));
    // Where the build carries the cut, no character of the window's texts
    // needs the full font, whose files a glyph read from them maps by megabytes.
    if (!windowfont::faces().isEmpty())
        QVERIFY2(used.contains(window_font) && !used.contains(chinese[1]), qPrintable(used.join(QStringLiteral(", "))));
}

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated moc
// code is included at the end, where the class is complete.
KEST_WINDOW_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
