/*
 * Opens a pseudo-terminal pair, sets the device end raw and keeps both descriptors until close().
 * Each failing step goes through fail(), which records the reason and closes what was opened, so
 * open() leaves a whole pair or none.
 */
#include "rawpty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace boxsim {

bool RawPty::fail(const char* what)
{
    // Built before close(), which may overwrite errno.
    error_ = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
    close();
    return false;
}

bool RawPty::open()
{
    // Calling open() again replaces the earlier pair.
    close();
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        return fail("posix_openpt");
    char name[128] = {};
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0)
        return fail("grantpt/unlockpt/ptsname");
    device_ = QString::fromLocal8Bit(name);
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slave_ < 0 || tcgetattr(slave_, &tio) != 0)
        return fail("open pseudo-terminal");
    // Raw 8N1: no echo, no line editing, no translation of CR/LF or 0xA5.
    cfmakeraw(&tio);
    cfsetispeed(&tio, B38400);
    cfsetospeed(&tio, B38400);
    // A blocking read on the device end returns once one byte is there.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(slave_, TCSANOW, &tio) != 0)
        return fail("set up pseudo-terminal");
    error_.clear();
    return true;
}

void RawPty::close()
{
    for (int* fd : {&master_, &slave_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

} // namespace boxsim
