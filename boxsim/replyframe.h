#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace boxsim {

// A reply as the box lays it out: start byte, host address, length, command,
// payload and checksum, unstuffed. The payload goes out as it stands, empty
// or not; the host's frames are built by the engine.
QByteArray build_reply(quint8 command, const QByteArray& payload);

} // namespace boxsim
