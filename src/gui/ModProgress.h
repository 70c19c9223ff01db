#pragma once

#include "accessibility.h"

#include <QPair>
#include <QString>
#include <QWidget>

// The half-ring progress gauge of the progress page; repaints itself
// continuously while shown, so a new value or caption language shows at once.
// To assistive technology it is a progress bar from 0 to 100 (accessibility).
class RoundProgress : public QWidget
{
    Q_OBJECT

public:
    RoundProgress();

    void setRect(int w, int h);
    void setPenWidth(int w);
    int value() const { return percent; }

    // Start and span of the green arc for a value, in 1/16 degree: the fixed
    // end sits at 9 o'clock and the free end moves clockwise as the value rises.
    static QPair<int, int> arcAngles(int percent);
    // The value as the gauge writes it, such as 13%.
    static QString valueText(int percent);

public slots:
    void parameterUpdate(int p);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect ringRect() const;

    int w = 300;     // side of the square holding the ring's circle, px
    int h = 300;
    int arcW = 24;   // pen width of both arcs: the ring's thickness, px
    int percent = 0; // value shown, 0 to 100
    accessibility::ValueEvents value_events{this};
};
