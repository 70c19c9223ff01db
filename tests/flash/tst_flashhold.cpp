// One box, one writer: kest-flash's workers hold the port they found the box
// on from discovery to the end of the update, so no other program can open
// it in between, while the worker itself sees the same line as ever.
#include "boxlink.h"
#include "clitools.h"
#include "firmwareimage.h"
#include "heldport.h"
#include "systemserialfacility.h"
#include "testbox.h"
#include "testimage.h"
#include "testline.h"
#include "updateplan.h"
#include "virtualfacility.h"
#include "workerrun.h"

#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int command_at = 3; // in a frame: start, address, length, command

// Another program on the same machine: tries to open the port the way every
// Qt program does (QSerialPort, with its lock file and exclusive use) and
// says whether it got it.
bool other_program_opens(const QString& device)
{
    QSerialPort other(device);
    const bool opened = other.open(QIODevice::ReadWrite);
    other.close();
    return opened;
}

// A facility in front of the worker's own that lets another program try the
// port at every moment the worker is between two things it does with it:
// before each open after discovery's (discovery closes, the boot step opens)
// and before each frame sent on such a link (between blocks too). The tries
// run on the worker's thread, in those very moments.
class OtherOpener : public SerialFacility
{
public:
    OtherOpener(std::shared_ptr<SerialFacility> inner, QString device)
        : inner_(std::move(inner)), device_(std::move(device))
    {
    }

    QStringList list_ports() override { return inner_->list_ports(); }
    void sleep(std::chrono::milliseconds duration) override { inner_->sleep(duration); }
    void release_held() override { inner_->release_held(); }
    std::unique_ptr<SerialLink> open(const QString& name, std::chrono::milliseconds read_timeout) override
    {
        const bool after_discovery = name == device_ && ++opens_ > 1;
        if (after_discovery)
            record(Try::reopen);
        std::unique_ptr<SerialLink> link = inner_->open(name, read_timeout);
        if (!link || !after_discovery)
            return link;
        return std::make_unique<Link>(this, std::move(link));
    }

    enum class Try { reopen, frame };
    struct Result
    {
        Try when;
        bool opened;
    };
    std::vector<Result> results() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return results_;
    }

private:
    class Link : public SerialLink
    {
    public:
        Link(OtherOpener* owner, std::unique_ptr<SerialLink> link) : owner_(owner), link_(std::move(link)) {}
        bool write(const QByteArray& bytes) override
        {
            owner_->record(Try::frame);
            return link_->write(bytes);
        }
        bool read(int n, QByteArray* out) override { return link_->read(n, out); }
        bool read_frame(int n, std::chrono::milliseconds wait, QByteArray* out) override
        {
            return link_->read_frame(n, wait, out);
        }
        bool discard_input() override { return link_->discard_input(); }
        void set_read_timeout(std::chrono::milliseconds timeout) override { link_->set_read_timeout(timeout); }
        void close() override { link_->close(); }
        void hand_over(QThread* owner) override { link_->hand_over(owner); }

    private:
        OtherOpener* owner_;
        std::unique_ptr<SerialLink> link_;
    };

    void record(Try when)
    {
        const bool opened = other_program_opens(device_);
        std::lock_guard<std::mutex> guard(lock_);
        results_.push_back({when, opened});
    }

    std::shared_ptr<SerialFacility> inner_;
    QString device_;
    int opens_ = 0; // on the worker's thread
    mutable std::mutex lock_;
    std::vector<Result> results_;
};

} // namespace

class TestFlashHold : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void no_other_opener_mid_update_data();
    void no_other_opener_mid_update();
    void one_open_for_the_whole_update();

private:
    QTemporaryDir dir;
};

void TestFlashHold::no_other_opener_mid_update_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("kest-flash's facility: held from discovery on") << true;
    // The worker on the plain facility, as the window runs it: discovery
    // closes the port and the boot step opens it again. Shows the probe sees
    // the moment between, so that the row above proves it gone.
    QTest::newRow("plain facility: open between discovery and boot") << false;
}

void TestFlashHold::no_other_opener_mid_update()
{
    QFETCH(bool, held);
    const QByteArray image = testbox::image(4);
    const QString path = testimage::write_file(dir.filePath("four.bin"), image);
    const auto box = clitools::serve_box();
    QVERIFY(box);
    const QString device = box->device();

    std::shared_ptr<SerialFacility> facility = std::make_shared<ExtraPortsFacility>(QStringList{device});
    if (held)
        facility = std::make_shared<HeldPortFacility>(std::move(facility));
    auto opener = std::make_shared<OtherOpener>(facility, device);
    WorkerRun run(path, opener);
    const QStringList broken = run.to_end();
    QVERIFY2(broken.isEmpty(), qPrintable(broken.join('\n')));
    QCOMPARE(run.result(), updateplan::success_value);

    const std::vector<OtherOpener::Result> tries = opener->results();
    // The boot step's open, then a try before each frame from the boot
    // step's first test to the restart, the four blocks among them.
    QVERIFY2(tries.size() >= 9, qPrintable(QString::number(tries.size())));
    QCOMPARE(int(tries.front().when), int(OtherOpener::Try::reopen));
    QCOMPARE(tries.front().opened, !held);
    for (std::size_t i = 1; i < tries.size(); ++i) {
        QCOMPARE(int(tries[i].when), int(OtherOpener::Try::frame));
        QVERIFY2(!tries[i].opened, qPrintable(QStringLiteral("another program opened the port before frame %1").arg(i)));
    }
    // Held or not, the box holds the image and the port is free at the end.
    QCOMPARE(box->flash().left(firmware::prepare_image(image).data.size()), firmware::prepare_image(image).data);
    QVERIFY(box->started());
    QVERIFY(testline::port_free(device));
}

void TestFlashHold::one_open_for_the_whole_update()
{
    // In virtual time, the boot step's first test unanswered: the worker sees
    // one open and one close of the port, and the boot step's read runs out
    // at the worker's own read time-out, not discovery's.
    const QString port = QStringLiteral("ttyBOX");
    auto line = std::make_shared<VirtualFacility>();
    line->add_box(port, std::make_shared<boxsim::BoxEmulator>(testbox::config({"test:silent@nth=2"})));
    const QString path = testimage::write_file(dir.filePath("three.bin"), testbox::image(3));
    WorkerRun run(path, std::make_shared<HeldPortFacility>(line));
    const QStringList broken = run.to_end();
    QVERIFY2(broken.isEmpty(), qPrintable(broken.join('\n')));
    QCOMPARE(run.result(), updateplan::success_value);

    const std::vector<VirtualFacility::Op> ops = line->ops();
    const auto count = [&](VirtualFacility::Op::Kind kind) {
        return std::count_if(ops.begin(), ops.end(), [&](const VirtualFacility::Op& op) { return op.kind == kind; });
    };
    QCOMPARE(count(VirtualFacility::Op::Open), 1L);
    QCOMPARE(count(VirtualFacility::Op::Close), 1L);
    QCOMPARE(ops.front().kind, VirtualFacility::Op::Open);
    QCOMPARE(ops.front().timeout, VirtualFacility::us(boxlink::probe_timeout));
    QCOMPARE(ops.back().kind, VirtualFacility::Op::Close);
    // The reads after the second test frame: the silent one lasts the link's time-out.
    int tests_seen = 0;
    auto it = ops.begin();
    for (; it != ops.end(); ++it) {
        const QByteArray frame = boxlink::dehead(it->bytes);
        if (it->kind == VirtualFacility::Op::Write && frame.size() > command_at
            && quint8(frame.at(command_at)) == boxlink::cmd_test && ++tests_seen == 2)
            break;
    }
    QVERIFY2(it != ops.end(), "no second test frame");
    const auto read = std::find_if(it, ops.end(), [](const VirtualFacility::Op& op) { return op.kind == VirtualFacility::Op::Read; });
    QVERIFY(read != ops.end());
    QVERIFY(read->bytes.isEmpty());
    QCOMPARE(read->timeout, VirtualFacility::us(boxlink::link_timeout));
}

QTEST_GUILESS_MAIN(TestFlashHold)
#include "tst_flashhold.moc"
