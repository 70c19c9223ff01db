#include "testbox.h"

#include <fault.h>

namespace testbox {

boxsim::Config config(const QStringList& rules, const QByteArray& identity)
{
    boxsim::Config out;
    if (!identity.isEmpty())
        out.identity = identity;
    QString error;
    const auto faults = boxsim::parse_faults(rules, &error);
    if (!faults)
        qFatal("bad fault rule %s", qPrintable(error));
    out.faults = *faults;
    return out;
}

} // namespace testbox
