#pragma once

#include <QByteArray>
#include <QString>

class BenchReport;

// The four parts of the benchmark. Each adds its rows (and notes) to the
// summary and gives false when a run it measured did not do what it should
// (an update that failed, a box not found): such a figure means nothing.
namespace benchparts {

// What the figures are measured against.
struct Floors
{
    int blocks = 0;
    double update_ns = 0; // one 70 ms read per command after the probe, plus the identity pause
};
Floors protocol_floors(int blocks);

// 1. Complete updates over a pseudo-terminal, with their step-by-step table.
bool update(const Floors& floors, BenchReport& summary, BenchReport& phases);
// 2. Discovery over silent ports, and with the box on the last port.
bool discovery(BenchReport& summary);
// 3. The engine's CPU time per block and per image.
bool engine(const QByteArray& raw_image, const Floors& floors, BenchReport& summary);
// 4. The window in a child process: start-up, memory, CPU, an update.
bool window(const Floors& floors, BenchReport& summary, QString* platform);

} // namespace benchparts
