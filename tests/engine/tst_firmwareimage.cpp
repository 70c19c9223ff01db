// Preparing the firmware image: the image as built, the block rounding, the
// limits of a usable image, and the image checksum.
#include "firmwareimage.h"
#include "testimage.h"
#include "boxlink.h"
#include "plainrules.h"
#include "updateplan.h"

#include <QFile>
#include <QResource>
#include <QTest>

namespace {

// An image of n bytes of 0x11 whose slot 13 points at offset b.
QByteArray image_with_info_at(int n, qint64 b)
{
    // Slot 13 is the word at byte 52. The sum is done in 64 bits so that a negative b gives an
    // address below the region; only the result is cut to 32 bits.
    return testimage::with_info_address(QByteArray(n, char(0x11)), quint32(qint64(boxlink::app_address) + b));
}

constexpr int block = plainrules::block_size;

} // namespace

class TestFirmwareImage : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before the first test. The macro registers the compiled-in resources even
    // where the linker would drop them from a static library.
    void initTestCase() { Q_INIT_RESOURCE(background); }
    void built_in_image();
    void stand_in_image();
    void usable_data();
    void usable();
    void checksum_data();
    void checksum();
};

// Whatever image the build was given: the resource holds it as it stands,
// uncompressed, and it prepares as every usable image does.
void TestFirmwareImage::built_in_image()
{
    QFile file(updateplan::built_in_image_path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray image = file.readAll();
    QFile given(QStringLiteral(KEST_BUILT_IN_IMAGE));
    QVERIFY(given.open(QIODevice::ReadOnly));
    QCOMPARE(image, given.readAll());
    QCOMPARE(QResource(updateplan::built_in_image_path()).compressionAlgorithm(), QResource::NoCompression);

    const firmware::PreparedImage p = firmware::prepare_image(image);
    QVERIFY(p.usable);
    QCOMPARE(p.data.size() % boxlink::block_size, 0);
    // The fill is 0 to block_size - 1 bytes: an image that already ends on a block boundary must
    // not gain a whole extra block.
    QVERIFY(p.data.size() - image.size() >= 0 && p.data.size() - image.size() < boxlink::block_size);
    const int b = int(p.info_offset);
    // The info block's offset is the address in slot 13 less app_address, which ties the prepared
    // image back to the raw one.
    QCOMPARE(qint64(boxlink::read_u32(image, 52)), qint64(boxlink::app_address) + b);
    QCOMPARE(p.data.left(b), image.left(b));
    // Preparation overwrites the info block's first four bytes with 0xFF. The 13 identity bytes
    // follow them, and everything else up to the image's end must stay as it was.
    QCOMPARE(p.data.mid(b, 4), QByteArray(4, char(0xFF)));
    QCOMPARE(p.identity, image.mid(b + 4, 13));
    QCOMPARE(p.data.mid(b + 4, image.size() - b - 4), image.mid(b + 4));
    QCOMPARE(p.data.mid(image.size()), QByteArray(p.data.size() - image.size(), '\0'));
}

// The stand-in image in the source tree, a worked example of preparation
// whatever image the build was given.
void TestFirmwareImage::stand_in_image()
{
    QFile file(QStringLiteral(KEST_STAND_IN_IMAGE));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray image = file.readAll();
    const firmware::PreparedImage p = firmware::prepare_image(image);

    QVERIFY(p.usable);
    QCOMPARE(image.size(), 47012);
    QCOMPARE(boxlink::read_u32(image, 52), 0x0800F210u);
    // 0x0800F210 less the region's start 0x08004000 is 0xB210, which is 45584.
    QCOMPARE(p.info_offset, qint64(45584));
    // 47012 bytes are 367 blocks of 128 and 36 bytes more, so 92 bytes fill up block 368.
    QCOMPARE(p.data.size(), 47104);          // 92 zero bytes appended
    QCOMPARE(p.data.size() / block, 368);
    QCOMPARE(p.data.right(92), QByteArray(92, '\0'));
    QCOMPARE(p.data.left(45584), image.left(45584));
    // The info block sits in block 356, bytes 16..19 of which go out as 0xFF.
    QCOMPARE(45584, 356 * block + 16);
    QCOMPARE(p.data.mid(356 * block + 16, 4), QByteArray(4, char(0xFF)));
    // The identity starts after the four overwritten bytes, at 45584 + 4 = 45588.
    QCOMPARE(p.identity, image.mid(45588, 13));
    QCOMPARE(p.data.mid(45588, 47012 - 45588), image.mid(45588));
}

void TestFirmwareImage::usable_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<int>("prepared_size");

    QTest::newRow("multiple of 128 gets no fill") << image_with_info_at(2 * block, 100) << true << 2 * block;
    // 129 bytes need a second block, so the prepared size is 256.
    QTest::newRow("rounded up to a block") << image_with_info_at(block + 1, 60) << true << 2 * block;
    // 56 bytes are 14 words, just enough to hold slot 13 in bytes 52 to 55. With 55 bytes, the row
    // further down, that word is cut short.
    QTest::newRow("smallest usable") << image_with_info_at(56, 0) << true << block;
    // The info block takes 17 bytes, 4 and the 13 of the identity: 183 + 17 = 200 ends exactly
    // with the image, while 184 gives 201.
    QTest::newRow("info block ends at last byte") << image_with_info_at(200, 183) << true << 2 * block;
    QTest::newRow("info block one byte past the end") << image_with_info_at(200, 184) << false << 0;
    QTest::newRow("address below the region") << image_with_info_at(200, -1) << false << 0;
    // This offset makes the address in slot 13 zero.
    QTest::newRow("address far below the region") << image_with_info_at(200, -0x08004000) << false << 0;
    // Added to 0x08004000 this gives 0xFFFFFFFF, the highest 32-bit address, where adding the info
    // block's length in 32 bits would wrap round to a small number.
    QTest::newRow("address far above") << image_with_info_at(200, 0xF7FFBFFF) << false << 0;
    QTest::newRow("55 bytes") << QByteArray(55, char(0x11)) << false << 0;
    QTest::newRow("empty") << QByteArray() << false << 0;
}

void TestFirmwareImage::usable()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, usable);
    QFETCH(int, prepared_size);

    const firmware::PreparedImage p = firmware::prepare_image(image);
    QCOMPARE(p.usable, usable);
    // An unusable image is judged by the flag alone; the prepared size of 0 in those rows is not
    // compared.
    if (!usable)
        return;
    QCOMPARE(p.data.size(), prepared_size);
    const int b = int(p.info_offset);
    QCOMPARE(p.data.mid(b, 4), QByteArray(4, char(0xFF)));
    QCOMPARE(p.identity, image.mid(b + 4, 13));
    QCOMPARE(p.data.mid(image.size()), QByteArray(prepared_size - image.size(), '\0'));
}

void TestFirmwareImage::checksum_data()
{
    QTest::addColumn<QByteArray>("prepared");
    QTest::addColumn<quint32>("sum");

    // The first word is 0xFFFFFFFF and the second 2; their sum 0x100000001 loses its top bit and
    // leaves 1.
    QByteArray wraps(128, '\0');
    wraps[0] = wraps[1] = wraps[2] = wraps[3] = char(0xFF);
    wraps[4] = 0x02;
    QTest::newRow("wraps at 2^32") << wraps << 1u;
    // Byte 0 adds 1 and byte 5, the second byte of the second word, adds 0x100. Read big-endian,
    // the words would give 0x01010000 instead.
    QByteArray little(128, '\0');
    little[0] = 0x01;
    little[5] = 0x01;
    QTest::newRow("little-endian words") << little << 0x101u;
    QTest::newRow("zeros") << QByteArray(256, '\0') << 0u;
}

void TestFirmwareImage::checksum()
{
    QFETCH(QByteArray, prepared);
    QFETCH(quint32, sum);
    QCOMPARE(firmware::image_checksum(prepared), sum);
}

QTEST_GUILESS_MAIN(TestFirmwareImage)
#include "tst_firmwareimage.moc"
