#include "windowstart.h"

#include "dropshadow.h"
#include "fonts.h"
#include "fontwarmup.h"
#include "platformsetup.h"

// Q_INIT_RESOURCE must be used outside any namespace.
static void init_resources()
{
    Q_INIT_RESOURCE(background);
}

namespace windowstart {

std::unique_ptr<QApplication> application(int& argc, char** argv, Look look, const std::function<void()>& made)
{
    // The pictures and the firmware image live in a static library's resources.
    init_resources();
    prefer_no_opengl_integration();
    skip_missing_session_bus();
    enable_high_dpi_scaling();
    // The plain window shows no text and reads no fonts.
    std::unique_ptr<FontWarmUp> fonts = look == Look::updater ? std::make_unique<FontWarmUp>() : nullptr;
    auto app = std::make_unique<QApplication>(argc, argv);
    if (made)
        made();
    if (fonts) {
        fonts->wait();
        install_font_substitutions();
    }
    // The plain window draws no shadows either.
    if (look == Look::updater)
        keep_no_effect_copies();
    return app;
}

} // namespace windowstart
