#pragma once
// A one-line label that ends a text too long for its room with "…" and
// shows the whole text as its tool tip.
#include <QLabel>

namespace qvnt {

class TElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;
    void SetFullText(const QString &text);
    QString FullText() const { return FFull; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void Fit();
    QString FFull;
};

} // namespace qvnt
