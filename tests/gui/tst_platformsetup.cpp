// The program turns Qt's OpenGL integration off only where the user has not
// chosen one: a value set in the environment, even an empty one, is kept.
#include "platformsetup.h"

#include <QtTest>

class TestPlatformSetup : public QObject
{
    Q_OBJECT

private slots:
    void keeps_the_users_choice_data();
    void keeps_the_users_choice();
    void cleanup();
};

namespace {
const char* const variable = "QT_XCB_GL_INTEGRATION";
}

void TestPlatformSetup::keeps_the_users_choice_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("unset") << false << QByteArray() << QByteArray("none");
    QTest::newRow("user chose GLX") << true << QByteArray("xcb_glx") << QByteArray("xcb_glx");
    QTest::newRow("user chose EGL") << true << QByteArray("xcb_egl") << QByteArray("xcb_egl");
    QTest::newRow("set but empty") << true << QByteArray("") << QByteArray("");
}

void TestPlatformSetup::keeps_the_users_choice()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);
    if (set)
        qputenv(variable, value);
    else
        qunsetenv(variable);
    prefer_no_opengl_integration();
    QVERIFY(qEnvironmentVariableIsSet(variable));
    QCOMPARE(qgetenv(variable), expected);
}

void TestPlatformSetup::cleanup()
{
    qunsetenv(variable);
}

QTEST_GUILESS_MAIN(TestPlatformSetup)

#include "tst_platformsetup.moc"
