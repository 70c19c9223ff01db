// What the X server really shows, compared with what the widgets draw.
//
// QWidget::grab() repaints every widget afresh, so it shows what the widgets
// would draw, not what the repaint manager put into the backing store and on
// the screen. Here the window's pixels are read back from the X server
// (QScreen::grabWindow on xcb) at each moment of an update and compared with
// grab(): the start page, the progress page, the language changed there
// through the list's popup, the result dialog, the start page after it, and
// a second update. Needs an X server: run under Xvfb.
#include "KestUpdate.h"
#include "ModLanguage.h"
#include "ModProgress.h"
#include "boxcmd.h"
#include "cachedshadow.h"
#include "fonts.h"
#include "page_login.h"
#include "qtserialfacility.h"

#include <ptybox.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QGraphicsEffect>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <functional>

using std::chrono::milliseconds;

namespace {

constexpr int settle_ms = 300; // for paints after a change to reach the screen

QString save_path(const QString& name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

QImage on_screen(QWidget* w)
{
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(w->winId());
    return shot.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage rendered(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Empty when the two pictures agree; otherwise what differs. The screen's
// picture is saved next to the test program, and on a difference also the
// render and a map of the differences.
QString compare_to_render(QWidget* w, const QString& moment)
{
    const QImage screen = on_screen(w);
    const QImage render = rendered(w);
    screen.save(save_path(QStringLiteral("screen_%1.png").arg(moment)));
    if (screen.size() != render.size())
        return QStringLiteral("%1: screen %2x%3, render %4x%5").arg(moment).arg(screen.width())
            .arg(screen.height()).arg(render.width()).arg(render.height());
    QImage diff(screen.size(), QImage::Format_RGB32);
    diff.fill(Qt::white);
    QRect box;
    int count = 0;
    for (int y = 0; y < screen.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(render.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x) {
            if (a[x] == b[x])
                continue;
            ++count;
            box |= QRect(x, y, 1, 1);
            diff.setPixel(x, y, qRgb(255, 0, 0));
        }
    }
    if (count == 0)
        return QString();
    const QString stem = QStringLiteral("screen_%1").arg(moment);
    render.save(save_path(stem + "_render.png"));
    diff.save(save_path(stem + "_diff.png"));
    return QStringLiteral("%1: %2 pixels differ from the render, within x %3..%4, y %5..%6 (see %7*.png)")
        .arg(moment).arg(count).arg(box.left()).arg(box.right()).arg(box.top()).arg(box.bottom()).arg(stem);
}

int luminance(QRgb c)
{
    return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000;
}

// The most common colour of a row and the largest luminance difference from it.
struct RowLook
{
    QRgb background = 0;
    int contrast = 0;
};

RowLook look_of(const QImage& image, const QRect& rect)
{
    QHash<QRgb, int> counts;
    const QRect r = rect & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y)];
    RowLook look;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            look.background = it.key();
        }
    }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        look.contrast = qMax(look.contrast, qAbs(luminance(it.key()) - luminance(look.background)));
    return look;
}

} // namespace

class TestScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void every_moment_of_two_updates();
    void language_popup_readable();
    void card_shadow_as_its_effect_draws_it();

private:
    void show_window();
    void freeze_gauge();
    void settle();
    void check_window(const QString& moment);

    std::unique_ptr<MainWindow> window;
    QStringList failures;
};

void TestScreen::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("reads the X server's pixels: run under an X server (Xvfb)");
}

void TestScreen::init()
{
    LANGUAGE = 0;
    failures.clear();
    window = std::make_unique<MainWindow>();
}

void TestScreen::cleanup()
{
    window.reset();
}

void TestScreen::show_window()
{
    window->show();
    window->activateWindow(); // Xvfb has no window manager to do it
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

void TestScreen::freeze_gauge()
{
    // The gauge keeps repainting but keeps its value, so the screen and the
    // render can show the same frame while the update runs on.
    disconnect(window.get(), &MainWindow::percent_signal, window->myProgressBar, &RoundProgress::parameterUpdate);
}

void TestScreen::settle()
{
    QTest::qWait(settle_ms);
}

void TestScreen::check_window(const QString& moment)
{
    const QString failure = compare_to_render(window.get(), moment);
    if (!failure.isEmpty())
        failures << failure;
}

void TestScreen::every_moment_of_two_updates()
{
    // The first update stops at the erase for a while, then the box goes
    // away after one block: a failed update and its dialog.
    boxsim::Config config;
    config.erase_time = milliseconds(3000);
    config.vanish_after_blocks = 1;
    boxsim::PtyBox box(config);
    QVERIFY2(box.start(), qPrintable(box.error()));
    window->set_facility(std::make_shared<ExtraPortsFacility>(QStringList{box.device()}));
    freeze_gauge();
    show_window();
    settle();
    check_window("start_page");

    QTest::mouseClick(window->pushButton_start, Qt::LeftButton);
    QVERIFY(window->serial_thread);
    settle();
    check_window("progress_page");

    // The language chosen with the mouse in the list's popup.
    window->comboBox->showPopup();
    QAbstractItemView* view = window->comboBox->view();
    QTRY_VERIFY(view->window()->isVisible() && view->window()->windowHandle()->isExposed());
    settle();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(1, 0)).center());
    QTRY_VERIFY(!view->window()->isVisible());
    QCOMPARE(LANGUAGE, 1);
    settle();
    check_window("progress_page_english");

    // The dialog runs its own modal loop inside the final event's handling.
    bool dialog_checked = false;
    QTimer watch;
    watch.setInterval(20);
    connect(&watch, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<LoginWindow*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->windowHandle()->isExposed() || !dialog->isActiveWindow())
            return;
        watch.stop();
        settle();
        const QString failure = compare_to_render(dialog, "dialog");
        if (!failure.isEmpty())
            failures << failure;
        check_window("start_page_under_dialog");
        dialog_checked = true;
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    watch.start();
    QTRY_VERIFY_WITH_TIMEOUT(dialog_checked && !window->serial_thread, 30000);
    settle();
    check_window("start_page_after_dialog");

    // A second update, on a fresh box.
    boxsim::Config slow;
    slow.erase_time = milliseconds(3000);
    boxsim::PtyBox second(slow);
    QVERIFY2(second.start(), qPrintable(second.error()));
    window->set_facility(std::make_shared<ExtraPortsFacility>(QStringList{second.device()}));
    QTest::mouseClick(window->pushButton_start, Qt::LeftButton);
    QVERIFY(window->serial_thread);
    settle();
    check_window("second_progress_page");
    window->close();

    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
}

void TestScreen::language_popup_readable()
{
    show_window();
    settle();
    QComboBox* list = window->comboBox;
    list->showPopup();
    QAbstractItemView* view = list->view();
    QWidget* popup = view->window();
    QTRY_VERIFY(popup->isVisible() && popup->windowHandle()->isExposed());

    // Each entry in turn under the mouse: it is highlighted, its text stands
    // out from the highlight, and the other entry stays readable on white.
    const QPoint at = view->viewport()->mapTo(popup, QPoint(0, 0));
    for (int hovered : {1, 0}) {
        const QRect hovered_rect = view->visualRect(view->model()->index(hovered, 0));
        const QRect other_rect = view->visualRect(view->model()->index(1 - hovered, 0));
        QTest::mouseMove(view->viewport(), hovered_rect.center());
        settle();
        const QImage screen = on_screen(popup);
        screen.save(save_path(QStringLiteral("screen_popup_%1.png").arg(hovered)));
        const RowLook highlighted = look_of(screen, hovered_rect.translated(at));
        const RowLook plain = look_of(screen, other_rect.translated(at));
        QVERIFY2(highlighted.contrast >= 100, qPrintable(QString::number(highlighted.contrast)));
        QVERIFY2(plain.contrast >= 100, qPrintable(QString::number(plain.contrast)));
        QCOMPARE(plain.background, qRgb(255, 255, 255));
        QVERIFY2(highlighted.background != plain.background,
                 qPrintable(QString::number(highlighted.background, 16)));
    }
    list->hidePopup();
}

void TestScreen::card_shadow_as_its_effect_draws_it()
{
    // The card drawn through its own effect, as Qt would, is the reference.
    // Drawn once before the window is laid out, as a grab can do.
    rendered(window.get());
    show_window();
    const QImage cached = rendered(window.get());
    QGraphicsEffect* effect = window->label_background->graphicsEffect();
    QVERIFY(effect && !effect->isEnabled());
    delete window->label_background->findChild<CachedShadow*>();
    effect->setEnabled(true);
    const QImage through_effect = rendered(window.get());
    QCOMPARE(cached, through_effect);
}

int main(int argc, char** argv)
{
    Q_INIT_RESOURCE(background);
    QApplication app(argc, argv);
    install_font_substitutions();
    TestScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screen.moc"
