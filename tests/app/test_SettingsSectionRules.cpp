// The widget-free rules of the sending accounts, sender details and bounce
// mailbox sections.
#include "app/AccountsRules.h"
#include "app/SenderRules.h"

#include "platform/SettingsStore.h"
#include "sending/MailProvider.h"
#include "store/Lang.h"
#include "store/Settings.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// Checks the plain functions behind the settings pages without opening a window: cell texts, row
// choice and button states of the account list, then the address, port and saving rules of the
// sender and bounce forms. Account tests build their lists here and pass them in as values, with a
// default account put in the rotation whatever inRotation says. Tests that save use a TTestData
// profile and read back in two ways: LoadSettings gives the unwrapped value, TSettingsStore the
// stored text. The UI language is shared state that outlives a test, so a test that changes it
// puts language 1 back.
TSendingAccount Acct(int id, bool isDefault, bool inRotation, bool enabled = true, const char *provider = "smtp") {
    TSendingAccount a;
    a.AccountID = id;
    a.AccountName = QStringLiteral("acct%1").arg(id);
    a.Provider = QString::fromLatin1(provider);
    a.IsDefault = isDefault;
    a.InRotation = inRotation || isDefault;
    a.Enabled = enabled;
    return a;
}

} // namespace

TEST(AccountsRules, Ordinals) {
    // The last digit picks the English suffix, except where the last two digits are 11, 12 or 13.
    // So 21 gives 21st and 101 gives 101st, but 111 gives 111th, which a check for the bare
    // numbers 11 to 13 would miss.
    const struct {
        int n;
        const char *text;
    } cases[] = {{1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},     {10, "10th"},   {11, "11th"},
                 {12, "12th"}, {13, "13th"}, {21, "21st"}, {22, "22nd"},   {23, "23rd"},   {101, "101st"},
                 {111, "111th"}, {112, "112th"}, {113, "113th"}, {1001, "1001st"}, {0, "0th"}};
    for (const auto &c : cases) EXPECT_EQ(OrdinalText(c.n), QString::fromLatin1(c.text)) << c.n;
    // These texts need UTF-8 decoding because the ordinal sign is the two bytes c2 ba; the Latin-1
    // conversion used for the English cases would turn it into two characters.
    const struct {
        int Language, N;
        const char *Text;
    } others[] = {{2, 1, "1."}, {2, 12, "12."}, {3, 1, "1er"}, {3, 2, "2e"}, {4, 3, "3.\xc2\xba"},
                  {5, 2, "2\xc2\xba"}, {6, 11, "11\xc2\xba"}};
    for (const auto &c : others) {
        // OrdinalText takes no language argument, so the active one has to be switched before the
        // call.
        ActivateUiLanguage(c.Language);
        EXPECT_EQ(OrdinalText(c.N), QString::fromUtf8(c.Text)) << c.Language << " " << c.N;
    }
    ActivateUiLanguage(2);
    EXPECT_EQ(RotationText({Acct(1, true, true)}, 0), QStringLiteral("1. - Standard")) << "no English in German";
    // Later tests in the same process expect English texts such as "1st - default".
    ActivateUiLanguage(1);
}

TEST(AccountsRules, RotationTextCountsOnlyEnabledRotationRows) {
    const TSendingAccountList list = {
        Acct(1, true, true),         // 1st - default
        Acct(2, false, true, false), // switched off: not counted
        Acct(3, false, true),        // 2nd, no gap
        Acct(4, false, false),       // outside the rotation: empty
        Acct(5, false, true),        // 3rd
    };
    // Rows 0, 2 and 4 take the numbers 1, 2 and 3. Row 1 is in the rotation but switched off, so
    // it uses up no number, and row 3 stands outside.
    const char *expect[] = {"1st - default", "Switched off", "2nd", "", "3rd"};
    for (int i = 0; i < list.size(); ++i) EXPECT_EQ(RotationText(list, i), QString::fromLatin1(expect[i])) << i;
    // Index 5 is one past the last row. An index outside the list at either end gives an empty
    // text.
    EXPECT_EQ(RotationText(list, 5), QString());
    EXPECT_EQ(RotationText(list, -1), QString());

    // A switched-off default says so in both columns.
    const TSendingAccountList off = {Acct(1, true, true, false), Acct(2, false, true)};
    // Being switched off wins over being the default. As that row is not counted, the account
    // after it moves up to 1st.
    EXPECT_EQ(RotationText(off, 0), QStringLiteral("Switched off"));
    EXPECT_EQ(AccountCellText(off, 0, acStatus, QDate(2026, 1, 1)), QStringLiteral("Switched off"));
    EXPECT_EQ(RotationText(off, 1), QStringLiteral("1st"));
}

TEST(AccountsRules, CellTextsOfKnownAndUnknownProviders) {
    const QDate today(2026, 3, 1);
    // The second account names a provider that FindProvider does not know, as a stored account
    // may. Its row still shows: type "Unknown", the raw provider name, and empty details.
    TSendingAccountList list = {Acct(1, true, true, true, "smtp"), Acct(2, false, false, true, "carrier-pigeon")};
    list[0].ServerHost = QStringLiteral("mail.example.com");
    EXPECT_EQ(AccountCellText(list, 0, acName, today), QStringLiteral("acct1"));
    EXPECT_EQ(AccountCellText(list, 0, acType, today), QStringLiteral("SMTP"));
    // The expected text comes from the provider itself, so a change of its wording does not break
    // this test. The lookup is not checked for null: "smtp" has to be a registered provider.
    EXPECT_EQ(AccountCellText(list, 0, acProvider, today), FindProvider(QStringLiteral("smtp"))->DisplayName());
    EXPECT_EQ(AccountCellText(list, 0, acDetails, today), FindProvider(QStringLiteral("smtp"))->Summary(list[0]));
    EXPECT_EQ(AccountCellText(list, 0, acStatus, today), QStringLiteral("Active"));
    EXPECT_EQ(AccountCellText(list, 0, acLimits, today), list[0].Limits.Describe(today));
    EXPECT_EQ(AccountCellText(list, 1, acType, today), QStringLiteral("Unknown"));
    EXPECT_EQ(AccountCellText(list, 1, acProvider, today), QStringLiteral("carrier-pigeon"));
    EXPECT_EQ(AccountCellText(list, 1, acDetails, today), QString());
    // acColumnCount is not a real column; it stands for a column index out of range.
    EXPECT_EQ(AccountCellText(list, 1, acColumnCount, today), QString());

    // Internal (test) accounts never reach the grid.
    const TSendingAccountList shown = VisibleAccounts({Acct(1, true, true, true, "test"), Acct(2, false, true)});
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].AccountID, 2);
}

TEST(AccountsRules, RowToSelectAfterALoad) {
    // Account ids 5, 6 and 7 stand at rows 0, 1 and 2, and the result is a row, not an id. The
    // order of choice is the wanted id, then the default, then the first row, and -1 for an empty
    // list.
    const TSendingAccountList list = {Acct(5, false, true), Acct(6, true, true), Acct(7, false, false)};
    EXPECT_EQ(AccountRowToSelect(list, 7), 2);
    EXPECT_EQ(AccountRowToSelect(list, 99), 1); // gone (deleted): the default
    EXPECT_EQ(AccountRowToSelect(list, 0), 1);
    EXPECT_EQ(AccountRowToSelect({Acct(5, false, true), Acct(7, false, false)}, 0), 0);
    EXPECT_EQ(AccountRowToSelect({}, 3), -1);
}

TEST(AccountsRules, ButtonStates) {
    // The order of these rows matters: Up and Down depend on which rotation rows stand before and
    // after the one selected.
    const TSendingAccountList list = {
        Acct(1, true, true),         // default
        Acct(2, false, true),        // first after the default
        Acct(3, false, true, false), // switched off, in the rotation
        Acct(4, false, true),        // last in the rotation
        Acct(5, false, false),       // outside
    };
    struct Row {
        int row;
        bool testRunning;
        // The values below are filled in by position, so the order of the fields in
        // TAccountButtons must stay as listed here.
        TAccountButtons b; // Edit Limits Rotation Stops Up Down Delete Default Test
    } const rows[] = {
        {0, false, {true, true, false, false, false, false, false, false, true}},
        {1, false, {true, true, true, true, false, true, true, true, true}},
        {2, false, {true, true, true, true, true, true, true, false, true}},
        {3, true, {true, true, true, true, true, false, true, true, false}},
        {4, false, {true, true, true, false, false, false, true, true, true}},
        {-1, false, {}},
        {5, false, {}},
    };
    for (const Row &r : rows) {
        const TAccountButtons b = AccountButtonStates(list, r.row, r.testRunning);
        EXPECT_EQ(b.Edit, r.b.Edit) << r.row;
        EXPECT_EQ(b.Limits, r.b.Limits) << r.row;
        EXPECT_EQ(b.Rotation, r.b.Rotation) << r.row;
        EXPECT_EQ(b.RotationStops, r.b.RotationStops) << r.row;
        EXPECT_EQ(b.Up, r.b.Up) << r.row;
        EXPECT_EQ(b.Down, r.b.Down) << r.row;
        EXPECT_EQ(b.Delete, r.b.Delete) << r.row;
        EXPECT_EQ(b.MakeDefault, r.b.MakeDefault) << r.row;
        EXPECT_EQ(b.Test, r.b.Test) << r.row;
    }
    // The neighbour search skips rows outside the rotation and the default.
    EXPECT_EQ(NeighbourRotationRow(list, 4, -1), 3);
    // Only the default is above row 1, and nothing can change places with it, so the answer is -1.
    EXPECT_EQ(NeighbourRotationRow(list, 1, -1), -1);
    // Row 2 is switched off but still counts as a neighbour, unlike in RotationText, where it gets
    // no number.
    EXPECT_EQ(NeighbourRotationRow(list, 1, +1), 2);
}

TEST(SenderRules, FromAddressAndDefaultPorts) {
    // An empty or blank address is accepted, so the other details can be saved before one is
    // entered. Spaces around an address do no harm, but one inside it is refused.
    const struct {
        const char *from;
        bool ok;
    } froms[] = {{"", true},           {"  ", true},        {"jane@example.com", true}, {" jane@example.com ", true},
                 {"john@", false},     {"@example.com", false}, {"john", false},     {"j@x", false},
                 {"a b@example.com", false}};
    for (const auto &c : froms) EXPECT_EQ(IsAcceptableFromAddress(QString::fromUtf8(c.from)), c.ok) << c.from;

    // Only a standard port or an unusable entry is replaced: TLS mode 2 gives 995, modes 0 and 1
    // give 110. So 995 with mode 1 becomes 110, "abc" with mode 2 becomes 995, and 2110, a port
    // the user chose, stays.
    const struct {
        const char *port;
        int tls;
        const char *out;
    } ports[] = {{"110", 2, "995"}, {"995", 0, "110"}, {"995", 1, "110"}, {"2110", 1, "2110"},
                 {"0", 2, "995"},   {"", 1, "110"},    {"abc", 2, "995"}, {" 110 ", 0, "110"}, {"995", 2, "995"}};
    for (const auto &c : ports)
        EXPECT_EQ(BounceDefaultPortText(QString::fromLatin1(c.port), c.tls), QString::fromLatin1(c.out)) << c.port;
}

TEST(SenderRules, EachSectionWritesOnlyItsOwnValues) {
    // Declared before the store, so it is destroyed after it.
    test::TTestData data;
    TSettingsStore store;
    TQVNTSettings s;
    s.SMTPFromEmail = QStringLiteral("old@example.com");
    s.BounceHost = QStringLiteral("pop.example.com");
    s.BouncePassword = QStringLiteral("pop-pass");
    s.UnsubSecret = QStringLiteral("kept-secret");
    s.SaveSettings();
    // Something else (the sender, the other section) changes a value after the form was filled.
    store.PutString(QStringLiteral("BounceHost"), QStringLiteral("changed.example.com"));
    // This value cannot be unwrapped. Saving the sender form through a full load and save of the
    // settings would lose it, so its survival shows that only the form's own values are written.
    store.PutString(QStringLiteral("SMTPPassword"), QStringLiteral("dpapi1:unreadable"));

    TSenderDetails d;
    d.FromEmail = QStringLiteral("  new@example.com ");
    d.Company = QStringLiteral(" Acme ");
    // An empty second argument means no new secret, and the stored one is kept.
    SaveSenderValues(d, {});
    TQVNTSettings r;
    r.LoadSettings();
    EXPECT_EQ(r.SMTPFromEmail, QStringLiteral("new@example.com"));
    EXPECT_EQ(r.CompanyName, QStringLiteral("Acme"));
    EXPECT_EQ(r.BounceHost, QStringLiteral("changed.example.com"));
    EXPECT_EQ(r.UnsubSecret, QStringLiteral("kept-secret"));
    // Compared as stored text, because LoadSettings could not show whether the unreadable value is
    // still there.
    EXPECT_EQ(store.GetString(QStringLiteral("SMTPPassword")), QStringLiteral("dpapi1:unreadable"));

    SaveSenderValues(d, QStringLiteral("fresh-secret"));
    EXPECT_TRUE(store.GetString(QStringLiteral("UnsubSecret")).startsWith(QStringLiteral("dpapi1:")));
    r.LoadSettings();
    EXPECT_EQ(r.UnsubSecret, QStringLiteral("fresh-secret"));

    TBounceDetails b;
    b.Host = QStringLiteral(" pop2.example.com ");
    b.Port = 110;
    b.TlsMode = 1;
    // The host is trimmed on saving but the password is not, since its spaces may be part of it.
    b.Password = QStringLiteral(" typed pw ");
    SaveBounceValues(b);
    r.LoadSettings();
    EXPECT_EQ(r.BounceHost, QStringLiteral("pop2.example.com"));
    EXPECT_EQ(r.BouncePort, 110);
    EXPECT_EQ(r.BounceTlsMode, 1);
    EXPECT_EQ(r.BouncePassword, QStringLiteral(" typed pw "));
    EXPECT_TRUE(store.GetString(QStringLiteral("BouncePassword")).startsWith(QStringLiteral("dpapi1:")));
    EXPECT_EQ(r.SMTPFromEmail, QStringLiteral("new@example.com"));
}

TEST(SenderRules, TheServiceAddressGivesBothBasesAndAMoveStartsAfresh) {
    const struct {
        const char *typed, *unsub, *track, *problem; // problem: the start of the text, or ""
    } cases[] = {
        {"", "", "", ""},
        {"  https://track.example.com  ", "https://track.example.com/u/", "https://track.example.com/t/", ""},
        {"https://track.example.com//", "https://track.example.com/u/", "https://track.example.com/t/", ""},
        {"https://example.com/quorvant", "https://example.com/quorvant/u/", "https://example.com/quorvant/t/", ""},
        {"http://127.0.0.1:8480/", "http://127.0.0.1:8480/u/", "http://127.0.0.1:8480/t/", ""},
        {"http://track.example.com/", "http://track.example.com/u/", "http://track.example.com/t/", "The service address must start with https://"},
        {"track.example.com", "track.example.com/u/", "track.example.com/t/", "The service address must start with https://"},
    };
    for (const auto &c : cases) {
        const TServiceBases b = ServiceBasesFor(QString::fromLatin1(c.typed));
        EXPECT_EQ(b.Unsub, QString::fromLatin1(c.unsub)) << c.typed;
        EXPECT_EQ(b.Track, QString::fromLatin1(c.track)) << c.typed;
        if (*c.problem) {
            EXPECT_TRUE(ServiceAddressProblem(QString::fromLatin1(c.typed)).startsWith(QString::fromLatin1(c.problem)))
                << c.typed;
        }
        // Checks both directions: a good address must give no text, and a bad one must give some.
        EXPECT_EQ(ServiceAddressProblem(QString::fromLatin1(c.typed)).isEmpty(), !*c.problem) << c.typed;
    }
    TQVNTSettings shown;
    // The way back from the stored base to the field: a final u/ is taken off. A stored address
    // without that ending is kept whole and only gets its closing slash.
    shown.UnsubServiceURL = QStringLiteral("https://track.example.com/u/");
    EXPECT_EQ(ServiceAddressOf(shown), QStringLiteral("https://track.example.com/"));
    shown.UnsubServiceURL = QStringLiteral("https://old.example.com/unsub");
    EXPECT_EQ(ServiceAddressOf(shown), QStringLiteral("https://old.example.com/unsub/"));

    test::TTestData data;
    TSettingsStore store;
    // No service address is stored yet, so the first save below counts as a move and must reset
    // these three values.
    store.Put({{"TrackRegistered", "inst"}, {"TrackLastId", 40}, {"UnsubLastId", 7}});
    TSenderDetails d;
    d.ServiceAddress = QStringLiteral("https://track.example.com");
    SaveSenderValues(d, {});
    EXPECT_EQ(store.GetString("UnsubServiceURL"), QStringLiteral("https://track.example.com/u/"));
    EXPECT_EQ(store.GetString("TrackServiceURL"), QStringLiteral("https://track.example.com/t/"));
    // Another service knows neither this installation nor its event ids.
    EXPECT_EQ(store.GetString("TrackRegistered"), QString());
    EXPECT_EQ(store.GetInt("TrackLastId"), 0);
    EXPECT_EQ(store.GetInt("UnsubLastId"), 0);
    // Saved again at the same address, what the sender stored meanwhile stays.
    store.Put({{"TrackRegistered", "inst"}, {"TrackLastId", 41}});
    // The typed text now ends in a slash but leads to the same bases. A comparison of the typed
    // texts would see a move here and wipe the registration and the last event id.
    d.ServiceAddress = QStringLiteral("https://track.example.com/");
    SaveSenderValues(d, {});
    EXPECT_EQ(store.GetString("TrackRegistered"), QStringLiteral("inst"));
    EXPECT_EQ(store.GetInt("TrackLastId"), 41);
    d.ServiceAddress.clear();
    SaveSenderValues(d, {});
    EXPECT_EQ(store.GetString("UnsubServiceURL"), QString());
    EXPECT_EQ(store.GetString("TrackServiceURL"), QString());
}

TEST(SenderRules, AnUnreadablePasswordIsNeverWrittenBackEmpty) {
    test::TTestData data;
    TSettingsStore store;
    // Wrapped with a key this computer does not have: it reads as empty.
    store.PutString(QStringLiteral("BouncePassword"), QStringLiteral("dpapi1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    TQVNTSettings s;
    s.LoadSettings();
    // The rest of the test depends on this: the form is filled with an empty password although one
    // is stored.
    ASSERT_TRUE(s.BouncePassword.isEmpty());
    TBounceDetails b;
    b.Host = QStringLiteral("pop.example.com");
    // Stands for a user who saves the form without touching the password field.
    b.Password = s.BouncePassword;
    SaveBounceValues(b);
    EXPECT_EQ(store.GetString(QStringLiteral("BouncePassword")),
              QStringLiteral("dpapi1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    // A readable password the user cleared is cleared.
    b.Password = QStringLiteral("new");
    SaveBounceValues(b);
    b.Password.clear();
    SaveBounceValues(b);
    EXPECT_EQ(store.GetString(QStringLiteral("BouncePassword")), QString());
}

TEST(SenderRules, CheckNowNeedsSomethingToCheck) {
    TQVNTSettings s;
    EXPECT_FALSE(InboundCheckWorthRunning(s, false));
    EXPECT_TRUE(InboundCheckWorthRunning(s, true)); // only an API account that reports returns
    // The mailbox counts only once host, user name and password are all there; the first two alone
    // are not enough.
    s.BounceHost = QStringLiteral("pop.example.com");
    s.BounceUserName = QStringLiteral("u");
    EXPECT_FALSE(InboundCheckWorthRunning(s, false)); // no password yet
    s.BouncePassword = QStringLiteral("p");
    EXPECT_TRUE(InboundCheckWorthRunning(s, false));
    // Fresh settings, so the complete mailbox above cannot make these checks pass.
    TQVNTSettings u;
    u.UnsubSecret = QStringLiteral("secret");
    EXPECT_FALSE(InboundCheckWorthRunning(u, false));
    // A secret alone gives nothing to ask for. The registration counts here when it holds the id
    // derived from that same secret.
    u.TrackRegistered = InstallIdFromSecret(u.UnsubSecret);
    EXPECT_TRUE(InboundCheckWorthRunning(u, false));
    // Cleared so that the switched-on service is tested as a reason of its own, without a
    // registration.
    u.TrackRegistered.clear();
    u.UnsubService = true;
    EXPECT_TRUE(InboundCheckWorthRunning(u, false));
}
