#include "fontwarmup.h"

// Qt reads Windows' fonts through the system's own font API: nothing to read ahead.
struct FontWarmUp::Reader
{
};

FontWarmUp::FontWarmUp() = default;
FontWarmUp::~FontWarmUp() = default;

void FontWarmUp::wait() {}
