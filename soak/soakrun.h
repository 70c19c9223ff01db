#pragma once

#include "boxemulator.h"
#include "eventrules.h"
#include "faultschedule.h"

#include "virtualfacility.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <vector>

// One update under a fault schedule, with every promise checked: exactly one
// final event, last; events as the worker's table allows; success only when
// the box holds the prepared image and confirmed its checksum; no port left
// open after the worker is released; no Qt warning; no wait past the
// protocol's time-outs.
class SoakRun
{
public:
    enum class Line { Virtual, Real }; // virtual time, or QtSerialPort on a pseudo-terminal

    SoakRun(const FaultSchedule& schedule, Line line, QString image_path);
    // The worker in kest-flash's --fast mode; before run().
    void set_fast(bool on) { fast_ = on; }
    void run();

    // Installs a Qt message handler that counts warnings (and prints them);
    // a run during which one appeared is an invariant break.
    static void count_qt_warnings();

    const eventrules::Events& events() const { return events_; }
    int result() const { return eventrules::result(events_); }
    QString failed_step() const; // empty after a success
    bool false_success() const { return false_success_; }
    const QStringList& breaks() const { return breaks_; } // invariant breaks, false success included
    const std::vector<boxsim::Frame>& frames() const { return frames_; }
    std::chrono::milliseconds took() const { return took_; }
    // The longest an update may take under the protocol's time-outs and pauses.
    std::chrono::milliseconds time_limit() const;

private:
    void run_virtual();
    void run_real();
    void judge(const boxsim::BoxEmulator* box, int warnings);
    // A success went on after an info reply that carried the image's identity.
    bool went_on_with_identity(const std::vector<VirtualFacility::Op>& ops) const;

    const FaultSchedule& schedule_;
    Line line_;
    QString image_path_;
    eventrules::Events events_;
    QStringList breaks_;
    bool false_success_ = false;
    std::vector<boxsim::Frame> frames_;
    std::chrono::milliseconds took_{0};
    bool fast_ = false;
};
