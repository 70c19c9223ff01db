/*
 * Starts the flashing program as a child process and gives it emulated boxes on pseudo-terminals
 * to talk to. A caller serves a box, runs the program with arguments that reach it, then judges
 * the exit code, the output and the box's count of received frames. No state is kept here between
 * calls: the caller owns each box.
 */
#include "clitools.h"

#include "linkframe.h"
#include "portfree.h"
#include "sanitizerexit.h"
#include "testbox.h"
#include "testimage.h"

namespace clitools {

namespace {

constexpr int short_by = 24;       // bytes the last block lacks, which preparing the image fills
constexpr int info_offset = 0x40;  // of the images' info block

} // namespace

QString flash_path()
{
    return QStringLiteral(KEST_FLASH_PATH);
}

Run run_flash(const QStringList& arguments)
{
    QProcess p;
    p.start(flash_path(), arguments);
    Run r;
    // A program that fails to start or overruns the limit leaves Run at its defaults, code -1 and
    // CrashExit, with no output.
    if (!p.waitForStarted() || !p.waitForFinished(process_timeout_ms)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitCode();
    r.status = p.exitStatus();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    sanitizerexit::reported(r.code, r.err);
    return r;
}

Run run_flash_until(const std::function<QStringList()>& serve, const std::function<bool(const Run&)>& as_set)
{
    Run r;
    for (int attempt = 1; attempt <= testline::tries_when_late; ++attempt) {
        r = run_flash(serve());
        // A sanitizer's report ends the tries even if as_set rejects the run, so a later run
        // cannot replace it.
        if (as_set(r) || sanitizerexit::is_report(r.code))
            break;
    }
    return r;
}

QByteArray make_image(int blocks, const QByteArray& identity)
{
    // With 3 blocks of 128 bytes this stores 360 bytes, and preparing fills them up to 384.
    return testimage::stored(blocks * boxlink::block_size - short_by, info_offset, identity);
}

std::unique_ptr<boxsim::PtyBox> serve_box(const QStringList& faults, const QByteArray& identity,
                                          std::chrono::milliseconds erase_time, int vanish_after_blocks)
{
    boxsim::Config config = testbox::config(faults, identity);
    config.erase_time = erase_time;
    config.vanish_after_blocks = vanish_after_blocks;
    return serve_box(config, QString());
}

std::unique_ptr<boxsim::PtyBox> serve_box(const boxsim::Config& config, const QString& link,
                                          const QString& return_link)
{
    auto box = std::make_unique<boxsim::PtyBox>(config);
    box->set_link(link, return_link);
    if (!box->start())
        qFatal("no pseudo-terminal: %s", qPrintable(box->error()));
    return box;
}

bool sent_again(const boxsim::PtyBox& box, int blocks)
{
    // A clean update: the probe and one test in the boot loader, one frame of each other command.
    constexpr int clean_tests = 2;
    // For 24 blocks, a 25th write frame or a third test frame counts as a repeat.
    return box.count(boxlink::cmd_test) > clean_tests || box.count(boxlink::cmd_boot_entry) > 1
        || box.count(boxlink::cmd_info) > 1 || box.count(boxlink::cmd_erase) > 1
        || box.count(boxlink::cmd_write) > blocks || box.count(boxlink::cmd_check) > 1
        || box.count(boxlink::cmd_ok) > 1;
}

QStringList lines(const QString& text)
{
    // Skipping empty parts keeps a final newline from adding an empty last line.
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace clitools
