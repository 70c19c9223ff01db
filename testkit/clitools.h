#pragma once

// Running the kest-flash program against emulated boxes on pseudo-terminals.
#include "ptybox.h"
#include "retry.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>

namespace clitools {

constexpr int process_timeout_ms = 120000; // the built-in image alone takes about 28 s

struct Run
{
    int code = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

// The kest-flash program built with these tests.
QString flash_path();

// Runs kest-flash; a run that ended with a sanitizer's report fails the
// running test, and run_flash_until tries no more.
Run run_flash(const QStringList& arguments);
// The same, leaving a sanitizer's report to the caller to judge.
Run run_flash_quietly(const QStringList& arguments);

// Runs kest-flash with the arguments `serve` gives, after it has served fresh
// boxes (by serve_box), until `as_set(run)` holds: the run ended as the boxes'
// faults were set to make it end. A busy machine may end a run otherwise, as
// the protocol lets it; such a try is dropped, and logged, only on the served
// boxes' evidence of a late line (retry::until_done). Every try's events keep
// the event rules: its --json lines when asked for, else its box logs (--log,
// given one of its own when the caller gave none). Any other failure fails
// the running test.
// Returns the last run.
Run run_flash_until(const std::function<QStringList()>& serve, const std::function<bool(const Run&)>& as_set);

// Starts kest-flash with `arguments` in `p` and waits up to `timeout_ms` until
// `reached()` holds while it runs: the try is done, and `p` runs on. A program
// that ended first is judged for retry::until_done: a crash, a sanitizer's
// report, or a failure with the `boxes`' evidence of a late line or without.
retry::Try start_until(QProcess& p, const QStringList& arguments, const std::function<bool()>& reached,
                       std::initializer_list<const boxsim::PtyBox*> boxes, int timeout_ms = 30000);

// A box on a pseudo-terminal, configured by fault rules in their text form,
// claiming `identity` (the emulator's own when empty).
std::unique_ptr<boxsim::PtyBox> serve_box(const QStringList& faults = {},
                                          const QByteArray& identity = QByteArray(),
                                          std::chrono::milliseconds erase_time = {},
                                          int vanish_after_blocks = 0);

// A box on a pseudo-terminal as `config` makes it, plugged in under the
// stable name `link` when one is given (see boxsim::PtyBox::set_link).
std::unique_ptr<boxsim::PtyBox> serve_box(const boxsim::Config& config, const QString& link,
                                          const QString& return_link = QString());

QStringList lines(const QString& text);

// Sends `signal` to the program `p` runs, only while it runs: an ended
// process has no id, and kill(0, …) would reach every process of the
// test's group, ctest and the other tests included. False when it did not go.
bool send_signal(const QProcess& p, int signal);

} // namespace clitools
