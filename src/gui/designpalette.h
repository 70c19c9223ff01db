#pragma once

class QString;
class QWidget;

// The windows' colours are given in style sheets only where they differ from
// Qt's default light palette; the heading, the list's texts and popup and the
// sunken lines take the rest from the palette. A dark desktop palette would
// make them white on the white card, so each window carries the light palette
// it was designed on, whatever colour scheme the desktop has. The style
// (how buttons and lines are drawn) stays the platform's.
void use_design_palette(QWidget* window);

// Gives `w` the style sheet `sheet` over the light palette as its own, as
// use_design_palette() leaves each widget that has a sheet: for a widget
// given its sheet later.
void set_sheet_on_design_palette(QWidget* w, const QString& sheet);

// The same for a window whose palette Qt sets anew from the desktop's on its
// own, as it does for a combo box's popup: it is given the light one back
// whenever that happens.
void keep_design_palette(QWidget* window);
