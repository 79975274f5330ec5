#include "maparea.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace kelvora {

void MapArea::settleScrollBars()
{
    // A new range shows or hides a bar through a call Qt queues to this
    // area; it is delivered here instead of after the caller has read the
    // old client size.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void MapArea::keyPressEvent(QKeyEvent* event)
{
    event->ignore();
}

} // namespace kelvora
