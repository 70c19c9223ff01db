#pragma once

#include "firmwareimage.h"
#include "updateplan.h"

#include <QString>

// The firmware image compiled into the program, as tests need it.
namespace builtin {

inline const QString image_path = updateplan::built_in_image_path();

// Prepared as the worker prepares it; the resource bundle must be registered.
firmware::PreparedImage prepared();

} // namespace builtin
