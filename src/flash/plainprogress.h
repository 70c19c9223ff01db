#pragma once

#include "progresspresenter.h"

class QTextStream;

// Progress for a log or a pipe: one line as each step begins, none per block.
class PlainProgress : public ProgressPresenter
{
public:
    explicit PlainProgress(QTextStream& out);

    void show(const ProgressTracker& tracker) override;
    void end(int value) override;

private:
    QTextStream& out;
};
