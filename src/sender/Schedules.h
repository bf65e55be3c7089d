#pragma once
// Scheduled campaigns, run by the sender itself: a run that fell due in the
// last 15 minutes is queued at once; an older one (the computer was off, or
// nobody was signed in) is missed and the user is asked whether to send it
// now. After each check the system's scheduled-send entry is set to the
// earliest next due time, so the sender is started for it.
#include "store/Schedule.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>

namespace qvnt {

struct TCampaign;

// The system's entry that starts the sender at a given local time.
class IScheduleTask {
public:
    virtual ~IScheduleTask() = default;
    virtual QString Name() const = 0;
    // Replaces the entry; a null `due` removes it. False with the reason.
    virtual bool Set(const QDateTime &due, QString &error) = 0;
};

struct TMissedRun {
    int CampaignID = 0;
    QDateTime Due;  // the latest missed due time
    int Count = 0;  // due times missed since the last handled one
};

enum class TAnswer { aYes, aNo, aNotShown };

struct TScheduleHooks {
    std::function<QDateTime()> Now;                          // local time; default: the clock
    // The sending domain checked afresh: true when receivers would refuse the
    // mail, with the report's one line and domain.
    std::function<bool(QString &oneLine, QString &domain)> WouldBeRejected;
    std::function<void(const QString &text)> Balloon;
    // aNotShown: nobody answered (no display, or the sender was closed while
    // the question was open); the run then waits for the next start.
    std::function<TAnswer(const QString &title, const QString &text)> Ask; // empty: no display
    IScheduleTask *Task = nullptr;
    // Has AskMissedRun called from the event loop; posted after a check that
    // left a question waiting and after each answer while more wait.
    std::function<void()> PostAsk;
};

// True when the trimmed filter is empty or one of its comma-separated items
// is that whole number.
bool ScheduleCampaignAllowed(int campaignId, const QString &filter);
// The due times after `from` up to `to`, ascending: at most 1000, and none
// more than 400 days before `to`.
QList<QDateTime> DueTimesBetween(const TCampaignSchedule &schedule, const QDateTime &from, const QDateTime &to);
// 0: nothing due; 1: due within the last 15 minutes (queue it); 2: missed.
int CheckMissedRun(const TCampaignSchedule &schedule, const QDateTime &lastDue, const QDateTime &now, QDateTime &due,
                   int &count);

class TScheduleChecker {
public:
    explicit TScheduleChecker(TScheduleHooks hooks);
    void CheckSchedules();
    // Asks about the first waiting missed run; true when one was handled.
    bool AskMissedRun();
    bool MissedWaiting() const { return !FMissed.isEmpty() || FAsking; }
    const QList<TMissedRun> &Missed() const { return FMissed; }
    void QueueScheduledRun(int campaignId, const QDateTime &due);

private:
    void UpdateScheduleTask(const QDateTime &next);
    QDateTime Now() const;
    TScheduleHooks FHooks;
    QList<TMissedRun> FMissed;
    QList<int> FUnanswered; // campaigns whose question nobody answered: asked again at the next start
    bool FAsking = false;
    bool FHeadlessLogged = false;
    QString FTaskKey;
    QString FTaskError;
};

} // namespace qvnt
