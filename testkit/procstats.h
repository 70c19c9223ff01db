#pragma once

#include <QString>
#include <QtGlobal>

// What the kernel knows about this process and this machine (Linux /proc and
// POSIX clocks). Every reader gives -1 or an empty text when a figure is missing.
namespace procstats {

qint64 monotonic_ns();   // CLOCK_MONOTONIC: comparable between processes of one boot
qint64 process_cpu_ns(); // user + system time of all threads of this process
qint64 thread_cpu_ns();  // user + system time of the calling thread
qint64 rss_kib();        // resident memory now (VmRSS)
qint64 peak_rss_kib();   // resident memory at its highest so far (VmHWM)
qint64 anon_rss_kib();   // the part of VmRSS that is the process's own (RssAnon)
qint64 file_rss_kib();   // the part mapped from files: libraries, fonts (RssFile)

// The X server serving $DISPLAY on this machine (Xvfb, Xorg or X with the
// display's ":N" among its arguments), or -1 when there is none to be seen.
qint64 x_server_pid();
// User + system time of another process, from /proc/PID/stat (clock-tick resolution).
qint64 process_cpu_ns_of(qint64 pid);
// Peak resident memory of another process so far (VmHWM of /proc/PID/status).
qint64 peak_rss_kib_of(qint64 pid);
// Resident memory of another process now (VmRSS), and its open file descriptors.
qint64 rss_kib_of(qint64 pid);
int open_fds_of(qint64 pid);

QString load_average();  // the 1, 5 and 15 minute loads of /proc/loadavg
QString cpu_model();     // "model name" of /proc/cpuinfo
int online_cores();
QString kernel();        // sysname and release, e.g. "Linux 6.1.0-18-amd64"

} // namespace procstats
