// Settings, AI credits: the balance from the fake service on 127.0.0.1, one
// request at a time, and a failure that keeps the balance on screen.
#include "app/AICreditsSection.h"

#include "campaigns/AiWriter.h"
#include "campaigns/ai/AiService.h"
#include "support/AiFakeScript.h"
#include "support/GuiTestMain.h"
#include "support/TestData.h"
#include "support/UiFakes.h"
#include "store/Lang.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace qvnt;
using namespace qvnt::test;

namespace {

// Takes the section through a scripted sign-in answer, a check that fails, and a balance set from
// outside, reading its texts after each. The AI client's state is reached through free functions
// and outlives the section, so it is reset before and after each test.
class AICreditsSectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAiClientForTests();
        ActivateUiLanguage(1);
        FData.OpenDatabase();
    }
    void TearDown() override { ResetAiClientForTests(); }
    TTestData FData;
    TTestShell FShell;
};

} // namespace

TEST_F(AICreditsSectionTest, ChecksTheBalanceOnceAtATime) {
    Json signIn = ScriptSignIn("t");
    signIn["json"]["credits"] = {{"balance", 5}, {"reserved", 2}, {"available", 3}, {"label", "credits"}};
    // The delayed answer keeps the first request in flight while the busy state is read and a
    // second refresh is tried.
    signIn["delay_s"] = 1;
    TFakeProviders fake(Script({signIn}));
    ASSERT_TRUE(fake.Ok());
    SetAiEndpoints(fake.Base(), fake.Base() + "/signin");
    SetAiCredential({"install-1", "key-1"});

    TAICreditsSection section(FShell);
    EXPECT_EQ(section.objectName(), "tsSetAICredits");
    EXPECT_EQ(section.BalanceText(), "Balance not checked yet");
    QSignalSpy done(&section, &TAICreditsSection::CreditsRefreshed);
    // Showing the page starts the check by itself; the spy already listens, so its signal is
    // counted.
    section.PageShown();
    EXPECT_TRUE(section.Busy());
    EXPECT_FALSE(section.CheckButton()->isEnabled());
    EXPECT_EQ(section.StatusText(), "Checking the balance...");
    section.RefreshAICredits(); // while one runs: no second request
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 1; }, 15000));
    EXPECT_EQ(RequestsTo(fake, "/signin").size(), 1u);
    EXPECT_EQ(section.BalanceText(), "3 credits available (2 held by a job still running)");
    EXPECT_TRUE(section.StatusText().startsWith("Checked ")) << section.StatusText().toStdString();
    EXPECT_TRUE(section.CheckButton()->isEnabled());

    // The service is gone now: the error shows, the balance stays.
    SetAiEndpoints(QString(), QString());
    QTest::mouseClick(section.CheckButton(), Qt::LeftButton);
    // A failed check must emit CreditsRefreshed too, or this wait runs out after 15 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 2; }, 15000));
    EXPECT_EQ(section.BalanceText(), "3 credits available (2 held by a job still running)");
    EXPECT_FALSE(section.StatusText().startsWith("Checked ")) << section.StatusText().toStdString();
    EXPECT_FALSE(section.StatusText().isEmpty());

    // An AI job elsewhere redraws it.
    TAiCredits one;
    // Reserved stays at its default, so the text has no held part, and a single credit takes the
    // singular.
    one.Known = true;
    one.Balance = one.Available = 1;
    AiCreditsSet(one);
    TAiCreditsNotifier::Instance().Notify();
    EXPECT_EQ(section.BalanceText(), "1 credit available");
}
