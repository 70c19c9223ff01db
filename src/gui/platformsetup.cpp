#include "platformsetup.h"

#include <QByteArray>
#include <QtGlobal>

void prefer_no_opengl_integration()
{
    const char* name = "QT_XCB_GL_INTEGRATION";
    if (!qEnvironmentVariableIsSet(name))
        qputenv(name, QByteArrayLiteral("none"));
}
