// The build refuses a firmware image the box could never take, with a message
// that says why, and takes a usable one.
#include "sanitizerexit.h"
#include "testimage.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// n bytes whose vector slot 13 holds `address`.
QByteArray image(int n, quint32 address)
{
    // Slot 13 is the four bytes at offsets 52 to 55, hence 56. Shorter images are built at 56
    // bytes and then cut, so n = 55 loses the word's last byte.
    return testimage::with_info_address(QByteArray(qMax(n, 56), char(0x11)), address).left(n);
}

} // namespace

// Runs the image checker as a separate process on a file written for each row, then judges its
// exit code and its message. The rows sit on both sides of each limit: size, lowest address and
// end of the info block.
class TestImageCheck : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
};

void TestImageCheck::check_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("message");

    // 0x0800F210 - 0x08004000 = 0xB210, which is 45584.
    QTest::newRow("usable") << image(47012, 0x0800F210) << true << "info block at offset 45584";
    // The block takes 17 bytes: 183 + 17 = 200 just fits, while 184 + 17 = 201 does not.
    QTest::newRow("info block ends at the last byte") << image(200, 0x08004000 + 183) << true << "info block at offset 183";
    QTest::newRow("55 bytes") << image(55, 0x08004000) << false << "55 bytes, at least 56 are needed";
    QTest::newRow("address below the region") << image(200, 0x08003FFF) << false << "info block address 0x08003FFF (word at offset 52) lies below the application region 0x08004000";
    QTest::newRow("info block one byte past the end") << image(200, 0x08004000 + 184) << false << "info block at offset 184 ends at 201, past the image's 200 bytes";
    QTest::newRow("address far above") << image(200, 0xFFFFFFFF) << false << "past the image's 200 bytes";
}

void TestImageCheck::check()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = testimage::write_file(dir.filePath("KestApp.bin"), bytes);

    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(QStringLiteral(KEST_CHECK_IMAGE), {path});
    QVERIFY(check.waitForFinished(30000));
    if (sanitizerexit::reported(check))
        return;
    // Line breaks become single blanks, so a wrapped message still matches.
    const QString output = QString::fromUtf8(check.readAll()).simplified();
    QCOMPARE(check.exitStatus(), QProcess::NormalExit);
    QCOMPARE(check.exitCode() == 0, accepted);
    QVERIFY2(output.contains(message), qPrintable(output));
}

QTEST_GUILESS_MAIN(TestImageCheck)
#include "tst_imagecheck.moc"
