#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The window's own font: the characters its texts can hold, cut at build time
// out of the CJK stand-in (Noto Sans CJK SC, Regular and Bold) and carried in
// the program. Drawn from it, the texts look as they do with the full font,
// without mapping the 20 MB font files or holding their tables in memory.
// Builds made without that font or without fontTools carry none.
namespace windowfont {

// The faces' resource paths; empty where the build carries none.
QStringList faces();

// A face's bytes, read where the program holds them (no copy).
QByteArray face_data(const QString& face);

// Adds the faces to the application's fonts; their family, empty where the
// build carries none. Once, after the QApplication exists.
QString install();

} // namespace windowfont
