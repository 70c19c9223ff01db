/*
 * Makes, renames and removes files relative to a held folder descriptor instead of by full path,
 * so replacing what is at the path between steps does not redirect a step. current() compares the
 * device and inode at the path with those of the descriptor and reopens on a mismatch; make_file()
 * then creates inside it and hands the new descriptor to an OutputFile, which closes it. Failures
 * come back as system error text in why.
 */
#include "outputfile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t readable_by_all = 0644;

struct Identity
{
    dev_t device = 0;
    ino_t inode = 0;
};

bool same(const struct stat& st, const Identity& id)
{
    return st.st_dev == id.device && st.st_ino == id.inode;
}

Identity identity_of(int fd)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return {};
    return {st.st_dev, st.st_ino};
}

QString error_text(int error)
{
    return qt_error_string(error);
}

} // namespace

struct OutputFile::Native
{
    int fd = -1;
    Identity id;
};

struct OutputFolder::Native
{
    // -1 means no folder is held, so current() goes straight to open().
    int fd = -1;
    Identity id;
};

OutputFile::OutputFile(std::unique_ptr<Native> native_)
    : native(std::move(native_))
{
}

OutputFile::~OutputFile()
{
    ::close(native->fd);
}

qint64 OutputFile::write(const char* data, qint64 size, QString* why)
{
    qint64 done = 0;
    while (done < size) {
        // A write may take fewer bytes than asked: of 10 with 4 taken, the next round sends 6 from
        // data + 4.
        const ssize_t n = ::write(native->fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero sets no errno and could repeat forever, so it ends the write and is reported as a
        // full disk.
        if (n <= 0) {
            *why = n < 0 ? error_text(errno) : error_text(ENOSPC);
            return done;
        }
        done += n;
    }
    return done;
}

bool OutputFile::sync(QString* why)
{
    if (::fsync(native->fd) == 0)
        return true;
    *why = error_text(errno);
    return false;
}

OutputFolder::OutputFolder(QString path, bool make_)
    : path_(std::move(path))
    , make(make_)
    , native(std::make_unique<Native>())
{
}

OutputFolder::~OutputFolder()
{
    if (native->fd >= 0)
        ::close(native->fd);
}

bool OutputFolder::current(QString* why)
{
    const QByteArray name = QFile::encodeName(path_);
    struct stat now{};
    if (native->fd >= 0) {
        // Must match how open() treated the path: lstat on a followed link would give the link's
        // own inode, not the folder's.
        const int found = follow ? ::stat(name.constData(), &now) : ::lstat(name.constData(), &now);
        if (found == 0 && same(now, native->id))
            return true;
        // Removed or replaced: whatever is written to it now, no one reads.
        ::close(native->fd);
        native->fd = -1;
    }
    return open(why);
}

bool OutputFolder::open(QString* why)
{
    // The result of mkpath is not checked here because a folder that could not be made fails the
    // open below.
    if (make)
        QDir().mkpath(path_);
    const QByteArray name = QFile::encodeName(path_);
    if (!opened) {
        // The path as given is the operator's: a link there is theirs. One
        // that appears later where a folder was is not.
        struct stat st{};
        follow = ::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        *why = error_text(errno);
        return false;
    }
    // Set only on success, so follow is decided afresh at each attempt until one works, then stays
    // fixed.
    opened = true;
    native->fd = fd;
    native->id = identity_of(fd);
    return true;
}

std::unique_ptr<OutputFile> OutputFolder::make_file(const QString& name, bool* taken, QString* why)
{
    const int fd = ::openat(native->fd, QFile::encodeName(name).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, readable_by_all);
    // Only EEXIST counts as taken, which lets create_new() try another name; other errors end its
    // loop.
    if (fd < 0) {
        *taken = errno == EEXIST;
        *why = error_text(errno);
        return nullptr;
    }
    // The umask may have taken bits away that readers need.
    if (::fchmod(fd, readable_by_all) != 0) {
        *why = error_text(errno);
        ::close(fd);
        ::unlinkat(native->fd, QFile::encodeName(name).constData(), 0);
        return nullptr;
    }
    auto file = std::make_unique<OutputFile::Native>();
    file->fd = fd;
    file->id = identity_of(fd);
    return std::unique_ptr<OutputFile>(new OutputFile(std::move(file)));
}

bool OutputFolder::holds(const QString& name, const OutputFile& file) const
{
    // The entry itself is examined, so a link leading to the file does not count as holding it.
    struct stat st{};
    return native->fd >= 0
        && ::fstatat(native->fd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && same(st, file.native->id);
}

bool OutputFolder::is_link(const QString& name) const
{
    struct stat st{};
    return native->fd >= 0
        && ::fstatat(native->fd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISLNK(st.st_mode);
}

bool OutputFolder::rename_file(const QString& from, const QString& to, QString* why)
{
    if (::renameat(native->fd, QFile::encodeName(from).constData(), native->fd, QFile::encodeName(to).constData()) == 0)
        return true;
    *why = error_text(errno);
    return false;
}

void OutputFolder::remove(const QString& name)
{
    // The name is checked here because callers reach this without passing through create() or
    // replace().
    if (native->fd >= 0 && plain_name(name))
        ::unlinkat(native->fd, QFile::encodeName(name).constData(), 0);
}
