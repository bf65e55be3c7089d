/*
 * Stores the accounts mail can go out by, and the times at which each has sent. Full reads go
 * through AccountSelect and ReadAccountRow, full saves through SaveSendingAccount and
 * BindAccountParams, so defaults, secret wrapping and the rule that the default account is in the
 * rotation are applied at those two ends. The smaller setters change single columns and keep the
 * same rule in their SQL. Send times are kept as UTC text and compared as text, which is why
 * writing, reading, counting and purging all build their stamps with SendStampText. The two
 * start-up routines bring older data into this form and can run again without repeating finished
 * work.
 */
#include "store/SendingAccounts.h"

#include "platform/Ascii.h"
#include "platform/SettingsStore.h"
#include "store/DbTurn.h"
#include "store/Lang.h"
#include "store/SendJobs.h"
#include "store/Settings.h"
#include "store/TimeUtil.h"

namespace qvnt {

namespace {

// ReadAccountRow fetches fields by these names, so a column it reads must be listed here. A new
// column also belongs in both statements of SaveSendingAccount and in BindAccountParams.
const char *const kAccountColumns =
    "id, svr_nm, provider, is_default, enabled, svr_host, svr_port, svr_tls, svr_usrnm, svr_usrpwd, config, secret, "
    "send_gap_ms, max_per_hour, max_per_day, warmup_start, warmup_first, warmup_growth, in_rotation, rotation_order";

QString AccountSelect(const char *tail) {
    return QStringLiteral("SELECT %1 FROM qvnt_emlsvr %2").arg(QLatin1String(kAccountColumns), QLatin1String(tail));
}

// Turns one row into a record with usable values. The fallbacks agree with the COALESCE calls in
// the queries: a missing enabled counts as on, a missing in_rotation as off.
TSendingAccount ReadAccountRow(const TDbStatement &q) {
    TSendingAccount a;
    a.AccountID = int(FieldIntDef(q, "id", 0));
    a.AccountName = q.Text("svr_nm");
    a.Provider = AsciiLower(q.Text("provider").trimmed());
    if (a.Provider.isEmpty()) a.Provider = QStringLiteral("smtp");
    a.IsDefault = FieldIntDef(q, "is_default", 0) != 0;
    a.Enabled = FieldIntDef(q, "enabled", 1) != 0;
    a.ServerHost = q.Text("svr_host");
    a.ServerPort = int(FieldIntDef(q, "svr_port", 0));
    a.ServerTlsMode = int(FieldIntDef(q, "svr_tls", 1));
    a.AccountUserNm = q.Text("svr_usrnm");
    // From here on the password is plain text in the record; BindAccountParams wraps it again on
    // the way back.
    a.AccountPasswd = UnprotectSecret(q.Text("svr_usrpwd"));
    a.Config = q.Text("config");
    a.Secret = UnprotectSecret(q.Text("secret"));
    a.Limits.GapMs = int(FieldIntDef(q, "send_gap_ms", 0));
    a.Limits.PerHour = int(FieldIntDef(q, "max_per_hour", 0));
    a.Limits.PerDay = int(FieldIntDef(q, "max_per_day", 0));
    a.Limits.WarmupStart = ParseIsoDate(q.Text("warmup_start"));
    a.Limits.WarmupFirstDay = int(FieldIntDef(q, "warmup_first", 0));
    a.Limits.WarmupGrowthPct = int(FieldIntDef(q, "warmup_growth", 0));
    // The default account reads as a rotation member even where its row says in_rotation 0.
    a.InRotation = a.IsDefault || FieldIntDef(q, "in_rotation", 0) != 0;
    a.RotationOrder = int(FieldIntDef(q, "rotation_order", 0));
    if (a.ServerPort <= 0) a.ServerPort = 587;
    return a;
}

// Binds what INSERT and UPDATE share, so the placeholder names must be the same in both. The id is
// left out because only the UPDATE has :id.
void BindAccountParams(TDbStatement &q, const TSendingAccount &a) {
    q.Bind("nm", a.AccountName)
        .Bind("prov", a.Provider)
        .Bind("def", a.IsDefault)
        .Bind("en", a.Enabled)
        .Bind("host", a.ServerHost)
        .Bind("port", a.ServerPort)
        .Bind("tls", a.ServerTlsMode)
        .Bind("usr", a.AccountUserNm)
        .Bind("pwd", ProtectSecret(a.AccountPasswd))
        .Bind("cfg", a.Config)
        .Bind("sec", ProtectSecret(a.Secret))
        .Bind("gap", a.Limits.GapMs)
        .Bind("mph", a.Limits.PerHour)
        .Bind("mpd", a.Limits.PerDay)
        .Bind("wus", IsoDateText(a.Limits.WarmupStart))
        .Bind("wuf", a.Limits.WarmupFirstDay)
        .Bind("wug", a.Limits.WarmupGrowthPct)
        .Bind("rot", a.InRotation || a.IsDefault)
        .Bind("ord", a.RotationOrder);
}

TSendingAccountList ReadAccounts(const QString &sql) {
    TSendingAccountList list;
    TDbTurn turn;
    auto q = turn.Query(sql);
    while (q.Next()) list.append(ReadAccountRow(q));
    return list;
}

// Clears the record first, so a caller that gets false holds no values of an earlier account. An
// id of 0 means that the SQL has no :id to bind.
bool ReadOneAccount(const QString &sql, int id, TSendingAccount &account) {
    account = TSendingAccount();
    TDbTurn turn;
    auto q = turn.Query(sql);
    if (id > 0) q.Bind("id", id);
    if (!q.Next()) return false;
    account = ReadAccountRow(q);
    return true;
}

} // namespace

int GetSendingAccounts(TSendingAccountList &list) {
    // COALESCE makes a missing in_rotation sort with the accounts that are out of the rotation.
    list = ReadAccounts(
        AccountSelect("ORDER BY is_default DESC, COALESCE(in_rotation, 0) DESC, rotation_order, svr_nm"));
    return int(list.size());
}

bool GetSendingAccount(int id, TSendingAccount &account) {
    if (id <= 0) {
        account = TSendingAccount();
        return false;
    }
    return ReadOneAccount(AccountSelect("WHERE id = :id"), id, account);
}

bool GetDefaultSendingAccount(TSendingAccount &account) {
    return ReadOneAccount(AccountSelect("WHERE is_default <> 0 ORDER BY id LIMIT 1"), 0, account);
}

// Looks at the default account alone. With the default switched off and two other rotation
// accounts switched on, the answer is still the "switched off" text.
QString SendingAccountProblem() {
    TSendingAccount a;
    if (!GetDefaultSendingAccount(a))
        return Tr("SendingAccounts.SNoAccount",
                  "No sending account is set up. Add one under Settings, Sending accounts.");
    if (!a.Enabled)
        return Tr("SendingAccounts.SAccountOff",
                  "The sending account \"%1\" is switched off. Switch it on under Settings, Sending accounts (Edit).")
            .arg(a.AccountName);
    return QString();
}

int SaveSendingAccount(TSendingAccount &account) {
    // Changes the caller's record too, so after the save it shows the provider that was stored.
    if (account.Provider.trimmed().isEmpty()) account.Provider = QStringLiteral("smtp");
    // An insert puts the new id into the record before the commit. If a later step throws, the row
    // is rolled back, and the catch block restores this id so that the record does not point to a
    // row that does not exist.
    const int oldId = account.AccountID;
    try {
        TDbTurn turn;
        TDbTransaction tx;
        if (account.AccountID > 0) {
            auto q = turn.Query(
                "UPDATE qvnt_emlsvr SET svr_nm = :nm, provider = :prov, is_default = :def, enabled = :en, "
                "svr_host = :host, svr_port = :port, svr_tls = :tls, svr_usrnm = :usr, svr_usrpwd = :pwd, "
                "config = :cfg, secret = :sec, send_gap_ms = :gap, max_per_hour = :mph, max_per_day = :mpd, "
                "warmup_start = :wus, warmup_first = :wuf, warmup_growth = :wug, in_rotation = :rot, "
                "rotation_order = :ord WHERE id = :id");
            BindAccountParams(q, account);
            q.Bind("id", account.AccountID);
            q.Exec();
        } else {
            auto q = turn.Query(
                "INSERT INTO qvnt_emlsvr (svr_nm, provider, is_default, enabled, svr_host, svr_port, svr_tls, "
                "svr_usrnm, svr_usrpwd, config, secret, send_gap_ms, max_per_hour, max_per_day, warmup_start, "
                "warmup_first, warmup_growth, in_rotation, rotation_order) VALUES (:nm, :prov, :def, :en, :host, "
                ":port, :tls, :usr, :pwd, :cfg, :sec, :gap, :mph, :mpd, :wus, :wuf, :wug, :rot, :ord)");
            BindAccountParams(q, account);
            q.Exec();
            // Gives the id of the last insert on this connection, so no other insert may come
            // between the two statements.
            auto idq = turn.Query("SELECT last_insert_rowid() AS id");
            idq.Next();
            account.AccountID = idq.Int("id");
        }
        // Runs after the insert because it needs the final id to spare this account. The former
        // default loses only the mark; its in_rotation stays, so it goes on as an ordinary
        // rotation member. Being in the same transaction, the change of default is saved whole or
        // not at all.
        if (account.IsDefault)
            turn.Query("UPDATE qvnt_emlsvr SET is_default = 0 WHERE id <> :id").Bind("id", account.AccountID).Exec();
        tx.Commit();
    } catch (...) {
        account.AccountID = oldId;
        throw;
    }
    return account.AccountID;
}

void DeleteSendingAccount(int id) {
    TDbTurn turn;
    turn.Query("DELETE FROM qvnt_emlsvr WHERE id = :id").Bind("id", id).Exec();
}

// A default account that is switched off is left out like any other, so the list can start with a
// non-default account or be empty.
TSendingAccountList GetRotationAccounts() {
    return ReadAccounts(AccountSelect("WHERE COALESCE(enabled, 1) <> 0 AND (is_default <> 0 OR COALESCE(in_rotation, "
                                      "0) <> 0) ORDER BY is_default DESC, rotation_order, svr_nm"));
}

// Joining takes the highest order in the whole table plus one: with orders 1, 2 and 3 the account
// gets 4. Switching on an account that is already a member therefore moves it to the end.
// Switching off the default changes no row, because the WHERE clause leaves it out.
void SetAccountInRotation(int id, bool on) {
    TDbTurn turn;
    if (on)
        turn.Query("UPDATE qvnt_emlsvr SET in_rotation = 1, rotation_order = "
                   "(SELECT COALESCE(MAX(rotation_order), 0) + 1 FROM qvnt_emlsvr) WHERE id = :id")
            .Bind("id", id)
            .Exec();
    else
        turn.Query("UPDATE qvnt_emlsvr SET in_rotation = 0 WHERE id = :id AND COALESCE(is_default, 0) = 0")
            .Bind("id", id)
            .Exec();
}

// Reads the members in their present order, swaps two and writes the whole order back. With ids 7,
// 4, 9, moving 4 by -1 gives 4, 7, 9, stored as 1, 2, 3. The default is not in the list, as it
// comes first whatever its order.
void MoveAccountInRotation(int id, int step) {
    TDbTurn turn;
    QList<int> ids;
    {
        auto q = turn.Query("SELECT id FROM qvnt_emlsvr WHERE is_default = 0 AND COALESCE(in_rotation, 0) <> 0 "
                            "ORDER BY rotation_order, svr_nm");
        while (q.Next()) ids.append(q.Int("id"));
    }
    const qsizetype i = ids.indexOf(id);
    const qsizetype j = i + step;
    // Covers an id that is not a movable member (index -1), the first one moved up and the last
    // one moved down. In these cases nothing is written.
    if (i < 0 || j < 0 || j >= ids.size()) return;
    ids.swapItemsAt(i, j);
    TDbTransaction tx;
    auto q = turn.Query("UPDATE qvnt_emlsvr SET rotation_order = :o WHERE id = :id");
    // Renumbers all members instead of exchanging two values, because stored orders can have gaps
    // or ties. Two accounts that both have order 0 would not change places by a swap of their
    // numbers.
    for (qsizetype k = 0; k < ids.size(); ++k) {
        // SQLite refuses new bindings on a statement that has run until it is reset.
        q.Reset();
        q.Bind("o", int(k + 1)).Bind("id", ids.at(k)).Exec();
    }
    tx.Commit();
}

// One statement sets the new default and clears the old one, so there is no state in between with
// two defaults or none. The rotation_order values are left alone.
void SetDefaultSendingAccount(int id) {
    TDbTurn turn;
    turn.Query("UPDATE qvnt_emlsvr SET is_default = CASE WHEN id = :id THEN 1 ELSE 0 END, "
               "in_rotation = CASE WHEN id = :id2 THEN 1 ELSE in_rotation END")
        .Bind("id", id)
        .Bind("id2", id)
        .Exec();
}

void RecordAccountSend(int accountId, const QDateTime &utc) {
    TDbTurn turn;
    turn.Cached("INSERT INTO qvnt_account_sends (account_id, sent_at) VALUES (:id, :t)")
        .Bind("id", accountId)
        .Bind("t", SendStampText(utc.toUTC()))
        .Exec();
}

QList<QDateTime> GetAccountSendTimes(int accountId, const QDateTime &sinceUtc) {
    QList<QDateTime> out;
    TDbTurn turn;
    // The comparison is strict: a send stamped exactly at the start of the window is outside it.
    // ORDER BY on the text gives time order because the stamps share one form.
    auto q = turn.Query("SELECT sent_at FROM qvnt_account_sends WHERE account_id = :id AND sent_at > :since "
                        "ORDER BY sent_at");
    q.Bind("id", accountId).Bind("since", SendStampText(sinceUtc.toUTC()));
    QDateTime t;
    while (q.Next())
        if (TryParseSendStamp(q.Text("sent_at"), t)) out.append(t);
    return out;
}

// Uses the same strict window as GetAccountSendTimes, but lets the database count instead of
// building a list. In the GLOB pattern each ? accepts any one separator character, and the closing
// * accepts what follows the seconds, such as milliseconds.
int CountAccountSendsSince(int accountId, const QDateTime &sinceUtc) {
    TDbTurn turn;
    // A stamp that does not read is no send, as for GetAccountSendTimes.
    auto q = turn.Query("SELECT COUNT(*) FROM qvnt_account_sends WHERE account_id = :id AND sent_at > :since AND "
                        "sent_at GLOB '[0-9][0-9][0-9][0-9]?[0-9][0-9]?[0-9][0-9]?[0-9][0-9]?[0-9][0-9]?[0-9][0-9]*'");
    q.Bind("id", accountId).Bind("since", SendStampText(sinceUtc.toUTC()));
    return q.Next() ? q.Int(0) : 0;
}

// A row stamped exactly at the given time stays. Rows of deleted accounts go here too, since
// DeleteSendingAccount does not touch the history.
void PurgeAccountSends(const QDateTime &beforeUtc) {
    TDbTurn turn;
    turn.Query("DELETE FROM qvnt_account_sends WHERE sent_at < :t").Bind("t", SendStampText(beforeUtc.toUTC())).Exec();
}

// The flag is written last, so an exception on the way leaves it unset. With a server in the
// settings, that server becomes the default account; without one, an existing account is made
// default if none is.
void MigrateRegistryAccount() {
    TSettingsStore store;
    if (store.GetBool(QStringLiteral("SendingAccountsMigrated"))) return;
    TQVNTSettings settings;
    settings.LoadSettings();
    const QString host = settings.SMTPHost.trimmed();
    if (!host.isEmpty()) {
        TSendingAccount a;
        a.AccountName = host;
        a.ServerHost = host;
        a.Provider = QStringLiteral("smtp");
        a.IsDefault = true;
        a.Enabled = true;
        a.ServerPort = settings.SMTPPort;
        a.ServerTlsMode = settings.SMTPTlsMode;
        a.AccountUserNm = settings.SMTPUserName;
        // LoadSettings has already unwrapped this password; SaveSendingAccount wraps it again for
        // the table.
        a.AccountPasswd = settings.SMTPPassword;
        SaveSendingAccount(a);
    } else {
        TDbTurn turn;
        // Without a default, the account with the lowest id gets the mark. In an empty table
        // MIN(id) is NULL, which matches no row, so the update does nothing.
        auto q = turn.Query("SELECT 1 FROM qvnt_emlsvr WHERE is_default <> 0 LIMIT 1");
        if (!q.Next())
            turn.Query("UPDATE qvnt_emlsvr SET is_default = 1, in_rotation = 1 "
                       "WHERE id = (SELECT MIN(id) FROM qvnt_emlsvr)")
                .Exec();
    }
    store.PutInt(QStringLiteral("SendingAccountsMigrated"), 1);
}

void RewrapAccountPasswords() {
    TDbTurn turn;
    QList<QPair<int, QString>> plain;
    {
        // Collects the rows first, in a scope of its own, so the read is over before the updates
        // to the same table begin. The LIKE text must stay equal to the prefix ProtectSecret
        // writes; otherwise wrapped passwords would be wrapped a second time. Once all are
        // wrapped, a further run finds nothing and returns early.
        auto q = turn.Query("SELECT id, svr_usrpwd FROM qvnt_emlsvr WHERE svr_usrpwd IS NOT NULL AND "
                            "svr_usrpwd <> '' AND svr_usrpwd NOT LIKE 'dpapi1:%'");
        while (q.Next()) plain.append({q.Int("id"), q.Text("svr_usrpwd")});
    }
    if (plain.isEmpty()) return;
    TDbTransaction tx;
    auto q = turn.Query("UPDATE qvnt_emlsvr SET svr_usrpwd = :pwd WHERE id = :id");
    for (const auto &[id, pwd] : plain) {
        q.Reset();
        q.Bind("pwd", ProtectSecret(pwd)).Bind("id", id).Exec();
    }
    tx.Commit();
}

} // namespace qvnt
