#pragma once

class QGraphicsDropShadowEffect;
class QObject;

// The drop shadow both windows put on their white cards and their buttons:
// grey, blurred over 20 px, no offset. The window owns it as its Qt parent.
QGraphicsDropShadowEffect* make_drop_shadow(QObject* window);
