#pragma once
// The list of screenshots: one entry per page, Settings section and dialog.
// A later window adds its line (or a small function) to Shots.cpp.
#include <QList>
#include <QString>
#include <functional>

class QWidget;

namespace qvnt {
class TfmMain;
}

namespace qvnt::shots {

struct TShot {
    QString Name; // the PNG's name, without ".png"
    // Brings up what to draw and returns it: the main window for a page,
    // the dialog for a dialog (shown without exec).
    std::function<QWidget *(TfmMain &)> Show;
    // Puts it away again (closes and deletes a dialog); may be null.
    std::function<void(QWidget *)> Done;
};

QList<TShot> AllShots();

// How long the shots wait for what draws in the background (browsers,
// monitor ticks), as a share of the time a picture needs: the walk of cut
// texts looks at the layout only and goes faster.
void SetSettleShare(double share);

} // namespace qvnt::shots
