/*
 * Reads the built-in firmware image and prepares it for tests, aborting if it cannot be opened.
 */
#include "builtin.h"

#include <QFile>

namespace builtin {

firmware::PreparedImage prepared()
{
    QFile file(image_path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("the built-in image is missing from the resources");
    return firmware::prepare_image(file.readAll());
}

} // namespace builtin
