#pragma once

#include <memory>

// Reads the system's font configuration on a thread of its own while the
// application is being made, so that the font database the window's first
// text needs is ready sooner. On Linux that is fontconfig's configuration
// and cache (a few ms at every start); where Qt reads fonts otherwise,
// nothing is done. Qt reads the same configuration again at no cost.
class FontWarmUp
{
public:
    FontWarmUp();  // starts reading
    ~FontWarmUp(); // waits for it
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

    void wait(); // until the configuration has been read; harmless twice

private:
    struct Reader;
    std::unique_ptr<Reader> reader;
};
