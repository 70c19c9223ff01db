#include "outputfile.h"

#include <QDir>

#include <windows.h>

// Windows has no creation relative to a folder handle short of the native
// API: the folder is held open (and compared by its file index before each
// use, as on other systems), and files are made by its path, new
// (CREATE_NEW fails on anything there, a link included) and without
// following a reparse point. What is made is never what another left there;
// only a folder replaced between the look and the making goes unseen, which
// the folder's access list (not writable by other users, as Windows makes
// folders by default) rules out.
namespace {

struct Identity
{
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    bool known = false;
};

Identity identity_of(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info))
        return {};
    return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, true};
}

bool same(const Identity& a, const Identity& b)
{
    return a.known && b.known && a.volume == b.volume && a.index_high == b.index_high && a.index_low == b.index_low;
}

std::wstring native_path(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

QString error_text(DWORD error)
{
    return qt_error_string(int(error));
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `path` for its identity only: a folder, or a file or link itself.
HANDLE open_to_look(const QString& path, bool follow)
{
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileW(native_path(path).c_str(), 0, share_all, nullptr, OPEN_EXISTING, flags, nullptr);
}

} // namespace

struct OutputFile::Native
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    Identity id;
};

struct OutputFolder::Native
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    Identity id;
};

OutputFile::OutputFile(std::unique_ptr<Native> native_)
    : native(std::move(native_))
{
}

OutputFile::~OutputFile()
{
    CloseHandle(native->handle);
}

qint64 OutputFile::write(const char* data, qint64 size, QString* why)
{
    qint64 done = 0;
    while (done < size) {
        const DWORD chunk = DWORD(qMin<qint64>(size - done, 1 << 30));
        DWORD n = 0;
        if (!WriteFile(native->handle, data + done, chunk, &n, nullptr) || n == 0) {
            const DWORD error = GetLastError();
            *why = error_text(error == ERROR_SUCCESS ? ERROR_DISK_FULL : error);
            return done;
        }
        done += n;
    }
    return done;
}

bool OutputFile::sync(QString* why)
{
    if (FlushFileBuffers(native->handle))
        return true;
    *why = error_text(GetLastError());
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
    if (native->handle != INVALID_HANDLE_VALUE)
        CloseHandle(native->handle);
}

bool OutputFolder::current(QString* why)
{
    if (native->handle != INVALID_HANDLE_VALUE) {
        const HANDLE now = open_to_look(path_, follow);
        const Identity id = now == INVALID_HANDLE_VALUE ? Identity() : identity_of(now);
        if (now != INVALID_HANDLE_VALUE)
            CloseHandle(now);
        if (same(id, native->id))
            return true;
        CloseHandle(native->handle);
        native->handle = INVALID_HANDLE_VALUE;
    }
    return open(why);
}

bool OutputFolder::open(QString* why)
{
    if (make)
        QDir().mkpath(path_);
    if (!opened) {
        const DWORD attributes = GetFileAttributesW(native_path(path_).c_str());
        follow = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    const HANDLE handle = open_to_look(path_, follow);
    if (handle == INVALID_HANDLE_VALUE) {
        *why = error_text(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(handle);
        *why = error_text(ERROR_DIRECTORY);
        return false;
    }
    if (!follow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(handle); // a link or junction where a folder was
        *why = error_text(ERROR_CANT_ACCESS_FILE);
        return false;
    }
    opened = true;
    native->handle = handle;
    native->id = identity_of(handle);
    return true;
}

std::unique_ptr<OutputFile> OutputFolder::make_file(const QString& name, bool* taken, QString* why)
{
    // Shared for deletion, so that the file may be removed or renamed while
    // it is written, as elsewhere.
    const HANDLE handle = CreateFileW(native_path(file_path(name)).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        *why = error_text(error);
        return nullptr;
    }
    auto file = std::make_unique<OutputFile::Native>();
    file->handle = handle;
    file->id = identity_of(handle);
    return std::unique_ptr<OutputFile>(new OutputFile(std::move(file)));
}

bool OutputFolder::holds(const QString& name, const OutputFile& file) const
{
    if (native->handle == INVALID_HANDLE_VALUE || !plain_name(name))
        return false;
    const HANDLE now = open_to_look(file_path(name), false);
    if (now == INVALID_HANDLE_VALUE)
        return false;
    const bool held = same(identity_of(now), file.native->id);
    CloseHandle(now);
    return held;
}

bool OutputFolder::is_link(const QString& name) const
{
    if (native->handle == INVALID_HANDLE_VALUE || !plain_name(name))
        return false;
    const DWORD attributes = GetFileAttributesW(native_path(file_path(name)).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool OutputFolder::rename_file(const QString& from, const QString& to, QString* why)
{
    // A link at `to` is replaced as a name, as rename does elsewhere.
    if (MoveFileExW(native_path(file_path(from)).c_str(), native_path(file_path(to)).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *why = error_text(GetLastError());
    return false;
}

void OutputFolder::remove(const QString& name)
{
    if (plain_name(name))
        DeleteFileW(native_path(file_path(name)).c_str());
}
