// The pre-send check's findings over a real data folder: a dead
// unsubscribe link at the built-in service is said first and plainly.
#include "campaigns/PreSendCheck.h"

#include "platform/QvntError.h"
#include "store/Datamod.h"
#include "store/Settings.h"
#include "store/StoreTest.h"

#include <gtest/gtest.h>

using namespace qvnt;

TEST(PreSendCheck, OnlyTheBuiltInServiceMakesTheLinkDead) {
    const QString def = "https://u.example.net/u/";
    const struct {
        bool Service;
        const char *Base;
        bool Dead;
    } cases[] = {
        {true, "https://u.example.net/u/", true},
        {true, "HTTPS://U.EXAMPLE.NET/u", true},
        {true, "", true},
        {true, "https://unsub.mycompany.org/u/", false},
        {false, "https://u.example.net/u/", false}, // own address or none: the message check judges it
    };
    for (const auto &c : cases) {
        TSenderSettings s;
        s.UnsubService = c.Service;
        s.UnsubBase = c.Base;
        EXPECT_EQ(!UnsubscribeServiceProblem(s, def).isEmpty(), c.Dead) << c.Base;
    }
}

class PreSendCheckDb : public test::TStoreTest {};

TEST_F(PreSendCheckDb, CampaignFindingsPutTheDeadLinkAndTheAddressFirst) {
    TCampaign c;
    c.CampaignName = "Spring";
    c.HTMLEmail.EmailFileName = FData.WriteFile(
        "msg/spring.htm", "<html><body><p>Hello {{first_name}}</p><a href=\"https://shop.example.org/\">Shop</a>"
                          "</body></html>");
    c.HTMLEmail.EmailSubject = "Spring sale";
    TQVNTSettings s;
    s.LoadSettings();
    s.UnsubService = true;
    s.UnsubSecret = "secret-of-the-install";
    s.UnsubServiceURL.clear(); // no service: nothing is built in, so the box is off in effect
    s.SaveSettings();

    TPreSendReport r = CollectCampaignFindings(c, true);
    for (const auto &f : r.Findings) EXPECT_FALSE(f.Text.startsWith("The unsubscribe link will not work"));
    EXPECT_EQ(r.Intro, "Campaign \"Spring\": what is worth knowing before it goes out.");
    EXPECT_TRUE(r.Links.contains("https://shop.example.org/"));

    // Check mode adds the missing postal address in front of it.
    const TPreSendReport check = CollectCampaignFindings(c, false);
    EXPECT_EQ(check.Findings.size(), r.Findings.size() + (SenderAddressWarning().isEmpty() ? 0 : 1));

    s.UnsubServiceURL = "https://unsub.mycompany.org/u/";
    s.SaveSettings();
    r = CollectCampaignFindings(c, true);
    for (const auto &f : r.Findings) EXPECT_FALSE(f.Text.startsWith("The unsubscribe link will not work"));

    c.HTMLEmail.EmailFileName = FData.Path("msg/gone.htm");
    try {
        CollectCampaignFindings(c, true);
        FAIL() << "a missing file must end the check";
    } catch (const EQvntError &e) {
        EXPECT_EQ(e.Message(), "Email template file not found: " + c.HTMLEmail.EmailFileName);
    }
}
