#include "windowfont.h"

// This build was made without the CJK font or fontTools: the window draws
// with the system's fonts alone.
namespace windowfont {

QStringList faces()
{
    return {};
}

QByteArray face_data(const QString&)
{
    return {};
}

QString install()
{
    return {};
}

} // namespace windowfont
