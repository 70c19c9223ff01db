#pragma once

// A sanitizer's report in a program a test started. scripts/asan-run.sh, which
// starts every test of a sanitizer build, gives a program whose ASan, UBSan or
// LSan reported an exit code of its own and names it in KEST_SANITIZER_EXIT,
// which the programs a test starts inherit. Outside it nothing is a report.
// A report fails the running test at once: it is never taken for the
// program's own failure, and no later try of the same run can pass over it.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTest>

namespace sanitizerexit {

inline bool is_report(int exit_code)
{
    bool named = false;
    const int code = qEnvironmentVariableIntValue("KEST_SANITIZER_EXIT", &named);
    return named && exit_code == code;
}

// Whether a program that ended with `exit_code` reported; if it did, its
// `output` (where the report is) is recorded as the running test's failure.
inline bool reported(int exit_code, const QString& output)
{
    if (!is_report(exit_code))
        return false;
    QTest::qFail(qPrintable(QStringLiteral("the program ended with a sanitizer's report (exit code %1):\n%2")
                                .arg(exit_code)
                                .arg(output)),
                 __FILE__, __LINE__);
    return true;
}

// The same for a finished process; its output is read only for a report.
inline bool reported(QProcess& process)
{
    if (process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit
        || !is_report(process.exitCode()))
        return false;
    return reported(process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError() + process.readAll()));
}

} // namespace sanitizerexit
