#include "store/SendingAccounts.h"

#include "StoreTest.h"
#include "platform/SettingsStore.h"
#include "store/DbTurn.h"
#include "store/Settings.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

class Accounts : public test::TStoreTest {
protected:
    static int Add(const char *name, bool isDefault = false, bool inRotation = false, int order = 0) {
        TSendingAccount a;
        a.AccountName = name;
        a.ServerHost = "smtp.example.com";
        a.IsDefault = isDefault;
        a.InRotation = inRotation;
        a.RotationOrder = order;
        return SaveSendingAccount(a);
    }
    static QStringList Names(const TSendingAccountList &list) {
        QStringList names;
        for (const TSendingAccount &a : list) names.append(a.AccountName);
        return names;
    }
};

QDateTime Utc(int h, int m, int s, int ms = 0) { return QDateTime(QDate(2024, 5, 1), QTime(h, m, s, ms), QTimeZone::utc()); }

} // namespace

TEST_F(Accounts, RoundTripWithWrappedSecrets) {
    TSendingAccount a;
    a.AccountName = "Mailgun EU";
    a.Provider = "  ";
    a.ServerHost = "api.eu.mailgun.net";
    a.ServerPort = 2525;
    a.ServerTlsMode = 2;
    a.AccountUserNm = "postmaster";
    a.AccountPasswd = "s3cret pass";
    a.Config = R"({"domain":"mg.example.com"})";
    a.Secret = R"({"apikey":"key-123"})";
    a.Limits.GapMs = 1500;
    a.Limits.PerHour = 100;
    a.Limits.PerDay = 1000;
    a.Limits.WarmupStart = QDate(2024, 4, 1);
    a.Limits.WarmupFirstDay = 50;
    a.Limits.WarmupGrowthPct = 20;
    a.InRotation = true;
    a.RotationOrder = 2;
    const int id = SaveSendingAccount(a);
    EXPECT_EQ(a.AccountID, id);
    EXPECT_EQ(a.Provider, "smtp"); // blank is stored as smtp
    // Stored wrapped, never in the clear.
    EXPECT_TRUE(One("SELECT svr_usrpwd FROM qvnt_emlsvr").startsWith("dpapi1:"));
    EXPECT_TRUE(One("SELECT secret FROM qvnt_emlsvr").startsWith("dpapi1:"));
    EXPECT_FALSE(One("SELECT svr_usrpwd || secret FROM qvnt_emlsvr").contains("s3cret"));
    TSendingAccount read;
    ASSERT_TRUE(GetSendingAccount(id, read));
    EXPECT_EQ(read, a);
    EXPECT_FALSE(GetSendingAccount(id + 1, read));
    EXPECT_EQ(read, TSendingAccount());
}

TEST_F(Accounts, OldAndDamagedRowsReadWithDefaults) {
    Exec("INSERT INTO qvnt_emlsvr (svr_nm, svr_port, svr_usrpwd, provider, enabled, svr_tls, is_default, in_rotation, "
         "max_per_day, warmup_start) VALUES ('Old', 0, 'plain pw', NULL, NULL, NULL, 1, NULL, 'many', '2024-02-30')");
    Exec("INSERT INTO qvnt_emlsvr (svr_nm, svr_port, provider) VALUES ('Blank', -5, '  SendGrid ')");
    TSendingAccountList list;
    ASSERT_EQ(GetSendingAccounts(list), 2);
    const TSendingAccount &old = list[0];
    EXPECT_EQ(old.AccountName, "Old");
    EXPECT_EQ(old.Provider, "smtp");
    EXPECT_TRUE(old.Enabled);
    EXPECT_EQ(old.ServerTlsMode, 1);
    EXPECT_EQ(old.ServerPort, 587);
    EXPECT_TRUE(old.InRotation); // the default always is
    EXPECT_EQ(old.AccountPasswd, "plain pw");
    EXPECT_EQ(old.Limits.PerDay, 0);
    EXPECT_FALSE(old.Limits.WarmupStart.isValid());
    EXPECT_EQ(list[1].Provider, "sendgrid");
    EXPECT_EQ(list[1].ServerPort, 587);
}

TEST_F(Accounts, OneDefaultAtATime) {
    const int a = Add("A", true);
    const int b = Add("B");
    EXPECT_EQ(One("SELECT group_concat(is_default) FROM (SELECT is_default FROM qvnt_emlsvr ORDER BY id)"), "1,0");
    const int c = Add("C", true);
    EXPECT_EQ(One("SELECT group_concat(is_default) FROM (SELECT is_default FROM qvnt_emlsvr ORDER BY id)"), "0,0,1");
    TSendingAccount def;
    ASSERT_TRUE(GetDefaultSendingAccount(def));
    EXPECT_EQ(def.AccountID, c);
    EXPECT_TRUE(def.InRotation);
    SetDefaultSendingAccount(b);
    ASSERT_TRUE(GetDefaultSendingAccount(def));
    EXPECT_EQ(def.AccountID, b);
    EXPECT_EQ(One(QStringLiteral("SELECT in_rotation FROM qvnt_emlsvr WHERE id = %1").arg(b)), "1");
    // The old default keeps its own rotation flag.
    EXPECT_EQ(One(QStringLiteral("SELECT in_rotation FROM qvnt_emlsvr WHERE id = %1").arg(c)), "1");
    EXPECT_EQ(One(QStringLiteral("SELECT in_rotation FROM qvnt_emlsvr WHERE id = %1").arg(a)), "1");
}

TEST_F(Accounts, AFailedSaveKeepsTheOldId) {
    Add("A", true);
    // The second step of saving a new default (clearing the others) fails.
    Exec("CREATE TRIGGER no_update BEFORE UPDATE ON qvnt_emlsvr BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    TSendingAccount b;
    b.AccountName = "B";
    b.IsDefault = true;
    EXPECT_THROW(SaveSendingAccount(b), EQvntError);
    EXPECT_EQ(b.AccountID, 0);
    EXPECT_EQ(One("SELECT COUNT(*) FROM qvnt_emlsvr"), "1");
}

TEST_F(Accounts, Rotation) {
    const int def = Add("Default", true);
    const int a = Add("Alpha");
    const int b = Add("Beta");
    const int c = Add("Gamma");
    const int off = Add("Off");
    SetAccountInRotation(a, true);
    SetAccountInRotation(b, true);
    SetAccountInRotation(c, true);
    SetAccountInRotation(off, true);
    Exec(QStringLiteral("UPDATE qvnt_emlsvr SET enabled = 0 WHERE id = %1").arg(off));
    EXPECT_EQ(Names(GetRotationAccounts()), (QStringList{"Default", "Alpha", "Beta", "Gamma"}));

    SetAccountInRotation(def, false); // the default stays in
    EXPECT_EQ(One(QStringLiteral("SELECT in_rotation FROM qvnt_emlsvr WHERE id = %1").arg(def)), "1");

    MoveAccountInRotation(a, -1); // first: nothing changes
    MoveAccountInRotation(off, +1); // last: nothing changes
    MoveAccountInRotation(def, +1); // not part of the order
    EXPECT_EQ(Names(GetRotationAccounts()), (QStringList{"Default", "Alpha", "Beta", "Gamma"}));
    MoveAccountInRotation(c, -1);
    EXPECT_EQ(Names(GetRotationAccounts()), (QStringList{"Default", "Alpha", "Gamma", "Beta"}));
    EXPECT_EQ(One("SELECT group_concat(svr_nm || rotation_order, ' ') FROM (SELECT svr_nm, rotation_order FROM "
                  "qvnt_emlsvr WHERE is_default = 0 ORDER BY rotation_order)"),
              "Alpha1 Gamma2 Beta3 Off4");

    SetAccountInRotation(b, false);
    EXPECT_EQ(Names(GetRotationAccounts()), (QStringList{"Default", "Alpha", "Gamma"}));
    TSendingAccountList all;
    GetSendingAccounts(all);
    EXPECT_EQ(Names(all), (QStringList{"Default", "Alpha", "Gamma", "Off", "Beta"}));
    SetAccountInRotation(b, true); // back in at the end
    EXPECT_EQ(Names(GetRotationAccounts()).last(), "Beta");
    DeleteSendingAccount(b);
    EXPECT_EQ(Names(GetRotationAccounts()), (QStringList{"Default", "Alpha", "Gamma"}));
}

TEST_F(Accounts, SendHistoryInUtc) {
    RecordAccountSend(1, Utc(10, 0, 0, 120));
    RecordAccountSend(1, Utc(10, 0, 1));
    RecordAccountSend(1, Utc(9, 59, 59, 999));
    RecordAccountSend(2, Utc(10, 30, 0));
    Exec("INSERT INTO qvnt_account_sends (account_id, sent_at) VALUES (1, '2024-05-01 10:00:0x'), "
         "(1, '2024-05-01 10:00')");
    EXPECT_EQ(One("SELECT MIN(sent_at) FROM qvnt_account_sends"), "2024-05-01 09:59:59.999");
    const auto times = GetAccountSendTimes(1, Utc(9, 59, 59, 999));
    ASSERT_EQ(times.size(), 2); // after, not at; damaged rows skipped
    EXPECT_EQ(times[0], Utc(10, 0, 0, 120));
    EXPECT_EQ(times[1], Utc(10, 0, 1));
    PurgeAccountSends(Utc(10, 0, 1));
    EXPECT_EQ(GetAccountSendTimes(1, Utc(0, 0, 0)).size(), 1);
    EXPECT_EQ(GetAccountSendTimes(2, Utc(0, 0, 0)).size(), 1);
    EXPECT_EQ(CountAccountSendsSince(1, Utc(9, 59, 59, 999)), GetAccountSendTimes(1, Utc(9, 59, 59, 999)).size());
    EXPECT_EQ(CountAccountSendsSince(2, Utc(0, 0, 0)), 1);
}

TEST_F(Accounts, ProblemText) {
    EXPECT_EQ(SendingAccountProblem(), "No sending account is set up. Add one under Settings, Sending accounts.");
    const int id = Add("Office", true);
    EXPECT_EQ(SendingAccountProblem(), "");
    Exec(QStringLiteral("UPDATE qvnt_emlsvr SET enabled = 0 WHERE id = %1").arg(id));
    EXPECT_EQ(SendingAccountProblem(),
              "The sending account \"Office\" is switched off. Switch it on under Settings, Sending accounts (Edit).");
}

TEST_F(Accounts, MigrationRunsOnce) {
    TSettingsStore store;
    store.Put({{"SMTPHost", " mail.example.org "},
               {"SMTPPort", 465},
               {"SMTPTlsMode", 2},
               {"SMTPUserName", "ann"},
               {"SMTPPassword", ProtectSecret("pw")}});
    const int other = Add("Existing", true);
    MigrateRegistryAccount();
    MigrateRegistryAccount();
    TSendingAccountList list;
    ASSERT_EQ(GetSendingAccounts(list), 2);
    const TSendingAccount &m = list[0];
    EXPECT_EQ(m.AccountName, "mail.example.org");
    EXPECT_EQ(m.ServerHost, "mail.example.org");
    EXPECT_TRUE(m.IsDefault);
    EXPECT_EQ(m.ServerPort, 465);
    EXPECT_EQ(m.ServerTlsMode, 2);
    EXPECT_EQ(m.AccountUserNm, "ann");
    EXPECT_EQ(m.AccountPasswd, "pw");
    EXPECT_EQ(list[1].AccountID, other);
    EXPECT_FALSE(list[1].IsDefault);
    EXPECT_TRUE(store.GetBool("SendingAccountsMigrated"));
}

TEST_F(Accounts, MigrationWithoutHostMakesTheOldestTheDefault) {
    Add("First");
    Add("Second");
    MigrateRegistryAccount();
    TSendingAccount def;
    ASSERT_TRUE(GetDefaultSendingAccount(def));
    EXPECT_EQ(def.AccountName, "First");
    EXPECT_TRUE(def.InRotation);
}

TEST_F(Accounts, RewrapTouchesOnlyPlainPasswords) {
    const int wrapped = Add("Wrapped");
    Exec(QStringLiteral("UPDATE qvnt_emlsvr SET svr_usrpwd = '%1' WHERE id = %2")
             .arg(ProtectSecret("kept"))
             .arg(wrapped));
    const QString before = One(QStringLiteral("SELECT svr_usrpwd FROM qvnt_emlsvr WHERE id = %1").arg(wrapped));
    Exec("INSERT INTO qvnt_emlsvr (svr_nm, svr_usrpwd) VALUES ('Plain', 'old pw'), ('Empty', '')");
    RewrapAccountPasswords();
    EXPECT_EQ(One(QStringLiteral("SELECT svr_usrpwd FROM qvnt_emlsvr WHERE id = %1").arg(wrapped)), before);
    EXPECT_TRUE(One("SELECT svr_usrpwd FROM qvnt_emlsvr WHERE svr_nm = 'Plain'").startsWith("dpapi1:"));
    EXPECT_EQ(One("SELECT svr_usrpwd FROM qvnt_emlsvr WHERE svr_nm = 'Empty'"), "");
    TSendingAccountList list;
    GetSendingAccounts(list);
    for (const TSendingAccount &a : list)
        if (a.AccountName == "Plain") {
            EXPECT_EQ(a.AccountPasswd, "old pw");
        }
}
