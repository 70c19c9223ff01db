/*
 * Turns a restart verdict into its fixed label with a switch; none breaks out to a null QString.
 */
#include "outcomes.h"

namespace outcomes {

QString label(Restart how)
{
    switch (how) {
    case Restart::back:
        return QStringLiteral("back");
    case Restart::back_or_other:
        return QStringLiteral("back_or_other");
    case Restart::stayed:
        return QStringLiteral("stayed");
    case Restart::none:
        break;
    }
    return QString();
}

} // namespace outcomes
