// The whole update flow in a real window: Upgrade pressed with the mouse, the
// real QtSerialPort facility, the box emulator on a pseudo-terminal, the
// result dialog, the worker's release, and closing during an update.
#include "KestUpdate.h"
#include "ModLanguage.h"
#include "ModProgress.h"
#include "boxcmd.h"
#include "boxlink.h"
#include "builtin.h"
#include "eventrules.h"
#include "firmwareimage.h"
#include "fonts.h"
#include "page_login.h"
#include "plainrules.h"
#include "ptybox.h"
#include "systemserialfacility.h"
#include "retry.h"
#include "testbox.h"
#include "testimage.h"
#include "testline.h"
#include "updateplan.h"
#include "windowtest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using std::chrono::milliseconds;

namespace {

QList<int> values(const QSignalSpy& spy)
{
    QList<int> out;
    for (const QList<QVariant>& args : spy)
        out.append(args.at(0).toInt());
    return out;
}

QList<int> values(const eventrules::Events& events)
{
    QList<int> out;
    for (const auto& e : events)
        out.append(e.second);
    return out;
}

// The worker's events as the window passed their values on to the gauge,
// each named by the step whose announcement is the highest not above it, the
// last one the final event: what the event rules can judge of an update seen
// from the window. A value below every step's keeps no name and breaks them.
// The last blocks of a large image are written at the check's own value; the
// check announces itself once, after the write step, so only the last event
// before ok or the final event can be it: `check_last` names that one check,
// and every other such value write.
eventrules::Events named(const QList<int>& got, bool check_last)
{
    const int check = plainrules::steps[plainrules::check].value;
    int last_check = -1;
    for (int i = 0; i + 1 < got.size() && check_last; ++i)
        last_check = got.at(i) == check ? i : last_check;
    eventrules::Events events;
    for (int i = 0; i < got.size(); ++i) {
        QString name;
        if (i + 1 == got.size()) {
            name = QString::fromLatin1(plainrules::final_name);
        } else if (got.at(i) == check) {
            name = QString::fromLatin1(plainrules::steps[i == last_check ? plainrules::check : plainrules::write].name);
        } else {
            for (const plainrules::Announcement& step : plainrules::steps) // in rising order
                name = step.value <= got.at(i) ? QString::fromLatin1(step.name) : name;
        }
        events.append({name, got.at(i)});
    }
    return events;
}

// The rules the window's events broke however they are named; empty when one
// naming keeps them all.
QStringList broken_seen(const QList<int>& got, int blocks)
{
    const QStringList with_check = eventrules::broken_rules(named(got, true), blocks);
    if (with_check.isEmpty() || eventrules::broken_rules(named(got, false), blocks).isEmpty())
        return {};
    return with_check;
}

// What the result dialog showed when it came up, and how it was closed.
struct DialogSeen
{
    bool seen = false;
    QString state, button;
    QImage picture;
};

} // namespace

class TestUpdateFlow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void complete_update_then_second_press_then_close();
    void failed_update_data();
    void failed_update();

private:
    // Waits for the result dialog, records it, grabs it to `png` and closes it with `key`.
    void close_dialog_when_shown(DialogSeen* seen, const QString& png, Qt::Key key);

    std::unique_ptr<MainWindow> window;
    windowtest::DialogWatch dialog_watch;
};

void TestUpdateFlow::init()
{
    LANGUAGE = 0;
    window = std::make_unique<MainWindow>();
}

void TestUpdateFlow::cleanup()
{
    dialog_watch.stop();
    window.reset();
}

void TestUpdateFlow::close_dialog_when_shown(DialogSeen* seen, const QString& png, Qt::Key key)
{
    dialog_watch.when_shown([seen, png, key](QWidget* shown) {
        auto* dialog = qobject_cast<LoginWindow*>(shown);
        QVERIFY(dialog);
        seen->seen = true;
        seen->state = dialog->label_state->text();
        seen->button = dialog->pushButton_ok->text();
        seen->picture = dialog->label_picture->pixmap(Qt::ReturnByValue).toImage();
        dialog->grab().save(testimage::save_path(png));
        QTest::keyClick(dialog, key);
    });
}

void TestUpdateFlow::complete_update_then_second_press_then_close()
{
    const firmware::PreparedImage image = builtin::prepared();
    const int k = image.data.size() / boxlink::block_size;
    boxsim::PtyBox box(testbox::config({}, image.identity));
    QVERIFY2(box.start(), qPrintable(box.error()));
    const auto line = testline::recording({box.device()});
    window->set_facility(line);
    QVERIFY(windowtest::show_active(window.get()));
    QVERIFY(window->grab().save(testimage::save_path("flow_start_page.png")));

    QSignalSpy percent(window.get(), &MainWindow::percent_signal);
    DialogSeen dialog;
    // A late line on a busy machine may fail an update as the protocol says
    // (a block's reply read as the next one's, the check then refused); the
    // user presses Upgrade again, and so does the test, only on the box's
    // evidence of that try's late line.
    // The hang guards below allow the protocol's own time for this image's
    // blocks besides: a larger firmware takes longer at the window's timing.
    const int update_ms = int(updateplan::shortest_update(k).count());
    const retry::Verdict v = retry::until_done("an update from the window", [&](int) {
        retry::Try t;
        const std::size_t frames_before = box.frames().size();
        const std::size_t ops_before = retry::host_line(line->record(), box).ops.size();
        percent.clear();
        dialog = DialogSeen();
        close_dialog_when_shown(&dialog, "flow_dialog_success.png", Qt::Key_Return);
        QTest::mouseClick(window->pushButton_start, Qt::LeftButton);

        // The press switched to the progress page at once.
        if (window->st || !window->serial_thread || !window->widget->isVisible() || !window->label_notion->isVisible()
            || window->pushButton_start->isVisible())
            t.broken << QStringLiteral("the press did not switch to the progress page");

        // Half the blocks written, or the update over.
        if (!QTest::qWaitFor([&] { return percent.size() > 5 + k / 2 || !window->serial_thread; },
                              30000 + update_ms)) {
            t.crashed = true;
            t.failure = QStringLiteral("the update stalled after %1 events").arg(percent.size());
            return t;
        }
        if (!window->grab().save(testimage::save_path("flow_progress_page.png")))
            t.broken << QStringLiteral("the progress page could not be saved");
        if (!QTest::qWaitFor([&] { return dialog.seen && !window->serial_thread; }, 90000 + update_ms)) {
            t.crashed = true;
            t.failure = QStringLiteral("the update did not end with its dialog");
            return t;
        }
        t.done = values(percent).value(percent.size() - 1) == updateplan::success_value;
        t.failure = QStringLiteral("the update failed after %1 events").arg(percent.size());
        t.broken << broken_seen(values(percent), k);
        // This try's frames beside this try's writes and reads of the host.
        const std::vector<boxsim::Frame> all = box.frames();
        retry::HostLine host = retry::host_line(line->record(), box);
        host.ops.erase(host.ops.begin(), host.ops.begin() + long(std::min(ops_before, host.ops.size())));
        t.evidence = retry::late_line(std::vector<boxsim::Frame>(all.begin() + long(frames_before), all.end()),
                                      box.device(), &host);
        return t;
    });
    QVERIFY2(v.passed, qPrintable(v.why));

    // Every event's value reached the gauge, in order. A late reply on a busy
    // machine has a block sent again, so the write values are judged by the
    // event rules (each block's value, at most three times, never going down),
    // not counted.
    const QList<int> got = values(percent);
    QVERIFY(got.size() >= 5 + k + 3);
    const eventrules::Events events = plainrules::events(QStringLiteral("found, boot, info, erase, write"))
        + plainrules::events(QStringLiteral("check, ok, succeeded"));
    QCOMPARE(got.mid(0, 5), values(events).mid(0, 5));
    QCOMPARE(got.mid(got.size() - 3), values(events).mid(5));
    QCOMPARE(window->myProgressBar->value(), 100);

    QCOMPARE(dialog.state, QStringLiteral("升级成功！"));
    QCOMPARE(dialog.button, QStringLiteral("OK"));
    QCOMPARE(dialog.picture, QImage(":/bg/ok.png").convertToFormat(dialog.picture.format()));

    // Back on the start page, exit button focused, worker released and port closed.
    QVERIFY(window->st);
    QVERIFY(window->pushButton_start->isVisible());
    QVERIFY(!window->widget->isVisible());
    QCOMPARE(window->focusWidget(), window->pushButton_exit);
    QVERIFY(testline::port_free(box.device()));
    QCOMPARE(box.flash().left(image.data.size()), image.data);
    QVERIFY(box.check_confirmed());

    // A second press starts a fresh worker; closing the window mid-write stops it.
    const int frames_before = int(box.frames().size());
    const int oks_before = box.count(boxlink::cmd_ok);
    dialog_watch.stop();
    QTest::mouseClick(window->pushButton_start, Qt::LeftButton);
    QVERIFY(window->serial_thread);
    // Probe, boot entry, test, info, erase, then a few blocks.
    QVERIFY(box.wait_for_frames(frames_before + 5 + std::min(7, k / 2), milliseconds(20000)));
    const int events_before_close = percent.size();
    QElapsedTimer closing;
    closing.start();
    QTest::mouseClick(window->pushButton_exit, Qt::LeftButton);
    const qint64 took = closing.elapsed();
    QVERIFY(!window->isVisible());
    QVERIFY(!window->serial_thread);
    QVERIFY2(took < 2000, qPrintable(QString::number(took)));
    QVERIFY(testline::port_free(box.device()));
    // Nothing late reaches the window, and no dialog comes up.
    QTest::qWait(300);
    QCOMPARE(percent.size(), events_before_close);
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(box.count(boxlink::cmd_ok), oks_before);
}

void TestUpdateFlow::failed_update_data()
{
    QTest::addColumn<QString>("box_kind");   // "none" or the identity the box claims
    QTest::addColumn<bool>("switch_language");
    QTest::addColumn<int>("close_key");
    QTest::addColumn<QList<int>>("expected");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("button");

    QTest::newRow("no box, OK pressed") << "none" << false << int(Qt::Key_Return)
        << values(plainrules::events(QStringLiteral("found, failed"))) << QStringLiteral("升级失败！") << QStringLiteral("重试");
    QTest::newRow("other identity, English chosen during the update, Esc")
        << "OTHER-BOX-001" << true << int(Qt::Key_Escape)
        << values(plainrules::events(QStringLiteral("found, boot, info, failed"))) << QStringLiteral("Upgrade Failed!") << QStringLiteral("Retry");
}

void TestUpdateFlow::failed_update()
{
    QFETCH(QString, box_kind);
    QFETCH(bool, switch_language);
    QFETCH(int, close_key);
    QFETCH(QList<int>, expected);
    QFETCH(QString, state);
    QFETCH(QString, button);

    boxsim::Config config;
    if (box_kind != "none")
        config.identity = box_kind.toLatin1();
    boxsim::PtyBox box(config);
    QVERIFY2(box.start(), qPrintable(box.error()));
    QStringList ports;
    if (box_kind != "none")
        ports << box.device();
    window->set_facility(std::make_shared<ExtraPortsFacility>(ports));
    QVERIFY(windowtest::show_active(window.get()));

    QSignalSpy percent(window.get(), &MainWindow::percent_signal);
    DialogSeen dialog;
    close_dialog_when_shown(&dialog, QStringLiteral("flow_dialog_failure_%1.png").arg(box_kind),
                            Qt::Key(close_key));
    QTest::mouseClick(window->pushButton_start, Qt::LeftButton);
    if (switch_language) {
        QTRY_VERIFY(percent.size() >= 1);
        // Only the mouse changes the list; choosing the entry is what the user does.
        window->comboBox->setCurrentIndex(1);
        QCOMPARE(window->label_notion->text(), infoNotion[1]);
    }
    QTRY_VERIFY_WITH_TIMEOUT(dialog.seen && !window->serial_thread, 20000);

    QCOMPARE(values(percent), expected);
    QCOMPARE(dialog.state, state);
    QCOMPARE(dialog.button, button);
    QCOMPARE(dialog.picture, QImage(":/bg/err.png").convertToFormat(dialog.picture.format()));
    QVERIFY(window->st);
    QVERIFY(window->pushButton_start->isVisible());
    QCOMPARE(window->focusWidget(), window->pushButton_exit);
    QCOMPARE(window->myProgressBar->value(), 0);
    if (box_kind != "none") {
        QVERIFY(testline::port_free(box.device()));
        QCOMPARE(box.count(boxlink::cmd_erase), 0); // nothing was erased on a box of another kind
    }
}

KEST_WINDOW_TEST_MAIN(TestUpdateFlow)

#include "tst_updateflow.moc"
