#pragma once

#include <QString>

// Why a named port could not be had, for a run that found no box there:
// "no such device", "permission denied" (with the dialout hint on Linux) or
// "busy" (held by another program). Empty when the port opens, so the
// device is there but no box answered on it. Opens and closes the port at
// once; call it only when no worker holds it.
QString port_problem(const QString& name);

// The dialout hint, on Linux; empty elsewhere.
QString dialout_hint();
