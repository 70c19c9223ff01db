#pragma once

#include "progresspresenter.h"

#include <QString>

class QTextStream;

// Progress for a log or a pipe: one line as each step begins, none per block;
// with several boxes at once each line starts with its port ("/dev/ttyACM0: ").
class PlainProgress : public ProgressPresenter
{
public:
    explicit PlainProgress(QTextStream& out, const QString& port = QString());

    void show(const ProgressTracker& tracker) override;
    void end(int value) override;

private:
    QTextStream& out;
    QString label;
};
