#pragma once

#include <QIcon>
#include <QString>

// One of the program's PNG pictures as an icon, as QIcon(path) makes it: the
// picture, and beside it its @2x (or higher) version where a screen is scaled
// above 100 %. The files are read by Qt's PNG reader alone; QIcon(path) and
// QPixmap(path) first ask every image-format plugin (GIF, ICO, JPEG, SVG),
// and so load them all, with the SVG and JPEG libraries, at start.
QIcon picture_icon(const QString& path);
