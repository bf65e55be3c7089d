/*
 * Moves a campaign between its stored record and the plain form that the dialog shows.
 * CampaignFormFrom fills the form, and CampaignFromForm writes it back. The next-send line, the
 * checks of OK and the stored record read the schedule through ReadSchedule, so all three judge
 * the same dates and times. The functions keep no state between calls, and today or now is passed
 * in where it matters. TemplateChoices and ListChoices supply the entries to pick from, read from
 * a folder and from the store.
 */
#include "campaigns/CampaignForm.h"

#include "contacts/ListsModel.h"
#include "store/ContactLists.h"
#include "store/Lang.h"
#include "store/Segments.h"

#include <QDir>
#include <QRegularExpression>
#include <QFileInfo>

namespace qvnt {

// Builds a campaign record with the defaults and sends it through CampaignFormFrom, so new and
// stored campaigns share one set of fallbacks for the fields left unset, such as the end date.
TCampaignForm NewCampaignForm(const QDate &today) {
    TCampaign c;
    c.Track = true;
    c.CampaignStartDate = today;
    c.CampaignSchedule_DOW = QString::fromLatin1(kWeekdaysMask);
    c.ScheduleTime = QTime(9, 0);
    return CampaignFormFrom(c, today);
}

TCampaignForm CampaignFormFrom(const TCampaign &c, const QDate &today) {
    TCampaignForm f;
    f.Name = c.CampaignName;
    f.Subject = c.HTMLEmail.EmailSubject;
    f.Preheader = c.HTMLEmail.EmailPreheader;
    f.TemplatePath = c.HTMLEmail.EmailFileName;
    f.Active = c.CampaignActive;
    f.Track = c.Track;
    f.Kind = c.ScheduleKind;
    // The record has one start date for both kinds of schedule. It counts as the once-date only
    // when the kind is skOnce; a repeating campaign that began last month therefore offers
    // tomorrow, not a day already gone, when the user switches to a single send.
    f.OnceDate = c.ScheduleKind == TScheduleKind::skOnce && c.CampaignStartDate.isValid() ? c.CampaignStartDate
                                                                                          : today.addDays(1);
    // Both time boxes start from the one stored time; a record without a valid time shows
    // midnight.
    const QTime time = c.ScheduleTime.isValid() ? c.ScheduleTime : QTime(0, 0);
    f.OnceTime = time;
    f.RepeatTime = time;
    f.Start = c.CampaignStartDate.isValid() ? c.CampaignStartDate : today;
    f.HasEnd = c.CampaignEndDate.isValid();
    // The end box needs some date even when there is no end. HasEnd carries the difference, and
    // ReadSchedule ignores End while it is false.
    f.End = c.CampaignEndDate.isValid() ? c.CampaignEndDate : today.addMonths(1);
    f.Days = DaysChecksFromMask(c.CampaignSchedule_DOW);
    f.Audience = c.ScheduleAudience;
    f.ListRefs = c.ContactListIDs;
    return f;
}

QString DaysMaskFromChecks(const QList<bool> &checks) {
    QString mask;
    // value(i) gives false beyond the end of the list, so the mask has seven characters even for a
    // short or empty list: {false, true} becomes "0100000".
    for (int i = 0; i < 7; ++i) mask += checks.value(i) ? u'1' : u'0';
    return mask;
}

QList<bool> DaysChecksFromMask(const QString &mask) {
    QList<bool> days;
    // A missing position counts as ticked: "01" gives Sunday off, Monday on and Tuesday to
    // Saturday on, and an empty mask ticks the whole week.
    for (int i = 0; i < 7; ++i) days << (i >= mask.size() || mask[i] == u'1');
    return days;
}

// Picks which of the two sets of date and time fields counts. A single send takes OnceDate and
// OnceTime and leaves the end date null, so an end date typed for a repeating schedule is not
// carried along.
TCampaignSchedule ReadSchedule(const TCampaignForm &f) {
    TCampaignSchedule s;
    if (f.Kind == TScheduleKind::skOnce) {
        s.Kind = TScheduleKind::skOnce;
        s.StartDate = f.OnceDate;
        s.TimeOfDay = TimeOfDayOnly(f.OnceTime);
    } else {
        // A schedule that is off still takes the repeat dates and time, so they are stored with
        // the campaign and come back when it is opened again.
        s.Kind = f.Kind == TScheduleKind::skRepeat ? TScheduleKind::skRepeat : TScheduleKind::skOff;
        s.StartDate = f.Start;
        if (f.HasEnd) s.EndDate = f.End;
        s.TimeOfDay = TimeOfDayOnly(f.RepeatTime);
    }
    s.Days = DaysMaskFromChecks(f.Days);
    s.Audience = f.Audience;
    return s;
}

QString NextRunLine(const TCampaignForm &f, const QDateTime &nowLocal) {
    const TCampaignSchedule s = ReadSchedule(f);
    if (s.Kind == TScheduleKind::skOff) return {};
    const QString problem = s.Problem();
    // The problem comes before the search for a run, so an incomplete schedule shows what is
    // missing rather than "no run falls after now".
    if (!problem.isEmpty()) return problem;
    const QDateTime next = NextScheduledRun(s, nowLocal);
    QString text = next.isValid()
                       ? Tr("TfmCampaignDetail.SNextSend", "Next send: %1.").arg(DayDateTimeText(next))
                       : Tr("TfmCampaignDetail.SNoRunAfterNow", "It will not go out: no run falls after now.");
    if (!f.Active) text += u' ' + Tr("TfmCampaignDetail.SOnlyWhileActive", "Only while the campaign is active.");
    return text;
}

QString CampaignFormError(const TCampaignForm &f, const QDateTime &nowLocal, TFormFocus &focus) {
    focus = TFormFocus::ffNone;
    if (f.Name.trimmed().isEmpty()) {
        focus = TFormFocus::ffName;
        return Tr("TfmCampaignDetail.SNameRequired", "Campaign name is required.");
    }
    if (f.TemplatePath.isEmpty()) {
        focus = TFormFocus::ffTemplate;
        return Tr("TfmCampaignDetail.SSelectTemplate", "Please select an email template.");
    }
    const TCampaignSchedule s = ReadSchedule(f);
    // Set ahead of both schedule checks, so either return leaves the focus on the schedule; it is
    // put back to ffNone once they pass.
    focus = TFormFocus::ffSchedule;
    const QString problem = s.Problem();
    if (!problem.isEmpty()) return problem;
    // A schedule can be complete and still have nothing left to send, for example a single send at
    // 09:00 today when it is already 10:00. This needs the clock, so it stands apart from
    // Problem().
    if (s.Kind != TScheduleKind::skOff && !NextScheduledRun(s, nowLocal).isValid())
        return s.Kind == TScheduleKind::skOnce
                   ? Tr("TfmCampaignDetail.STimePassed", "That time has passed. Choose a later one.")
                   : Tr("TfmCampaignDetail.SNoDayBetween", "No day it repeats on falls between the start and end dates.");
    focus = TFormFocus::ffNone;
    return {};
}

QString ScheduledSaveWarning(const TCampaignForm &f, const QString &accountProblem, const QString &senderWarning) {
    if (f.Kind == TScheduleKind::skOff) return {};
    // The account problem hides the sender warning: without a usable account nothing goes out,
    // whatever the address.
    if (!accountProblem.isEmpty())
        return Tr("TfmCampaignDetail.SSavedCannotSend",
                  "The schedule is saved, but nothing can be sent yet. %1\n\nIf it is still so when the campaign "
                  "falls due, that run is not sent.")
            .arg(accountProblem);
    if (!senderWarning.isEmpty())
        return Tr("TfmCampaignDetail.SSavedNoAddress",
                  "The schedule is saved. %1\n\nAdd the address under Settings, Sender details before the campaign "
                  "falls due.")
            .arg(senderWarning);
    return {};
}

bool SameSchedule(const TCampaignSchedule &a, const TCampaignSchedule &b) {
    // Times are compared by their text, so a difference that TimeOfDayText does not show does not
    // count as a change.
    return a.Kind == b.Kind && a.Days == b.Days && TimeOfDayText(a.TimeOfDay) == TimeOfDayText(b.TimeOfDay) &&
           a.StartDate == b.StartDate && a.EndDate == b.EndDate && a.Audience == b.Audience;
}

TCampaign CampaignFromForm(const TCampaignForm &f, int campaignId, const TCampaignSchedule &loaded,
                           const QDateTime &loadedLastDue, const QDateTime &nowLocal) {
    // Fields that the form does not hold, such as the status and the sent counters, keep the
    // defaults of a fresh record here.
    TCampaign c;
    c.CampaignID = campaignId;
    c.CampaignName = f.Name.trimmed();
    c.HTMLEmail.EmailSubject = f.Subject.trimmed();
    c.HTMLEmail.EmailPreheader = f.Preheader.trimmed();
    c.HTMLEmail.EmailFileName = f.TemplatePath;
    c.CampaignActive = f.Active;
    c.Track = f.Track;
    const TCampaignSchedule s = ReadSchedule(f);
    c.ScheduleKind = s.Kind;
    c.CampaignSchedule = s.Kind != TScheduleKind::skOff;
    c.CampaignStartDate = s.StartDate;
    c.CampaignEndDate = s.EndDate;
    c.CampaignSchedule_DOW = s.Days;
    c.ScheduleTime = s.TimeOfDay;
    c.ScheduleAudience = s.Audience;
    // Renaming a campaign keeps its last due run; moving it from 09:00 to 10:00, switching it off
    // or creating it sets now instead.
    const bool keep = campaignId != 0 && s.Kind != TScheduleKind::skOff && SameSchedule(s, loaded);
    c.ScheduleLastDue = keep ? loadedLastDue : nowLocal;
    c.ContactListIDs = f.ListRefs;
    return c;
}

QList<TTemplateChoice> TemplateChoices(const QString &folder) {
    QList<TTemplateChoice> out;
    QDir dir(folder);
    // An empty path means the current directory to QDir, so it is refused before the listing.
    if (folder.isEmpty() || !dir.exists()) return out;
    // The pattern without its "*." is the extension wanted. The two passes put b.htm ahead of
    // a.html.
    for (const char *pattern : {"*.htm", "*.html"})
        for (const QFileInfo &fi : dir.entryInfoList({QLatin1String(pattern)}, QDir::Files, QDir::Name))
            // "*.htm" also matches longer extensions on some systems: keep each once, by its own pattern.
            if (fi.suffix().compare(QLatin1String(pattern + 2), Qt::CaseInsensitive) == 0)
                out.append({fi.completeBaseName(), fi.absoluteFilePath()});
    return out;
}

QList<TListChoice> ListChoices() {
    QList<TListChoice> out;
    TContactList_List lists;
    GetContactLists(lists);
    for (const TContactList &l : lists) {
        out.append({Tr("TfmCampaignDetail.SListRow", "%1  [%2 contacts]").arg(l.ListName, FormatCount(l.TotalContacts)),
                    l.ListID});
        // Segments follow directly below their own list, and the indent in the text is what shows
        // that they belong to it.
        for (const TSegment &s : GetListSegments(l.ListID))
            out.append({QStringLiteral("      \u203A ") + s.Name, SegmentRef(s.ID)});
    }
    return out;
}

QString DateBoxFormat(const QLocale &locale) {
    QString f = locale.dateFormat(QLocale::ShortFormat);
    // Any run of y becomes four: "dd.MM.yy" turns into "dd.MM.yyyy".
    if (!f.contains(QLatin1String("yyyy"))) f.replace(QRegularExpression(QStringLiteral("y+")), QStringLiteral("yyyy"));
    return f;
}

} // namespace qvnt
