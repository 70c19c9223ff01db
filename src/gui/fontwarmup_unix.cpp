#include "fontwarmup.h"

#include <fontconfig/fontconfig.h>

#include <thread>

// fontconfig builds its one configuration once, safely from any thread.
struct FontWarmUp::Reader
{
    std::thread thread{[] { FcInit(); }};
};

FontWarmUp::FontWarmUp() : reader(std::make_unique<Reader>()) {}

FontWarmUp::~FontWarmUp()
{
    wait();
}

void FontWarmUp::wait()
{
    if (reader && reader->thread.joinable())
        reader->thread.join();
}
