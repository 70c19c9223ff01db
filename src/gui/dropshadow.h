#pragma once

class QGraphicsDropShadowEffect;
class QWidget;

// The drop shadow both windows put on their white cards and their buttons:
// grey, blurred over 20 px, no offset. The window owns it as its Qt parent.
// Qt blurs in device pixels, so on a scaled screen the radius is the window's
// device pixel ratio times 20, and the shadow keeps its width.
QGraphicsDropShadowEffect* make_drop_shadow(QWidget* window);

// Call once, after the QApplication is made. Qt puts the copy of the widget
// that an effect draws its shadow from into the process's pixmap cache, but
// reads that cache back only for graphics items: for a widget the copy is
// held unread until the next paint replaces it (the Upgrade button's, with
// the blur's margin, is 0.96 MiB at 200 %). The only other pictures the
// window puts there are the language list's frame and arrow, which the
// style draws again at little cost (its own pictures are drawn as loaded),
// so the cache is turned off for pictures of 1 KiB or more.
void keep_no_effect_copies();
