/*
 * Writes the made-up tea shop that the pictures show into the open database. FillDemoData works in
 * an order that matters: settings, contact lists and accounts come first, then the past sends, the
 * message files and the campaigns that use their IDs and paths. Rows are worked out from loop
 * counters instead of random numbers, so names, addresses and results repeat from run to run,
 * while many dates count back from today. Shots.cpp looks up some lists, campaigns and the
 * promotion message by the exact names given here.
 */
#include "DemoData.h"

#include "app/Backup.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"
#include "store/Campaigns.h"
#include "store/ContactLists.h"
#include "store/Contacts.h"
#include "store/DbTurn.h"
#include "store/ListHealth.h"
#include "store/Segments.h"
#include "store/SuppressionStore.h"
#include "store/SendJobs.h"
#include "store/SendLog.h"
#include "store/TrackStore.h"
#include "store/SendingAccounts.h"
#include "store/TrackStore.h"
#include "store/Settings.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QTimeZone>

namespace qvnt::shots {

namespace {

// The literal moduli 20 and 16 used below are the lengths of these two arrays and must change with
// them, or a shortened array is read past its end. QLatin1String needs the names to stay plain
// ASCII.
const char *const kFirst[] = {"Anna", "Ben", "Clara", "David", "Elif", "Farid", "Greta", "Hugo", "Ines", "Jonas",
                              "Katja", "Luis", "Mira", "Noah", "Olga", "Paul", "Quinn", "Rosa", "Sven", "Tara"};
const char *const kLast[] = {"Berger", "Costa", "Dubois", "Eriksen", "Fischer", "Garcia", "Hansen", "Ivanova",
                             "Jansen", "Keller", "Lopez", "Meyer", "Novak", "Olsen", "Petit", "Rossi"};

QString MakeList(const QString &name, int count, int seed) {
    const QString id = CreateContactList(name, {QStringLiteral("email"), QStringLiteral("first_name"),
                                                QStringLiteral("last_name"), QStringLiteral("city")});
    static const char *const kCities[] = {"Berlin", "Lyon", "Porto", "Milano", "Sevilla", "Graz", "Gent"};
    for (int i = 0; i < count; ++i) {
        const QString first = QLatin1String(kFirst[(i + seed) % 20]);
        const QString last = QLatin1String(kLast[(i * 7 + seed) % 16]);
        InsertContact(id, {QStringLiteral("%1.%2%3@example.com").arg(first.toLower(), last.toLower()).arg(i), first,
                           last, QLatin1String(kCities[(i + seed) % 7])});
    }
    return id;
}

// A list with contacts of every status for the Lists page: throwaway and
// mistyped domains, repeats, empty and broken cells, a domain that takes no
// mail and every kind of suppression entry.
void MakeMixedList(int count) {
    const QString id = CreateContactList(QStringLiteral("Webinar leads"),
                                         {QStringLiteral("email"), QStringLiteral("first_name"),
                                          QStringLiteral("last_name"), QStringLiteral("company"), QStringLiteral("city")});
    static const char *const kCities[] = {"Hamburg", "Wien", "Zürich", "Köln", "Leipzig", "Bremen", "Basel"};
    static const char *const kCompanies[] = {"Alster Handel", "Brenner & Söhne", "Cordes Logistik", "Dahl IT",
                                             "Elbe Consulting", "Fjord Design"};
    // Declared before the transaction, so that on leaving the function the transaction object is
    // destroyed first and the turn is given up last.
    TDbTurn turn;
    TDbTransaction tx;
    for (int i = 0; i < count; ++i) {
        const QString first = QLatin1String(kFirst[(i * 3) % 20]);
        const QString last = QLatin1String(kLast[(i * 5) % 16]);
        const QString local = QStringLiteral("%1.%2%3").arg(first.toLower(), last.toLower()).arg(i);
        QString email;
        // Ten of the 23 remainders get a special address. All ten are odd, so the row before a
        // special one is an ordinary example.net row, which case 21 relies on.
        switch (i % 23) {
        case 3: email = local + QStringLiteral("@mailinator.com"); break;
        case 5: email = local + QStringLiteral("@gmial.com"); break;
        case 7: email = QString(); break;
        case 9: email = local + QStringLiteral(" at example.com"); break;
        case 11: email = local + QStringLiteral("@no-mail.example"); break;
        case 13: email = QStringLiteral("unsub%1@example.org").arg(i); break;
        case 15: email = QStringLiteral("bounce%1@example.org").arg(i); break;
        case 17: email = QStringLiteral("complaint%1@example.org").arg(i); break;
        case 19: email = QStringLiteral("hand%1@example.org").arg(i); break;
        case 21: {
            // The row before, once more, with a display name and another spelling.
            const QString f = QLatin1String(kFirst[((i - 1) * 3) % 20]);
            const QString l = QLatin1String(kLast[((i - 1) * 5) % 16]);
            email = QStringLiteral("%1 <%2.%3%4@EXAMPLE.net>").arg(f, f.toLower(), l.toLower()).arg(i - 1);
            break;
        }
        default: email = local + QStringLiteral("@example.net"); break;
        }
        InsertContact(id, {email, first, last, QString::fromUtf8(kCompanies[i % 6]), QString::fromUtf8(kCities[i % 7])});
        // Used only for remainders 13, 15, 17 and 19, whose cells hold a bare address, so
        // lower-casing is enough to make the key.
        const QString key = email.toLower();
        if (i % 23 == 13) AddSuppression({key, kReasonUnsubscribed, {}, kSourceUnsubscribe, {}}, 0);
        if (i % 23 == 15)
            AddSuppression({key, kReasonBounced, QStringLiteral("550 5.1.1 User unknown"), kSourceBounce, {}}, 0);
        if (i % 23 == 17) AddSuppression({key, kReasonComplained, {}, kSourceFeedback, {}}, 0);
        if (i % 23 == 19) AddSuppression({key, kReasonManual, QStringLiteral("Asked by phone"), kSourceManual, {}}, 0);
    }
    tx.Commit();
    SaveDomainMail(QStringLiteral("no-mail.example"), false);
    SetListEmailColumn(id, QStringLiteral("email"));
    TSegment seg;
    seg.ListID = id;
    seg.Name = QStringLiteral("Hamburg");
    seg.Rules = {{QStringLiteral("city"), TSegOp::soIs, QStringLiteral("Hamburg")}};
    SaveSegment(seg);
    TSegment recent;
    recent.ListID = id;
    recent.Name = QStringLiteral("Opened in the last 90 days");
    recent.Rules = {{QStringLiteral("@opened"), TSegOp::soWithinDays, QStringLiteral("90")}};
    SaveSegment(recent);
}


// A clock that stands where the history being written happened.
class TDemoClock final : public IClock {
public:
    // MakeHistory sets this before it logs a send and moves it on for a later bounce, complaint or
    // unsubscribe.
    QDateTime At;
    QDateTime NowUtc() const override { return At.toUTC(); }
    qint64 SteadyMs() const override { return 0; }
};

// A year of campaigns for the Dashboard and the period report: sends spread
// over the months, opens and clicks, bounces, unsubscribes and a complaint
// rate high enough to need attention. Written in one transaction, with the
// clock set back to each send's day.
void MakeHistory(int accountId) {
    // OpenPct and ClickPct are percentages of the readers, the next three are counts per 1000.
    // UnsubPer1000 may be at most 10 and BouncePer1000 at most 990 - ComplaintPer1000, or the
    // ranges cut from the roll below overlap or run past 999. Track false also marks the halted
    // run.
    struct THistory {
        const char *Name;
        int DaysAgo;
        int People;
        int OpenPct, ClickPct, BouncePer1000, UnsubPer1000, ComplaintPer1000;
        bool Track;
    };
    const THistory runs[] = {
        {"New year offers", 330, 900, 41, 6, 22, 4, 0, true},
        {"Valentine's blends", 290, 1100, 44, 8, 18, 5, 1, true},
        {"Easter gift boxes", 245, 1300, 38, 7, 15, 3, 0, true},
        {"Summer iced teas", 180, 1500, 35, 5, 25, 6, 1, true},
        {"Autumn harvest", 110, 1700, 46, 9, 12, 2, 0, true},
        {"Advent calendar", 40, 1800, 52, 12, 9, 3, 0, true},
        {"Winter warmers", 12, 1650, 39, 6, 31, 5, 4, false},
        {"Spring first flush", 2, 1200, 48, 11, 14, 4, 0, true},
    };
    TDemoClock clock;
    // SetClock gets a pointer to a local object, so the SetClock(nullptr) at the end must be
    // reached; an early return in between would leave the pointer dangling.
    SetClock(&clock);
    TDbTurn turn;
    TDbTransaction tx;
    const QDateTime now = QDateTime::currentDateTime();
    int event = 1;
    static const char *const kDomains[] = {"gmail.com", "gmx.de", "outlook.com", "web.de", "yahoo.com",
                                           "northwind-partners.example", "t-online.de", "icloud.com"};
    for (const THistory &h : runs) {
        TCampaign c;
        c.CampaignName = QLatin1String(h.Name);
        // One run the sender had to stop, for the Dashboard's attention list.
        c.CampaignStatus = h.Track ? QLatin1String(kStatusCompleted) : QStringLiteral("Halted");
        c.Track = h.Track;
        c.HTMLEmail.EmailSubject = QLatin1String(h.Name);
        const int id = InsertCampaign(c);
        SetCampaignStatus(id, c.CampaignStatus);
        QList<TTrackRow> events;
        for (int i = 0; i < h.People; ++i) {
            clock.At = now.addDays(-h.DaysAgo).addSecs(i * 7);
            const QString to = QStringLiteral("reader%1@%2").arg(i).arg(QLatin1String(kDomains[(i * 5 + h.DaysAgo) % 8]));
            // 373 has no factor in common with 1000, so any 1000 readers in a row get each value
            // from 0 to 999 once and the rates hold per thousand. DaysAgo shifts the start: in
            // Winter warmers reader 0 gets 372 and reader 1 gets 745.
            const int roll = (i * 373 + h.DaysAgo * 31) % 1000;
            // A third of the bounces fail during the send, the rest are logged as sent and bounce
            // ten minutes later. For Winter warmers 31 / 3 is 10, so rolls 0 to 9 fail at once and
            // 10 to 30 bounce later.
            if (roll < h.BouncePer1000 / 3) {
                LogCampaignSend(id, to, false, QStringLiteral("550 5.1.1 mailbox unavailable"), accountId);
                continue;
            }
            LogCampaignSend(id, to, true, QString(), accountId);
            if (roll < h.BouncePer1000) {
                clock.At = clock.At.addSecs(600);
                AddSendLogEntry(id, to, QStringLiteral("Bounced"), QStringLiteral("552 mailbox full"), accountId);
                continue;
            }
            // Complaints end just below 990 and unsubscribes start there, so no reader does both:
            // rates of 4 and 5 take 986 to 989 and 990 to 994. Without a continue, these readers
            // can still open a tracked message.
            if (roll >= 990 - h.ComplaintPer1000 && roll < 990) {
                clock.At = clock.At.addDays(1);
                AddSendLogEntry(id, to, QStringLiteral("Complained"), QString(), accountId);
            } else if (roll >= 990 && roll < 990 + h.UnsubPer1000) {
                clock.At = clock.At.addDays(1);
                AddSendLogEntry(id, to, QStringLiteral("Unsubscribed"), QString(), accountId);
            }
            if (!h.Track || (i * 7919) % 100 >= h.OpenPct) continue;
            const QString token = QStringLiteral("demo-%1-%2").arg(id).arg(i);
            // Events name their reader only by token, so the token is tied to its address and
            // campaign before StoreTrackEvents gets them.
            SaveUnsubToken(token, to, id);
            // Opens begin an hour later and advance 11 seconds a reader against 7 for sends, so
            // none comes before its message.
            const QString at = now.addDays(-h.DaysAgo).addSecs(3600 + i * 11).toUTC().toString(Qt::ISODate);
            events.append({event++, at, QStringLiteral("open"), token, 0});
            // ClickPct refers to all readers but only openers get here, so it is scaled up: 12 and
            // 52 give a limit of 1200 / 52 = 23. With an OpenPct of 0 the test above skips
            // everyone, so the division is not reached.
            if ((i * 104729) % 100 < h.ClickPct * 100 / h.OpenPct) events.append({event++, at, QStringLiteral("click"), token, 1});
        }
        int unknown = 0;
        StoreTrackEvents(events, unknown);
    }
    tx.Commit();
    SetClock(nullptr);
}

// What the accounts sent in the last day, for the Dashboard's accounts list.
void MakeRecentAccountSends(int accountId, int count) {
    TDbTurn turn;
    TDbTransaction tx;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // At 97 seconds apart, 500 sends reach back about 13.5 hours. Up to 891 fit into 24 hours;
    // more would fall outside the last day.
    for (int i = 0; i < count; ++i) RecordAccountSend(accountId, now.addSecs(-60 - i * 97));
    tx.Commit();
}

} // namespace

void FillDemoData() {
    TQVNTSettings s;
    // Loaded first so that fields not set below are saved with the values they had.
    s.LoadSettings();
    s.SMTPFromName = QStringLiteral("Greta from Northwind Tea");
    s.SMTPFromEmail = QStringLiteral("news@northwind-tea.example");
    s.CompanyName = QStringLiteral("Northwind Tea GmbH");
    s.CompanyAddress = QStringLiteral("Hafenstrasse 12, 20457 Hamburg");
    s.SaveSettings();
    RecordBackup(QStringLiteral("/home/greta/Backups/Quorvant backup 2024-05-01.zip"),
                 QDateTime(QDate(2024, 5, 1), QTime(17, 30)));

    const QString customers = MakeList(QStringLiteral("Customers"), 240, 1);
    const QString newsletter = MakeList(QStringLiteral("Newsletter sign-ups"), 1250, 5);
    MakeList(QStringLiteral("Trade fair 2024"), 38, 9);
    MakeMixedList(4000);

    TSendingAccount smtp;
    smtp.AccountName = QStringLiteral("Office mail server");
    smtp.ServerHost = QStringLiteral("smtp.northwind-tea.example");
    smtp.AccountUserNm = QStringLiteral("news@northwind-tea.example");
    smtp.IsDefault = true;
    smtp.Limits.PerDay = 500;
    const int smtpId = SaveSendingAccount(smtp);
    TSendingAccount api;
    api.AccountName = QStringLiteral("Postmark");
    api.Provider = QStringLiteral("postmark");
    api.InRotation = true;
    const int postmarkId = SaveSendingAccount(api);
    MakeHistory(postmarkId);
    MakeRecentAccountSends(smtpId, 500);
    MakeRecentAccountSends(postmarkId, 137);

    EnsureDataFolders();
    const QString message = TemplatesFolder() + QStringLiteral("spring-news.htm");
    QFile f(message);
    if (f.open(QIODevice::WriteOnly))
        f.write("<html><body><h1>Spring teas are here</h1><p>Dear {{first_name}},</p>"
                "<p>our first flush Darjeeling has arrived.</p></body></html>");
    f.close();
    // A newsletter as a designer would hand it over, its merge tag matched
    // to the demo lists' columns.
    QFile sample(QStringLiteral(QVNT_DEMO_NEWSLETTER));
    QFile promo(TemplatesFolder() + QStringLiteral("Tea promotion.htm"));
    // The sample is opened first: if it can't be read, the && stops there and no empty promotion
    // file is created.
    if (sample.open(QIODevice::ReadOnly) && promo.open(QIODevice::WriteOnly))
        promo.write(sample.readAll().replace("{{FirstName}}", "{{first_name}}"));
    promo.close();
    TCampaign promoCampaign;
    promoCampaign.CampaignName = QStringLiteral("Greenhouse winter sale");
    promoCampaign.HTMLEmail.EmailFileName = promo.fileName();
    promoCampaign.HTMLEmail.EmailSubject = QStringLiteral("30% off everything until Sunday");
    promoCampaign.ContactListIDs = {newsletter};
    InsertCampaign(promoCampaign);

    struct TDemoCampaign {
        const char *Name;
        const char *Status;
        QString List;
        int Sent, Failed;
    };
    const TDemoCampaign campaigns[] = {
        {"Spring news", kStatusCompleted, newsletter, 40, 2},
        {"Customer survey", kStatusCompletedWithErrors, customers, 25, 3},
        {"Summer sale", "", customers, 0, 0},
    };
    QHash<QString, int> ids;
    for (const TDemoCampaign &d : campaigns) {
        TCampaign c;
        c.CampaignName = QLatin1String(d.Name);
        c.CampaignActive = true;
        c.HTMLEmail.EmailFileName = message;
        c.HTMLEmail.EmailSubject = QStringLiteral("Spring teas are here");
        c.ContactListIDs = {d.List};
        c.CampaignStatus = QLatin1String(d.Status);
        c.Track = d.Sent != 25;
        const int id = InsertCampaign(c);
        ids.insert(c.CampaignName, id);
        if (*d.Status) SetCampaignStatus(id, c.CampaignStatus);
        for (int i = 0; i < d.Sent + d.Failed; ++i) {
            const bool ok = i < d.Sent;
            // The account IDs are written out, so they fit the two accounts saved above only if
            // those got 1 and 2. Every third row, 14 of the 42 for Spring news, goes to 2.
            LogCampaignSend(id, QStringLiteral("contact%1@example.com").arg(i), ok,
                            ok ? QString() : QStringLiteral("550 5.1.1 mailbox unavailable"), i % 3 == 0 ? 2 : 1);
        }
        if (d.Sent + d.Failed > 0) SetCampaignCounts(id, d.Sent, d.Failed, d.Sent + d.Failed);
    }
    // Opens and clicks of the tracked one, for the links panel.
    const int spring = ids.value(QStringLiteral("Spring news"));
    SaveTrackLinks(spring, {QStringLiteral("https://northwind-tea.example/darjeeling"),
                            QStringLiteral("https://northwind-tea.example/shop?utm_campaign=spring"),
                            QStringLiteral("https://northwind-tea.example/tasting-evening")});
    QList<TTrackRow> events;
    // Covers the 40 delivered contacts only. 24 open, ten click and five of those click again on
    // link 1, which so gets 9 of the 15 clicks. Opens and clicks follow separate rules: contact 4
    // clicks without an open.
    for (int i = 0; i < 40; ++i) {
        const QString token = QStringLiteral("demo%1").arg(i);
        SaveUnsubToken(token, QStringLiteral("contact%1@example.com").arg(i), spring);
        if (i % 5 < 3) events.append({i * 10 + 1, QStringLiteral("2024-04-03 10:%1:00").arg(i % 60, 2, 10, QLatin1Char('0')),
                                      QStringLiteral("open"), token, 0});
        if (i % 4 == 0) events.append({i * 10 + 2, QStringLiteral("2024-04-03 11:00:00"), QStringLiteral("click"), token, 1 + i % 3});
        if (i % 8 == 0) events.append({i * 10 + 3, QStringLiteral("2024-04-03 11:05:00"), QStringLiteral("click"), token, 1});
    }
    int unknown = 0;
    StoreTrackEvents(events, unknown);

    // Schedules of each kind, and one campaign being sent right now.
    TCampaign weekly;
    weekly.CampaignName = QStringLiteral("Weekly tea tips");
    weekly.CampaignActive = true;
    weekly.HTMLEmail.EmailFileName = message;
    weekly.HTMLEmail.EmailSubject = QStringLiteral("This week's tea tip");
    weekly.ContactListIDs = {newsletter};
    weekly.CampaignSchedule = true;
    weekly.ScheduleKind = TScheduleKind::skRepeat;
    weekly.CampaignSchedule_DOW = QStringLiteral("0100100");
    weekly.ScheduleTime = QTime(8, 30);
    weekly.CampaignStartDate = QDate::currentDate().addDays(-30);
    weekly.ScheduleAudience = TScheduleAudience::saNew;
    InsertCampaign(weekly);
    TCampaign once = weekly;
    once.CampaignName = QStringLiteral("Autumn launch");
    once.ScheduleKind = TScheduleKind::skOnce;
    once.CampaignStartDate = QDate::currentDate().addDays(20);
    once.ScheduleTime = QTime(9, 0);
    InsertCampaign(once);
    TCampaign sending = weekly;
    sending.CampaignName = QStringLiteral("Winter catalogue");
    sending.CampaignSchedule = false;
    sending.ScheduleKind = TScheduleKind::skOff;
    sending.CampaignStatus = QLatin1String(kStatusSending);
    const int winter = InsertCampaign(sending);
    // Rows 7, 47 and 87 fail, which makes the 117 sent and 3 failed given to SetCampaignCounts
    // below; 1250 is the size of the newsletter list. Change these numbers together.
    for (int i = 0; i < 120; ++i)
        LogCampaignSend(winter, QStringLiteral("reader%1@example.org").arg(i), i % 40 != 7,
                        i % 40 != 7 ? QString() : QStringLiteral("452 4.2.2 mailbox full"), 1);
    SetCampaignCounts(winter, 117, 3, 1250);
    SetCampaignStatus(winter, QLatin1String(kStatusSending));
    const int job = EnqueueSendJob(QLatin1String(kJobCampaign), winter, {}, {}, {}, false, {});
    SetSendJobStatus(job, QLatin1String(kJobRunning));
    SetSendJobActivity(job, QStringLiteral("Pacing: \"Office mail server\" sends one message every 2 s."));

    // A long history: the grid scrolls.
    for (int week = 1; week <= 60; ++week) {
        TCampaign c;
        // The comparison adds 1 to the year after week 52, so 53 becomes "2024, week 01" and 60
        // becomes "2024, week 08".
        c.CampaignName = QStringLiteral("Newsletter %1, week %2").arg(2023 + (week > 52)).arg((week - 1) % 52 + 1, 2, 10, QLatin1Char('0'));
        c.HTMLEmail.EmailFileName = message;
        c.HTMLEmail.EmailSubject = QStringLiteral("News from Northwind Tea");
        c.ContactListIDs = {week % 2 ? newsletter : customers};
        c.CampaignStatus = QLatin1String(week % 7 == 0 ? kStatusStopped : kStatusCompleted);
        const int id = InsertCampaign(c);
        SetCampaignStatus(id, c.CampaignStatus);
        // Gives 3 to 7 rows, so row 1 exists in each week. It fails when the week divides by 3,
        // and the counts below repeat that rule: week 6 has 4 rows, 3 sent and 1 failed.
        const int n = 3 + week % 5;
        for (int i = 0; i < n; ++i)
            LogCampaignSend(id, QStringLiteral("w%1.%2@example.com").arg(week).arg(i), i != 1 || week % 3, QString(), 1);
        SetCampaignCounts(id, n - (week % 3 ? 0 : 1), week % 3 ? 0 : 1, n);
    }
}

} // namespace qvnt::shots
