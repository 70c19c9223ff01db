// kest-boxsim: serves one emulated box on a pseudo-terminal, so that the
// updater can be tried without a box. Prints the device path on its first
// line, a short log of what the box receives, and a summary when it stops.
#include "boxconfig.h"
#include "fault.h"
#include "firmwareimage.h"
#include "framesummary.h"
#include "ptybox.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <csignal>
#include <cstdio>

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// 2 stands for a command line that cannot be used, 1 for a box that cannot be served; help and a
// normal stop give 0.
constexpr int exit_usage = 2;
constexpr int exit_failed = 1;
constexpr int idle_check_ms = 100; // how soon a vanished box ends the program

// Flushed line by line because stdout into a pipe is otherwise buffered in blocks, and a script
// waiting for the device path would not see it.
void print(FILE* to, const QString& line)
{
    std::fputs(line.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

// Fills config option by option and stops at the first bad one, so after false it may be half
// filled and must not be used. Options not given leave its defaults alone. `error` is written
// without a null test, so it must point to a string.
bool parse_config(const QCommandLineParser& parser, boxsim::Config& config, QString* error)
{
    if (parser.isSet(QStringLiteral("identity"))) {
        const auto id = boxsim::parse_identity(parser.value(QStringLiteral("identity")));
        if (!id) {
            *error = QStringLiteral("--identity wants 26 hex digits or 13 characters");
            return false;
        }
        config.identity = *id;
    }
    if (parser.isSet(QStringLiteral("flash-size"))) {
        const QString text = parser.value(QStringLiteral("flash-size"));
        bool ok = false;
        // "64K" loses its last character and becomes 64 × 1024 = 65536; "64" stays 64 bytes.
        const int kib = text.endsWith(QLatin1Char('K'), Qt::CaseInsensitive) ? 1024 : 1;
        const qint64 size = (kib > 1 ? text.chopped(1) : text).toLongLong(&ok) * kib;
        // The upper limit, 16777216 bytes, also lets the size fit the int it is cast to below.
        if (!ok || size <= 0 || size > 16 * 1024 * 1024) {
            *error = QStringLiteral("--flash-size wants a size from 1 byte to 16384K");
            return false;
        }
        config.flash_size = int(size);
    }
    if (parser.isSet(QStringLiteral("erase-time"))) {
        const auto t = boxsim::parse_duration(parser.value(QStringLiteral("erase-time")));
        if (!t) {
            *error = QStringLiteral("--erase-time wants a duration such as 1700ms or 1.7s");
            return false;
        }
        config.erase_time = *t;
    }
    if (parser.isSet(QStringLiteral("vanish-after-block"))) {
        bool ok = false;
        const int n = parser.value(QStringLiteral("vanish-after-block")).toInt(&ok);
        if (!ok || n < 1) {
            *error = QStringLiteral("--vanish-after-block wants a number of blocks from 1");
            return false;
        }
        config.vanish_after_blocks = n;
    }
    if (parser.isSet(QStringLiteral("holds"))) {
        QFile file(parser.value(QStringLiteral("holds")));
        // A file that does not open gives a default image, so both ways to fail are left to the
        // one test of `usable`.
        const firmware::PreparedImage image = file.open(QIODevice::ReadOnly)
            ? firmware::prepare_image(file.readAll()) : firmware::PreparedImage();
        if (!image.usable) {
            *error = QStringLiteral("--holds wants a readable, usable image file");
            return false;
        }
        config.holds = image.data;
    }
    if (parser.isSet(QStringLiteral("restart-away"))) {
        const auto t = boxsim::parse_duration(parser.value(QStringLiteral("restart-away")));
        if (!t) {
            *error = QStringLiteral("--restart-away wants a duration such as 800ms or 3s");
            return false;
        }
        config.restart_away = *t;
    }
    // Looks at config.restart_away, so it has to stay below the block that sets it. The link names
    // are checked here but not kept in config; main hands them to the box.
    if (parser.isSet(QStringLiteral("return-link")) && !config.restart_away) {
        *error = QStringLiteral("--return-link goes with --restart-away");
        return false;
    }
    if (parser.isSet(QStringLiteral("return-link")) && !parser.isSet(QStringLiteral("link"))) {
        *error = QStringLiteral("--return-link goes with --link");
        return false;
    }
    QString why;
    // values() gives the rules in the order of the command line. Without --fault the list is
    // empty, which parses as success with no faults.
    const auto faults = boxsim::parse_faults(parser.values(QStringLiteral("fault")), &why);
    if (!faults) {
        *error = QStringLiteral("--fault %1").arg(why);
        return false;
    }
    config.faults = *faults;
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kest-boxsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves one emulated box on a pseudo-terminal until SIGINT, SIGTERM, the end of\n"
        "standard input, or the box closing the line on its own (a vanish fault).\n"
        "The first line of output ends with the device path to give the updater.\n"
        "With --restart-away the box, after answering the restart, leaves its line for\n"
        "that long and comes back on a fresh terminal, as a USB box is enumerated again\n"
        "when its new firmware starts; --link gives it a stable name that follows it.\n"
        "The box's flash starts out holding 0x00 (or the --holds image); erase sets it\n"
        "to 0xFF, and a write clears bits only, as on NOR flash, so a block written\n"
        "unerased fails the check."));
    parser.addOptions({
        {QStringLiteral("identity"),
         QStringLiteral("The 13 identity bytes the box answers info with: 26 hex digits or 13 characters "
                        "(default TOVRA-KEST-01)."),
         QStringLiteral("ID")},
        {QStringLiteral("flash-size"),
         QStringLiteral("Size of the application flash from 0x08004000, in bytes or with K for KiB "
                        "(default 64K)."),
         QStringLiteral("SIZE")},
        {QStringLiteral("erase-time"),
         QStringLiteral("How long an erase takes before its reply goes out, e.g. 1700ms (default 0)."),
         QStringLiteral("T")},
        {QStringLiteral("holds"),
         QStringLiteral("Start with the flash holding this image file as an update writes it "
                        "(default: 0x00 throughout)."),
         QStringLiteral("FILE")},
        {QStringLiteral("fault"), QStringLiteral("A fault rule, see below; repeatable."), QStringLiteral("RULE")},
        {QStringLiteral("vanish-after-block"),
         QStringLiteral("Close the line after answering the N-th block written."), QStringLiteral("N")},
        {QStringLiteral("restart-away"),
         QStringLiteral("After answering the restart, leave the line for T (e.g. 800ms) and come back on a "
                        "fresh pseudo-terminal holding what was written (default: stay on the line)."),
         QStringLiteral("T")},
        {QStringLiteral("link"),
         QStringLiteral("Serve under this stable name too: a link to the box's terminal, removed while "
                        "the box is away and made again, to the fresh terminal, when it comes back."),
         QStringLiteral("PATH")},
        {QStringLiteral("return-link"),
         QStringLiteral("With --restart-away and --link: come back under this name instead, as a box "
                        "enumerated again under another name with the same serial number."),
         QStringLiteral("PATH")},
        {QStringLiteral("dump"),
         QStringLiteral("When it stops, write the application flash as the box then holds it to FILE."),
         QStringLiteral("FILE")},
        {{QStringLiteral("v"), QStringLiteral("verbose")},
         QStringLiteral("Log every frame; by default blocks written in order fold into one line per 100.")},
        {QStringLiteral("no-stdin"),
         QStringLiteral("Ignore standard input (for running in the background); stop on signals only.")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")},
    });

    if (!parser.parse(QCoreApplication::arguments())) {
        print(stderr, QStringLiteral("kest-boxsim: %1 (see --help)").arg(parser.errorText()));
        return exit_usage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        print(stdout, QStringLiteral("\n") + boxsim::fault_syntax_help());
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        print(stderr, QStringLiteral("kest-boxsim: unexpected argument %1 (see --help)")
                          .arg(parser.positionalArguments().constFirst()));
        return exit_usage;
    }
    boxsim::Config config;
    QString error;
    if (!parse_config(parser, config, &error)) {
        print(stderr, QStringLiteral("kest-boxsim: %1").arg(error));
        return exit_usage;
    }
    const bool use_stdin = !parser.isSet(QStringLiteral("no-stdin"));

    // Taken through a signalfd; blocked before the box's thread starts so that
    // no other thread gets them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    const int signal_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);

    QElapsedTimer clock;
    clock.start();
    boxsim::FrameSummary summary(parser.isSet(QStringLiteral("verbose")));
    const auto stamp = [&clock](const QString& line) {
        return QStringLiteral("[%1] %2").arg(double(clock.elapsed()) / 1000.0, 8, 'f', 3).arg(line);
    };
    boxsim::PtyBox box(config);
    box.set_frame_observer([&](const boxsim::Frame& frame) {
        for (const QString& line : summary.add(frame))
            print(stdout, stamp(line));
    });
    box.set_link(parser.value(QStringLiteral("link")), parser.value(QStringLiteral("return-link")));
    box.set_line_observer([&](const QString& device) {
        for (const QString& line : summary.finish())
            print(stdout, stamp(line));
        print(stdout, stamp(device.isEmpty() ? QStringLiteral("restarting: left the line")
                                             : QStringLiteral("back on %1").arg(device)));
    });
    if (signal_fd < 0 || !box.start()) {
        print(stderr, QStringLiteral("kest-boxsim: cannot serve a box: %1")
                          .arg(signal_fd < 0 ? QStringLiteral("signalfd failed") : box.error()));
        if (signal_fd >= 0)
            ::close(signal_fd);
        return exit_failed;
    }
    print(stdout, QStringLiteral("kest-boxsim: serving a box on %1").arg(box.device()));
    if (!box.link().isEmpty())
        print(stdout, QStringLiteral("kest-boxsim: linked as %1").arg(box.link()));

    QString why_stopped = QStringLiteral("stopped");
    for (;;) {
        pollfd fds[2] = {{signal_fd, POLLIN, 0}, {use_stdin ? STDIN_FILENO : -1, POLLIN, 0}};
        if (::poll(fds, 2, idle_check_ms) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            const ssize_t n = ::read(signal_fd, &info, sizeof info);
            why_stopped = n == ssize_t(sizeof info) && info.ssi_signo == SIGTERM ? QStringLiteral("SIGTERM")
                                                                               : QStringLiteral("SIGINT");
            break;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char sink[256];
            if (::read(STDIN_FILENO, sink, sizeof sink) <= 0) {
                why_stopped = QStringLiteral("end of input");
                break;
            }
        }
        if (box.vanished()) {
            why_stopped = QStringLiteral("the box closed the line");
            break;
        }
    }
    box.stop();
    ::close(signal_fd);

    for (const QString& line : summary.finish())
        print(stdout, stamp(line));
    const boxsim::BoxEmulator state = box.state();
    const auto yes_no = [](bool b) { return b ? QStringLiteral("yes") : QStringLiteral("no"); };
    if (parser.isSet(QStringLiteral("dump"))) {
        QFile dump(parser.value(QStringLiteral("dump")));
        const QByteArray flash = state.flash();
        if (!dump.open(QIODevice::WriteOnly | QIODevice::Truncate) || dump.write(flash) != flash.size()
            || !dump.flush()) {
            print(stderr, QStringLiteral("kest-boxsim: cannot write the flash to %1: %2")
                              .arg(dump.fileName(), dump.errorString()));
            return exit_failed;
        }
    }
    print(stdout, QStringLiteral("kest-boxsim: %1; %2 frames received, %3 blocks written, "
                                 "checksum confirmed: %4, started: %5")
                      .arg(why_stopped)
                      .arg(state.frames().size())
                      .arg(state.blocks_written())
                      .arg(yes_no(state.check_confirmed()), yes_no(state.started())));
    return 0;
}
