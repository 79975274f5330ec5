#pragma once

#include "mappicture.h"

#include <QWidget>

namespace kelvora {

// The map's picture control: draws its picture stretched to its own size,
// its transparent parts over the control's background, and reports presses, releases and double
// clicks in its own pixels. The mouse stays captured from press to release, so the release is
// reported even outside. A double click of the left button is reported before the second press it
// replaces, which is then reported as a press as well. A picture whose drawing fails is reported in
// the error box once and left undrawn until another is set. While a picture is being decoded, its
// undecoded part shows the control's background.
class MapImage : public QWidget
{
    Q_OBJECT

public:
    explicit MapImage(QWidget* parent = nullptr);

    const MapPicture& picture() const { return picture_; }
    void setPicture(const MapPicture& picture);
    // The picture's native size; 0 x 0 when there is none.
    QSize pictureSize() const { return picture_.size(); }
    // Repaints what shows `area` of the picture (picture pixels), as a decode
    // finishes a band of it.
    void updatePictureArea(const QRect& area);

signals:
    void pressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint at);
    void released(Qt::MouseButton button, QPoint at);
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    MapPicture picture_;
    bool drawFailed_ = false;
};

} // namespace kelvora
