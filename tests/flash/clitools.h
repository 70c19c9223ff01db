#pragma once

// Running the kest-flash program against emulated boxes on pseudo-terminals.
#include "ptybox.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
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

// Runs kest-flash with the arguments `serve` gives, after it has served fresh
// boxes, until `as_set(run)` holds: the run ended as the boxes' faults were
// set to make it end. Late replies on a busy machine may end a run otherwise,
// as the protocol lets them; that is tried again, up to
// testline::tries_when_late times. Returns the last run.
Run run_flash_until(const std::function<QStringList()>& serve, const std::function<bool(const Run&)>& as_set);

// A usable image of `blocks` 128-byte blocks (the last one short, so that
// preparing it appends zeros) whose info block carries `identity`, the
// emulated box's own by default.
QByteArray make_image(int blocks, const QByteArray& identity = QByteArrayLiteral("TOVRA-KEST-01"));

// A box on a pseudo-terminal, configured by fault rules in their text form.
std::unique_ptr<boxsim::PtyBox> serve_box(const QStringList& faults = {},
                                          const QByteArray& identity = QByteArrayLiteral("TOVRA-KEST-01"),
                                          std::chrono::milliseconds erase_time = {},
                                          int vanish_after_blocks = 0);

// A box on a pseudo-terminal as `config` makes it, plugged in under the
// stable name `link` when one is given (see boxsim::PtyBox::set_link).
std::unique_ptr<boxsim::PtyBox> serve_box(const boxsim::Config& config, const QString& link,
                                          const QString& return_link = QString());

// Whether the box's record shows that the worker sent a frame of an update
// of `blocks` blocks again, as it does when a reply came late or not at all:
// the evidence a test needs before it drops a try (and logs it).
bool sent_again(const boxsim::PtyBox& box, int blocks);

QStringList lines(const QString& text);

} // namespace clitools
