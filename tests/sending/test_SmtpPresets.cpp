/*
 * Pins down how SMTP host and user text is matched to a known mail service, and the presets, hints
 * and text conversions that go with it. Recognition runs from host and user to a service number
 * and a region, while the host lookup runs the other way; one test feeds the lookup into
 * recognition to prove that they agree. The other tests cover numbers that have no service, region
 * lists, and ports and gaps typed as text. Several functions hand back a second result through an
 * argument, so the tests fill it with an impossible value first.
 */
#include "sending/SmtpPresets.h"

#include <gtest/gtest.h>

using namespace qvnt;

TEST(SmtpPresets, RecognizesServicesFromHostAndUser)
{
    struct Case {
        const char *host, *user;
        int service;
        // Expected region: cut out of the host for Amazon SES, and "US" or "EU" for Mailgun even
        // though its US host names no region.
        const char *region;
    } const cases[] = {
        {"", "a@b.com", ssOther, ""},
        {"mail.example.com", "", ssOther, ""},
        {" SMTP.Gmail.com ", "", ssGmail, ""},
        {"smtp.gmail.com", "jane@gmail.com", ssGmail, ""},
        {"smtp.gmail.com", "JANE@GoogleMail.com", ssGmail, ""},
        {"smtp.gmail.com", "jane@acme.com", ssGoogleWorkspace, ""},
        {"smtp.gmail.com", "jane@notgmail.com", ssGoogleWorkspace, ""},
        {"smtp.office365.com", "", ssMicrosoft365, ""},
        {"smtp.sendgrid.net", "apikey", ssSendGrid, ""},
        {"smtp.mailgun.org", "", ssMailgun, "US"},
        {"smtp.eu.mailgun.org", "", ssMailgun, "EU"},
        {"mail.smtp2go.com", "", ssSmtp2Go, ""},
        {"smtp-relay.sendinblue.com", "", ssBrevo, ""},
        {"smtp-relay.brevo.com", "", ssBrevo, ""},
        {"smtp.postmarkapp.com", "", ssPostmark, ""},
        {"smtp-broadcasts.postmarkapp.com", "", ssPostmark, ""},
        {"email-smtp.eu-west-2.amazonaws.com", "", ssAmazonSes, "eu-west-2"},
        {"email-smtp-fips.us-gov-west-1.amazonaws.com", "", ssAmazonSes, "us-gov-west-1"},
        {"email-smtp.eu-west-2.amazonaws.com.evil.net", "", ssOther, ""},
        {"x.email-smtp.eu-west-2.amazonaws.com", "", ssOther, ""},
    };
    for (const Case &c : cases) {
        // Recognition must overwrite the region even when nothing matches; a leftover "stale"
        // would fail the check below.
        QString region = QStringLiteral("stale");
        EXPECT_EQ(RecognizeSmtpService(QString::fromUtf8(c.host), QString::fromUtf8(c.user), region), c.service)
            << c.host << " " << c.user;
        EXPECT_EQ(region, QString::fromUtf8(c.region)) << c.host;
    }
}

TEST(SmtpPresets, HostsRoundTripThroughRecognition)
{
    // Every service's host (in every region) is recognised as that service
    // and region again, so choosing a service never flips the list back.
    for (int s = 1; s < kSmtpServiceCount; ++s) {
        QStringList regions = SmtpServiceRegions(s);
        // A service without regions still needs one pass, so a null region stands in for the empty
        // list.
        if (regions.isEmpty()) regions << QString();
        for (const QString &r : regions) {
            QString region;
            const int back = RecognizeSmtpService(SmtpServiceHost(s, r), {}, region);
            // Workspace shares its host with Gmail and no user is given here to tell them apart,
            // so it comes back as ssGmail.
            EXPECT_EQ(back, s == ssGoogleWorkspace ? ssGmail : s) << s << " " << r.toStdString();
            if (!r.isEmpty()) {
                EXPECT_EQ(region.compare(r, Qt::CaseInsensitive), 0) << r.toStdString();
            }
        }
    }
    // With no region the host falls back to us-east-1, which is also the first entry of the region
    // list.
    EXPECT_EQ(SmtpServiceHost(ssAmazonSes, {}), QStringLiteral("email-smtp.us-east-1.amazonaws.com"));
    // A region may come in any letter case, but the host is built in lower case.
    EXPECT_EQ(SmtpServiceHost(ssAmazonSes, QStringLiteral("EU-WEST-2")),
              QStringLiteral("email-smtp.eu-west-2.amazonaws.com"));
    EXPECT_EQ(SmtpServiceHost(ssMailgun, QStringLiteral("eu")), QStringLiteral("smtp.eu.mailgun.org"));
    EXPECT_EQ(SmtpServiceHost(ssMailgun, QStringLiteral("")), QStringLiteral("smtp.mailgun.org"));
    // Without a known service there is no host to suggest, so the result is empty and not some
    // default host.
    EXPECT_TRUE(SmtpServiceHost(ssOther, {}).isEmpty());
    EXPECT_TRUE(SmtpServiceHost(42, {}).isEmpty());
}

TEST(SmtpPresets, PresetsRegionsAndOutOfRangeNumbers)
{
    EXPECT_EQ(SmtpPresetFor(ssSendGrid).FixedUser, QStringLiteral("apikey"));
    EXPECT_EQ(SmtpPresetFor(ssMicrosoft365).GapMs, 2000);
    EXPECT_EQ(SmtpPresetFor(ssMicrosoft365).PerDay, 10000);
    EXPECT_EQ(SmtpPresetFor(ssGoogleWorkspace).PerDay, 2000);
    // These numbers share ssOther's name and get port 587, a daily figure of 0, no hint and no
    // regions, so a caller can pass a number it has not checked.
    for (int s : {-1, 0, 10, 99}) {
        EXPECT_EQ(SmtpServiceName(s), SmtpServiceName(ssOther));
        EXPECT_EQ(SmtpPresetFor(s).PerDay, 0);
        EXPECT_EQ(SmtpPresetFor(s).Port, 587);
        EXPECT_TRUE(SmtpServiceHint(s).isEmpty());
        EXPECT_TRUE(SmtpServiceRegions(s).isEmpty());
    }
    EXPECT_EQ(SmtpServiceRegions(ssAmazonSes).size(), 22);
    EXPECT_EQ(SmtpServiceRegions(ssAmazonSes).first(), QStringLiteral("us-east-1"));

    int selected = -1;
    // A region outside the list is added at the end and selected.
    QStringList list = RegionChoices(ssAmazonSes, QStringLiteral("us-gov-west-1"), selected);
    EXPECT_EQ(list.size(), 23);
    // The 22 listed regions take indexes 0 to 21, so the added one lands at 22. A change to the
    // region list moves the counts here and above.
    EXPECT_EQ(selected, 22);
    list = RegionChoices(ssMailgun, QStringLiteral("eu"), selected);
    EXPECT_EQ(list, (QStringList{QStringLiteral("US"), QStringLiteral("EU")}));
    // "eu" matches the listed "EU" despite its case, so index 1 is selected and no third entry
    // appears.
    EXPECT_EQ(selected, 1);
    list = RegionChoices(ssMailgun, {}, selected);
    EXPECT_EQ(selected, 0);
    // A service without regions never grows a list.
    EXPECT_TRUE(RegionChoices(ssGmail, QStringLiteral("EU"), selected).isEmpty());
}

TEST(SmtpPresets, HintsAndOutlookNotice)
{
    EXPECT_TRUE(IsOutlookConsumerHost(QStringLiteral(" Smtp-Mail.Outlook.com ")));
    EXPECT_FALSE(IsOutlookConsumerHost(QStringLiteral("smtp.office365.com")));
    // With ssOther chosen the host decides the hint, but a chosen service wins over the host, as
    // the Gmail case below shows.
    EXPECT_EQ(SmtpDialogHint(ssOther, QStringLiteral("smtp-mail.outlook.com")), OutlookConsumerNotice());
    EXPECT_TRUE(SmtpDialogHint(ssOther, QStringLiteral("mail.example.com")).startsWith(QStringLiteral("Choose")));
    EXPECT_EQ(SmtpDialogHint(ssGmail, QStringLiteral("smtp-mail.outlook.com")), SmtpServiceHint(ssGmail));
    // This hint depends on the host alone, and quotes it trimmed and in lower case, not as typed.
    EXPECT_TRUE(SmtpLimitsHint(QStringLiteral(" SMTP.GMAIL.COM")).startsWith(QStringLiteral("smtp.gmail.com is Gmail")));
    EXPECT_TRUE(SmtpLimitsHint(QStringLiteral("smtp.office365.com")).contains(QStringLiteral("10,000")));
    EXPECT_EQ(SmtpLimitsHint(QStringLiteral("smtp.live.com")), OutlookConsumerNotice());
    EXPECT_TRUE(SmtpLimitsHint(QString()).startsWith(QStringLiteral("Ask your provider")));
}

TEST(SmtpPresets, PortAndGapTexts)
{
    // Valid ports are 1 to 65535 with blanks around them allowed; 0 is the answer for everything
    // else, including a typed "0".
    struct Port {
        const char *text;
        int port;
    } const ports[] = {{"587", 587}, {" 465 ", 465}, {"1", 1}, {"65535", 65535}, {"0", 0},
                       {"70000", 0}, {"-25", 0},     {"", 0},  {"25a", 0},      {"2.5", 0}};
    for (const Port &p : ports) EXPECT_EQ(ReadPortText(QString::fromUtf8(p.text)), p.port) << p.text;

    // Gaps are typed in seconds, with a comma or a point, and read as whole milliseconds. Empty
    // text means 0 and 3600 is the largest value accepted. Rounding is to the nearest: "0.0005" is
    // half a millisecond and gives 1. Exponents, "inf" and "nan" are refused although many number
    // parsers take them.
    struct Gap {
        const char *text;
        bool ok;
        int ms;
    } const gaps[] = {
        {"", true, 0},         {" 0 ", true, 0},      {"1,5", true, 1500},  {"2.5", true, 2500}, {"3600", true, 3600000},
        {"0.0005", true, 1},   {".5", true, 500},     {"3601", false, 0},   {"abc", false, 0},   {"-1", false, 0},
        {"1e3", false, 0},     {"inf", false, 0},     {"nan", false, 0},    {"1.2.3", false, 0},
    };
    for (const Gap &g : gaps) {
        // Refused text must still set the gap to 0, which a starting value of -7 makes visible.
        int ms = -7;
        EXPECT_EQ(ReadGapText(QString::fromUtf8(g.text), ms), g.ok) << g.text;
        EXPECT_EQ(ms, g.ms) << g.text;
    }
    EXPECT_EQ(GapText(2500), QStringLiteral("2.5"));
    EXPECT_EQ(GapText(3000), QStringLiteral("3"));
    EXPECT_EQ(GapText(0), QStringLiteral("0"));
    EXPECT_EQ(GapText(1234), QStringLiteral("1.234"));
    // Up to three decimals are shown and trailing zeros dropped: 1050 ms is 1.050 s, shown as
    // "1.05", with the inner zero kept.
    EXPECT_EQ(GapText(1050), QStringLiteral("1.05"));
    // What is shown reads back as the same gap.
    for (int ms : {0, 1, 999, 1500, 2500, 3600000}) {
        int back = -1;
        EXPECT_TRUE(ReadGapText(GapText(ms), back));
        EXPECT_EQ(back, ms);
    }
    int service = -1;
    // These numbers are a separate numbering in which 1 means ssOther. 0 and 5 are refused, and
    // the service is checked only after a true result.
    EXPECT_FALSE(LimitsPresetService(0, service));
    EXPECT_TRUE(LimitsPresetService(1, service));
    EXPECT_EQ(service, ssOther);
    EXPECT_TRUE(LimitsPresetService(4, service));
    EXPECT_EQ(service, ssMicrosoft365);
    EXPECT_FALSE(LimitsPresetService(5, service));
}
