// The program turns Qt's OpenGL integration off, and Qt's high-dpi scaling
// on, only where the user has not chosen: a value set in the environment,
// even an empty one, is kept.
#include "platformsetup.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Puts the process environment into a known state, calls one of the setup functions and checks its
// return value, the environment afterwards, or both. The environment is the state all cases share,
// so init() clears the OpenGL and scaling variables before each data row. The session bus variable
// is not cleared there; its test saves and restores it itself. Rows that depend on a variable
// being set but empty are added only where the system can hold such a variable.
class TestPlatformSetup : public QObject
{
    Q_OBJECT

private slots:
    void keeps_the_users_choice_data();
    void keeps_the_users_choice();
    void scaling_unless_the_user_chose_data();
    void scaling_unless_the_user_chose();
    void session_bus_searched_only_where_one_may_be_data();
    void session_bus_searched_only_where_one_may_be();
    void init();
};

namespace {

const char* const gl_variable = "QT_XCB_GL_INTEGRATION";
// init() clears each name listed here, so a scaling variable used in a new data row has to be
// added or it would leak into the rows after it.
const char* const scaling_variables[] = {"QT_ENABLE_HIGHDPI_SCALING", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_SCALE_FACTOR",
                                         "QT_SCREEN_SCALE_FACTORS", "QT_SCALE_FACTOR_ROUNDING_POLICY"};

// Whether this system's environment drops a variable set to an empty value
// (Windows does), asked of the system rather than assumed.
bool empty_removes_variable()
{
    const char* probe = "KEST_EMPTY_VARIABLE_PROBE";
    // The probe must be written before it is queried: if it then counts as unset, the empty value
    // removed it.
    qputenv(probe, QByteArray(""));
    const bool removed = !qEnvironmentVariableIsSet(probe);
    qunsetenv(probe);
    return removed;
}

} // namespace

void TestPlatformSetup::keeps_the_users_choice_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("expected");
    // With nothing set, the call itself must write "none"; in the other rows the value must come
    // back unchanged.
    QTest::newRow("unset") << false << QByteArray() << QByteArray("none");
    QTest::newRow("user chose GLX") << true << QByteArray("xcb_glx") << QByteArray("xcb_glx");
    QTest::newRow("user chose EGL") << true << QByteArray("xcb_egl") << QByteArray("xcb_egl");
    // Windows keeps no variable with an empty value: setting one removes it.
    if (!empty_removes_variable())
        QTest::newRow("set but empty") << true << QByteArray("") << QByteArray("");
}

void TestPlatformSetup::keeps_the_users_choice()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);
    if (set)
        qputenv(gl_variable, value);
    else
        qunsetenv(gl_variable);
    prefer_no_opengl_integration();
    // qgetenv() gives an empty array for an unset variable too, so without this check the "set but
    // empty" row would pass even if the variable had been removed.
    QVERIFY(qEnvironmentVariableIsSet(gl_variable));
    QCOMPARE(qgetenv(gl_variable), expected);
}

void TestPlatformSetup::scaling_unless_the_user_chose_data()
{
    QTest::addColumn<QByteArray>("variable"); // empty: nothing set
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("scale_with_screen");
    QTest::addColumn<bool>("pass_through");
    QTest::newRow("nothing set") << QByteArray() << QByteArray() << true << true;
    QTest::newRow("scaling off") << QByteArray("QT_ENABLE_HIGHDPI_SCALING") << QByteArray("0") << false << true;
    // Being set is what counts, not the value: "1" turns scale_with_screen off just as "0" does,
    // while pass_through stays true.
    QTest::newRow("scaling on") << QByteArray("QT_ENABLE_HIGHDPI_SCALING") << QByteArray("1") << false << true;
    QTest::newRow("old switch off") << QByteArray("QT_AUTO_SCREEN_SCALE_FACTOR") << QByteArray("0") << false << true;
    QTest::newRow("own factor") << QByteArray("QT_SCALE_FACTOR") << QByteArray("1.5") << false << true;
    // Where an empty value removes the variable, this row would be the same as "nothing set" and
    // its expected false would be wrong.
    if (!empty_removes_variable())
        QTest::newRow("own factor, empty") << QByteArray("QT_SCALE_FACTOR") << QByteArray("") << false << true;
    QTest::newRow("factor per screen") << QByteArray("QT_SCREEN_SCALE_FACTORS") << QByteArray("1;2") << false << true;
    // The rounding policy is the one choice that clears pass_through, and it leaves
    // scale_with_screen true.
    QTest::newRow("own rounding") << QByteArray("QT_SCALE_FACTOR_ROUNDING_POLICY") << QByteArray("Round") << true
                                  << false;
    QTest::newRow("unrelated variable") << QByteArray("QT_FONT_DPI") << QByteArray("144") << true << true;
}

void TestPlatformSetup::scaling_unless_the_user_chose()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    QFETCH(bool, scale_with_screen);
    QFETCH(bool, pass_through);
    if (!variable.isEmpty())
        qputenv(variable.constData(), value);
    const HighDpiChoice choice = high_dpi_choice();
    QCOMPARE(choice.scale_with_screen, scale_with_screen);
    QCOMPARE(choice.pass_through, pass_through);
    // Deciding leaves the environment as the user set it.
    if (!variable.isEmpty())
        QCOMPARE(qgetenv(variable.constData()), value);
}

void TestPlatformSetup::session_bus_searched_only_where_one_may_be_data()
{
    QTest::addColumn<QByteArray>("address"); // "-": unset
    QTest::addColumn<bool>("user_bus");      // $XDG_RUNTIME_DIR/bus exists
    QTest::addColumn<bool>("dbus_launch");   // on the PATH
    QTest::addColumn<QByteArray>("expected"); // "-": left unset
    QTest::newRow("no bus at all") << QByteArray("-") << false << false << QByteArray("disabled:");
    // Needs no check for systems that drop empty values: there it becomes the unset case, which
    // expects the same result.
    QTest::newRow("empty address, no bus") << QByteArray("") << false << false << QByteArray("disabled:");
    QTest::newRow("bus named") << QByteArray("unix:path=/run/user/1000/bus") << false << false
                               << QByteArray("unix:path=/run/user/1000/bus");
    QTest::newRow("user's bus socket") << QByteArray("-") << true << false << QByteArray("-");
    QTest::newRow("dbus-launch may find one") << QByteArray("-") << false << true << QByteArray("-");
}

void TestPlatformSetup::session_bus_searched_only_where_one_may_be()
{
    QFETCH(QByteArray, address);
    QFETCH(bool, user_bus);
    QFETCH(bool, dbus_launch);
    QFETCH(QByteArray, expected);
    const char* variable = "DBUS_SESSION_BUS_ADDRESS";
    const QByteArray saved = qgetenv(variable);
    // Kept apart from the saved value, which is empty both for an unset variable and for an empty
    // one.
    const bool was_set = qEnvironmentVariableIsSet(variable);
    if (address == "-")
        qunsetenv(variable);
    else
        qputenv(variable, address);
    QTemporaryDir runtime, bin;
    QVERIFY(runtime.isValid() && bin.isValid());
    if (user_bus) {
        // A plain file stands in for the socket, created empty and closed at the end of the block.
        QFile bus(runtime.filePath(QStringLiteral("bus")));
        QVERIFY(bus.open(QIODevice::WriteOnly));
    }
    if (dbus_launch) {
        QFile tool(bin.filePath(QStringLiteral("dbus-launch")));
        QVERIFY(tool.open(QIODevice::WriteOnly));
        // findExecutable() accepts only files with execute permission, so the empty file needs it
        // to be found.
        QVERIFY(tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Windows finds a program only by a name with an executable suffix.
        tool.close();
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-launch"), {bin.path()}).isEmpty())
            QVERIFY(QFile::copy(tool.fileName(), tool.fileName() + QStringLiteral(".exe")));
    }
    // Both search locations are passed as arguments, so XDG_RUNTIME_DIR and PATH stay untouched.
    const bool skipped = skip_missing_session_bus(runtime.path(), bin.path());
    // The result is read before the old value is put back, and compared only after that, because a
    // failing QCOMPARE returns at once and would leave the test's value behind.
    const bool now_set = qEnvironmentVariableIsSet(variable);
    const QByteArray now = qgetenv(variable);
    if (was_set)
        qputenv(variable, saved);
    else
        qunsetenv(variable);
    // True is expected only where the search is disabled: a named address, a bus file or a
    // dbus-launch each give false.
    QCOMPARE(skipped, expected == "disabled:");
    if (expected == "-")
        QVERIFY(!now_set);
    else
        QCOMPARE(now, expected);
}

// Each case starts from an environment where the user chose nothing.
void TestPlatformSetup::init()
{
    qunsetenv(gl_variable);
    for (const char* name : scaling_variables)
        qunsetenv(name);
    // Not one of the scaling variables, but the "unrelated variable" row sets it.
    qunsetenv("QT_FONT_DPI");
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPlatformSetup)

#include "tst_platformsetup.moc"
