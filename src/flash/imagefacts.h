#pragma once

#include "firmwareimage.h"

#include <QByteArray>
#include <QString>

// A firmware image read from a file and prepared exactly as the update
// worker prepares it, with the facts a release engineer checks and, for an
// image the box could never take, the reason in words.
struct ImageFacts
{
    static const QString built_in_path; // ":/bg/KestApp.bin"

    QString path;
    QString error;          // empty when the image is usable
    qint64 length = 0;      // n, as stored
    quint32 info_address = 0;
    firmware::PreparedImage prepared;
    quint32 checksum = 0;   // of the prepared image

    bool usable() const { return error.isEmpty(); }
    bool built_in() const { return path == built_in_path; }
    int blocks() const;     // k = L / 128

    // Reads the whole file (a resource path works too) and prepares it.
    static ImageFacts read(const QString& path);
};

// A 32-bit number as the box's documents write it: "0x0800F210".
QString hex_u32(quint32 v);
