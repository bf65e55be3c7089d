#include "sender/CampaignRun.h"
#include "sender/ReturnsLink.h"

#include "content/HtmlForMail.h"
#include "content/PlainText.h"
#include "content/Preheader.h"
#include "content/RecipientWalk.h"
#include "content/Unsubscribe.h"
#include "platform/Ascii.h"
#include "platform/QvntError.h"
#include "platform/SettingsStore.h"
#include "sending/MailProvider.h"
#include "store/Address.h"
#include "store/ListHealth.h"
#include "store/Log.h"
#include "store/SendLog.h"
#include "store/SendingAccounts.h"
#include "store/Settings.h"
#include "store/SuppressionStore.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSet>
#include <atomic>

namespace qvnt {

namespace {
TReturnsLink gReturnsLink;
}

void SetReturnsLink(TReturnsLink link) { gReturnsLink = std::move(link); }
const TReturnsLink &ReturnsLink() { return gReturnsLink; }

qint64 NextRunID() {
    static std::atomic<qint64> counter{0};
    return ++counter;
}

QString InlineLocalImages(QString &html, const QString &messageFile) {
    static const QRegularExpression img(QStringLiteral("<img\\s+[^>]*?src\\s*=\\s*([\"'])([^\"']*)\\1"),
                                        QRegularExpression::CaseInsensitiveOption);
    QStringList files;
    QHash<QString, int> numbers; // canonical path -> cid number; the file system decides case
    QString out;
    out.reserve(html.size());
    qsizetype last = 0;
    auto it = img.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString ref = m.captured(2);
        const QString lower = AsciiLower(ref.trimmed());
        if (ref.trimmed().isEmpty() || lower.contains(QLatin1String("://")) || lower.startsWith(QLatin1String("cid:")) ||
            lower.startsWith(QLatin1String("data:")))
            continue;
        const QString file = ResolvePictureFile(messageFile, ref);
        if (file.isEmpty()) {
            if (QFileInfo::exists(QFileInfo(messageFile).absolutePath() + QLatin1Char('/') + ref))
                Log(QStringLiteral("Sender: picture reference \"%1\" left as it is: not a picture inside the message's folder.").arg(ref));
            continue;
        }
        int n = numbers.value(file, 0);
        if (n == 0) {
            files << file;
            n = int(files.size());
            numbers.insert(file, n);
        }
        out += QStringView(html).mid(last, m.capturedStart(2) - last);
        out += QStringLiteral("cid:IMAGE%1").arg(n);
        last = m.capturedEnd(2);
    }
    if (files.isEmpty()) return QString();
    out += QStringView(html).mid(last);
    html = out;
    return JoinInlineImages(files);
}

QString TrackLinkKey(const QString &secret) {
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash("linkkey1", secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool EnsureTrackSetup(TTrackSetup &setup, QString &error) {
    setup = {};
    error.clear();
    TQVNTSettings settings;
    settings.LoadSettings();
    QString secret = settings.UnsubSecret;
    if (secret.isEmpty()) {
        if (!TSettingsStore().GetString(QStringLiteral("UnsubSecret")).isEmpty()) {
            error = QStringLiteral("the stored unsubscribe secret cannot be read (is the keyring locked?)");
            Log(QStringLiteral("Tracking: off for this run: %1.").arg(error));
            return false;
        }
        secret = NewUnsubSecret();
        TSettingsStore().PutString(QStringLiteral("UnsubSecret"), ProtectSecret(secret));
        Log(QStringLiteral("Tracking: a new installation secret was made."));
    }
    const TReturnsLink &link = ReturnsLink();
    const QString base = link.TrackBase ? link.TrackBase(settings) : QString();
    const QString install = InstallIdFromSecret(secret);
    if (base.isEmpty()) {
        error = QStringLiteral("no tracking service is set");
        Log(QStringLiteral("Tracking: off for this run: %1.").arg(error));
        return false;
    }
    const auto ready = [&] {
        setup.Base = base;
        setup.Install = install;
        setup.LinkKey = TrackLinkKey(secret);
        return true;
    };
    if (settings.TrackRegistered == install) return ready();
    // One quick collection registers the install with the service.
    qint64 lastId = settings.TrackLastId;
    if (!link.QuickTrackPass) {
        error = QStringLiteral("this build cannot reach the tracking service");
        Log(QStringLiteral("Tracking: off for this run: %1.").arg(error));
        return false;
    }
    if (!link.QuickTrackPass(base, secret, settings.TrackLastId, lastId, error)) {
        Log(QStringLiteral("Tracking: the tracking service could not be reached (%1); this run goes out untracked.").arg(error));
        return false;
    }
    SaveTrackState(std::max(lastId, settings.TrackLastId), install);
    Log(QStringLiteral("Tracking: registered with %1.").arg(base));
    return ready();
}

namespace {

struct TRun {
    QString html, text, subject, images;
    TTrackSetup track;
    qint64 runID = 0;
    QList<qint32> accountIDs;
    TSendingAccount account;
};

void AddToQueue(ISenderQueue &queue, const TRun &run, int campaignId, const QList<qint32> &accountIDs,
                const QString &address, const QStringList &names, const QStringList &values) {
    TEmailMessage m;
    m.CampaignID = campaignId;
    m.AccountID = run.account.AccountID;
    m.AccountIDs = accountIDs;
    m.RunID = run.runID;
    m.TrackBase = run.track.Base;
    m.TrackInstall = run.track.Install;
    m.TrackLinkKey = run.track.LinkKey;
    m.HtmlTemplate = run.html;
    m.TextTemplate = run.text;
    m.SubjectTemplate = run.subject;
    m.RecipientEmailAddr = address;
    m.InlineImages = run.images;
    m.MergeNames = names;
    m.MergeValues = values;
    try {
        queue.SendEmail(std::move(m));
    } catch (const std::exception &e) {
        throw EQvntError(QStringLiteral("[queue.Add] ") + QString::fromUtf8(e.what()));
    }
}

void Prepare(TRun &run, const TCampaign &campaign) {
    if (!GetDefaultSendingAccount(run.account) || !run.account.Enabled) throw EQvntError(SendingAccountProblem());
    const QString file = campaign.HTMLEmail.EmailFileName;
    const QString missing = MissingPicturesMessage(file);
    if (!missing.isEmpty()) throw EQvntError(missing);
    run.runID = NextRunID();
    // Only accounts that really send, and all of one kind: a switched-off
    // account or a test account in the rotation must never take a real
    // recipient and log a send that did not happen.
    for (const TSendingAccount &a : SendingAccounts()) run.accountIDs << a.AccountID;
    if (run.accountIDs.isEmpty()) run.accountIDs << run.account.AccountID;
    try {
        run.html = LoadTemplateFile(file);
    } catch (const std::exception &e) {
        throw EQvntError(QStringLiteral("[loadtpl] ") + QString::fromUtf8(e.what()));
    }
    run.subject = campaign.HTMLEmail.EmailSubject;
    run.html = InsertPreheader(PrepareHtmlForMail(run.html), campaign.HTMLEmail.EmailPreheader);
    if (!ReadPlainText(file, run.text)) run.text.clear();
    try {
        run.images = InlineLocalImages(run.html, file);
    } catch (const std::exception &e) {
        throw EQvntError(QStringLiteral("[inlineimg] ") + QString::fromUtf8(e.what()));
    }
    if (campaign.Track) {
        QString why;
        if (!EnsureTrackSetup(run.track, why)) run.track = {};
    }
}

void SendTest(ISenderQueue &queue, const TRun &run, const TCampaign &campaign, const QString &address) {
    QStringList names, values;
    for (const QString &ref : campaign.ContactListIDs) {
        TContactList list;
        if (ref.startsWith(QLatin1String("S:")) || !GetContactList(ref, list)) continue;
        TContact_List contacts;
        GetContacts(list.ListID, contacts);
        if (contacts.isEmpty()) continue;
        names = list.ListColsSL;
        values = contacts.first().ContactDataSL;
        break;
    }
    AddToQueue(queue, run, 0, {run.account.AccountID}, address, names, values);
}

} // namespace

void SendCampaign(ISenderQueue &queue, TCampaign &campaign, const TRunOptions &options) {
    TRun run;
    Prepare(run, campaign);
    if (!options.TestAddress.isEmpty()) {
        SendTest(queue, run, campaign, options.TestAddress);
        return;
    }
    const int id = campaign.CampaignID;
    const std::unique_ptr<TSuppressionSet> suppression = GetSuppressionSet();
    const TDomainMailCache domainMail = GetDomainMailCache(60);
    QSet<QString> handled;
    const bool resuming = !options.StartTime.isEmpty() && id > 0;
    if (resuming)
        for (const QString &a : RecipientsSentSince(id, options.StartTime)) handled.insert(a);
    if (options.OnlyNew && id > 0)
        for (const QString &a : GetSentRecipients(id)) handled.insert(a);
    int base = 0;
    if (resuming) {
        int sent = 0, fail = 0, total = 0;
        QString status;
        if (GetCampaignProgress(id, sent, fail, total, status)) base = sent + fail;
    }
    if (id > 0) {
        queue.ResetCampaign(id);
        if (options.PauseFirst) queue.PauseCampaign(id);
        int planned = 0, reachedHere = 0;
        WalkRecipients(campaign, *suppression, &domainMail,
                       [&](const TContactList &, const TContact &, const QString &address, TWalkKind kind,
                           const TSuppressEntry &) {
                           if (kind != TWalkKind::wkSend) return;
                           if (handled.contains(AsciiLower(address))) ++reachedHere;
                           else ++planned;
                       });
        if (resuming) {
            SetCampaignTotalCount(id, base + planned);
        } else if (options.OnlyNew) {
            base = reachedHere;
            SetCampaignCounts(id, reachedHere, 0, reachedHere + planned);
        } else {
            SetCampaignCounts(id, 0, 0, planned);
        }
        SetCampaignStatus(id, QString::fromLatin1(kStatusSending));
    }
    int queued = 0;
    try {
        WalkRecipients(campaign, *suppression, &domainMail,
                       [&](const TContactList &list, const TContact &contact, const QString &address, TWalkKind kind,
                           const TSuppressEntry &entry) {
                           if (handled.contains(AsciiLower(address))) return;
                           switch (kind) {
                           case TWalkKind::wkSend:
                               AddToQueue(queue, run, id, run.accountIDs, address, list.ListColsSL,
                                          contact.ContactDataSL);
                               ++queued;
                               break;
                           case TWalkKind::wkSuppressed:
                               if (id > 0)
                                   AddSendLogEntry(id, address, QString::fromLatin1(kLogSuppressed),
                                                   QStringLiteral("Not sent: on the suppression list (%1%2).")
                                                       .arg(entry.IsDomain() ? entry.Address + QStringLiteral(", ")
                                                                             : QString(),
                                                            entry.Describe()),
                                                   0);
                               break;
                           case TWalkKind::wkInvalid:
                               if (id > 0)
                                   AddSendLogEntry(id, address, QString::fromLatin1(kLogInvalid),
                                                   QStringLiteral("Not sent: not a valid email address."), 0);
                               break;
                           case TWalkKind::wkNoMail:
                               if (id > 0)
                                   AddSendLogEntry(id, address, QString::fromLatin1(kLogInvalid),
                                                   QStringLiteral("Not sent: %1 takes no mail (Check addresses found).")
                                                       .arg(AddressDomain(address)),
                                                   0);
                               break;
                           case TWalkKind::wkDuplicate:
                               break;
                           }
                       });
    } catch (const std::exception &e) {
        // What the worker already holds goes out (those people were meant to
        // have it), and the total counts exactly that, so the job loop sees
        // the run to its end and applies the finish rule. Only when the total
        // cannot be written is the run stopped instead: it could never end.
        if (id > 0 && queued > 0) {
            bool counted = false;
            try {
                SetCampaignTotalCount(id, base + queued);
                counted = true;
            } catch (...) {
            }
            if (counted) {
                campaign.TotalCount = queued;
                const auto *q = dynamic_cast<const EQvntError *>(&e);
                throw ERunCutShort(q ? q->Message() : QString::fromUtf8(e.what()), queued);
            }
            queue.StopCampaign(id);
        }
        throw;
    }
    if (id > 0) SetCampaignTotalCount(id, base + queued);
    campaign.TotalCount = queued;
}

} // namespace qvnt
