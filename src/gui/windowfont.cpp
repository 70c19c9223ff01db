#include "windowfont.h"

#include <QFontDatabase>
#include <QResource>

// Q_INIT_RESOURCE must be used outside any namespace.
static void init_font_resource()
{
    Q_INIT_RESOURCE(windowfont);
}

namespace windowfont {

QStringList faces()
{
    return {QStringLiteral(":/fonts/window-regular.otf"), QStringLiteral(":/fonts/window-bold.otf")};
}

QByteArray face_data(const QString& face)
{
    init_font_resource();
    const QResource resource(face);
    if (!resource.isValid())
        return {};
    // Stored uncompressed, so the font database and FreeType read the bytes
    // in the program's own mapped pages.
    if (resource.compressionAlgorithm() == QResource::NoCompression)
        return QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                       static_cast<int>(resource.size()));
    return resource.uncompressedData();
}

QString install()
{
    QString family;
    for (const QString& face : faces()) {
        const int id = QFontDatabase::addApplicationFontFromData(face_data(face));
        if (id >= 0 && family.isEmpty())
            family = QFontDatabase::applicationFontFamilies(id).value(0);
    }
    return family;
}

} // namespace windowfont
