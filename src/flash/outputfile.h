#pragma once

// The files kest-flash writes for others to read (the logs, the metrics
// file), made so that whoever may write in their folder cannot turn them
// against the machine: each file is made new in the folder held open, never
// through a link and never over what is there, and is never opened again
// through its name. outputfile_unix.cpp and outputfile_win.cpp do it for
// their system.
#include <QString>
#include <QtGlobal>

#include <memory>

// One file made by OutputFolder::create, open for writing until destroyed.
class OutputFile
{
public:
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes all of `size` bytes, or fails with the reason in `why`; returns
    // the bytes written either way.
    qint64 write(const char* data, qint64 size, QString* why);
    // Has the system keep what was written (before a rename publishes it).
    bool sync(QString* why);

    struct Native; // the system's handle

private:
    friend class OutputFolder;
    explicit OutputFile(std::unique_ptr<Native> native);

    std::unique_ptr<Native> native;
};

// A folder of outputs, held open once found. Its path is looked at again
// before each use: a folder removed or replaced there is let go, and the one
// that is there later is taken (made first where `make` says so). A path that
// led through a symbolic link the first time may do so again; one that did
// not never does.
class OutputFolder
{
public:
    OutputFolder(QString path, bool make);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    QString path() const { return path_; }
    QString file_path(const QString& name) const;

    // Whether the folder held is the one at its path now, taking the one
    // there when it is not; false, with the reason, when there is none.
    bool current(QString* why);

    // Makes the file `name` in the folder held, new, readable by everyone
    // (0644) whatever the umask. Anything already there, a link included,
    // is left alone: then `taken` is set, and nothing is returned.
    std::unique_ptr<OutputFile> create(const QString& name, bool* taken, QString* why);
    // The same, under `stem` + `suffix` when that is free, else under the
    // stem, a dash, random letters and the suffix; `name` says which.
    std::unique_ptr<OutputFile> create_unique(const QString& stem, const QString& suffix, QString* name,
                                              QString* why);
    // The same under `target`, a dot and random letters, for a file to be
    // renamed over `target` once written.
    std::unique_ptr<OutputFile> create_temporary(const QString& target, QString* name, QString* why);
    // Whether `name` in the folder held is still `file` itself (not removed,
    // renamed or replaced).
    bool holds(const QString& name, const OutputFile& file) const;
    // Whether `name` in the folder held is a symbolic link.
    bool is_link(const QString& name) const;
    // Renames `from` over `to`, both in the folder held: whatever was at `to`,
    // a link included, is replaced itself, never what it leads to.
    bool replace(const QString& from, const QString& to, QString* why);
    void remove(const QString& name);

    struct Native; // the system's handle

private:
    bool open(QString* why); // the folder at its path now, as the system's handle
    // What create() and replace() do on the system, with a name checked.
    std::unique_ptr<OutputFile> make_file(const QString& name, bool* taken, QString* why);
    bool rename_file(const QString& from, const QString& to, QString* why);
    // A name of a file in the folder itself: no separator, no drive, not . or ..
    static bool plain_name(const QString& name);
    // Tries `first` (unless empty), then `stem` + `separator` + random letters + `suffix`.
    std::unique_ptr<OutputFile> create_new(const QString& first, const QString& stem, QChar separator,
                                           const QString& suffix, QString* name, QString* why);

    QString path_;
    bool make = false;
    bool opened = false; // once, for what the path was then
    bool follow = false; // the path was a symbolic link when first opened
    std::unique_ptr<Native> native;
};
