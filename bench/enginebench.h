#pragma once

#include <QByteArray>

// The engine's own work per block and per update, measured in CPU time over
// many iterations, to set beside the 70 ms that every block spends on the line.
namespace enginebench {

struct Cost
{
    double cpu_ns = 0;  // CPU time of the measuring thread per operation
    double wall_ns = 0; // steady clock per operation, for comparison
};

struct Figures
{
    int blocks = 0;
    Cost frame_out;    // payload, frame, checksum and stuffing of one write command
    Cost reply_in;     // unstuffing, acceptance and status test of one write reply
    Cost prepare;      // the whole image prepared (fill, zero padding), once per update
    Cost checksum;     // the image checksum, once per update
    bool replies_ok = false; // every recorded reply was accepted: the figures measure the real path
};

// raw_image: the firmware image as stored in the resource bundle.
Figures measure(const QByteArray& raw_image);

} // namespace enginebench
