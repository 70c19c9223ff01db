/*
 * Checks a reply, sums an image and turns a written run into events, using plain loops over bytes
 * and text. The functions share no state.
 */
#include "plainrules.h"

#include <QList>
#include <QPair>
#include <QStringList>

namespace plainrules {

bool accepted(const QByteArray& r, quint8 code)
{
    if (r.size() < 4)
        return false;
    unsigned sum = 0;
    // Byte 0 and the sum byte itself stay out of the sum: for a5 21 03 10 34 it is 0x21 + 0x03 +
    // 0x10 = 0x34, so code 0x10 is accepted.
    for (int i = 1; i < r.size() - 1; ++i)
        sum += quint8(r[i]);
    return quint8(sum) == quint8(r[r.size() - 1]) && quint8(r[1]) == 0x21 && quint8(r[3]) == code;
}

quint32 checksum(const QByteArray& p)
{
    quint32 sum = 0;
    // One to three bytes after the last whole word are left out of the sum.
    for (int i = 0; i + 3 < p.size(); i += 4)
        sum += quint32(quint8(p[i])) | quint32(quint8(p[i + 1])) << 8 | quint32(quint8(p[i + 2])) << 16
            | quint32(quint8(p[i + 3])) << 24;
    return sum;
}

QList<QPair<QString, int>> events(const QString& text)
{
    QList<QPair<QString, int>> out;
    for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = item.trimmed().split(QLatin1Char(' '));
        const QString name = parts.at(0);
        if (name == QLatin1String("succeeded") || name == QLatin1String("failed")) {
            out.append({QString::fromLatin1(final_name), name == QLatin1String("succeeded") ? success : failure});
            continue;
        }
        if (parts.size() > 1) {
            const QStringList block = parts.at(1).split(QLatin1Char('/'));
            // "write 1/4" gives 13 + 85 / 4 = 34 and "boot 5" gives 5; the number after the slash
            // must not be 0, as it divides.
            out.append({name, block.size() == 2 ? write_progress(block.at(0).toInt(), block.at(1).toInt())
                                                : block.at(0).toInt()});
            continue;
        }
        int value = -1; // an unknown name alone: a value no rule accepts
        for (const Announcement& step : steps) {
            if (name == QLatin1String(step.name))
                value = step.value;
        }
        out.append({name, value});
    }
    return out;
}

} // namespace plainrules
