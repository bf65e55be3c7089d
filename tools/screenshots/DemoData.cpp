#include "DemoData.h"

#include "platform/SettingsStore.h"
#include "store/Campaigns.h"
#include "store/ContactLists.h"
#include "store/Contacts.h"
#include "store/SendLog.h"
#include "store/SendingAccounts.h"
#include "store/Settings.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

namespace qvnt::shots {

namespace {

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

} // namespace

void FillDemoData() {
    TQVNTSettings s;
    s.LoadSettings();
    s.SMTPFromName = QStringLiteral("Greta from Northwind Tea");
    s.SMTPFromEmail = QStringLiteral("news@northwind-tea.example");
    s.CompanyName = QStringLiteral("Northwind Tea GmbH");
    s.CompanyAddress = QStringLiteral("Hafenstrasse 12, 20457 Hamburg");
    s.SaveSettings();

    const QString customers = MakeList(QStringLiteral("Customers"), 240, 1);
    const QString newsletter = MakeList(QStringLiteral("Newsletter sign-ups"), 1250, 5);
    MakeList(QStringLiteral("Trade fair 2024"), 38, 9);

    TSendingAccount smtp;
    smtp.AccountName = QStringLiteral("Office mail server");
    smtp.ServerHost = QStringLiteral("smtp.northwind-tea.example");
    smtp.AccountUserNm = QStringLiteral("news@northwind-tea.example");
    smtp.IsDefault = true;
    SaveSendingAccount(smtp);
    TSendingAccount api;
    api.AccountName = QStringLiteral("Postmark");
    api.Provider = QStringLiteral("postmark");
    api.InRotation = true;
    SaveSendingAccount(api);

    EnsureDataFolders();
    const QString message = TemplatesFolder() + QStringLiteral("spring-news.htm");
    QFile f(message);
    if (f.open(QIODevice::WriteOnly))
        f.write("<html><body><h1>Spring teas are here</h1><p>Dear {{first_name}},</p>"
                "<p>our first flush Darjeeling has arrived.</p></body></html>");
    f.close();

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
    for (const TDemoCampaign &d : campaigns) {
        TCampaign c;
        c.CampaignName = QLatin1String(d.Name);
        c.CampaignActive = true;
        c.HTMLEmail.EmailFileName = message;
        c.HTMLEmail.EmailSubject = QStringLiteral("Spring teas are here");
        c.ContactListIDs = {d.List};
        c.CampaignStatus = QLatin1String(d.Status);
        const int id = InsertCampaign(c);
        for (int i = 0; i < d.Sent + d.Failed; ++i) {
            const bool ok = i < d.Sent;
            LogCampaignSend(id, QStringLiteral("contact%1@example.com").arg(i), ok,
                            ok ? QString() : QStringLiteral("550 5.1.1 mailbox unavailable"), 1);
        }
        if (d.Sent + d.Failed > 0) SetCampaignCounts(id, d.Sent, d.Failed, d.Sent + d.Failed);
    }
}

} // namespace qvnt::shots
