// The recipient walk over a real database file: two lists with repeats
// between them, a segment, a suppressed address and domain, invalid
// addresses, a domain without mail and targets that no longer exist.
#include "content/RecipientWalk.h"

#include "platform/QvntError.h"
#include "store/ContactLists.h"
#include "store/Contacts.h"
#include "store/DbTurn.h"
#include "store/ListHealth.h"
#include "store/Segments.h"
#include "store/SendLog.h"
#include "store/SuppressionStore.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringDecoder>
#include <gtest/gtest.h>

using namespace qvnt;
using qvnt::test::TTestData;

namespace {

// One call of the visitor, flattened to values. The defaulted comparison lets a test compare a
// whole walk with a list of expected visits, order included.
struct TVisit {
    QString List, Address;
    TWalkKind Kind;
    QString Entry; // the suppression entry's key, for wkSuppressed
    bool operator==(const TVisit &) const = default;
};

// googletest uses this to print a visit when a comparison fails; the kind appears as its number.
std::ostream &operator<<(std::ostream &os, const TVisit &v) {
    return os << v.List.toStdString() << ":" << v.Address.toStdString() << ":" << int(v.Kind) << ":"
              << v.Entry.toStdString();
}

// Builds the same database anew for each test, so a test may add rows or change FCampaign without
// touching the others. Walk turns a recipient walk into a list of TVisit. The lists and counts
// expected in the tests follow from the rows, suppressions and domain entries set up here, so a
// row added or moved here shifts them.
class RecipientWalk : public ::testing::Test {
protected:
    void SetUp() override {
        FData.OpenDatabase();
        FListA = CreateContactList("A", {"Email", "Name", "City"});
        SetListEmailColumn(FListA, "Email");
        // Between them the rows bring out the five verdicts used below, and their order counts, as
        // some tests pick visits by position. The row with the empty address is in no expected
        // list: it is passed over without a verdict.
        for (const QStringList &row : QList<QStringList>{
                 {"ann@ex.com", "Ann", "Paris"},
                 {"Bob <BOB@Ex.com>", "Bob", "Rome"},
                 {"not an address", "X", "Paris"},
                 {"sup@ex.com", "Sue", "Paris"},
                 {"x@blocked.com", "Xa", "Rome"},
                 {"n@nomail.test", "No", "Paris"},
                 {"", "Empty", "Paris"},
                 {"ANN@ex.com", "Ann again", "Rome"},
                 {"not an address", "X", "Rome"},
             })
            InsertContact(FListA, row);
        // The e-mail column is the second here.
        FListB = CreateContactList("B", {"Name", "E-mail"});
        SetListEmailColumn(FListB, "E-mail");
        for (const QStringList &row : QList<QStringList>{
                 {"Ann", "Ann@ex.com"}, {"Carol", "carol@ex.com"}, {"Sue", "sup@ex.com"}, {"X", "not an address"}})
            InsertContact(FListB, row);
        // No column holds addresses: the list is passed over.
        FListC = CreateContactList("C", {"Name", "Note"});
        InsertContact(FListC, {"Zed", "hello"});

        TSegment seg;
        seg.ListID = FListA;
        seg.Name = "Paris";
        seg.Rules = {TSegRule{"City", TSegOp::soIs, "Paris"}};
        // Saving gives seg its ID, which SegmentRef needs on the next line.
        SaveSegment(seg);
        FSegRef = SegmentRef(seg.ID);

        TSuppressEntry e;
        e.Address = "sup@ex.com";
        e.Reason = "manual";
        e.Source = "manual";
        AddSuppression(e, 0);
        e.Address = "@blocked.com";
        AddSuppression(e, 0);
        // false records that the domain takes no mail. It matters to a walk that is handed a
        // domain cache.
        SaveDomainMail("nomail.test", false);
        SaveDomainMail("ex.com", true);

        FCampaign.CampaignName = "Walk";
        // S:9999 and FFFFF name a segment and a list that do not exist. Like list C, which has no
        // e-mail column, they add no visits and raise no error.
        FCampaign.ContactListIDs = {FListA, FListB, FSegRef, FListC, "S:9999", "FFFFF"};
    }

    std::vector<TVisit> Walk(const TDomainMailCache *cache) {
        std::vector<TVisit> visits;
        // The walk gets the set by reference, so this pointer has to live until the walk is over.
        const auto suppression = GetSuppressionSet();
        WalkRecipients(FCampaign, *suppression, cache,
                       [&](const TContactList &list, const TContact &, const QString &address, TWalkKind kind,
                           const TSuppressEntry &entry) {
                           // Rows of a segment come with the list they belong to, so they show up
                           // under that list's name.
                           visits.push_back({list.ListName, address, kind, entry.Address});
                       });
        return visits;
    }

    TTestData FData;
    QString FListA, FListB, FListC, FSegRef;
    TCampaign FCampaign;
};

using K = TWalkKind;

} // namespace

TEST_F(RecipientWalk, VerdictsInTargetAndRowOrder) {
    const TDomainMailCache cache = GetDomainMailCache(60);
    // Sixteen visits: eight of A's nine rows, the four of B and four of the segment's five, the
    // empty address left out both times. An address is remembered once it is sent to or
    // suppressed, and is a duplicate from then on. Invalid texts and addresses without mail are
    // not remembered and get the same verdict again. Bob's row shows the cleaning: the display
    // name goes, the domain becomes lower case, and the part before the @ keeps its capitals.
    const std::vector<TVisit> want{
        {"A", "ann@ex.com", K::wkSend, ""},
        {"A", "BOB@ex.com", K::wkSend, ""},
        {"A", "not an address", K::wkInvalid, ""},
        {"A", "sup@ex.com", K::wkSuppressed, "sup@ex.com"},
        {"A", "x@blocked.com", K::wkSuppressed, "@blocked.com"},
        {"A", "n@nomail.test", K::wkNoMail, ""},
        {"A", "ANN@ex.com", K::wkDuplicate, ""}, // the second spelling is the one passed on
        {"A", "not an address", K::wkInvalid, ""},
        {"B", "Ann@ex.com", K::wkDuplicate, ""},
        {"B", "carol@ex.com", K::wkSend, ""},
        {"B", "sup@ex.com", K::wkDuplicate, ""}, // suppressed once, then seen
        {"B", "not an address", K::wkInvalid, ""},
        // The segment is list A again: only its Paris rows, all met before.
        {"A", "ann@ex.com", K::wkDuplicate, ""},
        {"A", "not an address", K::wkInvalid, ""},
        {"A", "sup@ex.com", K::wkDuplicate, ""},
        {"A", "n@nomail.test", K::wkNoMail, ""},
    };
    EXPECT_EQ(Walk(&cache), want);
}

TEST_F(RecipientWalk, WithoutADomainCacheNoDomainIsRefused) {
    const std::vector<TVisit> visits = Walk(nullptr);
    for (const TVisit &v : visits) EXPECT_NE(v.Kind, K::wkNoMail) << v;
    // The sixth visit. With no cache nothing holds the address back, so it is sent to and, unlike
    // in the test above, remembered.
    EXPECT_EQ(visits[5], (TVisit{"A", "n@nomail.test", K::wkSend, ""}));
    // The segment's row is then the address's second occurrence.
    EXPECT_EQ(visits.back(), (TVisit{"A", "n@nomail.test", K::wkDuplicate, ""}));

    // A domain entered as dmUnknown is no reason to refuse either: the address gets the same
    // verdict as with no cache.
    TDomainMailCache unknown{{"nomail.test", TDomainMail::dmUnknown}};
    EXPECT_EQ(Walk(&unknown)[5].Kind, K::wkSend);
}

TEST_F(RecipientWalk, CountsAndAddressesAlreadyReached) {
    // The campaign is not saved yet and has no sends logged, so Reached is 0 in this first count.
    FCampaign.CampaignID = 0;
    TRecipientCount c = CountCampaignRecipients(FCampaign);
    // These are ann, BOB and carol.
    EXPECT_EQ(c.ToSend, 3);
    EXPECT_EQ(c.Suppressed, 2);
    // ANN in A, Ann and sup in B, and ann and sup again in the segment.
    EXPECT_EQ(c.Duplicates, 5);
    EXPECT_EQ(c.Invalid, 6); // three bad texts in A (two, and again in the segment), one in B, two without mail
    EXPECT_EQ(c.Reached, 0);

    InsertCampaign(FCampaign);
    // Logged in other capitals than the list has, the address still counts as reached; the failed
    // send to carol on the next line does not. Reached addresses stay within ToSend, which is 3 as
    // before.
    LogCampaignSend(FCampaign.CampaignID, "BOB@EX.COM", true, "", 0);
    LogCampaignSend(FCampaign.CampaignID, "carol@ex.com", false, "refused", 0);
    c = CountCampaignRecipients(FCampaign);
    EXPECT_EQ(c.ToSend, 3);
    EXPECT_EQ(c.Reached, 1);
}

// Suppression is matched on the folded key: in capitals, by a domain in
// other capitals, by an internationalised domain stored in its ASCII form.
// The count, which reads only the address column, agrees with the walk.
TEST_F(RecipientWalk, KeysThatNeedFoldingAreMatchedAlikeByBothWalks) {
    TSuppressEntry e;
    e.Reason = "bounced";
    e.Source = "manual";
    // Saved with its umlaut, the entry is kept under the ASCII form xn--mller-kva.example, which
    // is the key the visitor gets. The address beside it stays as the list spells it.
    e.Address = QString::fromUtf8("@m\xC3\xBCller.example");
    AddSuppression(e, 0);
    const QString list = CreateContactList("D", {"Email"});
    SetListEmailColumn(list, "Email");
    // The umlaut is accepted in the domain, as in the third address, but before the @ it makes the
    // last one invalid.
    for (const char *a : {"SUP@Ex.com", "y@Blocked.COM", "joerg@m\xC3\xBCller.example", "Carol@Ex.com", "carol@ex.com",
                          "j\xC3\xB6rg@ex.com"})
        InsertContact(list, {QString::fromUtf8(a)});
    FCampaign.ContactListIDs = {list};
    const std::vector<TVisit> want = {
        {"D", "SUP@ex.com", K::wkSuppressed, "sup@ex.com"},
        {"D", "y@blocked.com", K::wkSuppressed, "@blocked.com"},
        {"D", QString::fromUtf8("joerg@m\xC3\xBCller.example"), K::wkSuppressed, "@xn--mller-kva.example"},
        {"D", "Carol@ex.com", K::wkSend, ""},
        {"D", "carol@ex.com", K::wkDuplicate, ""},
        {"D", QString::fromUtf8("j\xC3\xB6rg@ex.com"), K::wkInvalid, ""},
    };
    EXPECT_EQ(Walk(nullptr), want);
    const TRecipientCount c = CountCampaignRecipients(FCampaign);
    EXPECT_EQ(c.ToSend, 1);
    EXPECT_EQ(c.Suppressed, 3);
    EXPECT_EQ(c.Duplicates, 1);
    EXPECT_EQ(c.Invalid, 1);
}

// The count keeps its own seen set and reads clean cells as bytes; over
// several windows of mixed spellings it must give the walk's figures: the
// same key met first in capitals or padded and later clean (and the other
// way), keys with characters past Latin-1, suppression by address and by
// domain, domains without mail, addresses already reached, and a segment
// of the list after it.
TEST_F(RecipientWalk, TheCountAgreesWithTheWalkOverManyWindowsOfMixedSpellings) {
    const QString list = CreateContactList("Mixed", {"Email", "City"});
    SetListEmailColumn(list, "Email");
    TSuppressEntry e;
    e.Reason = "bounced";
    e.Source = "send";
    for (int i = 0; i < 12000; i += 37) {
        e.Address = QStringLiteral("u%1@d%2.com").arg(i).arg(i % 7);
        AddSuppression(e, 0);
    }
    e.Address = "@d5.com";
    AddSuppression(e, 0);
    // With d5 suppressed as a whole and d6 without mail, about two in seven of the numbered
    // addresses drop out by their domain.
    SaveDomainMail("d6.com", false);
    // A fixed seed gives the same rows in each run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t n) {
        // Unsigned 32-bit arithmetic wraps around, which this kind of generator relies on. The
        // lowest eight bits are dropped because they repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    {
        // Turn and transaction go out of scope with this block, before the walk and the count run.
        // One transaction for all 12,000 rows spares a commit for each.
        TDbTurn turn;
        TDbTransaction tx;
        for (int i = 0; i < 12000; ++i) {
            // Passing i + 1 keeps j within 0 to i, so the first row can pick nobody but person 0.
            // The cases built on j make the repeats, while the default case writes row i's own
            // person.
            const int j = int(next(std::uint32_t(i + 1))); // an earlier (or this) row's person
            QString cell;
            switch (next(8)) {
            case 0: cell = QStringLiteral("U%1@D%2.COM").arg(j).arg(j % 7); break;
            case 1: cell = QStringLiteral("  u%1@d%2.com ").arg(j).arg(j % 7); break;
            case 2: cell = QStringLiteral("u%1@d%2.com").arg(j).arg(j % 7); break;
            // The Cyrillic domain lies beyond Latin-1. Taking j % 500 limits these addresses to
            // 500 people, so they repeat often.
            case 3: cell = QString::fromUtf8("joerg%1@\xD0\xBC\xD0\xB8\xD1\x80.example").arg(j % 500); break;
            case 4: cell = QString::fromUtf8("Joerg%1@M\xC3\xBCller.example").arg(j % 500); break;
            case 5: cell = QStringLiteral("broken %1").arg(i); break;
            default: cell = QStringLiteral("u%1@d%2.com").arg(i).arg(i % 7); break;
            }
            // Each third row, 4,000 in all, is in Paris and so comes up a second time through the
            // segment.
            InsertContact(list, {cell, i % 3 ? "Rome" : "Paris"});
        }
        tx.Commit();
    }
    TSegment seg;
    seg.ListID = list;
    seg.Name = "Paris";
    seg.Rules = {TSegRule{"City", TSegOp::soIs, "Paris"}};
    SaveSegment(seg);
    FCampaign.ContactListIDs = {FListA, list, SegmentRef(seg.ID)};
    InsertCampaign(FCampaign);
    QSet<QString> reached;
    for (int i = 0; i < 12000; i += 11) {
        const QString a = QStringLiteral("u%1@d%2.com").arg(i).arg(i % 7);
        // Odd numbers are logged in capitals, so the count has to fold the case to recognise them.
        LogCampaignSend(FCampaign.CampaignID, i % 2 ? a.toUpper() : a, true, "", 0);
        // Kept in small letters to match address.toLower() in the visitor below. That is folding
        // enough here, as the logged addresses are plain ASCII.
        reached.insert(a);
    }

    TRecipientCount want;
    const TDomainMailCache cache = GetDomainMailCache(60);
    const auto suppression = GetSuppressionSet();
    WalkRecipients(FCampaign, *suppression, &cache,
                   [&](const TContactList &, const TContact &, const QString &address, TWalkKind kind,
                       const TSuppressEntry &) {
                       switch (kind) {
                       case K::wkSend:
                           ++want.ToSend;
                           // A reached address is counted in ToSend as well, the same way
                           // CountCampaignRecipients gives it.
                           if (reached.contains(address.toLower())) ++want.Reached;
                           break;
                       case K::wkSuppressed: ++want.Suppressed; break;
                       case K::wkDuplicate: ++want.Duplicates; break;
                       // Takes wkInvalid and wkNoMail together, since the count has one figure for
                       // both.
                       default: ++want.Invalid; break;
                       }
                   });
    // Each kind of row is there in numbers.
    for (const int n : {want.ToSend, want.Suppressed, want.Duplicates, want.Invalid, want.Reached}) EXPECT_GT(n, 100);
    const TRecipientCount got = CountCampaignRecipients(FCampaign);
    EXPECT_EQ(got.ToSend, want.ToSend);
    EXPECT_EQ(got.Suppressed, want.Suppressed);
    EXPECT_EQ(got.Duplicates, want.Duplicates);
    EXPECT_EQ(got.Invalid, want.Invalid);
    EXPECT_EQ(got.Reached, want.Reached);
}

TEST_F(RecipientWalk, AVisitorThatThrowsEndsTheWalk) {
    const auto suppression = GetSuppressionSet();
    int calls = 0;
    // The exception has to come out of WalkRecipients with its type kept, and the visitor must not
    // be called a fourth time.
    EXPECT_THROW(WalkRecipients(FCampaign, *suppression, nullptr,
                                [&](const TContactList &, const TContact &, const QString &, TWalkKind,
                                    const TSuppressEntry &) {
                                    if (++calls == 3) throw EQvntError("stop");
                                }),
                 EQvntError);
    EXPECT_EQ(calls, 3);
    // Nothing of the broken walk is left over.
    EXPECT_EQ(Walk(nullptr).front(), (TVisit{"A", "ann@ex.com", K::wkSend, ""}));
}

TEST_F(RecipientWalk, TheCursorGivesTheWalkInWindowsWithoutHoldingATurn) {
    const TDomainMailCache cache = GetDomainMailCache(60);
    const std::vector<TVisit> want = Walk(&cache);
    const auto suppression = GetSuppressionSet();
    // One row at a time, a size that cuts through the lists, and one larger than the whole walk of
    // 16 visits. Duplicates have to be recognised across windows too, so the cursor must carry
    // what it has seen from one call of Next to the following one.
    for (const int window : {1, 3, 1000}) {
        TRecipientCursor cursor(FCampaign, *suppression, &cache);
        std::vector<TVisit> got;
        QList<TWalkRow> rows;
        while (cursor.Next(rows, window)) {
            EXPECT_LE(rows.size(), window);
            // No turn is held while the caller works on a window, so a slow caller does not keep
            // the database from others.
            EXPECT_EQ(DBTurnDepth(), 0);
            for (const TWalkRow &r : rows) {
                got.push_back({r.List->ListName, r.Address, r.Kind, r.Entry.Address});
                // A contact read in full has one value for each column of its list.
                EXPECT_EQ(r.Contact.ContactDataSL.size(), r.List->ListColsSL.size());
            }
        }
        EXPECT_EQ(got, want) << "window " << window;
        // Counts the rows handed out, 16 here; those with an empty address are not among them.
        EXPECT_EQ(cursor.Visited(), qint64(want.size()));
        // Asking again after the end is allowed: it returns false once more and leaves rows empty.
        EXPECT_FALSE(cursor.Next(rows, window));
        EXPECT_TRUE(rows.isEmpty());
    }
    // Reading addresses only leaves the values out, the segment still applies.
    TRecipientCursor bare(FCampaign, *suppression, &cache, TRecipientCursor::TRead::rdAddressOnly);
    std::vector<TVisit> got;
    QList<TWalkRow> rows;
    while (bare.Next(rows, 5))
        for (const TWalkRow &r : rows) {
            got.push_back({r.List->ListName, r.Address, r.Kind, r.Entry.Address});
            EXPECT_TRUE(r.Contact.ContactDataSL.isEmpty());
        }
    EXPECT_EQ(got, want);
}

TEST_F(RecipientWalk, TheCursorSeesRowsChangedAheadOfIt) {
    const auto suppression = GetSuppressionSet();
    FCampaign.ContactListIDs = {FListB};
    TRecipientCursor cursor(FCampaign, *suppression, nullptr);
    QList<TWalkRow> rows;
    // Takes Ann and Carol; Sue and the invalid text are still ahead.
    ASSERT_TRUE(cursor.Next(rows, 2));
    EXPECT_EQ(rows.last().Address, "carol@ex.com");
    // Between windows the other program may add and delete rows.
    InsertContact(FListB, {"Dan", "dan@ex.com"});
    // The ids come in row order, so index 2 is the third row. The windows that follow leave it out
    // and find the added row at the end, so Next must read the database afresh and not a list made
    // at the start.
    DeleteContacts(FListB, {GetContactIds(FListB)[2]}); // sup@ex.com, not yet read
    QStringList rest;
    while (cursor.Next(rows, 2))
        for (const TWalkRow &r : rows) rest << r.Address;
    EXPECT_EQ(rest, QStringList({"not an address", "dan@ex.com"}));
}

TEST(MessageFile, DecodingByMarkThenUtf8ThenWindows1252) {
    TTestData data;
    // The emoji needs two units in UTF-16, so the two UTF-16 cases also test that pairs are put
    // together.
    const QString text = QString::fromUtf8("<p>Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80</p>");
    QStringEncoder le(QStringConverter::Utf16LE), be(QStringConverter::Utf16BE);
    // A byte order mark decides first. Without one, valid UTF-8 is taken as such. The cp1252 bytes
    // are not valid UTF-8, as E9 is followed by a blank, so they are read as Windows-1252, where
    // 80 is the euro sign. 81 has no character there and comes out as U+0081.
    struct Case {
        const char *name;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"bom8.html", "\xEF\xBB\xBF" + text.toUtf8(), text},
        {"le.html", "\xFF\xFE" + QByteArray(le(text)), text},
        {"be.html", "\xFE\xFF" + QByteArray(be(text)), text},
        {"plain.html", text.toUtf8(), text},
        {"cp1252.html", "<p>Caf\xE9 \x80 \x93quoted\x94 \x81</p>", QString::fromUtf8("<p>Caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D \xC2\x81</p>")},
        {"empty.html", "", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(LoadTemplateFile(data.WriteFile(c.name, c.bytes)), c.text) << c.name;

    // No name, no file and a folder: all three are reported as not found, with the name as it was
    // given.
    for (const QString &name : {QString(), data.Path("none.html"), data.Root()}) {
        try {
            LoadTemplateFile(name);
            ADD_FAILURE() << name.toStdString();
        } catch (const EQvntError &e) {
            EXPECT_EQ(e.Message(), "Email template file not found: " + name);
        }
    }
}

TEST(MessageFile, PicturesMustBeLocalPictureFilesInsideTheMessageFolder) {
    TTestData data;
    data.WriteFile("msg/pic.png", "png");
    data.WriteFile("msg/news_files/a.gif", "gif");
    data.WriteFile("msg/notes.txt", "not a picture");
    data.WriteFile("secret.png", "outside");
    data.WriteFile("msg/fake.png/inner.png", "a folder named like a picture");
    // The link lies inside the message folder but leads out of it, and its target is what counts.
    ASSERT_TRUE(QFile::link(data.Path("secret.png"), data.Path("msg/link.png")));
    const QString msg = data.WriteFile(
        "msg/news.v2.html",
        "<body><img src=\"pic.png\"><IMG alt=x SRC='news_files/a.gif'><img src=\"news_files\\a.gif\">"
        "<img src=\"missing.png\"><img src=\"MISSING.png\"><img src=\"cid:IMAGE1\"><img src=\"data:image/png;base64,AA\">"
        "<img src=\"https://ex.com/x.png\"><img src=\"//cdn/x.png\"><img src=\"\">"
        "<img src=\"../secret.png\"><img src=\"..\\secret.png\"><img src=\"link.png\"><img src=\"notes.txt\">"
        "<img src=\"" + data.Path("secret.png").toUtf8() + "\"><img src=\"fake.png\"><img src=\"pic.png?v=2\">"
        "<img src=unquoted.png></body>");

    EXPECT_EQ(ResolvePictureFile(msg, "news_files\\a.gif"), QDir(data.Path("msg/news_files/a.gif")).canonicalPath());
    // missing.png and MISSING.png count as one name, and the first spelling is kept. References
    // with cid:, data: or https: and the empty one are passed over, while //cdn/x.png is reported.
    // pic.png?v=2 is looked up with its query as part of the name and so not found. The unquoted
    // src is not reported.
    EXPECT_EQ(FindMissingPictures(msg),
              QStringList({"missing.png", "//cdn/x.png", "../secret.png", "..\\secret.png", "link.png", "notes.txt",
                           data.Path("secret.png"), "fake.png", "pic.png?v=2"}));
    EXPECT_TRUE(FindMissingPictures(data.Path("msg/none.html")).isEmpty());
    // An empty string means that there is no picture to complain about.
    EXPECT_EQ(MissingPicturesMessage(data.WriteFile("msg/ok.html", "<img src=\"pic.png\">")), "");
}

// A reference is read as a browser reads the src attribute: character
// references and "%" escapes decoded; a name written as it lies on disk is
// found where the decoded one is not there, and decoding never leads out.
TEST(MessageFile, PictureReferencesAreDecodedAsABrowserReadsThem) {
    TTestData data;
    data.WriteFile("msg/Spring news_files/shop #2 50% & \xC3\xB6.png", "png");
    data.WriteFile("msg/a%20b.png", "png");
    data.WriteFile("secret.png", "outside");
    const QString msg = data.WriteFile("msg/Spring news.htm", "<p>");
    // The canonical path is needed because ResolvePictureFile returns paths with links resolved,
    // and the temporary folder may itself be reached through a link.
    const QString shop = QDir(data.Path("msg")).canonicalPath() + QString::fromUtf8("/Spring news_files/shop #2 50% & \xC3\xB6.png");
    // In the first reference %232 is %23, the #, followed by a 2, and %25 is the percent sign, so
    // decoding once gives the name on disk. In the second the bare "50% " must not upset the
    // decoding. %2e%2e and %2F become ".." and "/", so whether a path leads out has to be judged
    // after decoding.
    const struct {
        const char *Reference;
        bool Found;
    } cases[] = {
        {"Spring%20news_files/shop%20%232%2050%25%20&amp;%20%C3%B6.png", true},
        {"Spring news_files/shop #2 50% &amp; \xC3\xB6.png", true},
        {"Spring%20news_files/shop%20%232%2050%25%20&%20%C3%B6.png", true},
        {"a%20b.png", true}, // no "a b.png": the name as written
        {"%2e%2e/secret.png", false},
        {"..%2Fsecret.png", false},
        {"%2Fetc%2Fpasswd", false},
        {"Spring%20news_files/shop.png", false},
    };
    for (const auto &c : cases) {
        const QString found = ResolvePictureFile(msg, QString::fromUtf8(c.Reference));
        EXPECT_EQ(!found.isEmpty(), c.Found) << c.Reference << " -> " << found.toStdString();
        if (c.Found && QString::fromUtf8(c.Reference).startsWith("Spring")) {
            EXPECT_EQ(found, shop) << c.Reference;
        }
    }
    const QString page = data.WriteFile(
        "msg/page.htm", "<img src=\"Spring%20news_files/shop%20%232%2050%25%20&amp;%20%C3%B6.png\"><img src=\"%2e%2e/secret.png\">");
    EXPECT_EQ(FindPictureProblems(page), (QList<TPictureIssue>{{"%2e%2e/secret.png", TPictureProblem::ppOutside}}));
}

TEST(MessageFile, PicturesAreKnownByContentAndEachProblemIsNamed) {
    TTestData data;
    // The lengths are given because the bytes contain zeros, and a QByteArray made from the
    // literal alone would stop at the first one.
    const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), jpeg("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11);
    // The literal is split because the f of ftyp would otherwise be read as one more digit of the
    // hex escape.
    const QByteArray avif("\0\0\0\x1c" "ftypavif\0\0\0\0", 16);
    data.WriteFile("msg/photo.avif", avif);
    data.WriteFile("msg/photo.jfif", jpeg);
    data.WriteFile("msg/scan", png);
    data.WriteFile("msg/notes.txt", "not a picture");
    data.WriteFile("msg/sub/fake.avif", "text in a picture's name");
    data.WriteFile("outside.jfif", jpeg);
    ASSERT_TRUE(QFile::link(data.Path("outside.jfif"), data.Path("msg/link.jfif")));
    const QString msg = data.WriteFile(
        "msg/Offer.html", "<img src=\"photo.avif\"><img src=\"photo.jfif\"><img src=\"scan\"><img src=\"notes.txt\">"
                          "<img src=\"sub/fake.avif\"><img src=\"../outside.jfif\"><img src=\"link.jfif\">"
                          "<img src=\"gone.png\"><img src=\"sub\"><img src=\"" + data.Path("outside.jfif").toUtf8() + "\">");
    for (const char *ok : {"photo.avif", "photo.jfif", "scan"}) EXPECT_FALSE(ResolvePictureFile(msg, ok).isEmpty()) << ok;
    using P = TPictureProblem;
    // The issues keep the order of the references. sub exists but is a folder, so it is "not a
    // picture" and not "missing". link.jfif leads to a real picture, yet one outside the folder.
    EXPECT_EQ(FindPictureProblems(msg), (QList<TPictureIssue>{{"notes.txt", P::ppNotPicture},
                                                              {"sub/fake.avif", P::ppNotPicture},
                                                              {"../outside.jfif", P::ppOutside},
                                                              {"link.jfif", P::ppOutside},
                                                              {"gone.png", P::ppMissing},
                                                              {"sub", P::ppNotPicture},
                                                              {data.Path("outside.jfif"), P::ppOutside}}));
    const QStringList lines = MissingPicturesMessage(msg).split("\r\n");
    // With problems of several kinds the opening sentence is general and each line names its
    // reason in brackets. The last test has the wording for pictures that are simply gone.
    EXPECT_EQ(lines.mid(0, 6), QStringList({"The message \"Offer\" uses pictures that cannot go out with it:",
                                            "  notes.txt (not a picture)", "  sub/fake.avif (not a picture)",
                                            "  ../outside.jfif (outside the message folder)",
                                            "  link.jfif (outside the message folder)", "  gone.png (no longer on disk)"}));
    EXPECT_TRUE(lines.last().contains("in the message's folder")) << lines.last().toStdString();

    // What the first bytes say, whatever the name.
    const struct {
        QByteArray Bytes;
        const char *Type;
    } kinds[] = {
        {png, "image/png"},
        {jpeg, "image/jpeg"},
        {"GIF89a\1\0\1\0", "image/gif"},
        {QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
        {avif, "image/avif"},
        {QByteArray("II*\0\x08\0\0\0", 8), "image/tiff"},
        {QByteArray("BM\x36\0\0\0\0\0\0\0\x36\0", 12), "image/bmp"},
        {QByteArray("\0\0\1\0\1\0\x10\x10", 8), "image/x-icon"},
        {"<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
        {"BMW is a car", ""},
        {"<html><body><svg/></body></html>", ""},
        {"", ""},
    };
    // One file without an extension is written over each time, so the content alone decides. "BMW
    // is a car" begins like a bitmap and the HTML page contains an svg element, yet neither is a
    // picture.
    for (const auto &k : kinds) EXPECT_EQ(PictureTypeOfFile(data.WriteFile("kind", k.Bytes)), k.Type) << k.Type;
    EXPECT_EQ(PictureTypeOfFile(data.Path("none")), "");
}

TEST(MessageFile, MissingPicturesMessageNamesTenThenCounts) {
    TTestData data;
    QByteArray html;
    // Twelve names are missing: ten are listed and 12 - 10 = 2 are merely counted, which keeps the
    // message short however many pictures are gone.
    for (int i = 1; i <= 12; ++i) html += "<img src=\"p" + QByteArray::number(i) + ".png\">";
    const QString msg = data.WriteFile("Spring sale.html", html);
    QStringList lines{"The message \"Spring sale\" uses pictures that are no longer on disk:"};
    for (int i = 1; i <= 10; ++i) lines << QString("  p%1.png").arg(i);
    lines << "  and 2 more"
          << ""
          << "Every recipient would see them as broken images, so nothing was sent. Put the pictures back, or open "
             "the message on the Messages page and insert them again.";
    EXPECT_EQ(MissingPicturesMessage(msg), lines.join("\r\n"));
}
