#pragma once

class QGraphicsDropShadowEffect;
class QWidget;

// The drop shadow both windows put on their white cards and their buttons:
// grey, blurred over 20 px, no offset. The window owns it as its Qt parent.
// Qt blurs in device pixels, so on a scaled screen the radius is the window's
// device pixel ratio times 20, and the shadow keeps its width.
QGraphicsDropShadowEffect* make_drop_shadow(QWidget* window);
