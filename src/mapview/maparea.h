#pragma once

#include <QScrollArea>

namespace kelvora {

// The map area (ScrollBox1): the scrolled viewport of the map. It pans only
// by dragging, by the main window's Ctrl+keypad hot keys and by its scroll
// bars, so it has no keys of its own: the arrows and the page keys a scroll
// area would take go on to its parent unused.
class MapArea : public QScrollArea
{
    Q_OBJECT

public:
    using QScrollArea::QScrollArea;

    // Shows or hides the scroll bars for the content's present size now, so
    // that the client size and the scroll range read right after a zoom are
    // those the user will see.
    void settleScrollBars();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace kelvora
