// How kest-flash follows the worker's events: the block being written, the
// amount of output each presenter makes of an update, and where it says how
// the update ended.
#include "progress.h"
#include "updateplan.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTextStream>

#include <memory>
#include <utility>
#include <vector>

namespace {

using Event = std::pair<QString, int>;

// The presenter of a kind ("plain", "json", else the terminal's) writing to these streams.
std::unique_ptr<ProgressPresenter> presenter_of(const QString& kind, QTextStream& out, QTextStream& err,
                                                const QString& port)
{
    if (kind == QLatin1String("plain"))
        return std::make_unique<PlainProgress>(out, err, port);
    if (kind == QLatin1String("json"))
        return std::make_unique<JsonProgress>(out, err, port);
    // This presenter takes no port, so `port` is dropped here; a test row of kind "terminal" has
    // to leave it empty.
    return std::make_unique<TerminalProgress>(out, err);
}

using updateplan::Step;

// What the worker emits before every attempt of block j of k.
int write_value(int j, int k)
{
    return updateplan::write_progress(j, k);
}

// Used both to build the event list and to recognise an announcement in it by comparing name and
// value together.
Event announce(Step step)
{
    return {updateplan::event_name(step), updateplan::start_value(step)};
}

// The events of an update of k blocks up to the final one; `retried` blocks
// get a second attempt.
std::vector<Event> update_events(int k, const QList<int>& retried = {})
{
    // The last of these five is itself named "write", like the block events after it, so only its
    // value tells it from them.
    std::vector<Event> events = {announce(Step::found), announce(Step::boot), announce(Step::info),
                                 announce(Step::erase), announce(Step::write)};
    for (int j = 0; j < k; ++j) {
        events.emplace_back("write", write_value(j, k));
        // A second attempt is the same event again: nothing in the pair marks it as a retry, so a
        // listener can't know at once that the block did not move on.
        if (retried.contains(j))
            events.emplace_back("write", write_value(j, k));
    }
    // With these two the list holds 7 + k events plus one for each retried block, for example 15
    // for eight blocks without a retry.
    events.push_back(announce(Step::check));
    events.push_back(announce(Step::ok));
    return events;
}

} // namespace

// Feeds hand-made worker events to a ProgressTracker and, where output matters, shows the tracker
// to a presenter that writes into a string. Every call is synchronous, so no box, process or event
// loop is involved.
class TestFlashProgress : public QObject
{
    Q_OBJECT

private slots:
    void block_follows_the_write_events_data();
    void block_follows_the_write_events();
    void a_retry_is_caught_up_at_the_next_percent();
    void plain_output_has_one_line_per_step();
    void terminal_line_names_the_block();
    void json_lines_carry_every_event_in_order();
    void a_failure_is_said_on_standard_error_data();
    void a_failure_is_said_on_standard_error();
    void a_restart_seen_is_no_failure_data();
    void a_restart_seen_is_no_failure();
    void board_redraws_live_lines_in_place();
};

void TestFlashProgress::block_follows_the_write_events_data()
{
    // The tracker gets percentages, not block numbers. With 1000 blocks many neighbours must share
    // a value, while with few blocks the values jump; the block number has to come out right in
    // both cases.
    QTest::addColumn<int>("k");
    QTest::newRow("one block") << 1;
    QTest::newRow("fewer blocks than percents") << 8;
    QTest::newRow("368 blocks") << 368;
    QTest::newRow("large image") << 1000;
}

void TestFlashProgress::block_follows_the_write_events()
{
    QFETCH(int, k);
    ProgressTracker t(k);
    int blocks_seen = 0;
    for (const Event& e : update_events(k)) {
        t.take(e.first, e.second, 0);
        // Leaves out the announcement of the write step, which has the same name. This needs the
        // step's start value to differ from the value of each block; otherwise that block would go
        // uncounted and the total after the loop would be short.
        if (e != announce(Step::write) && e.first == QLatin1String("write")) {
            ++blocks_seen;
            // Blocks are counted from 1 here: the event made with j = 0 must read as block 1.
            QCOMPARE(t.block(), blocks_seen);
            QCOMPARE(t.doing(), QStringLiteral("writing block %1/%2").arg(blocks_seen).arg(k));
        }
    }
    // Shows that the checks in the loop really ran, once for each block.
    QCOMPARE(blocks_seen, k);
    QCOMPARE(t.doing(), QStringLiteral("restarting"));
}

void TestFlashProgress::a_retry_is_caught_up_at_the_next_percent()
{
    // k = 368: blocks 9 to 12 (0-based) all stand at 15 %, block 13 opens 16 %.
    const int k = 368;
    ProgressTracker t(k);
    // Block 10 comes twice, so five events stand at 15 % for only four blocks. A plain count of
    // write events would give 15 at block 13; the tracker must use the new percentage to get back
    // to 14, which is 13 counted from 1.
    for (const Event& e : update_events(k, {10})) {
        t.take(e.first, e.second, 0);
        if (e.second == write_value(13, k) && e.first == QLatin1String("write"))
            break;
    }
    QCOMPARE(t.block(), 14);
}

void TestFlashProgress::plain_output_has_one_line_per_step()
{
    QString text;
    QString err_text;
    QTextStream out(&text);
    QTextStream err(&err_text);
    PlainProgress plain(out, err);
    ProgressTracker t(368);
    // These are 377 events, two of them retries, and they must shrink to seven step lines. The
    // line for writing names the total, not a block, so it need not be repeated.
    for (const Event& e : update_events(368, {5, 6})) {
        t.take(e.first, e.second, 0);
        plain.show(t);
    }
    plain.end(100, true, "update complete");
    QCOMPARE(text.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({"finding the box", "entering the boot loader", "checking identity",
                          "erasing", "writing 368 blocks", "verifying", "restarting", "update complete"}));
    QCOMPARE(err_text, QString());
}

void TestFlashProgress::terminal_line_names_the_block()
{
    ProgressTracker t(368);
    for (const Event& e : update_events(368)) {
        t.take(e.first, e.second, 0);
        // Block 120 is the event with j = 119. The 40% expected below is the share of the whole
        // update, erasing included; 120 of 368 blocks alone would be about 32%.
        if (t.block() == 120)
            break;
    }
    // The 17000 must come out as "about 0:17 left", milliseconds turned into minutes and seconds.
    const QString line = TerminalProgress::line(t, 17000);
    QVERIFY2(line.contains(QLatin1String(" 40%  writing block 120/368  about 0:17 left")), qPrintable(line));

    QString text;
    QTextStream out(&text);
    // One stream serves as both output and error, so the live line and the outcome land in one
    // text in the order they were written.
    TerminalProgress terminal(out, out);
    ProgressTracker u(8);
    for (const Event& e : update_events(8)) {
        u.take(e.first, e.second, 0);
        terminal.show(u);
    }
    terminal.end(100, true, "update complete");
    // One line redrawn in place: returns only, and one line break at its end,
    // then the outcome on a line of its own.
    QVERIFY2(text.endsWith(QLatin1String("\nupdate complete\n")), qPrintable(text));
    QCOMPARE(text.count(QLatin1Char('\n')), 2);
    // One return for each event, 15 for eight blocks: the line is redrawn even when two events
    // carry the same value.
    QCOMPARE(text.count(QLatin1Char('\r')), int(update_events(8).size()));
    const QString last = text.mid(text.lastIndexOf(QLatin1Char('\r')) + 1);
    QVERIFY2(last.startsWith(QLatin1String("[##############################] 100%  restarting")),
             qPrintable(last));
}

void TestFlashProgress::json_lines_carry_every_event_in_order()
{
    QString text;
    QString err_text;
    QTextStream out(&text);
    QTextStream err(&err_text);
    JsonProgress json(out, err);
    ProgressTracker t(3);
    // The retried block gives two equal events, and both must be written: 11 events here, and 12
    // lines with the final one.
    const std::vector<Event> events = update_events(3, {1});
    for (const Event& e : events) {
        t.take(e.first, e.second, 0);
        json.show(t);
    }
    json.end(100, true, "update complete");
    QCOMPARE(err_text, QStringLiteral("update complete\n")); // standard output holds JSON only

    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), int(events.size()) + 1);
    for (int i = 0; i < lines.size(); ++i) {
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(lines.at(i).toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // The line after the last event comes from end(): it is named "ans" and carries the value
        // given there.
        const Event want = i < int(events.size()) ? events.at(size_t(i)) : Event{"ans", 100};
        QCOMPARE(o.value("event").toString(), want.first);
        // The default of -1 keeps a missing or non-numeric value from passing as 0.
        QCOMPARE(o.value("value").toInt(-1), want.second);
    }
}

void TestFlashProgress::a_failure_is_said_on_standard_error_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("port"); // empty: one box, no port named
    QTest::addColumn<QString>("err");

    QTest::newRow("plain") << "plain" << "" << "box refused a block\n";
    QTest::newRow("plain, several boxes") << "plain" << "COM3" << "COM3: box refused a block\n";
    QTest::newRow("json") << "json" << "" << "box refused a block\n";
    QTest::newRow("json, several boxes") << "json" << "COM3" << "COM3: box refused a block\n";
    QTest::newRow("terminal") << "terminal" << "" << "box refused a block\n";
}

void TestFlashProgress::a_failure_is_said_on_standard_error()
{
    QFETCH(QString, kind);
    QFETCH(QString, port);
    QFETCH(QString, err);
    QString out_text;
    QString err_text;
    QTextStream out(&out_text);
    QTextStream err_stream(&err_text);
    const std::unique_ptr<ProgressPresenter> p = presenter_of(kind, out, err_stream, port);
    ProgressTracker t(8);
    for (const Event& e : update_events(8)) {
        // Stops before verification, so the failure arrives while the last block is being written
        // and a live line may still be open.
        if (e.first == QLatin1String("check"))
            break;
        t.take(e.first, e.second, 0);
        p->show(t);
    }
    p->end(0, false, "box refused a block");
    QCOMPARE(err_text, err);
    // Looks for the words only: a presenter may still record the end on standard output in its own
    // form.
    QVERIFY2(!out_text.contains(QLatin1String("refused")), qPrintable(out_text));
}

void TestFlashProgress::a_restart_seen_is_no_failure_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    const QString said = "came back after its restart in 0.8 s";
    QTest::newRow("plain") << "plain" << "COM3: " + said + "\n" << "";
    // Scripts get it as an object of its own; people read the words on stderr.
    QTest::newRow("json") << "json" << "{\"event\":\"restart\",\"ms\":812,\"port\":\"COM3\",\"result\":\"back\"}\n"
                          << "COM3: " + said + "\n";
}

void TestFlashProgress::a_restart_seen_is_no_failure()
{
    QFETCH(QString, kind);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QString out_text;
    QString err_text;
    QTextStream out_stream(&out_text);
    QTextStream err_stream(&err_text);
    const std::unique_ptr<ProgressPresenter> p = presenter_of(kind, out_stream, err_stream, "COM3");
    // Called on a fresh presenter, with no step shown before it. The exact time, 812, is for the
    // JSON object and the rounded 0.8 s for people.
    p->remark("back", 812, "came back after its restart in 0.8 s");
    // The JSON can be compared as exact text because QJsonObject keeps its keys sorted.
    QCOMPARE(out_text, out);
    QCOMPARE(err_text, err);
}

void TestFlashProgress::board_redraws_live_lines_in_place()
{
    QString text;
    QTextStream out(&text);
    TerminalBoard board(out);
    auto a = board.add("/dev/ttyACM0");
    auto b = board.add("COM3"); // shorter names are padded, so that the bars line up
    ProgressTracker tracker(8);
    tracker.take("erase", 8, 0);
    // Adding a line already draws it, so that output is dropped before the redraw under test.
    text.clear();
    b->show(tracker);
    // Both lines again, from the top of the board.
    QCOMPARE(text, QStringLiteral("\x1b[2A\r/dev/ttyACM0  \x1b[K\n"
                                  "\rCOM3          [##----------------------------]   8%  erasing\x1b[K\n"));

    // The top line ends: drawn once more, then it leaves the board.
    text.clear();
    // Only the start of the text is compared below, as the other live line may be drawn again
    // after this one.
    a->end(100, true, "update complete");
    QVERIFY(text.startsWith(QStringLiteral("\x1b[2A\r/dev/ttyACM0  update complete\x1b[K\n")));
    a.reset();
    text.clear();
    b->end(0, false, "box refused a block");
    // The cursor now goes up one line instead of two, so the finished line above stays untouched.
    // The name is still padded to the 12 characters of the longer one that has left.
    QCOMPARE(text, QStringLiteral("\x1b[1A\rCOM3          box refused a block\x1b[K\n"));
    // Nothing live is left: a new box starts a board below the old lines.
    b.reset();
    text.clear();
    auto c = board.add("/dev/ttyACM0");
    // No cursor movement upwards: with no live line left, going up would overwrite finished
    // outcomes.
    QCOMPARE(text, QStringLiteral("\r/dev/ttyACM0  \x1b[K\n"));
}

QTEST_APPLESS_MAIN(TestFlashProgress)
#include "tst_flashprogress.moc"
