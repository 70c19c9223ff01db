#pragma once

class QTextStream;

// --list: the serial ports the system offers, one a line on `out` (device,
// description, maker, USB VID:PID, USB serial number, /dev/serial/by-id name;
// tab-separated, "-" where unknown), with hints on `err` for ports this user
// may not open. Returns the exit code.
int list_ports(QTextStream& out, QTextStream& err);
