#include "outputfile.h"

#include <QDir>
#include <QRandomGenerator>

namespace {

constexpr int random_name_tries = 100; // each with letters no one could foresee
constexpr int random_name_letters = 6; // 36^6: two billion names

QString random_letters(int count)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString text;
    for (int i = 0; i < count; ++i)
        text += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters) - 1)]);
    return text;
}

} // namespace

QString OutputFolder::file_path(const QString& name) const
{
    return QDir(path_).filePath(name);
}

bool OutputFolder::plain_name(const QString& name)
{
    // Names are made by kest-flash from cleaned parts; one that would leave
    // the folder is refused all the same.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char(':'));
}

std::unique_ptr<OutputFile> OutputFolder::create(const QString& name, bool* taken, QString* why)
{
    *taken = false;
    if (!plain_name(name)) {
        *why = QStringLiteral("not a name in the folder: %1").arg(name);
        return nullptr;
    }
    if (!current(why))
        return nullptr;
    return make_file(name, taken, why);
}

bool OutputFolder::replace(const QString& from, const QString& to, QString* why)
{
    if (!plain_name(from) || !plain_name(to)) {
        *why = QStringLiteral("not a name in the folder: %1").arg(plain_name(from) ? to : from);
        return false;
    }
    return rename_file(from, to, why);
}

std::unique_ptr<OutputFile> OutputFolder::create_unique(const QString& stem, const QString& suffix, QString* name,
                                                        QString* why)
{
    return create_new(stem + suffix, stem, QLatin1Char('-'), suffix, name, why);
}

std::unique_ptr<OutputFile> OutputFolder::create_temporary(const QString& target, QString* name, QString* why)
{
    return create_new(QString(), target, QLatin1Char('.'), QString(), name, why);
}

std::unique_ptr<OutputFile> OutputFolder::create_new(const QString& first, const QString& stem, QChar separator,
                                                     const QString& suffix, QString* name, QString* why)
{
    // A name that is taken is never written over: whoever took it (a link
    // planted by a name foreseen, or a file of an earlier run) keeps it.
    for (int i = first.isEmpty() ? 1 : 0; i <= random_name_tries; ++i) {
        *name = i == 0 ? first : stem + separator + random_letters(random_name_letters) + suffix;
        bool taken = false;
        auto file = create(*name, &taken, why);
        if (file || !taken)
            return file;
    }
    return nullptr;
}
