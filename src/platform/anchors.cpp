#include "anchors.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <algorithm>
#include <climits>

namespace kelvora {
namespace {

// The least gap kept between a caption that grew and the control after it.
constexpr int captionGap = 4;
// A line of the classic 8-point dialog font the designs were drawn in.
constexpr int designLineHeight = 13;

int pushButtonWidth(const QPushButton* button, const QString& text)
{
    // What the style keeps around the label, measured on a wide button, so
    // that its own least width for buttons with text does not count.
    constexpr int wide = 1000;
    QStyleOptionButton option;
    option.initFrom(button);
    option.rect.setWidth(wide);
    option.text = text;
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    if (button->isDefault())
        option.features |= QStyleOptionButton::DefaultButton;
    if (button->autoDefault())
        option.features |= QStyleOptionButton::AutoDefaultButton;
    const int inset =
        wide -
        button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    int content = button->fontMetrics().horizontalAdvance(text);
    if (!button->icon().isNull())
        content += button->iconSize().width() + 4; // the gap the style leaves after the icon
    return content + inset;
}

// A widget that shows a `text` property as its caption: not one whose text
// is what the user types or a value it shows.
bool showsCaption(const QWidget* control)
{
    return control->metaObject()->indexOfProperty("text") >= 0 &&
           !qobject_cast<const QLineEdit*>(control) &&
           !qobject_cast<const QAbstractSpinBox*>(control) &&
           !qobject_cast<const QProgressBar*>(control);
}

// Whether two design rectangles share a row: they overlap vertically by more
// than a frame line.
bool sameRow(const QRect& a, const QRect& b)
{
    const int top = std::max(a.top(), b.top());
    const int bottom = std::min(a.top() + a.height(), b.top() + b.height());
    return bottom - top > 2;
}

// One axis's start and extent for a container extent, following its anchors.
std::pair<int, int> place(int start, int extent, int designContainer, int container, bool nearEdge,
                          bool farEdge)
{
    const int farGap = designContainer - (start + extent);
    if (nearEdge && farEdge)
        return {start, std::max(0, container - farGap - start)};
    if (farEdge)
        return {container - farGap - extent, extent};
    return {start, extent};
}

} // namespace

int captionWidth(const QWidget* control)
{
    if (const auto* button = qobject_cast<const QPushButton*>(control))
        return button->text().isEmpty() ? 0 : pushButtonWidth(button, button->text());
    if (const auto* label = qobject_cast<const QLabel*>(control))
        return label->wordWrap() || !label->pixmap().isNull() ? 0 : label->sizeHint().width();
    if (qobject_cast<const QCheckBox*>(control) || qobject_cast<const QRadioButton*>(control))
        return control->sizeHint().width();
    if (qobject_cast<const QGroupBox*>(control))
        return control->minimumSizeHint().width();
    if (showsCaption(control))
        return std::max(0, control->minimumSizeHint().width());
    return 0;
}

int captionWidth(const QWidget* control, const QString& text)
{
    if (const auto* button = qobject_cast<const QPushButton*>(control))
        return pushButtonWidth(button, text);
    const int own = captionWidth(control);
    const QFontMetrics metrics = control->fontMetrics();
    QString current;
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        if (label->wordWrap() || !label->pixmap().isNull())
            return 0;
        // Lines are measured as the label measures them.
        return own - metrics.size(0, label->text()).width() + metrics.size(0, text).width();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        current = button->text();
    else if (const auto* box = qobject_cast<const QGroupBox*>(control))
        current = box->title();
    else if (showsCaption(control))
        current = control->property("text").toString();
    else
        return 0;
    return own - metrics.horizontalAdvance(current) + metrics.horizontalAdvance(text);
}

Anchors::Anchors(QWidget* container, QSize designSize, Sizing sizing)
    : QObject(container), container_(container), designSize_(designSize), sizing_(sizing)
{
    container->installEventFilter(this);
}

void Anchors::add(QWidget* child, QRect design, Qt::Edges edges, const QStringList& widest)
{
    insert(Entry{child, design, edges, widest, false});
}

void Anchors::add(QWidget* child, QPoint at, Qt::Edges edges, const QStringList& widest)
{
    const auto* label = qobject_cast<const QLabel*>(child);
    const bool line = label && !label->text().contains(u'\n');
    const int height = line ? designLineHeight : child->sizeHint().height();
    insert(Entry{child, QRect(at, QSize(0, height)), edges, widest, line});
}

void Anchors::insert(const Entry& entry)
{
    // Kept in the order of their left edges, the order in which a row is
    // pushed along.
    const auto at =
        std::upper_bound(entries_.begin(), entries_.end(), entry.design.x(),
                         [](int x, const Entry& other) { return x < other.design.x(); });
    entries_.insert(at, entry);
    apply();
}

int Anchors::margin() const
{
    // The design's narrowest margin, on the left or the right.
    int least = INT_MAX;
    for (const Entry& entry : entries_) {
        least = std::min(least, entry.design.x());
        if (entry.design.width() > 0)
            least =
                std::min(least, designSize_.width() - (entry.design.x() + entry.design.width()));
    }
    return least == INT_MAX ? 0 : std::max(0, least);
}

bool Anchors::pushes(int before, int after) const
{
    const QRect& a = entries_[before].design;
    const QRect& b = entries_[after].design;
    if (a.x() >= b.x() || !sameRow(a, b))
        return false;
    // Only the nearest control before it on its row: one further left
    // pushes through the ones between.
    for (int k = 0; k < int(entries_.size()); ++k) {
        const QRect& between = entries_[k].design;
        if (k != before && k != after && sameRow(between, b) && between.x() < b.x() &&
            between.x() >= a.x() + a.width() && between.x() > a.x())
            return false;
    }
    return true;
}

int Anchors::leastWidth(const Entry& entry) const
{
    const bool stretches =
        entry.edges.testFlag(Qt::LeftEdge) && entry.edges.testFlag(Qt::RightEdge);
    if (stretches && sizing_ == Sizing::Given)
        return 0;
    int needed = captionWidth(entry.child);
    for (const QString& text : entry.widest)
        needed = std::max(needed, captionWidth(entry.child, text));
    if (const Anchors* inner =
            entry.child->findChild<Anchors*>(QString(), Qt::FindDirectChildrenOnly))
        needed = std::max(needed, inner->neededWidth());
    return std::max(needed, entry.design.width());
}

Anchors::Layout Anchors::layout(int width) const
{
    const int count = int(entries_.size());
    const int keep = margin();
    QList<int> least(count);
    for (int i = 0; i < count; ++i)
        least[i] = leastWidth(entries_[i]);
    QList<int> aligned(count, 0);    // least widths to end with the others
    QList<int> from(count, INT_MIN); // least left edges to start with the others

    Layout result;
    result.places.resize(count);
    // A few rounds: children that start or end together in the design are
    // made to start or end together, which may push their rows along again.
    for (int round = 0; round < 8; ++round) {
        int shortfall = 0;
        for (int i = 0; i < count; ++i) {
            const Entry& entry = entries_[i];
            const QRect& design = entry.design;
            int pushed = from[i];
            for (int j = 0; j < i; ++j) {
                if (!pushes(j, i))
                    continue;
                const QRect& before = entries_[j].design;
                // A control keeps its designed distance to the one before
                // it; after a label, whose design was sized to its text in
                // the design's font, a small gap is enough.
                const int designGap = std::max(0, design.x() - (before.x() + before.width()));
                const int gap = qobject_cast<const QLabel*>(entries_[j].child)
                                    ? std::min(designGap, captionGap)
                                    : designGap;
                pushed = std::max(pushed, result.places[j].x() + result.places[j].width() + gap);
            }
            const bool left = entry.edges.testFlag(Qt::LeftEdge);
            const bool right = entry.edges.testFlag(Qt::RightEdge);
            const int farGap = designSize_.width() - (design.x() + design.width());
            const int w = std::max(least[i], aligned[i]);
            int x = 0;
            int extent = w;
            int needs = 0;
            if (left && right) {
                x = std::max(design.x(), pushed);
                extent = std::max(width - farGap - x, w);
                needs = x + w + farGap;
            } else if (right) {
                x = std::max(pushed, width - farGap - w);
                needs = x + w + farGap;
            } else if (left) {
                x = std::max(design.x(), pushed);
                needs = x + w + keep;
            } else {
                // Moved by half the container's growth, as if centred.
                x = std::max(pushed, design.x() + (width - designSize_.width()) / 2);
                needs = x + w + keep;
            }
            shortfall = std::max(shortfall, needs - width);
            result.places[i] = QRect(x, 0, extent, 0);
        }
        bool changed = false;
        for (int i = 0; i < count; ++i) {
            const Entry& entry = entries_[i];
            if (entry.design.width() <= 0 || !entry.edges.testFlag(Qt::LeftEdge))
                continue;
            int start = INT_MIN;
            for (int j = 0; j < count; ++j)
                if (entries_[j].design.x() == entry.design.x() && entries_[j].design.width() > 0 &&
                    entries_[j].edges.testFlag(Qt::LeftEdge))
                    start = std::max(start, result.places[j].x());
            if (start > result.places[i].x()) {
                from[i] = start;
                changed = true;
            }
            if (entry.edges.testFlag(Qt::RightEdge))
                continue;
            int end = 0;
            for (int j = 0; j < count; ++j)
                if (entries_[j].design.right() == entry.design.right() &&
                    entries_[j].design.width() > 0 && entries_[j].edges.testFlag(Qt::LeftEdge) &&
                    !entries_[j].edges.testFlag(Qt::RightEdge))
                    end = std::max(end, result.places[j].x() + result.places[j].width());
            const int wanted = end - result.places[i].x();
            if (wanted > std::max(least[i], aligned[i])) {
                aligned[i] = wanted;
                changed = true;
            }
        }
        result.shortfall = shortfall;
        if (!changed)
            break;
    }

    const QSize size = container_->size();
    for (int i = 0; i < count; ++i) {
        const Entry& entry = entries_[i];
        auto [y, h] =
            place(entry.design.y(), entry.design.height(), designSize_.height(), size.height(),
                  entry.edges.testFlag(Qt::TopEdge), entry.edges.testFlag(Qt::BottomEdge));
        if (entry.line) {
            const int height = entry.child->sizeHint().height();
            y += (h - height) / 2;
            h = height;
        }
        result.places[i].setY(y);
        result.places[i].setHeight(h);
    }
    // Captions stacked closer than their lines are tall: each moves down
    // below the one above it.
    QList<int> byTop;
    for (int i = 0; i < count; ++i)
        if (entries_[i].line)
            byTop << i;
    std::stable_sort(byTop.begin(), byTop.end(), [this](int a, int b) {
        return entries_[a].design.y() < entries_[b].design.y();
    });
    for (int k = 0; k < int(byTop.size()); ++k) {
        QRect& below = result.places[byTop[k]];
        for (int m = 0; m < k; ++m) {
            const QRect& above = result.places[byTop[m]];
            const bool sameColumn =
                std::min(above.right(), below.right()) - std::max(above.left(), below.left()) > 0;
            if (sameColumn && entries_[byTop[m]].design.y() < entries_[byTop[k]].design.y() &&
                above.bottom() >= below.top())
                below.moveTop(above.bottom() + 1);
        }
    }
    return result;
}

int Anchors::neededWidth() const
{
    int width = designSize_.width();
    for (int round = 0; round < 16; ++round) {
        const int shortfall = layout(width).shortfall;
        if (shortfall <= 0)
            break;
        width += shortfall;
    }
    return width;
}

void Anchors::apply()
{
    if (applying_)
        return;
    applying_ = true;
    if (sizing_ == Sizing::AtLeastDesign && container_->isWindow()) {
        const int width = neededWidth();
        if (container_->minimumWidth() != width || container_->maximumWidth() != width)
            container_->setFixedWidth(width);
    }
    const Layout placed = layout(container_->width());
    for (int i = 0; i < int(entries_.size()); ++i) {
        QWidget* child = entries_[i].child;
        child->setGeometry(placed.places[i]);
        // A hidden container hears of its new size only when shown.
        if (Anchors* inner = child->findChild<Anchors*>(QString(), Qt::FindDirectChildrenOnly))
            inner->apply();
    }
    applying_ = false;
}

bool Anchors::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == container_) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::FontChange:
        case QEvent::LayoutRequest: // a child's text changed
            apply();
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace kelvora
