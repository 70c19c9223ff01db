// Refuses, at build time, a firmware image the box could never take, with the
// reason in words; run on KEST_FIRMWARE_IMAGE before it is compiled in.
#include "firmwareimage.h"

#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: check_image IMAGE\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "firmware image %s: %s\n", argv[1], qPrintable(file.errorString()));
        return 1;
    }
    const QByteArray image = file.readAll();
    const QString problem = firmware::image_problem(image);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "firmware image %s is unusable: %s\n", argv[1], qPrintable(problem));
        return 1;
    }
    const firmware::PreparedImage prepared = firmware::prepare_image(image);
    std::printf("firmware image %s: %lld bytes, info block at offset %lld\n", argv[1],
                static_cast<long long>(image.size()), static_cast<long long>(prepared.info_offset));
    return 0;
}
