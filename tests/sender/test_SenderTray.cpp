// The missed-run question on a real (offscreen) message box: a pressed
// button answers, and the end of every event loop (a close request or
// SIGTERM while the box is open) is no answer at all.
#include "sender/SenderTray.h"
#include "support/GuiTestMain.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>
#include <functional>

using namespace qvnt;

namespace {

// Acts on the box once it is on screen.
void WhenShown(const std::function<void(QMessageBox &)> &act) {
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(*box);
        }
    });
    poll->start(20);
}

} // namespace

TEST(MissedRunQuestion, OnlyAPressedButtonAnswers) {
    struct TCase {
        const char *name;
        std::function<void(QMessageBox &)> act;
        TAnswer answer;
    };
    const TCase cases[] = {
        {"Yes", [](QMessageBox &b) { b.button(QMessageBox::Yes)->click(); }, TAnswer::aYes},
        {"No", [](QMessageBox &b) { b.button(QMessageBox::No)->click(); }, TAnswer::aNo},
        {"the sender closes", [](QMessageBox &) { QCoreApplication::exit(0); }, TAnswer::aNotShown},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        WhenShown(c.act);
        EXPECT_EQ(AskOnScreen("A scheduled send was missed", "Send it now?"), c.answer);
    }
}
