// What the X server really shows, compared with what the widgets draw.
//
// QWidget::grab() repaints every widget afresh, so it shows what the widgets
// would draw, not what the repaint manager put into the backing store and on
// the screen. Here the window's pixels are read back from the X server
// (QScreen::grabWindow on xcb) at each moment of an update and compared with
// grab(): the start page, the progress page, the language changed there
// through the list's popup, the result dialog, the start page after it, and
// a second update. Needs an X server: run under Xvfb.
//
// And on every desktop: the same moments shown by this program again, as a
// child on an X server of its own that tells a scaled desktop's dpi (125, 150
// and 200 %) or with a dark colour scheme; its pictures, scaled back, must
// match those of a plain 96-dpi desktop, and be the factor times as large.
#include "KestUpdate.h"
#include "ModLanguage.h"
#include "ModProgress.h"
#include "boxcmd.h"
#include "builtin.h"
#include "cachedshadow.h"
#include "page_login.h"
#include "ptybox.h"
#include "systemserialfacility.h"
#include "sanitizerexit.h"
#include "testbox.h"
#include "testimage.h"
#include "windowtest.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QGraphicsEffect>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace {

constexpr int settle_ms = 300; // for paints after a change to reach the screen
// One child run through the moments; it is ended after that, so that
// xvfb-run ends its server too (killing xvfb-run would leave it running).
constexpr int desktop_run_ms = 120000;
constexpr int desktop_grace_ms = 10000;
constexpr double base_dpi = 96;         // the dpi the look was designed at
// A picture scaled back to 1x may differ from the 1x one in this share of
// its blocks (windowtest::differing_blocks_percent).
constexpr double block_tolerance_percent = 0.3;

// Set in the child: where it saves the pictures of the moments, and whether
// the desktop's palette must be dark.
const char* const moments_dir_variable = "KEST_SCREEN_MOMENTS_DIR";
const char* const dark_variable = "KEST_SCREEN_DARK";

// The desktop's colour scheme through the Qt configuration tool's platform
// theme, as KDE's dark themes or any dark Qt theme would give it.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
const char* const colour_tool = "qt5ct";
#else
const char* const colour_tool = "qt6ct";
#endif

// Where a child's xvfb-run starts looking for a free display number: just
// above the test's own, so that suites running side by side on displays far
// apart do not race each other for the same number.
int first_free_display()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    bool ok = false;
    const int own = display.mid(display.indexOf(QLatin1Char(':')) + 1).section(QLatin1Char('.'), 0, 0).toInt(&ok);
    return ok ? own + 1 : 99;
}

// The moments every desktop shows, in the order the child saves them.
const char* const moments[] = {"start_page", "progress_page", "popup", "progress_page_english",
                               "dialog", "start_page_under_dialog", "start_page_after_dialog"};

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

constexpr int gate_limit_ms = 60000;

// The box's port as an update sees it, listed only once the test lets the
// update go on: the progress page stays as long as the test looks at it,
// however busy the machine (a box answering late would end the update early).
class GatedPorts : public ExtraPortsFacility
{
public:
    explicit GatedPorts(const QString& device) : ExtraPortsFacility(QStringList{device}) {}

    QStringList list_ports() override
    {
        gate.tryAcquire(1, gate_limit_ms); // not for ever, should a test end early
        return ExtraPortsFacility::list_ports();
    }

    void open_gate() { gate.release(1000); }

private:
    QSemaphore gate;
};

QImage load_picture(const QDir& folder, const QString& moment)
{
    return QImage(folder.filePath(QStringLiteral("screen_%1.png").arg(moment)))
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

// The child's side of TestScreen::every_desktop: the moments of an update as
// the program shows them, each saved from the X server and compared with the
// render at this desktop's scale.
class ScreenMoments : public QObject
{
    Q_OBJECT

private slots:
    void save_every_moment();
};

void ScreenMoments::save_every_moment()
{
    const QDir folder(qEnvironmentVariable(moments_dir_variable));
    QStringList failures;
    const auto check = [&](QWidget* w, const char* moment) {
        qInfo("%s", moment); // in the parent's report should this run not end
        QTest::qWait(settle_ms);
        const QString failure = windowtest::compare_to_render(w, QString::fromLatin1(moment), folder);
        if (!failure.isEmpty())
            failures << failure;
    };

    LANGUAGE = 0;
    // The box the image is meant for goes away after one block: a failed
    // update and its dialog.
    boxsim::Config config = testbox::config({}, builtin::prepared().identity);
    config.vanish_after_blocks = 1;
    boxsim::PtyBox box(config);
    QVERIFY2(box.start(), qPrintable(box.error()));
    MainWindow window;
    const auto ports = std::make_shared<GatedPorts>(box.device());
    window.set_facility(ports);
    disconnect(&window, &MainWindow::percent_signal, window.myProgressBar, &RoundProgress::parameterUpdate);
    QVERIFY(windowtest::show_active(&window));
    if (qEnvironmentVariableIsSet(dark_variable)) // else the row would compare 1x with itself
        QTRY_VERIFY(QApplication::palette().color(QPalette::Window).lightness() < 128);
    check(&window, "start_page");

    QTest::mouseClick(window.pushButton_start, Qt::LeftButton);
    QVERIFY(window.serial_thread);
    check(&window, "progress_page");

    window.comboBox->showPopup();
    QAbstractItemView* view = window.comboBox->view();
    QTRY_VERIFY(view->window()->isVisible() && view->window()->windowHandle()->isExposed());
    check(view->window(), "popup");
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(1, 0)).center());
    QTRY_VERIFY(!view->window()->isVisible());
    check(&window, "progress_page_english");

    windowtest::DialogWatch watch;
    watch.when_shown([&](QWidget* dialog) {
        check(dialog, "dialog");
        check(&window, "start_page_under_dialog");
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    ports->open_gate();
    QTRY_VERIFY2_WITH_TIMEOUT((watch.acted() || !watch.failure().isEmpty()) && !window.serial_thread,
                              qPrintable(failures.join(QLatin1Char('\n'))), 30000);
    QVERIFY2(watch.failure().isEmpty(), qPrintable(watch.failure()));
    check(&window, "start_page_after_dialog");
    window.close();
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
}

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
    void card_shadow_at_whole_scales_data();
    void card_shadow_at_whole_scales();
    void every_desktop_data();
    void every_desktop();

private:
    QString desktop_pictures(const QString& name, double factor, bool dark);

    void freeze_gauge();
    void settle();
    void check_window(const QString& moment);

    std::unique_ptr<MainWindow> window;
    QStringList failures;
    QTemporaryDir desktops;                   // the dark desktop's settings
    QHash<QString, QString> desktop_runs;     // desktop name: its error, empty when it went well
};

void TestScreen::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        KEST_SKIP_UNLESS_CI("reads the X server's pixels: run under an X server (Xvfb)");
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
    const QString failure = windowtest::compare_to_render(window.get(), moment);
    if (!failure.isEmpty())
        failures << failure;
}

void TestScreen::every_moment_of_two_updates()
{
    // The first update waits for the test before it looks for the box, then
    // the box goes away after one block: a failed update and its dialog.
    boxsim::Config config = testbox::config({}, builtin::prepared().identity);
    config.vanish_after_blocks = 1;
    boxsim::PtyBox box(config);
    QVERIFY2(box.start(), qPrintable(box.error()));
    const auto ports = std::make_shared<GatedPorts>(box.device());
    window->set_facility(ports);
    freeze_gauge();
    QVERIFY(windowtest::show_active(window.get()));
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
    windowtest::DialogWatch watch;
    watch.when_shown([&](QWidget* dialog) {
        settle();
        const QString failure = windowtest::compare_to_render(dialog, "dialog");
        if (!failure.isEmpty())
            failures << failure;
        check_window("start_page_under_dialog");
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    ports->open_gate();
    QTRY_VERIFY2_WITH_TIMEOUT((watch.acted() || !watch.failure().isEmpty()) && !window->serial_thread,
                              qPrintable(failures.join(QLatin1Char('\n'))), 30000);
    QVERIFY2(watch.failure().isEmpty(), qPrintable(watch.failure()));
    settle();
    check_window("start_page_after_dialog");

    // A second update, on a fresh box, closed while it runs.
    boxsim::PtyBox second;
    QVERIFY2(second.start(), qPrintable(second.error()));
    const auto second_ports = std::make_shared<GatedPorts>(second.device());
    window->set_facility(second_ports);
    QTest::mouseClick(window->pushButton_start, Qt::LeftButton);
    QVERIFY(window->serial_thread);
    settle();
    check_window("second_progress_page");
    second_ports->open_gate();
    window->close();

    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
}

void TestScreen::language_popup_readable()
{
    QVERIFY(windowtest::show_active(window.get()));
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
        const QImage screen = windowtest::on_screen(popup);
        screen.save(testimage::save_path(QStringLiteral("screen_popup_%1.png").arg(hovered)));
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
    windowtest::rendered(window.get());
    QVERIFY(windowtest::show_active(window.get()));
    qInfo("at a device pixel ratio of %g", window->devicePixelRatioF());
    const QImage cached = windowtest::rendered(window.get());
    QGraphicsEffect* effect = window->label_background->graphicsEffect();
    QVERIFY(effect && !effect->isEnabled());
    delete window->label_background->findChild<CachedShadow*>();
    effect->setEnabled(true);
    const QImage through_effect = windowtest::rendered(window.get());
    QCOMPARE(cached, through_effect);
}

void TestScreen::card_shadow_at_whole_scales_data()
{
    QTest::addColumn<QString>("factor");
    QTest::newRow("2x") << QStringLiteral("2");
    QTest::newRow("3x") << QStringLiteral("3");
}

void TestScreen::card_shadow_at_whole_scales()
{
    // At whole scale factors the shadow's picture is made for a card shorter
    // than the real one: the same comparison, in this program run again at
    // the factor.
    QFETCH(QString, factor);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* user_choice : {"QT_ENABLE_HIGHDPI_SCALING", "QT_AUTO_SCREEN_SCALE_FACTOR",
                                    "QT_SCREEN_SCALE_FACTORS", "QT_SCALE_FACTOR_ROUNDING_POLICY"})
        env.remove(QString::fromLatin1(user_choice));
    // Xvfb tells 100 dpi: without 96 the factor would not be whole.
    env.insert(QStringLiteral("QT_FONT_DPI"), QString::number(base_dpi));
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), factor);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("card_shadow_as_its_effect_draws_it")});
    const bool ended = child.waitForFinished(desktop_run_ms);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    QVERIFY2(ended, qPrintable(output));
    QVERIFY2(!sanitizerexit::reported(child), qPrintable(output));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("at a device pixel ratio of %1\n").arg(factor)), qPrintable(output));
}

void TestScreen::every_desktop_data()
{
    QTest::addColumn<double>("factor");
    QTest::addColumn<bool>("dark");
    QTest::newRow("1x") << 1.0 << false;
    QTest::newRow("1.25x") << 1.25 << false;
    QTest::newRow("1.5x") << 1.5 << false;
    QTest::newRow("2x") << 2.0 << false;
    QTest::newRow("dark") << 1.0 << true;
}

void TestScreen::every_desktop()
{
    QFETCH(double, factor);
    QFETCH(bool, dark);
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        KEST_SKIP_UNLESS_CI("needs xvfb-run and xprop to serve each desktop (scripts/deps.sh test)");
    const QString reference_error = desktop_pictures(QStringLiteral("1x"), 1.0, false);
    QVERIFY2(reference_error.isEmpty(), qPrintable(reference_error));
    const QString row = QString::fromLatin1(QTest::currentDataTag());
    const QString error = desktop_pictures(row, factor, dark);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const QDir reference(testimage::save_path(QStringLiteral("desktop_1x")));
    const QDir folder(testimage::save_path(QStringLiteral("desktop_%1").arg(row)));
    QCOMPARE(load_picture(reference, QStringLiteral("start_page")).size(), QSize(540, 700));
    QStringList failures;
    for (const char* name : moments) {
        const QString moment = QString::fromLatin1(name);
        const QImage base = load_picture(reference, moment);
        const QImage shown = load_picture(folder, moment);
        QVERIFY2(!base.isNull() && !shown.isNull(), qPrintable(moment));
        const QSize expected(qRound(base.width() * factor), qRound(base.height() * factor));
        if (shown.size() != expected) {
            failures << QStringLiteral("%1: %2x%3 on screen, expected %4x%5").arg(moment).arg(shown.width())
                            .arg(shown.height()).arg(expected.width()).arg(expected.height());
        }
        const QImage back = shown.scaled(base.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        back.save(folder.filePath(QStringLiteral("scaled_back_%1.png").arg(moment)));
        const double blocks = windowtest::differing_blocks_percent(back, base);
        qInfo("%s %s: %dx%d, scaled back %.3f %% of blocks differ from 1x, mean difference %.3f %%",
              qPrintable(row), name, shown.width(), shown.height(), blocks, windowtest::difference_percent(back, base));
        if (blocks > block_tolerance_percent) {
            failures << QStringLiteral("%1: scaled back, %2 % of blocks differ from 1x (see %3)")
                            .arg(moment).arg(blocks, 0, 'f', 3).arg(folder.path());
        }
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
}

// Runs this program's moments on an X server of its own at the factor's dpi,
// told to Qt as a desktop tells it (Xvfb's screen size and Xft.dpi, which
// stays only if the server does not reset when xprop leaves), with a dark
// colour scheme where asked; the pictures go to
// desktop_<name> beside the program. Runs once per name; empty when it went well.
QString TestScreen::desktop_pictures(const QString& name, double factor, bool dark)
{
    if (desktop_runs.contains(name))
        return desktop_runs.value(name);
    QDir folder(testimage::save_path(QStringLiteral("desktop_%1").arg(name)));
    folder.removeRecursively();
    folder.mkpath(QStringLiteral("."));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* user_choice : {"QT_ENABLE_HIGHDPI_SCALING", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_SCALE_FACTOR",
                                    "QT_SCREEN_SCALE_FACTORS", "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_FONT_DPI",
                                    "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE"})
        env.remove(QString::fromLatin1(user_choice));
    env.insert(QString::fromLatin1(moments_dir_variable), folder.path());
    if (dark) {
        // Its "darker" colour scheme, the style left as it is by default.
        const QString tool = QString::fromLatin1(colour_tool);
        QDir config(desktops.path());
        config.mkpath(tool);
        QFile file(config.filePath(QStringLiteral("%1/%1.conf").arg(tool)));
        if (!file.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write %1").arg(file.fileName());
        file.write(QStringLiteral("[Appearance]\ncustom_palette=true\n"
                                  "color_scheme_path=/usr/share/%1/colors/darker.conf\nstyle=Fusion\n")
                       .arg(tool).toUtf8());
        file.close();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), desktops.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), tool);
        env.insert(QString::fromLatin1(dark_variable), QStringLiteral("1"));
    }
    const int dpi = qRound(base_dpi * factor);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QString server = QStringLiteral("-screen 0 2400x1800x24 -dpi %1 -nolisten tcp -noreset").arg(dpi);
    const QString script =
        QStringLiteral("xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER \"$1\" && exec timeout %1 \"$0\"")
            .arg(desktop_run_ms / 1000);
    child.start(QStringLiteral("xvfb-run"),
                {QStringLiteral("-a"), QStringLiteral("-n"), QString::number(first_free_display()), QStringLiteral("-s"), server, QStringLiteral("sh"), QStringLiteral("-c"), script,
                 QCoreApplication::applicationFilePath(), QStringLiteral("Xft.dpi:\t%1\n").arg(dpi)});
    QString error;
    if (!child.waitForFinished(desktop_run_ms + desktop_grace_ms)) {
        child.kill();
        child.waitForFinished();
        error = QStringLiteral("%1: no end within %2 s").arg(name).arg((desktop_run_ms + desktop_grace_ms) / 1000);
    } else if (sanitizerexit::reported(child)) {
        error = QStringLiteral("%1: a sanitizer reported").arg(name);
    } else if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        constexpr int timed_out = 124; // timeout's exit code
        error = child.exitCode() == timed_out
            ? QStringLiteral("%1: no end within %2 s").arg(name).arg(desktop_run_ms / 1000)
            : QStringLiteral("%1: the moments failed").arg(name);
    }
    if (!error.isEmpty())
        error += QStringLiteral(":\n") + QString::fromLocal8Bit(child.readAll());
    desktop_runs.insert(name, error);
    return error;
}

// One program, two roles: the test, and the run on one desktop it starts.
int main(int argc, char** argv)
{
    return windowtest::run(argc, argv, [] {
        return qEnvironmentVariableIsSet(moments_dir_variable) ? std::unique_ptr<QObject>(new ScreenMoments)
                                                               : std::unique_ptr<QObject>(new TestScreen);
    });
}

#include "tst_screen.moc"
