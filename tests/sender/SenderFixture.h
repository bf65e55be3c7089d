#pragma once
// A campaign in a fresh test database, as qvnt would leave it before a send:
// a sending account, two lists sharing an address, a suppressed address, an
// invalid one, and a message file with one picture.
#include "store/Campaigns.h"
#include "store/ContactLists.h"
#include "store/Contacts.h"
#include "store/DbTurn.h"
#include "store/SendJobs.h"
#include "store/SendLog.h"
#include "store/SendingAccounts.h"
#include "store/Settings.h"
#include "store/SuppressionStore.h"
#include "support/TestData.h"

#include <QSet>
#include <QStringList>

namespace qvnt::test {

struct TSenderCampaign {
    int CampaignID = 0;
    int AccountID = 0;
    QStringList Sendable;   // lower case, each once
    QString Suppressed;     // on the suppression list
    QString Invalid;        // not an address
    QString Repeated;       // in both lists
    QString MessageFile;
};

// `perList` contacts in each of two lists (one address in both).
inline TSenderCampaign MakeSenderCampaign(TTestData &data, int perList, quint16 smtpPort = 2525) {
    TSenderCampaign c;
    TSendingAccount a;
    a.AccountName = "Loopback";
    a.Provider = "smtp";
    a.IsDefault = true;
    a.ServerHost = "127.0.0.1";
    a.ServerPort = smtpPort;
    a.ServerTlsMode = 0;
    c.AccountID = SaveSendingAccount(a);

    c.Suppressed = "gone@example.test";
    c.Invalid = "not an address";
    c.Repeated = "both@example.test";
    TSuppressEntry e;
    e.Address = c.Suppressed;
    e.Reason = "unsubscribe";
    e.Source = "manual";
    e.AddedAt = "2024-01-02 03:04:05";
    AddSuppression(e, 0);

    QStringList ids;
    for (int l = 0; l < 2; ++l) {
        const QString id = CreateContactList(QStringLiteral("List %1").arg(l), {"Email", "FirstName"});
        SetListEmailColumn(id, "Email");
        ids << id;
        for (int i = 0; i < perList; ++i) {
            const QString addr = QStringLiteral("p%1.%2@example.test").arg(l).arg(i);
            InsertContact(id, {addr, QStringLiteral("Person %1").arg(i)});
            c.Sendable << addr;
        }
        InsertContact(id, {c.Repeated.toUpper(), "Both"});
    }
    c.Sendable << c.Repeated;
    InsertContact(ids[0], {c.Suppressed, "Gone"});
    InsertContact(ids[1], {c.Invalid, "Nobody"});

    data.WriteFile("data/Templates/news_files/pic.png", QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"));
    c.MessageFile = data.WriteFile(
        "data/Templates/news.htm",
        "<html><body><p>Hello {{FirstName}}</p><img src=\"news_files/pic.png\">"
        "<a href=\"https://example.test/a\">a</a></body></html>");

    TCampaign camp;
    camp.CampaignName = "News";
    camp.CampaignActive = true;
    camp.HTMLEmail = {c.MessageFile, "News for {{FirstName}}", "A short preview"};
    camp.ContactListIDs = ids;
    camp.Track = false;
    c.CampaignID = InsertCampaign(camp);
    return c;
}

// The sender details a campaign needs before it may go out.
inline void UseSenderAddress() {
    TQVNTSettings s;
    s.LoadSettings();
    s.SMTPFromEmail = "news@sender.test";
    s.SMTPFromName = "Sender News";
    s.CompanyName = "Example Ltd";
    s.CompanyAddress = "1 Main Street, Springfield";
    s.SaveSettings();
}

// Send-log rows of the campaign with that status, lower-cased recipients.
inline QStringList LogRecipients(int campaignId, const QString &status) {
    QStringList out;
    TDbTurn turn;
    auto q = turn.Query("SELECT lower(recipient) AS r FROM qvnt_send_log WHERE campaign_id = :c AND status = :s ORDER BY id");
    q.Bind("c", campaignId).Bind("s", status);
    while (q.Next()) out << q.Text("r");
    return out;
}

} // namespace qvnt::test
