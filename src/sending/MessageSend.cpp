/*
 * Takes one queued message through account choice, sending and recording, and answers either
 * "finished" or a time to come back. SendOneMessage checks for halts, then loops over
 * ChooseSendingAccount and the account's transport until an outcome is final, and hands the result
 * to Record and Commit. Account slots, pacing and unwritten records are shared by the runs, while
 * a TRunState holds what one run has learned. A record the database refuses waits in FUnwritten,
 * which SendOneMessage tries to empty before it starts on the next message.
 */
#include "sending/MessageSend.h"

#include "platform/Clock.h"
#include "platform/QvntError.h"
#include "sending/MailProvider.h"
#include "sending/OutboundMessage.h"
#include "store/Campaigns.h"
#include "store/Db.h"
#include "store/DbTurn.h"
#include "store/Lang.h"
#include "store/Log.h"
#include "store/SendLog.h"
#include "store/Suppression.h"
#include "store/SuppressionStore.h"
#include "store/TimeUtil.h"
#include "store/TrackStore.h"

#include <QLocale>
#include <QTimeZone>
#include <chrono>
#include <cxxabi.h>
#include <thread>
#include <typeinfo>

namespace qvnt {

namespace {

qint64 NowMs()
{
    return ClockNowUtc().toMSecsSinceEpoch();
}

QDateTime Utc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

QString NotSent(const QString &reason)
{
    return Tr("MessageSend.SNotSent", "Not sent: %1").arg(reason);
}

QString ErrorText(const std::exception &e)
{
    if (auto *q = dynamic_cast<const EQvntError *>(&e)) return q->Message();
    return QString::fromUtf8(e.what());
}

// Forwards to the free functions of the same names. The qvnt:: prefix is needed: without it each
// call would find the member itself and recurse without end.
class TDatabaseSendStore final : public ISendStore {
public:
    bool WriteSendRecord(const TSendRecord &record) override { return qvnt::WriteSendRecord(record); }
    void SaveTrackLinks(int campaignId, const QStringList &urls) override { qvnt::SaveTrackLinks(campaignId, urls); }
    void SetCampaignStatus(int campaignId, const QString &status) override { qvnt::SetCampaignStatus(campaignId, status); }
};

constexpr int kSqliteFull = 13;

} // namespace

QString StoreHaltText(bool diskFull, const QString &error, int sent)
{
    if (diskFull)
        return Tr("MessageSend.SDiskFull",
                  "The disk that holds the database is full: sending stopped after %1 messages. Free some space, then resume.")
            .arg(sent);
    return Tr("MessageSend.SNoWrites",
              "The database takes no writes (%1): sending stopped after %2 messages. Once it does again, resume.")
        .arg(error)
        .arg(sent);
}

ISendStore &DatabaseSendStore()
{
    static TDatabaseSendStore store;
    return store;
}

// typeid on the reference gives the thrown class, not std::exception. The demangled name is a
// malloc buffer, so it is copied into the QString before it is freed; when demangling fails the
// raw name is used.
QString ExceptionKind(const std::exception &e)
{
    int status = 0;
    char *name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    QString out = QString::fromUtf8(status == 0 && name ? name : typeid(e).name());
    std::free(name);
    return out;
}

TMessageSender::~TMessageSender()
{
    DropAccounts();
}

// FNames is not cleared by DropAccounts, so texts can still name an account after a reload. An
// account 7 that was not loaded, or has an empty name, shows as "#7".
QString TMessageSender::AccountName(int accountId) const
{
    auto it = FNames.constFind(accountId);
    if (it != FNames.constEnd() && !it.value().isEmpty()) return it.value();
    return QStringLiteral("#%1").arg(accountId);
}

// Clearing the map ends every slot, so this must not run while SendOneMessage holds a reference to
// one.
void TMessageSender::DropAccounts()
{
    for (auto &[id, slot] : FAccounts) {
        if (slot.Transport) slot.Transport->Disconnect();
        // A settings change must not forget a server's "retry after" or skip
        // the next gap.
        if (slot.Throttle)
            FPacing[id] = {slot.Throttle->LastAttempt(), slot.Throttle->NotBefore(), slot.Throttle->RetryStreak()};
    }
    FAccounts.clear();
}

void TMessageSender::DisconnectAll()
{
    for (auto &[id, slot] : FAccounts)
        if (slot.Transport) slot.Transport->Disconnect();
}

// A cached slot is returned without reading the settings again, so changed settings take effect
// only after DropAccounts. Failures are not cached: a slot enters FAccounts once its throttle and
// transport both exist, so a later call tries a failed account afresh.
TMessageSender::TAccountSlot *TMessageSender::OpenAccountTransport(int accountId, TSendResult &broken)
{
    auto it = FAccounts.find(accountId);
    if (it != FAccounts.end()) return &it->second;
    TSendingAccount account;
    if (accountId <= 0 || !GetSendingAccount(accountId, account)) {
        broken = TSendResult::Broken(
            Tr("MessageSend.SNoAccount", "The message has no sending account, or its account no longer exists."));
        return nullptr;
    }
    // Stored before the checks below, because their texts get the name through AccountName.
    FNames[accountId] = account.AccountName;
    if (!account.Enabled) {
        broken = TSendResult::Broken(
            Tr("MessageSend.SAccountOff", "The sending account \"%1\" is switched off.").arg(AccountName(accountId)));
        return nullptr;
    }
    const TMailProviderClass provider = FindProvider(account.Provider);
    if (!provider) {
        broken = TSendResult::Broken(Tr("MessageSend.SNoProvider",
                                        "The sending account \"%1\" uses a provider this version does not have (\"%2\").")
                                         .arg(AccountName(accountId), account.Provider));
        return nullptr;
    }
    const qint64 now = NowMs();
    QList<qint64> recent;
    // Stored sends of the last 24 hours seed the new throttle, so a restart does not hand the
    // account a fresh allowance.
    for (const QDateTime &t : GetAccountSendTimes(accountId, Utc(now - kMsPerDay))) recent << t.toMSecsSinceEpoch();
    auto throttle = std::make_unique<TAccountThrottle>(account.Limits, recent);
    // The newest stored send counts as the last attempt, so the first send
    // after a restart or a reload keeps the gap.
    TPacingMemo memo = FPacing.value(accountId);
    // Without a memo the values are zero and the newest stored send counts. With a memo the later
    // time wins: a refused attempt at 9000 beats a stored send at 8000, since refused attempts
    // leave no send time.
    throttle->CarryOver(std::max(memo.LastAttempt, throttle->NewestSend()), memo.NotBefore, memo.Streak);
    IMailTransportPtr transport = provider->CreateTransport(account);
    if (!transport) {
        broken = TSendResult::Broken(Tr("MessageSend.SNoProvider",
                                        "The sending account \"%1\" uses a provider this version does not have (\"%2\").")
                                         .arg(AccountName(accountId), account.Provider));
        return nullptr;
    }
    TAccountSlot &slot = FAccounts[accountId];
    slot.Transport = std::move(transport);
    slot.Throttle = std::move(throttle);
    slot.Name = account.AccountName;
    return &slot;
}

// An account already out is ignored, so OutReason keeps the text of the last one newly removed.
// With a single account no line is logged here, as the halt that follows once no account is left
// logs the same reason.
void TMessageSender::TakeOut(TRunState &rs, const TEmailMessage &msg, const QList<int> &accounts, int accountId,
                             const QString &reason)
{
    if (rs.OutAccounts.contains(accountId)) return;
    rs.OutAccounts << accountId;
    rs.OutReason = reason;
    if (accounts.size() > 1)
        Log(QStringLiteral("Campaign %1: account \"%2\" taken out of this send: %3")
                .arg(msg.CampaignID)
                .arg(AccountName(accountId), reason));
}

// The flag is set before the status is written, so the run stops even when the database refuses
// the status; that failure is only logged. Messages without a campaign have no status to set.
void TMessageSender::Halt(TRunState &rs, const TEmailMessage &msg, const QString &reason, const char *status)
{
    rs.Halted = true;
    rs.HaltReason = reason;
    const QString word = QString::fromLatin1(status);
    Log(QStringLiteral("Campaign %1: %2").arg(word.toLower(), reason));
    if (msg.CampaignID > 0) {
        QString error;
        int code = 0;
        if (!Retried([&] { FStore.SetCampaignStatus(msg.CampaignID, word); }, error, code))
            Log(QStringLiteral("Could not set the campaign's status: ") + error);
    }
}

// Turns a failed write into false plus its text and code. The callback can run several times, so
// it must bear repeating. Errors from outside the database get code 0 and so are not taken for a
// full disk.
bool TMessageSender::Retried(const std::function<void()> &write, QString &error, int &code)
{
    try {
        RetryWrite(write, FRetry.Attempts, FRetry.FirstWaitMs, FRetry.MaxWaitMs);
        return true;
    } catch (const EDatabaseError &e) {
        error = e.Message();
        code = e.Code();
    } catch (const std::exception &e) {
        error = ErrorText(e);
        code = 0;
    }
    return false;
}

// A record is removed only after its write succeeded, which keeps the order and loses nothing on
// failure. With three kept and the second failing, two remain, the error is stored for
// HaltForStore and the next call starts at the second.
bool TMessageSender::FlushUnwritten()
{
    while (!FUnwritten.empty()) {
        QString error;
        int code = 0;
        bool suppressed = false;
        const TSendRecord &r = FUnwritten.front();
        if (!Retried([&] { suppressed = FStore.WriteSendRecord(r); }, error, code)) {
            FStoreError = error;
            FStoreCode = code;
            return false;
        }
        if (suppressed)
            Log(QStringLiteral("Suppressed %1: the server says the address does not exist.").arg(r.Recipient));
        FUnwritten.pop_front();
        FControl.SetUnwritten(int(FUnwritten.size()));
    }
    FStoreError.clear();
    FStoreCode = 0;
    return true;
}

// When older records cannot be written, the new one is queued without a try of its own, so it
// cannot overtake them. False therefore means kept for later, not lost, and FStoreError then holds
// the cause.
bool TMessageSender::Commit(const TSendRecord &record, const QString &recipient)
{
    // Records go to the database in the order the sends happened.
    if (FlushUnwritten()) {
        QString error;
        int code = 0;
        bool suppressed = false;
        if (Retried([&] { suppressed = FStore.WriteSendRecord(record); }, error, code)) {
            if (suppressed)
                Log(QStringLiteral("Suppressed %1: the server says the address does not exist.").arg(recipient));
            return true;
        }
        FStoreError = error;
        FStoreCode = code;
    }
    FUnwritten.push_back(record);
    FControl.SetUnwritten(int(FUnwritten.size()));
    return false;
}

// A reason already set for the campaign is reused, so its text and count stay the same. Unlike
// Halt, this writes no campaign status, because the database is refusing writes; the reason
// travels through FControl instead.
void TMessageSender::HaltForStore(TRunState &rs, const TEmailMessage &msg)
{
    if (rs.Halted) return;
    QString reason = FControl.StoreHalt(msg.CampaignID);
    if (reason.isEmpty()) {
        // SQLite keeps the primary code in the low byte of an extended one, hence the mask: 778
        // gives 10, an I/O error, and only 13 counts as a full disk.
        reason = StoreHaltText((FStoreCode & 0xff) == kSqliteFull, FStoreError, rs.Sent);
        FControl.SetStoreHalt(msg.CampaignID, reason);
    }
    // The rest of the run stays without a record, so a resume sends it.
    rs.Halted = true;
    rs.StoreHalted = true;
    rs.HaltReason = reason;
    Log(QStringLiteral("Campaign %1: sending stopped: %2 (%3)").arg(msg.CampaignID).arg(reason, FStoreError));
    FControl.SetActivity(msg.CampaignID, reason);
}

bool TMessageSender::RecordSendResult(const TEmailMessage &msg, bool accepted, const QString &detail, int accountId)
{
    TSendRecord r;
    r.CampaignID = msg.CampaignID;
    r.Recipient = msg.RecipientEmailAddr;
    r.Accepted = accepted;
    r.Detail = detail;
    r.AccountID = accountId;
    return Record(r);
}

bool TMessageSender::Record(const TSendRecord &r)
{
    // The waiting sender gets its answer before the database is touched, so a slow or failing
    // write does not hold it up.
    if (FUrgentWaiting && r.CampaignID <= 0) FUrgentWaiting->Set(r.Accepted, r.Detail);
    if (r.Accepted)
        Log(QStringLiteral("Email sent: ") + r.Recipient);
    else
        Log(QStringLiteral("Email not sent to %1: %2").arg(r.Recipient, r.Detail));
    // With no campaign, send time or token there is nothing to store, and the log line is enough.
    // An accepted message outside a campaign carries a send time and is still committed.
    if (r.CampaignID <= 0 && r.AccountSendUtcMs <= 0 && r.Token.isEmpty()) return true;
    return Commit(r, r.Recipient);
}

// The local shared pointer keeps the result alive while FUrgentWaiting points to it. No exception
// may leave here: UrgentDone has to be reached for each message taken, and the caller may be in
// the middle of a campaign message.
void TMessageSender::SendUrgent(TEmailMessage &msg)
{
    const std::shared_ptr<TUrgentResult> result = msg.Result;
    FUrgentWaiting = result.get();
    try {
        SendOneMessage(msg, true);
    } catch (const std::exception &e) {
        Log(QStringLiteral("Send queue error on %1: %2: %3").arg(msg.RecipientEmailAddr, ExceptionKind(e), ErrorText(e)));
        try {
            RecordSendResult(msg, false,
                             Tr("MessageSend.SResultUnknown", "Result unknown: an internal error occurred. %1").arg(ErrorText(e)),
                             0);
        } catch (...) {
        }
    } catch (...) {
        Log(QStringLiteral("Send queue error on %1: unknown error").arg(msg.RecipientEmailAddr));
    }
    // Cleared so that later records do not answer this sender. The Set below also runs after
    // Record has answered, so it counts on the first answer being kept.
    FUrgentWaiting = nullptr;
    // Every road that ends without a record (the queue closing under it)
    // still answers, so nobody waits for a message that never went out.
    if (result)
        result->Set(false, Tr("MessageSend.SUrgentUnsent", "The sender stopped before the message went out."));
    FControl.UrgentDone();
}

void TMessageSender::DrainUrgent()
{
    TEmailMessage msg;
    while (FControl.TakeUrgent(msg)) {
        SendUrgent(msg);
        // Resets the message so that no result pointer or attempt count carries over to the next
        // one.
        msg = TEmailMessage();
    }
}

QString TMessageSender::WaitReasonText(TThrottleWait why, qint64 untilUtc, int accountId, int candidateCount) const
{
    const QString until = LocalTimeTextSeconds(Utc(untilUtc));
    const QString name = AccountName(accountId);
    auto slot = FAccounts.find(accountId);
    const TSendLimits limits = slot != FAccounts.end() && slot->second.Throttle ? slot->second.Throttle->Limits() : TSendLimits();
    if (why == TThrottleWait::twNone) return {};
    // With several usable accounts the wait is over when the first of them is free, so the text
    // names that one. Accounts taken out of the run are not in the count. A gap keeps its own text
    // below.
    if (candidateCount >= 2 && why != TThrottleWait::twGap)
        return WaitingText(Tr("MessageSend.SAllAtLimits",
                              "All %1 sending accounts for this campaign are at their limits. Sending resumes at %2, through \"%3\".")
                               .arg(QString::number(candidateCount), until, name));
    switch (why) {
    case TThrottleWait::twGap:
        return Tr("MessageSend.SPacing", "Pacing: \"%1\" sends one message every %2. Next at %3.")
            .arg(name, DurationText(limits.GapMs), until);
    case TThrottleWait::twHour:
        return WaitingText(Tr("MessageSend.SHourLimit",
                              "\"%1\" has sent its limit of %2 messages in the last hour. Sending resumes at %3.")
                               .arg(name, QString::number(limits.PerHour), until));
    case TThrottleWait::twDay: {
        // Read once, so the warm-up note and the day limit agree even when midnight passes in
        // between.
        const QDate today = ClockNowLocalFields().date();
        QString note;
        if (limits.WarmupOn() && today < limits.WarmupEndsOn())
            note = Tr("MessageSend.SWarmingUp", " while warming up (%1 a day from %2)")
                       .arg(QString::number(limits.PerDay), QLocale().toString(limits.WarmupEndsOn(), QStringLiteral("d MMM")));
        return WaitingText(Tr("MessageSend.SDayLimit",
                              "\"%1\" has sent its limit of %2 messages in the last 24 hours%3. Sending resumes at %4.")
                               .arg(name, QString::number(limits.DayLimitOn(today)), note, until));
    }
    case TThrottleWait::twBackoff:
        if (FRetryUnreachable.contains(accountId))
            return WaitingText(Tr("MessageSend.SUnreachable", "The server for \"%1\" could not be reached: %2 Retrying at %3.")
                                   .arg(name, FRetryDetail.value(accountId), until));
        return WaitingText(Tr("MessageSend.SBackoff", "The server for \"%1\" asked to try again later (%2). Retrying at %3.")
                               .arg(name, FRetryDetail.value(accountId), until));
    case TThrottleWait::twNone:
        break;
    }
    return {};
}

TMessageSender::TChoice TMessageSender::ChooseSendingAccount(const TEmailMessage &msg, bool urgent,
                                                             const QList<int> &accounts, TRunState &rs)
{
    // The order matters: urgent mail goes out even while the campaign is paused, and a stop is
    // seen before a pause, so a paused campaign can be stopped. An urgent message does not drain,
    // which keeps SendUrgent from nesting and overwriting FUrgentWaiting.
    if (!urgent) DrainUrgent();
    if (FControl.Stopping()) return {TChoiceKind::QueueClosing};
    if (FControl.StopRequested(msg.CampaignID)) return {TChoiceKind::StopRequested};
    if (!urgent && FControl.IsPaused(msg.CampaignID)) return {TChoiceKind::Wait, 0, NowMs() + kPauseRecheckMs};

    QList<int> candidates;
    QList<TAccountThrottle *> throttles;
    for (int id : accounts) {
        if (rs.OutAccounts.contains(id)) continue;
        TSendResult broken;
        TAccountSlot *slot = OpenAccountTransport(id, broken);
        if (slot) {
            candidates << id;
            throttles << slot->Throttle.get();
        } else {
            TakeOut(rs, msg, accounts, id, broken.Detail);
        }
    }
    if (candidates.isEmpty()) return {TChoiceKind::NoAccountLeft};
    // An urgent message takes the first usable account without asking its throttle, so it gets no
    // Wait answer and its retries follow at once. The throttle still hears of the attempt
    // afterwards.
    if (urgent) return {TChoiceKind::Chosen, candidates.first()};

    const qint64 now = NowMs();
    int index;
    qint64 slot;
    TThrottleWait why;
    const bool found = PickThrottle(throttles, now, index, slot, why);
    if (!found || why != TThrottleWait::twNone) {
        // The text is set once per kind of wait, not on each return, and waits under 3 seconds
        // stay silent: 2000 ms shows nothing, 60000 ms does. Gaps are not logged, since they can
        // come with every message.
        if (why != rs.ShownWhy && slot - now >= kShowWaitFromMs) {
            const QString text = WaitReasonText(why, slot, candidates[index], int(candidates.size()));
            FControl.SetActivity(msg.CampaignID, text);
            if (why != TThrottleWait::twGap) Log(QStringLiteral("Campaign %1: %2").arg(msg.CampaignID).arg(text));
            rs.ShownWhy = why;
        }
        return {TChoiceKind::Wait, 0, slot};
    }
    // A gap text is left standing to avoid flicker between messages; resetting ShownWhy lets the
    // next gap replace it with its new time.
    if (rs.ShownWhy == TThrottleWait::twHour || rs.ShownWhy == TThrottleWait::twDay ||
        rs.ShownWhy == TThrottleWait::twBackoff)
        FControl.SetActivity(msg.CampaignID, QString());
    rs.ShownWhy = TThrottleWait::twNone;
    return {TChoiceKind::Chosen, candidates[index]};
}

// An unfinished answer means the caller must bring the same message back at the given time, as
// msg.Attempts carries the count on. An empty TSendAnswer means finished, whether or not anything
// was sent.
TSendAnswer TMessageSender::SendOneMessage(TEmailMessage &msg, bool urgent)
{
    // Draining urgent mail can add runs to FRuns while this reference is in use.
    // std::unordered_map keeps references valid when it grows; a QHash would not.
    TRunState &rs = FRuns[msg.RunID];
    if (!rs.Halted && !urgent && !FControl.StoreHalt(msg.CampaignID).isEmpty()) HaltForStore(rs, msg);
    if (!rs.Halted && !FUnwritten.empty() && !FlushUnwritten()) HaltForStore(rs, msg);
    if (rs.Halted) {
        // Nothing is sent that cannot be recorded, and nothing is recorded
        // for it either: a resume sends it.
        if (rs.StoreHalted) return {};
        RecordSendResult(msg, false, NotSent(rs.HaltReason), 0);
        return {};
    }
    // Runs again when a message returns from a wait, so it must cope with one already merged.
    MergeMessage(msg);
    const QList<int> accounts = msg.AccountIDs.isEmpty() ? QList<int>{msg.AccountID} : msg.AccountIDs;

    TSendResult last;
    int lastAccount = 0;
    bool attempted = false;
    int attempts = msg.Attempts;
    bool built = false;
    TOutboundMessage out;
    TOutboundWrites writes;
    qint64 acceptedAt = 0;
    TChoice choice;
    for (;;) {
        choice = ChooseSendingAccount(msg, urgent, accounts, rs);
        if (choice.Kind == TChoiceKind::Wait) {
            msg.Attempts = attempts;
            return {false, choice.WaitUntil};
        }
        if (choice.Kind != TChoiceKind::Chosen) break;
        TAccountSlot &slot = FAccounts.at(choice.AccountId);
        // Built once per call, after an account was found, so retries in this loop send the same
        // content and token.
        if (!built) {
            out = BuildOutboundMessage(msg, FControl.SenderSnapshot(), writes);
            built = true;
            if (writes.StoreLinks) {
                QString error;
                int code = 0;
                // Links are stored before the mail goes out, so no recipient holds a link the
                // database does not know. On failure nothing was sent in this call, and the
                // message ends without a record.
                if (!Retried([&] { FStore.SaveTrackLinks(msg.CampaignID, writes.Links); }, error, code)) {
                    FStoreError = error;
                    FStoreCode = code;
                    HaltForStore(rs, msg);
                    return {};
                }
                NoteCampaignLinksStored(msg);
            }
        }
        ++attempts;
        attempted = true;
        try {
            last = slot.Transport->Send(out);
        } catch (const std::exception &e) {
            // A throwing transport counts as a temporary failure: it uses up an attempt and makes
            // the account back off.
            last = TSendResult::RetryLater(ErrorText(e), 0);
        } catch (...) {
            last = TSendResult::RetryLater(QStringLiteral("unknown error"), 0);
        }
        lastAccount = choice.AccountId;
        const qint64 now = NowMs();
        TAccountThrottle &throttle = *slot.Throttle;
        switch (last.Outcome) {
        case TSendOutcome::soAccepted:
            throttle.Accepted(now);
            acceptedAt = now; // recorded with the send, in one transaction
            break;
        case TSendOutcome::soRetryLater:
            throttle.RetryLater(now, last.RetryAfterMs);
            FRetryDetail[choice.AccountId] = last.Detail;
            if (last.Unreachable) FRetryUnreachable.insert(choice.AccountId);
            else FRetryUnreachable.remove(choice.AccountId);
            // The streak belongs to the account, the attempts to the message. With one account, a
            // first message gives up after 5 tries; the third try of the next makes the streak 8,
            // above 7, so the account leaves and the run halts.
            if (throttle.RetryStreak() > kMaxRetryStreak)
                TakeOut(rs, msg, accounts, choice.AccountId,
                        Tr("MessageSend.SRetryStreak",
                           "The server for \"%1\" asked to try again later %2 times in a row, so it is down or the "
                           "account is being throttled. Last error: %3")
                            .arg(AccountName(choice.AccountId), QString::number(throttle.RetryStreak()), last.Detail));
            break;
        case TSendOutcome::soRecipientRejected:
            throttle.Attempted(now);
            break;
        case TSendOutcome::soAccountBroken:
            throttle.Attempted(now);
            TakeOut(rs, msg, accounts, choice.AccountId, last.Detail);
            break;
        }
        // Accepted and rejected are final, as another account would not change them. A broken
        // account sends the loop on to the next one, even past kMaxAttempts, since that limit
        // applies to retry-later answers.
        if (last.Outcome == TSendOutcome::soAccepted || last.Outcome == TSendOutcome::soRecipientRejected) break;
        if (last.Outcome == TSendOutcome::soRetryLater && attempts >= kMaxAttempts) break;
    }
    msg.Attempts = attempts;

    switch (choice.Kind) {
    case TChoiceKind::StopRequested: {
        // The request is used up here, so it cannot stop a later run of the same campaign.
        FControl.TakeStopRequest(msg.CampaignID);
        const QString reason = Tr("MessageSend.SStopped", "the send was stopped.");
        Halt(rs, msg, reason, kStatusStopped);
        RecordSendResult(msg, false, NotSent(reason), 0);
        return {};
    }
    case TChoiceKind::QueueClosing:
        FStopping = true;
        return {};
    case TChoiceKind::NoAccountLeft: {
        QString detail;
        // Without an attempt in this call there is no answer to quote, so the reason the last
        // account left the run stands in.
        if (!attempted || last.Detail.isEmpty())
            detail = rs.OutReason;
        else if (last.Outcome == TSendOutcome::soAccountBroken)
            detail = last.Detail;
        else
            detail = NotSent(last.Detail);
        RecordSendResult(msg, false, detail, lastAccount);
        Halt(rs, msg, Tr("MessageSend.SHalted", "the campaign was halted. %1").arg(rs.OutReason), kStatusHalted);
        return {};
    }
    case TChoiceKind::Chosen:
    case TChoiceKind::Wait:
        break;
    }

    TSendRecord r;
    r.CampaignID = msg.CampaignID;
    r.Recipient = msg.RecipientEmailAddr;
    r.AccountID = lastAccount;
    r.Token = writes.Token;
    switch (last.Outcome) {
    case TSendOutcome::soAccepted:
        r.Accepted = true;
        r.AccountSendUtcMs = acceptedAt;
        rs.ConsecutiveFailures = 0;
        // Counted before Record, so the text of a store halt includes this message: if the third
        // accepted one cannot be written, it says 3.
        ++rs.Sent;
        break;
    case TSendOutcome::soRetryLater:
        r.Detail = Tr("MessageSend.SGaveUp", "Gave up after %1 attempts: %2").arg(QString::number(attempts), last.Detail);
        ++rs.ConsecutiveFailures;
        break;
    case TSendOutcome::soRecipientRejected:
        r.Detail = last.Detail;
        // Only a campaign recipient whose rejection reads as a hard bounce is marked for
        // suppression; other rejections just count as failures.
        r.SuppressHardBounce = msg.CampaignID > 0 && IsHardBounceText(last.Detail);
        ++rs.ConsecutiveFailures;
        break;
    case TSendOutcome::soAccountBroken:
        break; // the loop only ends on a broken answer through NoAccountLeft
    }
    if (!Record(r)) {
        // Kept as it is (an accepted message stays "sent") and written once
        // the database takes writes again; no further message of the run
        // goes out before then.
        HaltForStore(rs, msg);
        return {};
    }
    // Checked after the message has its own record. The 25th failure in a row halts the run, while
    // an accepted message after 24 sets the count back to 0.
    if (!rs.Halted && rs.ConsecutiveFailures >= kHaltAfterFailures)
        Halt(rs, msg,
             Tr("MessageSend.SManyFailures",
                "the campaign was halted. %1 messages in a row failed, so the sending account may be blocked or over "
                "its sending limit. Last error: %2")
                 .arg(QString::number(rs.ConsecutiveFailures), last.Detail),
             kStatusHalted);
    return {};
}

} // namespace qvnt
