#pragma once

#include "boxemulator.h"
#include "virtualfacility.h"

#include <QByteArray>
#include <QStringList>

#include <vector>

// What must hold of the line and the box after an update, whatever went
// wrong on the way; each function returns the rules broken, one line each.
// The events' own rules are in eventrules.h.
namespace linerules {

// One port open at a time, and none left open once the worker is released
// (call it after releasing the worker).
QStringList port_breaks(const VirtualFacility& facility);

// Why a success the worker reported is false: the box must hold the prepared
// image, have confirmed its checksum and have got the ok command. Replies
// carry no sequence number, so a late confirmation may answer a later check
// frame; every check frame of a run carries the same length and checksum, so
// any of them answered with status 0 counts.
QStringList false_success(const boxsim::BoxEmulator& box, const QByteArray& prepared);

} // namespace linerules
