#include "ui/ElidedLabel.h"

namespace qvnt {

void TElidedLabel::SetFullText(const QString &text) {
    FFull = text;
    Fit();
}

QSize TElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void TElidedLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    Fit();
}

void TElidedLabel::showEvent(QShowEvent *event) {
    QLabel::showEvent(event);
    Fit();
}

void TElidedLabel::Fit() {
    // Before it is laid out and shown a label has no room to go by.
    const int room = contentsRect().width();
    const QString shown = room <= 0 || !isVisible() ? FFull : fontMetrics().elidedText(FFull, Qt::ElideRight, room);
    if (shown != text()) setText(shown);
    setToolTip(shown == FFull ? QString() : FFull);
}

} // namespace qvnt
