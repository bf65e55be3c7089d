#pragma once
// The campaign dialog without widgets: what its controls hold, the defaults
// of a new campaign, the schedule read from the controls, the next-send
// line, the checks of OK in their order, the warnings a scheduled save
// shows, and the campaign written from the form. The dialog only copies
// values between these and its widgets.
#include "store/Campaigns.h"
#include "store/Schedule.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTime>

namespace qvnt {

struct TCampaignForm {
    QString Name, Subject, Preheader;
    QString TemplatePath; // empty: none chosen
    bool Active = false;
    bool Track = true;
    TScheduleKind Kind = TScheduleKind::skOff;
    QDate OnceDate;
    QTime OnceTime;
    QList<bool> Days; // seven, Sunday first
    QTime RepeatTime;
    QDate Start;
    bool HasEnd = false;
    QDate End;
    TScheduleAudience Audience = TScheduleAudience::saUnset;
    QStringList ListRefs; // the ticked list ids and segment references
};

// A new campaign: tracked, not active, not scheduled, weekdays at 09:00
// from today, the end a month ahead (not ticked), the once-date tomorrow.
TCampaignForm NewCampaignForm(const QDate &today);
TCampaignForm CampaignFormFrom(const TCampaign &campaign, const QDate &today);

// "1" for each ticked day, Sunday first.
QString DaysMaskFromChecks(const QList<bool> &checks);
// Seven ticks; a day beyond the end of a short mask is ticked.
QList<bool> DaysChecksFromMask(const QString &mask);

TCampaignSchedule ReadSchedule(const TCampaignForm &form);
// The line under the schedule: empty when off, the problem, the next send,
// or that none falls after now (and a note when the campaign is not active).
QString NextRunLine(const TCampaignForm &form, const QDateTime &nowLocal);

enum class TFormFocus { ffNone, ffName, ffTemplate, ffSchedule };
// The first check of OK that fails, with the control to focus; empty when
// the campaign may be saved.
QString CampaignFormError(const TCampaignForm &form, const QDateTime &nowLocal, TFormFocus &focus);
// The warning a scheduled campaign is saved with (saving goes on); empty
// when off or nothing to say.
QString ScheduledSaveWarning(const TCampaignForm &form, const QString &accountProblem, const QString &senderWarning);

// Kind, days, time of day ("hh:nn"), start and end day and audience agree.
bool SameSchedule(const TCampaignSchedule &a, const TCampaignSchedule &b);
// The campaign to store. An edited schedule that did not change keeps its
// last due run; any other becomes now, so no run before the save counts
// as missed.
TCampaign CampaignFromForm(const TCampaignForm &form, int campaignId, const TCampaignSchedule &loaded,
                           const QDateTime &loadedLastDue, const QDateTime &nowLocal);

struct TTemplateChoice {
    QString Name; // without extension
    QString Path;
};
// The "*.htm" files of the folder, then the "*.html" ones; not in subfolders.
QList<TTemplateChoice> TemplateChoices(const QString &folder);

struct TListChoice {
    QString Text; // "News  [120 contacts]", or six blanks, "›", a blank and the segment's name
    QString Ref;  // a list id or "S:" + a segment id
};
QList<TListChoice> ListChoices();

// The regional settings' short date with a four-digit year ("dd.MM.yyyy",
// "M/d/yyyy"), for the dialog's date boxes.
QString DateBoxFormat(const QLocale &locale);

} // namespace qvnt
