#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QStringList>

class QWidget;

namespace kelvora {

// The width `control` needs to show its caption whole in its own font: a
// label's text, a button's or check box's caption with its mark or icon, a
// group box's title; for another control, its minimum size hint. With
// `text`, what it would need for that text instead of its own.
int captionWidth(const QWidget* control);
int captionWidth(const QWidget* control, const QString& text);

// Keeps children of a container placed by their design rectangles, which
// are the least they take: a child whose caption needs more width grows,
// and the children after it on its row move right so that nothing overlaps.
//
// Horizontally a child anchored to the left edge keeps its left edge, one
// anchored to the right keeps its distance to the right edge (and grows to
// the left), one anchored to both stretches with the container, and one
// anchored to neither moves by half the container's growth, as if centred.
// Left-anchored children that start or end at the same place in the design
// start or end at the same place after growing. Vertically the design
// rectangles are kept, following the top and bottom anchors; a one-line
// caption taller than the design's line moves down below the caption
// stacked above it.
//
// The placing is redone when the container is resized, when its font
// changes and when a child asks for a new size (its text changed).
class Anchors : public QObject
{
    Q_OBJECT

public:
    enum class Sizing {
        // The container's width is set from outside (the main window's
        // panel): children that stretch give way to captions before them.
        Given,
        // The design width is the least; the container grows to hold its
        // children. A window sets its own width; a container inside another
        // reports its need through neededWidth().
        AtLeastDesign,
    };

    // `designSize` is the container's size the rectangles were laid out
    // for. Children are kept as far from the right edge as the design's
    // narrowest margin.
    Anchors(QWidget* container, QSize designSize, Sizing sizing = Sizing::Given);

    // `widest` lists other texts the child will show; it is kept wide enough
    // for each.
    void add(QWidget* child, QRect design, Qt::Edges edges = Qt::LeftEdge | Qt::TopEdge,
             const QStringList& widest = {});
    // A child sized by its caption alone, at `at`. A one-line label keeps the
    // middle of its line where the design font's line had it, so that it
    // stays level with the control beside it; a block of lines keeps its top.
    void add(QWidget* child, QPoint at, Qt::Edges edges = Qt::LeftEdge | Qt::TopEdge,
             const QStringList& widest = {});

    // Places every child for the container's current width (a window's
    // width is first set to what its children need).
    void apply();
    // The least container width at which every child holds its caption and
    // keeps its place.
    int neededWidth() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry
    {
        QWidget* child;
        QRect design;
        Qt::Edges edges;
        QStringList widest;
        bool line = false; // a one-line caption, centred on its design line
    };
    struct Layout
    {
        QList<QRect> places; // by entry
        int shortfall = 0;   // how much wider the container must be
    };

    void insert(const Entry& entry);
    Layout layout(int width) const;
    int leastWidth(const Entry& entry) const;
    int margin() const;
    // Whether entry `before` pushes entry `after` along its row.
    bool pushes(int before, int after) const;

    QWidget* container_;
    QSize designSize_;
    Sizing sizing_;
    QList<Entry> entries_; // by design left edge
    bool applying_ = false;
};

} // namespace kelvora
