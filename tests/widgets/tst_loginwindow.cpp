// The result dialog: its two looks in both languages, the form it is built
// from, how it closes, and what shows of it on screen.

#include "ModLanguage.h"
#include "fonts.h"
#include "page_login.h"
#include "windowtest.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// Builds the result dialog from a progress value and checks it from three sides: the properties of
// its widgets, the result of exec() for each way of closing it, and the pixels it paints. Each
// test makes its own dialog, so the one state they share is the global LANGUAGE, which looks()
// changes and cleanup() puts back. Tests of pixels must first show the dialog through
// grab_on_screen(), while those of properties read it without showing it. The value -1 here
// differs from both Accepted (1) and Rejected (0), so a forced close cannot pass for a real one.
constexpr int no_such_result = -1; // exec() result when the safety net closes the dialog
// The timer using this has the dialog as its context, so it is dropped with the dialog and cannot
// fire into a later row.
constexpr int safety_net_ms = 10000;

QImage resource_image(const QString& path)
{
    // Images of different formats compare as unequal, so both sides of a comparison are brought to
    // ARGB32. A missing resource gives a null image, which the size checks in
    // pictures_tell_looks_apart() catch.
    return QImage(path).convertToFormat(QImage::Format_ARGB32);
}

QColor colour_at(const QImage& image, int x, int y)
{
    // fromRgba keeps the alpha, which the QColor constructor taking a QRgb would set to opaque.
    // Comparing with an opaque colour therefore also checks that the pixel is opaque.
    return QColor::fromRgba(image.pixel(x, y));
}

QImage grab_on_screen(LoginWindow& dlg)
{
    // The null image tells the caller that the dialog did not come up, so callers test isNull()
    // before reading pixels.
    if (!windowtest::show_active(&dlg))
        return QImage();
    return dlg.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

enum class Way { Return, Enter, Escape, ExitButton, OkButton };

} // namespace

// Lets Way be a test column and be fetched again. The macro specialises a Qt template, so it has
// to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Way)

class TestLoginWindow : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void form_texts_before_constructor_replaces_them();
    void pictures_tell_looks_apart();
    void looks_data();
    void looks();
    void widgets_data();
    void widgets();
    void stacking_bottom_to_top();
    void window_is_frameless_and_translucent();
    void shadows_on_card_and_button();
    void keys_and_buttons_data();
    void keys_and_buttons();
    void screen_shows_card_shadow_and_band();
    void saves_grabs_for_inspection();
};

void TestLoginWindow::cleanup()
{
    // Runs after each row, also after a failed one, so a language left behind by looks() cannot
    // reach the next test.
    LANGUAGE = 0;
}

void TestLoginWindow::form_texts_before_constructor_replaces_them()
{
    // A plain QDialog takes the form here, so what is read is what setupUi() sets before
    // LoginWindow's constructor adds anything.
    QDialog bare;
    Ui_Login form;
    form.setupUi(&bare);
    QCOMPARE(bare.objectName(), QStringLiteral("Login"));
    QCOMPARE(bare.windowTitle(), QStringLiteral("Info"));
    QCOMPARE(bare.size(), QSize(284, 396));
    QCOMPARE(bare.maximumSize(), QSize(284, 396));
    // The form limits the size from above only; no minimum is set.
    QCOMPARE(bare.minimumSize(), QSize(0, 0));
    QCOMPARE(form.pushButton_ok->text(), QStringLiteral("OK"));
    QCOMPARE(form.label_picture->text(), QStringLiteral("PIC"));
    QCOMPARE(form.label_state->text(), QStringLiteral("state"));
    QVERIFY(form.label_title->text().isEmpty());
    QVERIFY(form.label_title_copy->text().isEmpty());
    QVERIFY(form.label_background->text().isEmpty());
    QVERIFY(form.pushButton_exit->text().isEmpty());
}

void TestLoginWindow::pictures_tell_looks_apart()
{
    // The looks table compares against these, so they must differ and be the size shown.
    const QImage ok = resource_image(QStringLiteral(":/bg/ok.png"));
    const QImage err = resource_image(QStringLiteral(":/bg/err.png"));
    QCOMPARE(ok.size(), QSize(124, 124));
    QCOMPARE(err.size(), QSize(124, 124));
    QVERIFY2(ok != err, "ok.png and err.png are the same picture");
}

void TestLoginWindow::looks_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("button");

    const QString ok = QStringLiteral(":/bg/ok.png");
    const QString err = QStringLiteral(":/bg/err.png");
    QTest::newRow("100 zh") << 100 << 0 << ok << QStringLiteral("升级成功！") << QStringLiteral("OK");
    QTest::newRow("100 en") << 100 << 1 << ok << QStringLiteral("Upgrade Completed！")
                            << QStringLiteral("OK");
    QTest::newRow("0 zh") << 0 << 0 << err << QStringLiteral("升级失败！") << QStringLiteral("重试");
    QTest::newRow("0 en") << 0 << 1 << err << QStringLiteral("Upgrade Failed!") << QStringLiteral("Retry");
    // Only exactly 100 is a success: the last write value and anything above fail.
    QTest::newRow("97 en") << 97 << 1 << err << QStringLiteral("Upgrade Failed!") << QStringLiteral("Retry");
    QTest::newRow("101 zh") << 101 << 0 << err << QStringLiteral("升级失败！") << QStringLiteral("重试");
    QTest::newRow("-1 zh") << -1 << 0 << err << QStringLiteral("升级失败！") << QStringLiteral("重试");
}

void TestLoginWindow::looks()
{
    QFETCH(int, value);
    QFETCH(int, language);
    QFETCH(QString, picture);
    QFETCH(QString, state);
    QFETCH(QString, button);

    LANGUAGE = language;
    LoginWindow dlg(value);
    // Were the texts read again after construction, they would now come out in the other language
    // and fail the comparisons below.
    LANGUAGE = 1 - language; // read once, while the dialog is built

    // ReturnByValue selects the overload that returns a pixmap instead of a pointer to one.
    const QPixmap shown = dlg.label_picture->pixmap(Qt::ReturnByValue);
    QVERIFY(!shown.isNull());
    QCOMPARE(shown.toImage().convertToFormat(QImage::Format_ARGB32), resource_image(picture));
    QVERIFY(dlg.label_picture->text().isEmpty()); // "PIC" never shows
    QCOMPARE(dlg.label_state->text(), state);
    QCOMPARE(dlg.pushButton_ok->text(), button);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Info"));
    QCOMPARE(dlg.pushButton_exit->icon().pixmap(25, 25).toImage().convertToFormat(QImage::Format_ARGB32),
             resource_image(QStringLiteral(":/bg/exit.png")));
}

void TestLoginWindow::widgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QSize>("max_size");    // invalid: none set
    QTest::addColumn<QString>("family");   // empty: default family
    QTest::addColumn<int>("point_size");    // 0: no font set
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QString>("style_sheet");
    QTest::addColumn<bool>("centred");

    const QString family_arial = QStringLiteral("Arial");
    QTest::newRow("pushButton_ok")
        << "pushButton_ok" << QRect(82, 300, 120, 40) << QSize(140, 40) << family_arial << 11 << true
        << "background-color: rgb(85, 255, 0);\ncolor: rgb(255, 255, 255);\n"
           "border-radius:10px; border:2px groovc gray;"
        << false;
    // An empty family with a size of 11 means that a font was set without naming a family, so the
    // application's default family is expected.
    QTest::newRow("label_picture") << "label_picture" << QRect(80, 80, 124, 124) << QSize(1000, 1000)
                                   << QString() << 11 << false << QString() << true;
    QTest::newRow("label_state") << "label_state" << QRect(30, 230, 224, 40) << QSize()
                                 << family_arial << 11 << false << QString() << true;
    QTest::newRow("label_title_copy")
        << "label_title_copy" << QRect(10, 30, 264, 20) << QSize(264, 20) << family_arial << 13 << false
        << "background-color: rgb(85, 255, 0);" << false;
    QTest::newRow("label_title")
        << "label_title" << QRect(10, 10, 264, 40) << QSize(264, 40) << family_arial << 13 << true
        << "background-color: rgb(85, 255, 0);\ncolor: rgb(255, 255, 255);\n"
           "border-radius:20px; border:2px groovc gray;"
        << false;
    QTest::newRow("label_background")
        << "label_background" << QRect(10, 10, 264, 376) << QSize() << QString() << 0 << false
        << "background-color: rgb(255, 255, 255);\nborder-radius:20px; border:2px groovc gray;"
        << false;
    QTest::newRow("pushButton_exit") << "pushButton_exit" << QRect(230, 18, 25, 25) << QSize()
                                     << QString() << 0 << false << QString() << false;
}

void TestLoginWindow::widgets()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QSize, max_size);
    QFETCH(QString, family);
    QFETCH(int, point_size);
    QFETCH(bool, bold);
    QFETCH(QString, style_sheet);
    QFETCH(bool, centred);

    LoginWindow dlg(100);
    // The search stops at direct children, so a widget moved into a container is not found and its
    // row fails.
    auto* w = dlg.findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
    QVERIFY(w);
    QCOMPARE(w->geometry(), geometry);
    // An invalid size in the table stands for Qt's own default maximum.
    QCOMPARE(w->maximumSize(), max_size.isValid() ? max_size : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    // Compared as text, so line breaks and every letter count. How the styles look when painted is
    // the matter of screen_shows_card_shadow_and_band().
    QCOMPARE(w->styleSheet(), style_sheet);
    // Qt sets WA_SetFont when a widget is given a font of its own. With size 0 the row's family
    // and bold columns are not looked at.
    if (point_size == 0) {
        QVERIFY(!w->testAttribute(Qt::WA_SetFont));
    } else {
        QVERIFY(w->testAttribute(Qt::WA_SetFont));
        QCOMPARE(w->font().pointSize(), point_size);
        QCOMPARE(w->font().family(), family.isEmpty() ? QApplication::font().family() : family);
        QCOMPARE(w->font().weight(), bold ? int(QFont::Bold) : int(QFont::Normal));
    }
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // Both directions are checked: a label not marked as centred must not have exactly
        // AlignCenter. Buttons skip this block, so their column value has no effect.
        QCOMPARE(label->alignment() == Qt::AlignCenter, centred);
        QVERIFY(!label->wordWrap());
    }
}

void TestLoginWindow::stacking_bottom_to_top()
{
    LoginWindow dlg(0);
    QStringList order;
    // Qt keeps child widgets in stacking order, the topmost last. The shadow effects are children
    // of the dialog too, and isWidgetType() leaves them out.
    for (QObject* child : dlg.children()) {
        if (child->isWidgetType())
            order << child->objectName();
    }
    // The exit button must come last: it lies at 230,18 inside the title band, and a title stacked
    // above it would cover it and take its clicks.
    const QStringList expected{"label_background", "pushButton_ok",    "label_picture", "label_state",
                               "label_title_copy", "label_title",      "pushButton_exit"};
    QCOMPARE(order, expected);
    QVERIFY(!dlg.layout());
}

void TestLoginWindow::window_is_frameless_and_translucent()
{
    LoginWindow dlg(100);
    QVERIFY(dlg.isWindow());
    // Masking out the window type leaves the hints, so the comparison also fails if another hint
    // is added beside the frameless one.
    QCOMPARE(dlg.windowFlags() & ~Qt::WindowType_Mask, Qt::WindowFlags(Qt::FramelessWindowHint));
    QVERIFY(dlg.testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(dlg.parentWidget(), nullptr);
    QVERIFY(dlg.pushButton_exit->shortcut().isEmpty());
    QCOMPARE(dlg.pushButton_exit->iconSize(), QSize(25, 25));
}

void TestLoginWindow::shadows_on_card_and_button()
{
    LoginWindow dlg(0);
    for (QWidget* target : {static_cast<QWidget*>(dlg.label_background),
                            static_cast<QWidget*>(dlg.pushButton_ok)}) {
        auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(target->graphicsEffect());
        QVERIFY2(shadow, qPrintable(target->objectName()));
        QCOMPARE(shadow->parent(), &dlg);
        // Without an offset the shadow spreads evenly to all sides, which the screen test relies
        // on when it samples left, right and below the card.
        QCOMPARE(shadow->offset(), QPointF(0, 0));
        QCOMPARE(shadow->blurRadius(), 20.0);
        QCOMPARE(shadow->color(), QColor(Qt::gray));
    }
    // Together with the two above, these are all seven widgets of the dialog.
    for (QWidget* plain : {static_cast<QWidget*>(dlg.label_picture), static_cast<QWidget*>(dlg.label_state),
                           static_cast<QWidget*>(dlg.label_title), static_cast<QWidget*>(dlg.label_title_copy),
                           static_cast<QWidget*>(dlg.pushButton_exit)}) {
        QVERIFY2(!plain->graphicsEffect(), qPrintable(plain->objectName()));
    }
}

void TestLoginWindow::keys_and_buttons_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<Way>("way");
    QTest::addColumn<int>("result");

    QTest::newRow("Return") << 100 << Way::Return << int(QDialog::Accepted);
    QTest::newRow("Enter") << 100 << Way::Enter << int(QDialog::Accepted);
    QTest::newRow("Esc") << 100 << Way::Escape << int(QDialog::Rejected);
    QTest::newRow("exit button") << 100 << Way::ExitButton << int(QDialog::Rejected);
    QTest::newRow("OK button") << 100 << Way::OkButton << int(QDialog::Accepted);
    QTest::newRow("Retry button") << 0 << Way::OkButton << int(QDialog::Accepted);
    // The result tells how the dialog was closed, not how the update went: Return on the failure
    // look still gives Accepted.
    QTest::newRow("Return on Retry") << 0 << Way::Return << int(QDialog::Accepted);
    QTest::newRow("exit button on failure") << 0 << Way::ExitButton << int(QDialog::Rejected);
}

void TestLoginWindow::keys_and_buttons()
{
    QFETCH(int, value);
    QFETCH(Way, way);
    QFETCH(int, result);

    LoginWindow dlg(value);
    QSignalSpy accepted(&dlg, &QDialog::accepted);
    // These are recorded inside the callback and judged after exec(), because a failing QVERIFY in
    // a lambda would leave just the lambda, not the test.
    bool saw_modal = false;
    bool ok_is_default = false;
    QWidget* focused = nullptr;

    windowtest::DialogWatch watch;
    // Has to be set up before exec(), which does not return until the dialog is closed.
    watch.when_shown([&](QWidget* modal) {
        saw_modal = modal == &dlg;
        if (!saw_modal)
            return; // the safety net ends exec()
        // Default button and focus are read before the input is sent, since that input closes the
        // dialog.
        ok_is_default = dlg.pushButton_ok->isDefault();
        focused = QApplication::focusWidget();
        switch (way) {
        case Way::Return:
            QTest::keyClick(modal, Qt::Key_Return);
            break;
        case Way::Enter:
            // Enter is the key on the number pad, with its own key code and modifier, so it is
            // tried apart from Return.
            QTest::keyClick(modal, Qt::Key_Enter, Qt::KeypadModifier);
            break;
        case Way::Escape:
            QTest::keyClick(modal, Qt::Key_Escape);
            break;
        case Way::ExitButton:
            QTest::mouseClick(dlg.pushButton_exit, Qt::LeftButton);
            break;
        case Way::OkButton:
            QTest::mouseClick(dlg.pushButton_ok, Qt::LeftButton);
            break;
        }
    });
    // Keeps a dialog that ignores the way from hanging the run.
    QTimer::singleShot(safety_net_ms, &dlg, [&] { dlg.done(no_such_result); });

    QCOMPARE(dlg.exec(), result);
    QVERIFY2(watch.failure().isEmpty(), qPrintable(watch.failure()));
    QVERIFY(saw_modal);
    QVERIFY(ok_is_default);
    QCOMPARE(focused, dlg.pushButton_ok);
    // The signal must agree with the result: once for Accepted, not at all for Rejected.
    QCOMPARE(accepted.count(), result == QDialog::Accepted ? 1 : 0);
}

void TestLoginWindow::screen_shows_card_shadow_and_band()
{
    LoginWindow dlg(100);
    const QImage img = grab_on_screen(dlg);
    QVERIFY(!img.isNull());
    QCOMPARE(img.size(), QSize(284, 396));

    // Transparent margin; only the shadow shows near the card.
    QCOMPARE(qAlpha(img.pixel(2, 2)), 0);
    // The far corner, two pixels in like the one above: 283 - 2 = 281 and 395 - 2 = 393.
    QCOMPARE(qAlpha(img.pixel(281, 393)), 0);
    // The card covers x 10 to 273 and y 10 to 385, so each point lies four pixels outside it: 10 -
    // 4 = 6, 273 + 4 = 277, 385 + 4 = 389.
    for (const QPoint p : {QPoint(6, 200), QPoint(277, 200), QPoint(142, 389)}) {
        const QColor c = colour_at(img, p.x(), p.y());
        QVERIFY2(c.alpha() > 0 && c.alpha() < 255, qPrintable(QString("alpha at %1,%2").arg(p.x()).arg(p.y())));
        // The tolerance allows for rounding, as colours with low alpha lose precision when they
        // are turned back from premultiplied form.
        QVERIFY2(qAbs(c.red() - c.green()) < 16 && c.blue() >= c.green() - 8,
                 qPrintable(QString("shadow not grey at %1,%2").arg(p.x()).arg(p.y())));
    }

    // White card, and the OK button's shadow falling on it.
    QCOMPARE(colour_at(img, 20, 150), QColor(Qt::white));
    // Lies in the gap between the picture, which ends at y 203, and the state text, which starts
    // at 230.
    QCOMPARE(colour_at(img, 142, 215), QColor(Qt::white));
    // Three pixels left of the button's edge at x 82, at half its height. The shadow darkens the
    // white there, but the card beneath keeps the pixel opaque.
    const QColor near_button = colour_at(img, 79, 320);
    QCOMPARE(near_button.alpha(), 255);
    QVERIFY(near_button.red() < 255);

    // Header band: rounded top corners, square bottom ones from the strip under it.
    const QColor green(85, 255, 0);
    QCOMPARE(colour_at(img, 142, 15), green);
    // The title's own corners are rounded by 20 pixels at the bottom too; label_title_copy,
    // covering y 30 to 49 behind it, fills them in green.
    QCOMPARE(colour_at(img, 12, 48), green);
    QCOMPARE(colour_at(img, 271, 48), green);
    // Measured from the corner's centre near 30,30, this point is about 27 pixels away, beyond the
    // radius of 20, so the band must not reach it.
    QVERIFY(colour_at(img, 11, 11) != green);
    QVERIFY(colour_at(img, 272, 11) != green);
}

void TestLoginWindow::saves_grabs_for_inspection()
{
    for (const auto& look : {qMakePair(100, QStringLiteral("dialog_ok.png")),
                             qMakePair(0, QStringLiteral("dialog_err.png"))}) {
        LoginWindow dlg(look.first);
        const QImage img = grab_on_screen(dlg);
        QVERIFY(!img.isNull());
        // Written beside the test program, under a different name for each look, so one does not
        // overwrite the other.
        QVERIFY(img.save(QCoreApplication::applicationDirPath() + "/" + look.second));
    }
}

KEST_WINDOW_TEST_MAIN(TestLoginWindow)

#include "tst_loginwindow.moc"
