#include "store/Suppression.h"

#include <gtest/gtest.h>

using namespace qvnt;

TEST(SuppressKey, NormalisesOrRefuses) {
    struct Case {
        const char *in, *key;
    } cases[] = {
        {"  <Ann.Lee@Example.COM>; ", "ann.lee@example.com"},
        {"\"@Example.Org\"", "@example.org"},
        {"(bob@x.io),", "bob@x.io"},
        {"a@b.co", "a@b.co"}, // one-letter label, two-letter top
        {"a@b@c.com", ""},
        {"@", ""},
        {"ann lee@example.com", ""},
        {"a@b", ""},
        {"a@.x.com", ""},
        {"a@x.com..", "a@x.com"}, // trailing dots are punctuation
        {"a@x..com", ""},
        {"@x..com", ""},
        {"a@ex_ample.com", ""},
        {"", ""},
        {"\"'<>", ""},
        // Internationalised domains are keyed by their A-label, whichever
        // form the text uses, so both forms meet under one key.
        {"ann@Bücher.de", "ann@xn--bcher-kva.de"},
        {"ann@xn--bcher-kva.de", "ann@xn--bcher-kva.de"},
        {"@bücher.de", "@xn--bcher-kva.de"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NormalizeSuppressKey(QString::fromUtf8(c.in)), QString::fromUtf8(c.key)) << c.in;
}

TEST(SuppressKey, FoldsOnlyAsciiLetters) {
    // A Turkish dotted capital I must not turn into "i" through a locale.
    EXPECT_EQ(NormalizeSuppressKey(QString::fromUtf8("İNFO@example.com")), QString::fromUtf8("İnfo@example.com"));
}

TEST(SuppressionSet, MatchesByKeyThenDomain) {
    TSuppressionSet set;
    set.Add({"Ann@Example.com", "bounced", "550 5.1.1", "send", "2024-03-05 10:00:00"});
    set.Add({"@example.com", "manual", "", "manual", ""});
    set.Add({"@spam.test", "manual", "", "manual", ""});
    set.Add({"not an address", "manual", "", "", ""}); // ignored
    set.Add({"ann@bücher.de", "unsubscribed", "", "unsubscribe", ""});
    EXPECT_EQ(set.Count(), 4);

    TSuppressEntry e;
    ASSERT_TRUE(set.Match("ANN@example.com", e));
    EXPECT_EQ(e.Reason, "bounced"); // the address entry wins over its domain
    EXPECT_EQ(e.Address, "ann@example.com");
    ASSERT_TRUE(set.Match("bob@EXAMPLE.com", e));
    EXPECT_EQ(e.Address, "@example.com");
    EXPECT_TRUE(set.Match("<carl@spam.test>", e));
    EXPECT_TRUE(set.Match("ann@xn--bcher-kva.de", e));
    EXPECT_EQ(e.Reason, "unsubscribed");
    EXPECT_FALSE(set.Match("dan@other.com", e));
    EXPECT_TRUE(e.Address.isEmpty()); // cleared on a miss
    // Clean keys are looked up as they are, the others cleaned first.
    for (const char *recipient : {"ann@example.com", "ann@example.com.", "'ann@example.com'", "ann@example.com;"}) {
        ASSERT_TRUE(set.Match(recipient, e)) << recipient;
        EXPECT_EQ(e.Address, "ann@example.com") << recipient;
    }
    EXPECT_TRUE(set.Match("zed@sub.spam.test") == false && set.Match("zed@spam.test"));

    // An unparsable recipient is compared by its trimmed lower case.
    set.Add({"@localhost.lan", "manual", "", "", ""});
    EXPECT_TRUE(set.Match(" root@LOCALHOST.lan ", e));
}

TEST(SuppressionSet, LaterEntryOfSameKeyWins) {
    TSuppressionSet set;
    set.Add({"a@b.com", "bounced", "first", "", ""});
    set.Add({"A@B.COM", "complained", "second", "", ""});
    TSuppressEntry e;
    ASSERT_TRUE(set.Match("a@b.com", e));
    EXPECT_EQ(e.Detail, "second");
    EXPECT_EQ(set.Count(), 1);
}

// The set answers most misses from a small filter that grows with it: every
// key added one by one, without room made first, stays found in both the
// UTF-16 and the one-byte form a walk asks in, and keys never added are not.
TEST(SuppressionSet, FindsEveryKeyWhileItGrowsWithoutReserve) {
    TSuppressionSet set;
    constexpr int n = 20000;
    const auto key = [](int i) { return QStringLiteral("user%1@d%2.example").arg(i).arg(i % 13); };
    for (int i = 0; i < n; ++i) set.Add({key(i), "bounced", "", "send", ""});
    set.Add({"@blocked.test", "manual", "", "manual", ""});
    for (int i = 0; i < n + 2000; ++i) {
        const QString k = key(i);
        const QByteArray bytes = k.toLatin1();
        const qsizetype at = k.indexOf(u'@');
        std::uint32_t hash, domainHash;
        TSuppressionSet::KeyHashes(k, at, hash, domainHash);
        const bool added = i < n;
        ASSERT_EQ(set.Match(k), added) << i;
        ASSERT_EQ(set.FindKey(k, at, hash, domainHash) != nullptr, added) << i;
        ASSERT_EQ(set.FindKey(QLatin1StringView(bytes), at, hash, domainHash) != nullptr, added) << i;
    }
    const QByteArray blocked = "x@blocked.test";
    std::uint32_t hash, domainHash;
    TSuppressionSet::KeyHashes(QString::fromLatin1(blocked), 1, hash, domainHash);
    const TSuppressEntry *e = set.FindKey(QLatin1StringView(blocked), 1, hash, domainHash);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Address, "@blocked.test");
}

TEST(SuppressEntry, OptOutDomainAndDescribe) {
    TSuppressEntry e{"@x.com", "Unsubscribed", "", "", "2024-03-05 08:00:00"};
    EXPECT_TRUE(e.IsDomain());
    EXPECT_TRUE(e.IsOptOut());
    EXPECT_TRUE(TSuppressEntry({"a@x.com", "COMPLAINED", "", "", ""}).IsOptOut());
    EXPECT_FALSE(TSuppressEntry({"a@x.com", "bounced", "", "", ""}).IsOptOut());

    TSuppressEntry manual{"a@x.com", "manual", "", "", "2024-03-05 08:00:00"};
    EXPECT_TRUE(manual.Describe().startsWith("added by hand on 5 "));
    EXPECT_TRUE(manual.Describe().endsWith(" 2024"));
    manual.AddedAt.clear();
    EXPECT_EQ(manual.Describe(), "added by hand");
    manual.AddedAt = "2024-02-30"; // not a date
    EXPECT_EQ(manual.Describe(), "added by hand");
    EXPECT_EQ(TSuppressEntry({"a@x.com", "Legal", "", "", ""}).Describe(), "legal");

    EXPECT_EQ(SuppressReasonCaption("MANUAL"), "Added by hand");
    EXPECT_EQ(SuppressReasonCaption("legal hold"), "legal hold");
}

TEST(PastedAddresses, SplitsKeysAndDropsRepeats) {
    const QString text = QString::fromUtf8(
        "Ann Lee <ann@x.com>, ANN@X.COM;bob@y.org\r\n\tnot-an-address @Blocked.net x@y ann@x.com");
    EXPECT_EQ(ParsePastedAddresses(text), (QStringList{"ann@x.com", "bob@y.org", "@blocked.net"}));
    EXPECT_TRUE(ParsePastedAddresses("").isEmpty());
}

TEST(HardBounce, TellsMissingMailboxFromOtherRefusals) {
    struct Case {
        const char *answer;
        bool hard;
    } cases[] = {
        {"550 5.1.1 <a@b.com>: Recipient address rejected", true},
        {"550 5.7.1 user unknown, policy", false},
        {"450 4.1.1 user unknown", false},
        {"554 5.1.10 RESOLVER.ADR.RecipientNotFound", true},
        {"550 5.1.1, mailbox full", false},
        {"550 No such user here", true},
        {"5.2.1 mailbox disabled", true},
        {"553 sorry, that domain isn't in my list", false},
        {"550 USER UNKNOWN", true},
        // Our own sending address or domain refused: the recipient is fine.
        {"550 5.1.8 Domain of sender address news@sender.test does not exist", false},
        {"550 <news@sender.test>: Sender address rejected: User unknown in local recipient table", false},
        {"550 5.1.1 User unknown (in reply to MAIL FROM command)", false},
        // The recipient's domain does not exist; other wordings of a missing mailbox.
        {"550 Host unknown", true},
        {"550 5.4.4 Host or domain name not found", true},
        {"554 no mail exchanger for example.invalid", true},
        {"550 User not found", true},
        {"550 no such user", true},
        {"550 The e-mail address you entered couldn\u2019t be found", true},
        {"550 Unrouteable address", true},
        {"550 5.5.0 Requested action not taken: mailbox unavailable", true},
        {"550 This address is no longer valid", true},
        // A full mailbox stays soft whatever else the answer says.
        {"552 Mailbox full: user does not exist in quota table", false},
        {"451 Host unknown, try again", false},
        {"", false},
    };
    for (const Case &c : cases) EXPECT_EQ(IsHardBounceText(c.answer), c.hard) << c.answer;
}
