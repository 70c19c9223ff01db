#include "pictures.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QtMath>

namespace {

QPixmap read_png(const QString& path)
{
    QImageReader reader(path, QByteArrayLiteral("png"));
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

// The version of `path` for a screen at `ratio`, found as Qt finds it: the
// file with the highest "@Nx" up to the ratio rounded up; empty when none.
QString at_ratio(const QString& path, qreal ratio)
{
    if (ratio <= 1 || !qEnvironmentVariableIsEmpty("QT_HIGHDPI_DISABLE_2X_IMAGE_LOADING"))
        return QString();
    int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        dot = path.size();
    for (int n = qMin(qCeil(ratio), 9); n > 1; --n) {
        QString name = path;
        name.insert(dot, QStringLiteral("@%1x").arg(n));
        if (QFile::exists(name))
            return name;
    }
    return QString();
}

} // namespace

QIcon picture_icon(const QString& path)
{
    QIcon icon(read_png(path));
    const QString larger = at_ratio(path, qApp->devicePixelRatio());
    if (!larger.isEmpty())
        icon.addPixmap(read_png(larger));
    return icon;
}
