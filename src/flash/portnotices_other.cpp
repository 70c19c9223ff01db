#include "portnotices.h"

// Elsewhere the watch looks at the port list on a timer. Windows would tell
// of ports through its device-change notifications (see docs/kest-flash.md).
std::unique_ptr<PortNotices> PortNotices::make(const Wanted& wanted, QString* why)
{
    (void)wanted;
    *why = QStringLiteral("this system's port notices are not used");
    return nullptr;
}
