/*
 * Pins down how a raw text cell becomes a mail address and how that address is judged. A cell is
 * cleaned and reduced to one address, which is then checked for validity, folded to a key, and
 * compared with suppression entries, misspelt webmail domains and throwaway domains to give one
 * contact status. A second route takes addresses that are already clean and skips the copying, and
 * the tests hold it to the same answers as the full route. The throwaway list is shared by the
 * whole process, so a test that replaces it loads the shipped list again at its end.
 */
#include "store/Address.h"
#include "store/Suppression.h"

#include <gtest/gtest.h>

using namespace qvnt;

namespace {

QString Rep(QChar c, int n) { return QString(n, c); }

// A letter outside the Basic Multilingual Plane: one letter, two code units.
const QString kWide = QString::fromUcs4(U"\U00020000");

// Both strings are UTF-16 literals, so invisible characters can be written as escapes. They are
// read up to the terminating zero, so a case cannot hold a zero character itself.
struct TExtractCase {
    const char16_t *Cell;
    const char16_t *Address;
};

} // namespace

TEST(Address, ExtractTable) {
    const TExtractCase cases[] = {
        {u"Ann Smith <Ann.Smith@Example.COM>,", u"Ann.Smith@example.com"},
        {u"\"Bob\" <bob@x.org>; \"Carl\" <carl@Y.org>", u"carl@y.org"},
        {u"mailto:Info@Shop.DE?subject=Hi", u"Info@shop.de"},
        {u"MAILTO: a@b.co ", u"a@b.co"},
        {u"<mailto:a@b.co?x=1>", u"a@b.co"},
        {u"('a@b.co').", u"a@b.co"},
        {u"[a@b.co];", u"a@b.co"},
        {u"a\u200B@b\u00ADc.com", u"a@bc.com"},
        {u"\uFEFF a@b.com \u2060", u"a@b.com"},
        {u"\ta@b.com\u00A0", u"a@b.com"},
        {u"<>", u""},
        {u"   ", u""},
        {u"\"\"", u""},
        {u"no at sign", u"no at sign"},
        {u"x <y", u"x <y"},
        {u"A@B@C.Com", u"A@B@c.com"},
    };
    for (const auto &c : cases) {
        const QString cell = QString::fromUtf16(c.Cell);
        EXPECT_EQ(ExtractAddress(cell), QString::fromUtf16(c.Address)) << cell.toStdString();
    }
}

TEST(Address, CleaningKeepsLineBreaksAndTurnsOddSpacesIntoBlanks) {
    // A no-break space between words is a blank afterwards, so the address fails.
    const QString nbsp = QStringLiteral("ann\u00A0lee@example.com");
    EXPECT_EQ(ExtractAddress(nbsp), QStringLiteral("ann lee@example.com"));
    EXPECT_FALSE(IsValidAddress(ExtractAddress(nbsp)));
    // The control characters 01 and 7F vanish, the figure space U+2007 becomes a plain blank, and
    // the carriage return and line feed stay.
    EXPECT_EQ(CleanAddressText(QStringLiteral("a\r\nb\x01\x7f\u2007c")), QStringLiteral("a\r\nb c"));
    // Trimming is of control characters and blanks, not of other Unicode spaces.
    EXPECT_EQ(TrimBlanks(QStringLiteral("\x01 x\u3000 \n")), QStringLiteral("x\u3000"));
}

TEST(Address, KeyAndDomain) {
    EXPECT_EQ(AddressKey(QStringLiteral("Ann <Ann.Lee@Example.com>")), QStringLiteral("ann.lee@example.com"));
    // Qt compares a null string and an empty one as equal, so this accepts either for a blank
    // cell.
    EXPECT_EQ(AddressKey(QStringLiteral("  ")), QString());
    // Only A-Z fold: a non-ASCII capital stays as it is.
    EXPECT_EQ(AddressKey(QStringLiteral("Ärger@Bücher.DE")), QStringLiteral("Ärger@bücher.de"));
    // The domain starts after the last at sign, so the b in the middle belongs to the local part.
    // Without an at sign the domain is empty.
    EXPECT_EQ(AddressDomain(QStringLiteral("a@b@Mail.COM")), QStringLiteral("mail.com"));
    EXPECT_EQ(AddressDomain(QStringLiteral("nobody")), QString());
}

// Each length limit is tested on both sides: 64 and 65 units for the local part, 63 and 64 for a
// label, 254 and 255 for the whole address, 253 and 254 for a domain.
TEST(Address, ValidityTable) {
    const QString label63 = Rep(u'a', 63);
    const QString twoLabels = label63 + u'.' + label63 + u'.'; // 128
    // The sum is 128 + 63 + 1 + 61 = 253. The text is split into labels of at most 63 so that the
    // total length is the one thing that can decide the result.
    const QString domain253 = twoLabels + label63 + u'.' + Rep(u'b', 61);
    const QString domain254 = twoLabels + label63 + u'.' + Rep(u'b', 62);
    // The sum is 64 + 1 + 128 + 61 = 254, with the local part at its own limit. The next line adds
    // one letter to the last label, which stays under 63, so just the total goes over.
    const QString addr254 = Rep(u'l', 64) + u'@' + twoLabels + Rep(u'c', 61);
    const QString addr255 = Rep(u'l', 64) + u'@' + twoLabels + Rep(u'c', 62);
    // These stop the test if a builder above is miscounted; otherwise the limit rows could pass or
    // fail for the wrong length.
    ASSERT_EQ(domain253.size(), 253);
    ASSERT_EQ(domain254.size(), 254);
    ASSERT_EQ(addr254.size(), 254);
    ASSERT_EQ(addr255.size(), 255);

    // The rows pair near misses with accepted forms. A top label needs two letters or an xn-- form
    // with something after the prefix, so x.c and x.xn-- fail while x.xn--p1ai passes in either
    // case. Non-ASCII letters are accepted in the domain but not in the local part.
    const struct {
        QString Address;
        bool Valid;
    } cases[] = {
        {QStringLiteral("ann@example.com"), true},
        {QStringLiteral("a@b.co"), true},
        {QStringLiteral("a.b-c+tag!#$%&'*/=?^_`{|}~@x.org"), true},
        {QStringLiteral("@example.com"), false},
        {QStringLiteral("a@@example.com"), false},
        {QStringLiteral("a@b@example.com"), false},
        {QStringLiteral("ann@"), false},
        {QStringLiteral(".ann@x.com"), false},
        {QStringLiteral("ann.@x.com"), false},
        {QStringLiteral("a..b@x.com"), false},
        {QStringLiteral("a b@x.com"), false},
        {QStringLiteral("\"a\"@x.com"), false},
        {QStringLiteral("jösé@x.com"), false},
        {QStringLiteral("ann@bücher.de"), true},
        {QStringLiteral("ann@пример.рф"), true},
        {QStringLiteral("ann@例え.テスト"), true},
        {QStringLiteral("ann@x.c"), false},
        {QStringLiteral("ann@x.c0m"), false},
        {QStringLiteral("ann@x.com."), false},
        {QStringLiteral("ann@.x.com"), false},
        {QStringLiteral("ann@x..com"), false},
        {QStringLiteral("ann@localhost"), false},
        {QStringLiteral("ann@[127.0.0.1]"), false},
        {QStringLiteral("ann@-x.com"), false},
        {QStringLiteral("ann@x-.com"), false},
        {QStringLiteral("ann@x_y.com"), false},
        {QStringLiteral("ann@x.xn--p1ai"), true},
        {QStringLiteral("ann@x.XN--P1AI"), true},
        {QStringLiteral("ann@x.xn--"), false},
        {QStringLiteral("ann@x.xn-"), false},
        {Rep(u'l', 64) + QStringLiteral("@x.com"), true},
        {Rep(u'l', 65) + QStringLiteral("@x.com"), false},
        {QStringLiteral("a@") + label63 + QStringLiteral(".com"), true},
        {QStringLiteral("a@") + label63 + u'a' + QStringLiteral(".com"), false},
        {addr254, true},
        {addr255, false},
        // Lengths count UTF-16 code units: 31 wide letters are 62 units, 32 are 64.
        {QStringLiteral("a@") + kWide.repeated(31) + QStringLiteral(".com"), true},
        {QStringLiteral("a@") + kWide.repeated(32) + QStringLiteral(".com"), false},
        // A wide letter is a letter, even in the top label.
        {QStringLiteral("a@x.") + kWide, true},
    };
    for (const auto &c : cases) EXPECT_EQ(IsValidAddress(c.Address), c.Valid) << c.Address.toStdString();
    // A domain of 253 fits only beside a short local part, so test it alone.
    EXPECT_TRUE(IsValidDomain(domain253));
    EXPECT_FALSE(IsValidDomain(domain254));
}

namespace {

// What the full rules say of a cell the fast path may take: it is a clean
// address exactly when it is printable ASCII without capitals, valid, and
// its own extraction.
bool CleanByTheFullRules(const QString &cell) {
    // This leaves 0x21 to 0x7E without A to Z. Both halves of a surrogate pair lie above 0x7F, so
    // wide letters are turned away here as well.
    for (const QChar c : cell)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F || (c.unicode() >= u'A' && c.unicode() <= u'Z')) return false;
    return IsValidAddress(cell) && ExtractAddress(cell) == cell;
}

// A clean cell must come out of the full rules unchanged on every count.
void ExpectTheSameAsTheFullRules(const QString &cell) {
    // The result is the index of the at sign, or a negative number when the cell has to take the
    // full route.
    const qsizetype at = CanonicalAddressAt(cell);
    // A failed ASSERT returns from this helper and not from the test that called it, so the
    // remaining cells are still tried and reported.
    ASSERT_EQ(at >= 0, CleanByTheFullRules(cell)) << cell.toStdString();
    if (at < 0) return;
    // A valid address holds a single at sign, so the first one found must be the one reported.
    EXPECT_EQ(at, cell.indexOf(u'@')) << cell.toStdString();
    EXPECT_EQ(AddressKey(cell), cell);
    // A clean cell can be looked up in the suppression set as it stands, without being normalised
    // first. If either check failed, the fast route could miss an entry that the full route finds.
    EXPECT_TRUE(TSuppressionSet::IsKey(cell)) << cell.toStdString();
    EXPECT_EQ(NormalizeSuppressKey(cell), cell);
}

} // namespace

// The big-list paths take clean addresses without the copies of the full
// rules; both must agree on the verdict, the key and the suppression match.
TEST(Address, CleanAddressesTakeTheFastPathWithTheFullRulesVerdict) {
    // Works in two parts: a table with verdicts written by hand, then 20000 generated cells for
    // which the two routes are compared with each other.
    const QString label63 = Rep(u'a', 63);
    const QString twoLabels = label63 + u'.' + label63 + u'.';
    const struct {
        QString Cell;
        bool Fast;
    } cases[] = {
        {QStringLiteral("ann@example.com"), true},
        {QStringLiteral("ann.lee+news@mail.example.co.uk"), true},
        {QStringLiteral("o'brien@x.ie"), true},
        {QStringLiteral("a{b}|c~d#e$f%g&h*i=j?k^l_m`n/o!p-q@x-y.example"), true},
        {QStringLiteral("ann@xn--bcher-kva.de"), true},
        {QStringLiteral("ann@x.xn--p1ai"), true},
        {QStringLiteral("mailto@x.com"), true},
        {Rep(u'l', 64) + QStringLiteral("@x.com"), true},
        {QStringLiteral("a@") + label63 + QStringLiteral(".com"), true},
        {Rep(u'l', 64) + u'@' + twoLabels + Rep(u'c', 61), true}, // 254 units
        // Everything else goes through the full rules.
        {QStringLiteral("'ann@x.com"), false},   // the extraction strips the quote
        {QStringLiteral("Ann@x.com"), false},    // the key folds it
        {QStringLiteral("ann@X.com"), false},    // the extraction folds it
        {QStringLiteral("ann@bücher.de"), false}, // keyed by its A-label
        {QStringLiteral("jörg@x.de"), false},
        {QStringLiteral("\"ann\"@x.com"), false},
        {QStringLiteral("Ann <ann@x.com>"), false},
        {QStringLiteral("<ann@x.com>"), false},
        {QStringLiteral(" ann@x.com"), false},
        {QStringLiteral("ann@x.com "), false},
        {QStringLiteral("ann\u00A0@x.com"), false},
        {QStringLiteral("mailto:ann@x.com"), false},
        {QStringLiteral("ann@x.com."), false},
        {QStringLiteral("ann@x.com;"), false},
        {QStringLiteral("ann.@x.com"), false},
        {QStringLiteral(".ann@x.com"), false},
        {QStringLiteral("ann..lee@x.com"), false},
        {QStringLiteral("@x.com"), false},
        {QStringLiteral("ann@"), false},
        {QStringLiteral("a@b@x.com"), false},
        {QStringLiteral("ann@localhost"), false},
        {QStringLiteral("ann@x.c"), false},
        {QStringLiteral("ann@x.c0m"), false},
        {QStringLiteral("ann@x.xn--"), false},
        {QStringLiteral("ann@-x.com"), false},
        {QStringLiteral("ann@x-.com"), false},
        {QStringLiteral("ann@x..com"), false},
        {QStringLiteral("ann@x_y.com"), false},
        {Rep(u'l', 65) + QStringLiteral("@x.com"), false},
        {QStringLiteral("a@") + label63 + u'a' + QStringLiteral(".com"), false},
        {Rep(u'l', 64) + u'@' + twoLabels + Rep(u'c', 62), false}, // 255 units
    };
    for (const auto &c : cases) {
        // The helper on the next line sees just whether both routes agree. This check against the
        // handwritten verdict also catches a change that moves both of them the same way.
        EXPECT_EQ(CanonicalAddressAt(c.Cell) >= 0, c.Fast) << c.Cell.toStdString();
        ExpectTheSameAsTheFullRules(c.Cell);
    }

    // Cells put together at random from the pieces the rules turn on, a fixed
    // sequence, so a difference shows the same cell every run.
    const QStringList local = {"ann", "ann", "b", "o'b", "x.y", "Ann", "'", ".", "+x", "\"", " ", "<", "ö", "mailto:", "-", "_"};
    const QStringList labels = {"x", "com", "com", "co", "uk", "xn--p1ai", "gmial", "trash", "example", "C", "ü",
                                "1",  "-a",  "a-",  "",   "a_b", "xn--"};
    const QStringList noise = {"..", "@", ";", " ", ">", "", "."};
    TSuppressionSet set;
    set.Add({QStringLiteral("ann@x.com"), QStringLiteral("bounced"), {}, {}, {}});
    set.Add({QStringLiteral("@trash.example"), QStringLiteral("unsubscribed"), {}, {}, {}});
    // Each route gets its own object, kept for all rounds, so nothing one route leaves in it can
    // cover up a difference in the other.
    TAddressDoubts fast, full;
    std::uint32_t seed = 12345;
    const auto next = [&seed](int n) {
        // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on every
        // platform.
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, so eight are dropped before the
        // remainder is taken. The first seed becomes 3554416254, shifted 13884438, so the first
        // next(2) is 0. The argument must be above zero.
        return int((seed >> 8) % unsigned(n));
    };
    int taken = 0;
    for (int round = 0; round < 20000; ++round) {
        QString cell;
        // One or two local pieces are joined without a separator, so "mailto:" can land before
        // "ann" and "." at either end.
        for (int i = 1 + next(2); i > 0; --i) cell += local[next(int(local.size()))];
        cell += u'@';
        for (int i = 1 + next(3); i > 0; --i) {
            cell += labels[next(int(labels.size()))];
            // A separator goes between labels but not after the last one. Nine times in ten it is
            // a dot; otherwise it is a piece of noise, which may itself be a dot or nothing.
            if (i > 1) cell += next(10) ? QStringLiteral(".") : noise[next(int(noise.size()))];
        }
        // About one cell in ten also gets a tail, such as a closing bracket or a final dot, which
        // the full route has to deal with.
        if (next(10) == 0) cell += noise[next(int(noise.size()))];
        ExpectTheSameAsTheFullRules(cell);
        const qsizetype at = CanonicalAddressAt(cell);
        // ContactStatusOfCanonical is given the position of the at sign, so it is called just for
        // cells that were accepted.
        if (at < 0) continue;
        ++taken;
        std::uint32_t hash = 0, domainHash = 0;
        // The hashes are worked out from the unchanged cell, which is allowed because an accepted
        // cell is its own key.
        TSuppressionSet::KeyHashes(cell, hash, domainHash);
        // With dmNo the missing mail server is reported before a typo or a throwaway domain could
        // be, so dmUnknown is needed to bring those later checks into the comparison.
        for (const TDomainMail mail : {TDomainMail::dmUnknown, TDomainMail::dmNo})
            EXPECT_EQ(ContactStatusOfCanonical(cell, at, hash, domainHash, &set, mail, fast),
                      ContactStatusOfAddress(cell, &set, false, mail, &full))
                << cell.toStdString();
    }
    // The pieces make clean addresses often enough for the comparison to mean something.
    EXPECT_GT(taken, 500);
}

// One edit is a letter added, dropped or replaced, or two neighbours swapped, and equal names
// count as near. So gmial.com is one swap away from gmail.com, while gmali.cmo needs two swaps and
// fails.
TEST(Address, OneEditApartTable) {
    const struct {
        const char *X, *Y;
        bool Near;
    } cases[] = {
        {"gmail.com", "gmail.com", true},  {"gmial.com", "gmail.com", true}, {"gmai.com", "gmail.com", true},
        {"gmaail.com", "gmail.com", true}, {"gnail.com", "gmail.com", true}, {"gmail.co", "gmail.com", true},
        {"xgmail.com", "gmail.com", true}, {"mgail.com", "gmail.com", true}, {"gmali.cmo", "gmail.com", false},
        {"gm.com", "gmail.com", false},    {"", "a", true},                  {"ab", "ba", true},
        {"abc", "cba", false},
    };
    for (const auto &c : cases) {
        const QString x = QString::fromLatin1(c.X), y = QString::fromLatin1(c.Y);
        EXPECT_EQ(IsOneEditApart(x, y), c.Near) << c.X << " / " << c.Y;
        // The answer must not depend on the order of the arguments, which matters most when the
        // lengths differ and one name has to be treated as the shorter.
        EXPECT_EQ(IsOneEditApart(y, x), c.Near) << c.Y << " / " << c.X;
    }
}

TEST(Address, TypoSuggestions) {
    // The count is fixed on purpose, so adding or removing a domain means changing this number
    // too.
    EXPECT_EQ(WebmailDomains().size(), 63);
    for (const QString &d : WebmailDomains()) {
        EXPECT_EQ(d, d.toLower());
        // A listed domain must never be taken for a misspelling, even if it lies one edit away
        // from another listed one.
        EXPECT_TRUE(SuggestDomainFix(d).isEmpty()) << d.toStdString();
        EXPECT_FALSE(IsThrowawayDomain(d)) << d.toStdString();
    }
    EXPECT_EQ(SuggestDomainFix(QStringLiteral("gmial.com")), QStringLiteral("gmail.com"));
    // Capitals in the input do not hinder the match, and the suggestion comes back in lower case.
    EXPECT_EQ(SuggestDomainFix(QStringLiteral("HOTMIAL.COM")), QStringLiteral("hotmail.com"));
    EXPECT_EQ(SuggestDomainFix(QStringLiteral("yahooo.fr")), QStringLiteral("yahoo.fr"));
    // Seven characters are too short to judge.
    EXPECT_EQ(SuggestDomainFix(QStringLiteral("gmx.nte")), QString());
    EXPECT_EQ(SuggestDomainFix(QStringLiteral("example.org")), QString());
}

TEST(Address, ThrowawayDomainsAndTheirParents) {
    // The list text carries what a hand-edited file may hold: a comment, an empty line, padding,
    // capitals and a Windows line end. The checks below show that none of it becomes part of an
    // entry.
    SetThrowawayDomains(QStringLiteral("# comment\n\n  Trash.Example \r\nburner.co.uk\n"));
    EXPECT_TRUE(IsThrowawayDomain(QStringLiteral("trash.example")));
    EXPECT_TRUE(IsThrowawayDomain(QStringLiteral(" TRASH.example ")));
    // The lookup climbs one label at a time: a.b.trash.example, then b.trash.example, then
    // trash.example, which is listed.
    EXPECT_TRUE(IsThrowawayDomain(QStringLiteral("a.b.trash.example")));
    EXPECT_TRUE(IsThrowawayDomain(QStringLiteral("x.burner.co.uk")));
    // Matching goes from a domain up to its parents and not down, so listing burner.co.uk says
    // nothing about co.uk.
    EXPECT_FALSE(IsThrowawayDomain(QStringLiteral("co.uk")));
    // The name ends in the listed text but not at a dot, so a plain comparison of endings would be
    // wrong here.
    EXPECT_FALSE(IsThrowawayDomain(QStringLiteral("nottrash.example")));
    EXPECT_FALSE(IsThrowawayDomain(QString()));
    // A bare top-level label is never looked up, even when listed.
    SetThrowawayDomains(QStringLiteral("example\n"));
    EXPECT_FALSE(IsThrowawayDomain(QStringLiteral("mail.example")));

    // The shipped list loads from the program's resources.
    LoadThrowawayDomains();
    EXPECT_TRUE(IsThrowawayDomain(QStringLiteral("mailinator.com")));
    // Found through its parent mailinator.com, so the climb works for the shipped list as well.
    EXPECT_TRUE(IsThrowawayDomain(QStringLiteral("eu.mailinator.com")));
    EXPECT_FALSE(IsThrowawayDomain(QStringLiteral("gmail.com")));
}

TEST(Address, ContactStatusOrder) {
    SetThrowawayDomains(QStringLiteral("trash.example\n"));
    TSuppressionSet set;
    set.Add({QStringLiteral("unsub@x.com"), QStringLiteral("unsubscribed"), {}, {}, {}});
    // The capital in the reason is deliberate: the reason is matched without regard to case. A
    // reason with no status of its own, such as "manual" below, gives the general csSuppressed.
    set.Add({QStringLiteral("comp@x.com"), QStringLiteral("Complained"), {}, {}, {}});
    set.Add({QStringLiteral("bounce@x.com"), QStringLiteral("bounced"), {}, {}, {}});
    set.Add({QStringLiteral("@blocked.com"), QStringLiteral("manual"), {}, {}, {}});
    // An address at an internationalised domain is suppressed whichever form names it.
    set.Add({QStringLiteral("ann@bücher.de"), QStringLiteral("unsubscribed"), {}, {}, {}});

    const struct {
        const char *Cell;
        bool Duplicate;
        TDomainMail Mail;
        TContactStatus Status;
    } cases[] = {
        {"", false, TDomainMail::dmUnknown, TContactStatus::csNoAddress},
        {" <> ", true, TDomainMail::dmNo, TContactStatus::csNoAddress},
        {"not an address", true, TDomainMail::dmNo, TContactStatus::csInvalid},
        {"Unsub@X.com", true, TDomainMail::dmNo, TContactStatus::csUnsubscribed},
        {"comp@x.com", false, TDomainMail::dmUnknown, TContactStatus::csComplained},
        {"bounce@x.com", false, TDomainMail::dmUnknown, TContactStatus::csBounced},
        {"anyone@blocked.com", true, TDomainMail::dmUnknown, TContactStatus::csSuppressed},
        {"ann@x.com", true, TDomainMail::dmNo, TContactStatus::csDuplicate},
        {"ann@x.com", false, TDomainMail::dmNo, TContactStatus::csNoMailServer},
        {"ann@gmial.com", false, TDomainMail::dmYes, TContactStatus::csPossibleTypo},
        {"ann@trash.example", false, TDomainMail::dmUnknown, TContactStatus::csDisposable},
        {"ann@sub.trash.example", false, TDomainMail::dmUnknown, TContactStatus::csDisposable},
        {"Ann <ann@x.com>", false, TDomainMail::dmYes, TContactStatus::csOK},
        {"Ann <ann@BÜCHER.de>", false, TDomainMail::dmYes, TContactStatus::csUnsubscribed},
        {"ann@Bücher.DE", false, TDomainMail::dmYes, TContactStatus::csUnsubscribed},
        {"ann@xn--bcher-kva.de", false, TDomainMail::dmYes, TContactStatus::csUnsubscribed},
    };
    // Some cells hold ü in plain char literals, so they must be decoded as UTF-8; read as Latin-1
    // they would name another domain.
    for (const auto &c : cases)
        EXPECT_EQ(ContactStatusOf(QString::fromUtf8(c.Cell), &set, c.Duplicate, c.Mail), c.Status) << c.Cell;
    // Without a suppression set nothing is suppressed.
    EXPECT_EQ(ContactStatusOf(QStringLiteral("unsub@x.com"), nullptr, false, TDomainMail::dmUnknown),
              TContactStatus::csOK);
    // Puts the shipped list back, since the short list set at the top would otherwise stay in
    // force for later tests in the same process.
    LoadThrowawayDomains();
}

TEST(Address, StatusCaptions) {
    EXPECT_EQ(ContactStatusText(TContactStatus::csOK), QStringLiteral("No issues"));
    EXPECT_EQ(ContactStatusText(TContactStatus::csNoMailServer), QStringLiteral("Domain takes no mail"));
    // The count is one past the last status, so this checks that a value out of range gives an
    // empty caption.
    EXPECT_EQ(ContactStatusText(TContactStatus(ContactStatusCount)), QString());
}

// A better name beats an earlier position: "Email" at index 2 wins over "Mail" at index 1. Case,
// outer blanks, underscores and several languages are accepted, and -1 means that no header fits,
// as for an empty list.
TEST(Address, EmailHeaders) {
    const struct {
        QStringList Headers;
        int Index;
    } cases[] = {
        {{QStringLiteral("Name"), QStringLiteral("Mail"), QStringLiteral("Email")}, 2},
        {{QStringLiteral("Name"), QStringLiteral("Work e-mail")}, 1},
        {{QStringLiteral(" E-Mail Address "), QStringLiteral("x")}, 0},
        {{QStringLiteral("Nom"), QStringLiteral("Adresse_Courriel")}, 1},
        {{QStringLiteral("Correo Electrónico")}, 0},
        {{QStringLiteral("Endereço de E-mail")}, 0},
        {{QStringLiteral("Name"), QStringLiteral("Phone")}, -1},
        {{}, -1},
    };
    for (const auto &c : cases) EXPECT_EQ(FindEmailHeader(c.Headers), c.Index) << c.Headers.join(u',').toStdString();
}

// The header proposes a column and the sampled cells confirm or overrule it. A column counts as
// confirmed once its votes reach MinHits.
TEST(Address, SampleVotesAndColumnChoice) {
    const QStringList headers = {QStringLiteral("Email"), QStringLiteral("Other"), QStringLiteral("Notes")};
    TAddressSample s;
    s.Init(3);
    // The row count is set by hand, so the threshold is fixed at 10 however few cells are added
    // below.
    s.Rows = 40;
    EXPECT_EQ(s.MinHits(), 10);
    for (int i = 0; i < 9; ++i) s.Add(0, QStringLiteral("a%1@x.com").arg(i));
    for (int i = 0; i < 12; ++i) s.Add(1, QStringLiteral("Person <p%1@y.org>").arg(i));
    // An at sign alone earns no vote, since the domain "valid" has no dot. Votes for columns 7 and
    // -1, outside the three set up, are ignored.
    s.Add(2, QStringLiteral("not@valid"));
    s.Add(7, QStringLiteral("out@range.com"));
    s.Add(-1, QStringLiteral("out@range.com"));
    EXPECT_EQ(s.Hits, (std::vector<int>{9, 12, 0}));
    // The header's 9 votes fall short of 10, so the sample overrules it.
    EXPECT_EQ(ChooseEmailColumn(headers, s), 1);
    // The tenth vote brings the header's column up to the threshold. It now wins although the
    // other column has 12, so the header needs enough votes and not the most.
    s.Add(0, QStringLiteral("last@x.com"));
    EXPECT_EQ(ChooseEmailColumn(headers, s), 0);

    // No column reaches the threshold: the unconfirmed header still wins.
    TAddressSample weak;
    weak.Init(3);
    weak.Rows = 40;
    weak.Add(1, QStringLiteral("a@x.com"));
    EXPECT_EQ(weak.BestColumn(), -1);
    EXPECT_EQ(ChooseEmailColumn(headers, weak), 0);
    // With neither a fitting header nor enough votes there is nothing to choose, and the result is
    // -1.
    EXPECT_EQ(ChooseEmailColumn({QStringLiteral("A"), QStringLiteral("B")}, weak), -1);

    // Few rows: one vote is enough; ties go to the leftmost column.
    TAddressSample few;
    few.Init(2);
    few.Rows = 3;
    // The right-hand column gets its vote first, so the tie is shown to go by position and not by
    // order of arrival.
    few.Add(1, QStringLiteral("a@x.com"));
    few.Add(0, QStringLiteral("b@x.com"));
    EXPECT_EQ(few.MinHits(), 1);
    EXPECT_EQ(few.BestColumn(), 0);
    // An empty sample leaves the decision to the headers.
    TAddressSample none;
    none.Init(2);
    EXPECT_EQ(ChooseEmailColumn({QStringLiteral("x"), QStringLiteral("mail")}, none), 1);
}
