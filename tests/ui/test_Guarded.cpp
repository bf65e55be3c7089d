// The handler boundary: nothing a handler throws reaches Qt's event loop.
#include "support/GuiTestMain.h"
#include "support/UiFakes.h"
#include "support/TestData.h"
#include "platform/QvntError.h"
#include "ui/Guarded.h"

#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

using namespace qvnt;

// Handlers that throw are run in two ways: guarded runs a body at once and returns whether it
// ended normally, while guard wraps a body as a slot for a signal or timer. The fake prompter
// records each message in Calls instead of showing it, so it has to exist before the first handler
// runs. The last test puts in a prompter of its own that throws, and must take it out again before
// it goes out of scope.
TEST(Guarded, EveryKindOfExceptionIsShownAndLogged) {
    test::TTestData data;
    data.OpenDatabase();
    test::TFakePrompter prompter;
    EXPECT_FALSE(guarded(nullptr, [] { throw EQvntError("The list \"Customers\" is in use."); }));
    EXPECT_FALSE(guarded(nullptr, [] { throw std::runtime_error("disk full"); }));
    // An int has no what() to show, so the user gets the fixed text checked below.
    EXPECT_FALSE(guarded(nullptr, [] { throw 42; }));
    // A body that ends normally adds no message, hence three calls from four bodies.
    EXPECT_TRUE(guarded(nullptr, [] {}));
    ASSERT_EQ(prompter.Calls.size(), 3);
    EXPECT_EQ(prompter.Calls[0].Text, "The list \"Customers\" is in use.");
    EXPECT_EQ(prompter.Calls[0].Kind, TMsgKind::mkError);
    EXPECT_EQ(prompter.Calls[1].Text, "disk full");
    EXPECT_EQ(prompter.Calls[2].Text, "An unexpected error occurred.");
    EXPECT_TRUE(data.LogText().contains("disk full"));
}

TEST(Guarded, SlotsFromSignalsAndTimersAreGuarded) {
    test::TFakePrompter prompter;
    QPushButton button;
    bool checkedSeen = false;
    // A slot that takes the signal's argument, and one that takes none.
    QObject::connect(&button, &QPushButton::clicked, &button, guard(&button, [&](bool checked) {
                         checkedSeen = checked;
                         throw EQvntError("one");
                     }));
    QObject::connect(&button, &QPushButton::clicked, &button, guard(&button, [] { throw EQvntError("two"); }));
    // Needed before the click: only a checkable button toggles and sends clicked(true); otherwise
    // checkedSeen would stay false.
    button.setCheckable(true);
    // Both slots run inside click(), in the order they were connected. The first one's exception
    // must not keep the second from running.
    button.click();
    EXPECT_TRUE(checkedSeen);
    QTimer::singleShot(0, &button, guard(&button, [] { throw EQvntError("three"); }));
    // A zero timer fires only when events are processed, so "three" is recorded here, after "one"
    // and "two".
    QCoreApplication::processEvents();
    ASSERT_EQ(prompter.Calls.size(), 3);
    EXPECT_EQ(prompter.Calls[2].Text, "three");
}

TEST(Guarded, APrompterThatThrowsDoesNotEscapeEither) {
    // Only Message throws, so the failure comes while the handler's own error is being reported.
    struct TBad final : IPrompter {
        void Message(QWidget *, TMsgKind, const QString &, const QString &) override { throw std::runtime_error("no"); }
        QMessageBox::StandardButton Ask(QWidget *, TMsgKind, const QString &, QMessageBox::StandardButtons,
                                        QMessageBox::StandardButton d, const QString &) override { return d; }
        TTaskResult Task(QWidget *, const TTaskDialog &) override { return {}; }
        QString OpenFileName(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
        QStringList OpenFileNames(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
        QString SaveFileName(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
        QString ExistingFolder(QWidget *, const QString &, const QString &) override { return {}; }
    } bad;
    SetPrompter(&bad);
    EXPECT_FALSE(guarded(nullptr, [] { throw EQvntError("x"); }));
    // bad is a local, so the pointer to it must not stay behind.
    SetPrompter(nullptr);
}
