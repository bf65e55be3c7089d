#pragma once
// The handling of one queued message on the send worker's thread: choose an
// account of the run that may send now, open its transport, send, act on
// the answer (retry, wait, take a failing account out of the run, halt a run
// that keeps failing) and record the outcome in the log, the send log and
// the suppression list.
//
// Transports, throttles and retry details belong to the account, shared by
// every run; run states belong to the run and are kept for the worker's
// lifetime, so an account taken out of a run stays out of it.
#include "sending/AccountThrottle.h"
#include "sending/MailTransport.h"
#include "store/DbTurn.h"
#include "store/SendLog.h"
#include "store/SenderSettings.h"
#include "store/SendingAccounts.h"

#include <QHash>
#include <QSet>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <unordered_map>

namespace qvnt {

// What the message handling needs of the queue, all thread-safe.
class ISendControl {
public:
    virtual ~ISendControl() = default;
    virtual bool Stopping() const = 0;                // the queue is being destroyed
    virtual bool StopRequested(int campaignId) const = 0;
    virtual bool TakeStopRequest(int campaignId) = 0; // removes it; true when there was one
    virtual bool IsPaused(int campaignId) const = 0;
    virtual void SetActivity(int campaignId, const QString &text) = 0; // empty removes
    virtual bool TakeUrgent(TEmailMessage &msg) = 0;
    virtual void UrgentDone() = 0;                    // one urgent message finished
    virtual TSenderSettings SenderSnapshot() const = 0;
    // The database took no more writes while the campaign was sent: the run
    // stops, the reason goes to the job loop. An empty reason: none.
    virtual void SetStoreHalt(int campaignId, const QString &reason) { (void)campaignId, (void)reason; }
    virtual QString StoreHalt(int campaignId) const {
        (void)campaignId;
        return {};
    }
    // Records accepted by the server and not written yet (for the job loop).
    virtual void SetUnwritten(int count) { (void)count; }
};

// The send road's writes, behind a seam so tests can make the N-th one fail.
class ISendStore {
public:
    virtual ~ISendStore() = default;
    virtual bool WriteSendRecord(const TSendRecord &record) = 0; // true: a suppression entry was added
    virtual void SaveTrackLinks(int campaignId, const QStringList &urls) = 0;
    virtual void SetCampaignStatus(int campaignId, const QString &status) = 0;
};
// The database itself.
ISendStore &DatabaseSendStore();
// Why a run stopped when the database took no more writes, for the job,
// the campaign and the log.
QString StoreHaltText(bool diskFull, const QString &error, int sent);

// How a failed write is tried again before the run halts (RetryWrite): a
// lock held a moment too long or a disk that fails now and then passes; a
// disk that stays full or broken for seconds halts the run.
struct TStoreRetry {
    int Attempts = kWriteAttempts;
    int FirstWaitMs = 10;
    int MaxWaitMs = 3000;
};

struct TRunState {
    bool Halted = false;
    QString HaltReason;
    int ConsecutiveFailures = 0; // failed messages in a row; an accepted one clears it
    QList<int> OutAccounts;      // taken out of this run
    QString OutReason;           // why the last one was taken out
    TThrottleWait ShownWhy = TThrottleWait::twNone; // the wait whose text is shown
    bool StoreHalted = false;    // halted because the database takes no writes: the rest stays unrecorded
    int Sent = 0;                // messages of the run the server accepted in this process
};

// Finished, or wait until a UTC time (milliseconds) and come back.
struct TSendAnswer {
    bool Finished = true;
    qint64 WaitUntilUtc = 0;
};

// Limits of the handling.
inline constexpr int kMaxAttempts = 5;
inline constexpr int kMaxRetryStreak = 7;      // above this the account leaves the run
inline constexpr int kHaltAfterFailures = 25;
inline constexpr int kPauseRecheckMs = 200;
inline constexpr int kShowWaitFromMs = 3000;

class TMessageSender {
public:
    explicit TMessageSender(ISendControl &control, ISendStore *store = nullptr, TStoreRetry retry = {})
        : FControl(control), FStore(store ? *store : DatabaseSendStore()), FRetry(retry) {}
    ~TMessageSender();
    TMessageSender(const TMessageSender &) = delete;
    TMessageSender &operator=(const TMessageSender &) = delete;

    // Handles the message (its merged bodies and Attempts are updated).
    TSendAnswer SendOneMessage(TEmailMessage &msg, bool urgent);
    // Sends every urgent message waiting; never throws.
    void DrainUrgent();
    // Records a message as sent or not sent: the log line and, for a
    // campaign message, the send-log row with its counter. Never throws: a
    // record the database does not take is kept and written later, and
    // false says so.
    bool RecordSendResult(const TEmailMessage &msg, bool accepted, const QString &detail, int accountId);
    // Writes the records kept since the database stopped taking writes, in
    // their order; true when none is left.
    bool FlushUnwritten();
    size_t UnwrittenCount() const { return FUnwritten.size(); }
    // Disconnects and forgets every account (transport, throttle, name); its
    // gap and back-off are remembered for when it is loaded again.
    void DropAccounts();
    // Disconnects every open transport; they stay cached and reconnect.
    void DisconnectAll();
    // Set when a message found the queue closing.
    bool StoppingFlag() const { return FStopping; }
    // The state of a run (a cleared one when unknown).
    const TRunState &RunState(qint64 runId) { return FRuns[runId]; }

    QString AccountName(int accountId) const;
    QString WaitReasonText(TThrottleWait why, qint64 untilUtc, int accountId, int candidateCount) const;

private:
    struct TAccountSlot {
        IMailTransportPtr Transport;
        std::unique_ptr<TAccountThrottle> Throttle;
        QString Name;
    };
    struct TPacingMemo {
        qint64 LastAttempt = 0;
        qint64 NotBefore = 0;
        int Streak = 0;
    };
    enum class TChoiceKind { Chosen, StopRequested, QueueClosing, NoAccountLeft, Wait };
    struct TChoice {
        TChoiceKind Kind = TChoiceKind::NoAccountLeft;
        int AccountId = 0;
        qint64 WaitUntil = 0;
    };

    TChoice ChooseSendingAccount(const TEmailMessage &msg, bool urgent, const QList<int> &accounts, TRunState &rs);
    // The account's slot, or nullptr with `broken` set.
    TAccountSlot *OpenAccountTransport(int accountId, TSendResult &broken);
    void TakeOut(TRunState &rs, const TEmailMessage &msg, const QList<int> &accounts, int accountId,
                 const QString &reason);
    void Halt(TRunState &rs, const TEmailMessage &msg, const QString &reason, const char *status);
    void SendUrgent(TEmailMessage &msg);
    // Writes with the bounded retries; false with the last error's text.
    bool Retried(const std::function<void()> &write, QString &error, int &code);
    bool Commit(const TSendRecord &record, const QString &recipient);
    bool Record(const TSendRecord &record);
    void HaltForStore(TRunState &rs, const TEmailMessage &msg);

    ISendControl &FControl;
    ISendStore &FStore;
    TStoreRetry FRetry;
    std::deque<TSendRecord> FUnwritten; // taken by the server, not yet on record
    QString FStoreError;                // the last write failure's text, while writes fail
    int FStoreCode = 0;
    std::map<int, TAccountSlot> FAccounts;
    QHash<int, QString> FNames;       // names of accounts loaded once, for texts after a drop
    QHash<int, QString> FRetryDetail; // last retry-later detail per account
    QSet<int> FRetryUnreachable;      // accounts whose last retry was a server not reached
    QHash<int, TPacingMemo> FPacing;  // carried over a drop of the accounts
    std::unordered_map<qint64, TRunState> FRuns;
    bool FStopping = false;
    // The urgent message being sent whose sender waits for its answer.
    TUrgentResult *FUrgentWaiting = nullptr;
};

// "ExceptionClass" for log lines.
QString ExceptionKind(const std::exception &e);

} // namespace qvnt
