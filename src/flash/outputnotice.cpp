/*
 * Remembers whether the last reported write failed, so that messages mark only the changes: ten
 * failures followed by two successes print one line of trouble and one of recovery.
 */
#include "outputnotice.h"

#include <QTextStream>

OutputNotice::OutputNotice(QString what_, QTextStream& err_)
    : what(std::move(what_))
    , err(err_)
{
}

void OutputNotice::failed(const QString& why)
{
    if (failing_)
        return;
    failing_ = true;
    err << "kest-flash: cannot write " << what << ": " << why
        << " (updating goes on; kest-flash writes it again as soon as it can)" << Qt::endl;
}

void OutputNotice::written()
{
    if (!failing_)
        return;
    failing_ = false;
    err << "kest-flash: writing " << what << " again" << Qt::endl;
}
