#pragma once
// Which texts of a window do not fit the room their widget has, as they
// are laid out now: labels, buttons, check boxes, radio buttons, group box
// titles, tabs and column titles. The walk of every page and dialog at the
// window's opening size and `make screenshots` report them. A text ended
// with "…" on purpose (TElidedLabel) is not cut.
#include <QList>
#include <QString>

class QWidget;

namespace qvnt {

struct TCutText {
    QString Where; // the widget's object names from the top, "tabSettings/btTest"
    QString Text;  // the text as the user would read it whole
    int Need = 0;  // pixels the text needs
    int Room = 0;  // pixels the widget gives it (what is not clipped away)
};

// Texts of `root` and its visible children that do not fit.
QList<TCutText> FindCutTexts(const QWidget &root);

// One line per cut text, for a test's failure or a tool's output.
QString CutTextsReport(const QList<TCutText> &cuts);

} // namespace qvnt
