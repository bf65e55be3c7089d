/*
 * Turns a campaign into queued messages, one per recipient, and keeps its stored counts in step
 * with what was queued. Prepare builds the parts the recipients share: template, subject,
 * pictures, tracking and accounts. SendCampaign then queues a single test message, or walks the
 * recipients twice: first to count them and store the planned total, then to queue them. The
 * second walk runs in the caller or on a feed's thread, with its state in one TSendingWalk. Its
 * end, or a failure on the way, corrects the total, so that the campaign can finish.
 */
#include "sender/CampaignRun.h"
#include "sender/ReturnsLink.h"

#include "content/HtmlForMail.h"
#include "content/PlainText.h"
#include "content/Preheader.h"
#include "content/MessageSize.h"
#include "content/RecipientWalk.h"
#include "content/Unsubscribe.h"
#include "platform/Ascii.h"
#include "platform/QvntError.h"
#include "platform/SettingsStore.h"
#include "sending/MailProvider.h"
#include "store/Lang.h"
#include "store/Address.h"
#include "store/DbTurn.h"
#include "store/ListHealth.h"
#include "store/Log.h"
#include "store/SendLog.h"
#include "store/SendingAccounts.h"
#include "store/Settings.h"
#include "store/SuppressionStore.h"
#include "sending/MessageSend.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSet>
#include <atomic>

namespace qvnt {

namespace {
// Its functions may be unset, so EnsureTrackSetup tests each before calling it. Set the link
// before a run starts: ReturnsLink hands out a reference, not a copy.
TReturnsLink gReturnsLink;
}

void SetReturnsLink(TReturnsLink link) { gReturnsLink = std::move(link); }
const TReturnsLink &ReturnsLink() { return gReturnsLink; }

// The first ID is 1, so the 0 a TRun starts with never names a real run. The count starts again
// with the process.
qint64 NextRunID() {
    static std::atomic<qint64> counter{0};
    return ++counter;
}

// Points local pictures at "cid:IMAGEn" and returns the files joined in that order, so IMAGE1 is
// the first file. With sources a.png, b.png, a.png the references become IMAGE1, IMAGE2, IMAGE1
// and two files are returned. html is left alone when no picture qualifies.
QString InlineLocalImages(QString &html, const QString &messageFile) {
    // Group 1 is the opening quote, which must also close the value; group 2 is the value alone,
    // the only part replaced.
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
            // Only a file that exists but was turned down is logged; a reference with nothing
            // behind it is passed over silently.
            if (QFileInfo::exists(QFileInfo(messageFile).absolutePath() + QLatin1Char('/') + ref))
                Log(QStringLiteral("Sender: picture reference \"%1\" left as it is: not a picture inside the message's folder.").arg(ref));
            continue;
        }
        // 0 means not seen yet, which is why the numbers start at 1.
        int n = numbers.value(file, 0);
        if (n == 0) {
            files << file;
            n = int(files.size());
            numbers.insert(file, n);
        }
        // Copies the text since the last replacement. Skipped references do not move last, so they
        // are carried along here unchanged. html itself is not touched before the loop ends, which
        // keeps the match offsets valid.
        out += QStringView(html).mid(last, m.capturedStart(2) - last);
        out += QStringLiteral("cid:IMAGE%1").arg(n);
        last = m.capturedEnd(2);
    }
    if (files.isEmpty()) return QString();
    out += QStringView(html).mid(last);
    html = out;
    return JoinInlineImages(files);
}

// Fills setup only when tracking can be used. On false, setup is empty and error holds a reason
// that Prepare puts into the run's note.
bool EnsureTrackSetup(TTrackSetup &setup, QString &error) {
    setup = {};
    error.clear();
    TQVNTSettings settings;
    settings.LoadSettings();
    QString secret = settings.UnsubSecret;
    if (secret.isEmpty()) {
        // An empty secret beside a non-empty stored value means it could not be read, not that
        // there is none. Making a new one here would overwrite it and change the install id and
        // link key derived from it.
        if (!TSettingsStore().GetString(QStringLiteral("UnsubSecret")).isEmpty()) {
            error = Tr("Sender.STrackSecret", "the stored unsubscribe secret cannot be read (is the keyring locked?)");
            Log(QStringLiteral("Tracking: off for this run: the stored unsubscribe secret cannot be read."));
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
        error = Tr("Sender.SNoTrackService", "no unsubscribe and tracking service is set (Settings, Sender details)");
        Log(QStringLiteral("Tracking: off for this run: no tracking service is set."));
        return false;
    }
    // The only place that fills setup, so no failing path can leave it half filled.
    const auto ready = [&] {
        setup.Base = base;
        setup.Install = install;
        setup.LinkKey = TrackLinkKey(secret);
        return true;
    };
    // The comparison is with the id and not a plain flag, so an install with a new secret
    // registers again.
    if (settings.TrackRegistered == install) return ready();
    // One quick collection registers the install with the service.
    qint64 lastId = settings.TrackLastId;
    if (!link.QuickTrackPass) {
        error = QStringLiteral("this build cannot reach the tracking service");
        Log(QStringLiteral("Tracking: off for this run: %1.").arg(error));
        return false;
    }
    QString passError;
    if (!link.QuickTrackPass(base, secret, settings.TrackLastId, lastId, passError)) {
        Log(QStringLiteral("Tracking: the tracking service could not be reached (%1); this run goes out untracked.").arg(passError));
        error = Tr("Sender.STrackUnreachable", "the tracking service could not be reached (%1)").arg(passError);
        return false;
    }
    // The larger id is saved so the position never moves back: with 40 stored and 0 reported, 40
    // stays.
    SaveTrackState(std::max(lastId, settings.TrackLastId), install);
    Log(QStringLiteral("Tracking: registered with %1.").arg(base));
    return ready();
}

namespace {

// What the messages of one run have in common. Prepare fills it; after that it is only read.
struct TRun {
    QString html, text, subject, images;
    TTrackSetup track;
    QString trackNote; // why a tracked campaign's run goes out untracked
    qint64 runID = 0;
    QList<qint32> accountIDs;
    TSendingAccount account;
};

// Packs the unfilled templates with one recipient's merge names and values. A failure is thrown
// again as EQvntError with a tag for the step, so handlers further up no longer see its original
// type.
void AddToQueue(ISenderQueue &queue, const TRun &run, int campaignId, const QList<qint32> &accountIDs,
                const QString &address, const QStringList &names, const QStringList &values,
                std::shared_ptr<TUrgentResult> result = {}) {
    TEmailMessage m;
    m.Result = std::move(result);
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

// The checks that can refuse the run come before the template is loaded. Tracking is the
// exception: when it cannot be set up, the run goes on and trackNote says why.
void Prepare(TRun &run, const TCampaign &campaign) {
    if (!GetDefaultSendingAccount(run.account) || !run.account.Enabled) throw EQvntError(SendingAccountProblem());
    const QString file = campaign.HTMLEmail.EmailFileName;
    const QString missing = MissingPicturesMessage(file);
    if (!missing.isEmpty()) throw EQvntError(missing);
    // Refused here as well as in the window: a message no server takes
    // would fail for every recipient, after the sender held a copy per
    // message in memory.
    const QString big = MessageSizeProblem(file);
    if (!big.isEmpty()) throw EQvntError(big);
    run.runID = NextRunID();
    // Only accounts that really send, and all of one kind: a switched-off
    // account or a test account in the rotation must never take a real
    // recipient and log a send that did not happen.
    for (const TSendingAccount &a : SendingAccounts()) run.accountIDs << a.AccountID;
    // With no account listed, the default account, found enabled above, carries the run alone.
    if (run.accountIDs.isEmpty()) run.accountIDs << run.account.AccountID;
    try {
        run.html = LoadTemplateFile(file);
    } catch (const std::exception &e) {
        throw EQvntError(QStringLiteral("[loadtpl] ") + QString::fromUtf8(e.what()));
    }
    run.subject = campaign.HTMLEmail.EmailSubject;
    run.html = InsertPreheader(PrepareHtmlForMail(run.html), campaign.HTMLEmail.EmailPreheader);
    // A missing plain text is no error; the run goes on with an empty one.
    if (!ReadPlainText(file, run.text)) run.text.clear();
    try {
        // Rewrites run.html in place, so it comes after the steps that change the markup; the
        // returned list matches the numbers now in the HTML.
        run.images = InlineLocalImages(run.html, file);
    } catch (const std::exception &e) {
        throw EQvntError(QStringLiteral("[inlineimg] ") + QString::fromUtf8(e.what()));
    }
    if (campaign.Track) {
        QString why;
        if (!EnsureTrackSetup(run.track, why)) {
            run.track = {};
            run.trackNote = Tr("Sender.SUntracked", "This run goes out untracked: %1.").arg(why);
        }
    }
}

// Borrows merge data from the first contact of the first list that has one, passing over "S:"
// references, lists that cannot be loaded and empty lists. If none is left, the message goes out
// with no merge data. Campaign 0 keeps the test apart from the real campaign.
void SendTest(ISenderQueue &queue, const TRun &run, const TCampaign &campaign, const QString &address,
              std::shared_ptr<TUrgentResult> result) {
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
    AddToQueue(queue, run, 0, {run.account.AccountID}, address, names, values, std::move(result));
}

} // namespace

// Cancel comes before join, so the walk can give up at its next check instead of holding the
// destructor until the list ends.
TCampaignFeed::~TCampaignFeed() {
    Cancel();
    if (FThread.joinable()) FThread.join();
}

QString TCampaignFeed::Error() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FError;
}

void TCampaignFeed::Finish(const QString &error, bool storeFailure, bool cutShort) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FError = error;
    }
    // FDone is set last, after the error and the two flags that describe how the walk ended.
    FStoreFailure = storeFailure;
    FCutShort = cutShort;
    FDone = true;
}

namespace {

// The walk was cancelled, or the sender is closing: not a failure.
struct TFeedStopped {};
// A write of the walk the database would not take, even after retries.
struct TStoreWriteFailed {
    QString Message;
    bool DiskFull = false;
};

// Gives a failed write a type of its own, so FeedBody can halt the run for it, while a database
// error from reading the lists takes the general path.
void StoreWrite(const std::function<void()> &write) {
    try {
        RetryWrite(write);
    } catch (const EDatabaseError &e) {
        throw TStoreWriteFailed{e.Message(), IsDiskFull(e)};
    }
}

// What the sending walk needs, owned by the feed's thread while it runs.
struct TSendingWalk {
    TRun run;
    // A copy, because a feed's walk goes on after SendCampaign has returned to the owner of the
    // original.
    TCampaign campaign;
    std::unique_ptr<TSuppressionSet> suppression;
    TDomainMailCache domainMail;
    // Lookups lower-case the address, so the entries must be lower-case too.
    QSet<QString> handled;
    int id = 0;
    // Recipients counted before this walk; the stored total is base plus queued.
    int base = 0;
    int queued = 0;
};

// Without a stored campaign there is nothing to attach a row to, so id 0 writes none.
void SkipRow(int id, const QString &address, const char *status, const QString &text) {
    if (id > 0) StoreWrite([&] { AddSendLogEntry(id, address, QString::fromLatin1(status), text, 0); });
}

// Queues one message per sendable recipient and writes the rows of the
// ones left out. With a feed it keeps within the window and gives up when
// the feed is cancelled.
void SendingWalk(ISenderQueue &queue, TSendingWalk &w, TCampaignFeed *feed) {
    // Dereferences feed, so it may be used only where feed is known to be set, as in the
    // WaitForRoom call below.
    const std::function<bool()> cancelled = [feed] { return feed->Cancelled(); };
    WalkRecipients(w.campaign, *w.suppression, &w.domainMail,
                   [&](const TContactList &list, const TContact &contact, const QString &address, TWalkKind kind,
                       const TSuppressEntry &entry) {
                       // Asked for each recipient, as a long stretch of skipped ones never reaches
                       // the wait for room.
                       if (feed && feed->Cancelled()) throw TFeedStopped{};
                       // Already reached earlier, so it gets no message, no new row and no place
                       // in queued.
                       if (w.handled.contains(AsciiLower(address))) return;
                       switch (kind) {
                       case TWalkKind::wkSend:
                           // Holds the walk while the worker has a full window of this run's
                           // messages, so a long list is not in memory all at once.
                           if (feed && !queue.WaitForRoom(w.run.runID, kFeedWindow, cancelled)) throw TFeedStopped{};
                           AddToQueue(queue, w.run, w.id, w.run.accountIDs, address, list.ListColsSL,
                                      contact.ContactDataSL);
                           ++w.queued;
                           if (feed) feed->NoteQueued(w.queued);
                           break;
                       case TWalkKind::wkSuppressed:
                           SkipRow(w.id, address, kLogSuppressed,
                                   QStringLiteral("Not sent: on the suppression list (%1%2).")
                                       .arg(entry.IsDomain() ? entry.Address + QStringLiteral(", ") : QString(),
                                            entry.Describe()));
                           break;
                       case TWalkKind::wkInvalid:
                           SkipRow(w.id, address, kLogInvalid, QStringLiteral("Not sent: not a valid email address."));
                           break;
                       case TWalkKind::wkNoMail:
                           SkipRow(w.id, address, kLogInvalid,
                                   QStringLiteral("Not sent: %1 takes no mail (Check addresses found).")
                                       .arg(AddressDomain(address)));
                           break;
                       case TWalkKind::wkDuplicate:
                           break;
                       }
                   });
}

// What the worker already holds goes out (those people were meant to have
// it), and the total counts exactly that, so the job loop sees the run to
// its end and applies the finish rule. Only when the total cannot be written
// is the run stopped instead: it could never end. True when counted.
bool CountWhatWasQueued(ISenderQueue &queue, const TSendingWalk &w) {
    // False here means nothing went out, so the caller can report a plain failure instead of a run
    // cut short.
    if (w.id <= 0 || w.queued <= 0) return false;
    try {
        // With base 30 and 12 queued before the failure, the total becomes 42, whatever was
        // planned.
        RetryWrite([&] { SetCampaignTotalCount(w.id, w.base + w.queued); });
        return true;
    } catch (...) {
    }
    queue.StopCampaign(w.id);
    return false;
}

// Throws ERunCutShort once the queued part is counted. It returns only if nothing was queued or
// the total could not be stored, and then the caller throws its own error.
void CutShort(ISenderQueue &queue, const TSendingWalk &w, TCampaign &campaign, const QString &message) {
    if (!CountWhatWasQueued(queue, w)) return;
    campaign.TotalCount = w.queued;
    throw ERunCutShort(message, w.queued);
}

QString ErrorText(const std::exception &e) {
    // EQvntError carries its text as a QString; for other exceptions what() is read as UTF-8.
    if (auto *q = dynamic_cast<const EQvntError *>(&e)) return q->Message();
    return QString::fromUtf8(e.what());
}

// Runs on the feed's thread, where no caller can catch anything. Each outcome therefore ends in
// Finish, which marks the feed done and records what went wrong.
void FeedBody(ISenderQueue &queue, TSendingWalk &w, TCampaignFeed &feed) {
    try {
        SendingWalk(queue, w, &feed);
        // Replaces the planned total by what was really queued. If the lists changed after the
        // count and 98 went out instead of 100, the total must say 98 or the run would wait for
        // two more.
        if (w.id > 0) StoreWrite([&] { SetCampaignTotalCount(w.id, w.base + w.queued); });
        feed.Finish({}, false);
    } catch (const TFeedStopped &) {
        // No new total is written here, so the planned one stays.
        feed.Finish({}, false);
    } catch (const TStoreWriteFailed &f) {
        // The run halts as the worker halts it when a send's record does not
        // go in: the rest of the list stays unrecorded for a resume.
        int sent = 0, fail = 0, total = 0;
        QString status;
        try {
            // The store has just refused a write, so this read may fail too; the halt text is then
            // made with sent at 0.
            GetCampaignProgress(w.id, sent, fail, total, status);
        } catch (...) {
        }
        const QString reason = StoreHaltText(f.DiskFull, f.Message, sent);
        Log(QStringLiteral("Campaign %1: sending stopped: %2 (%3)").arg(w.id).arg(reason, f.Message));
        queue.HaltForStore(w.id, reason);
        feed.Finish(reason, true);
    } catch (const std::exception &e) {
        // counted becomes the feed's cut-short flag: part of the list went out and the total
        // matches it.
        const bool counted = CountWhatWasQueued(queue, w);
        feed.Finish(ErrorText(e), false, counted);
    } catch (...) {
        const bool counted = CountWhatWasQueued(queue, w);
        feed.Finish(QStringLiteral("unknown error"), false, counted);
    }
}

} // namespace

// A test returns before any count or status is touched. Otherwise the campaign is counted and
// marked as sending before its first message is queued. queue must outlive a feed started here, as
// its thread keeps a reference.
void SendCampaign(ISenderQueue &queue, TCampaign &campaign, const TRunOptions &options) {
    // Shared, so the feed's thread can keep the walk's state after this function returns.
    auto w = std::make_shared<TSendingWalk>();
    TRun &run = w->run;
    const int id = campaign.CampaignID;
    int planned = 0;
    try {
        Prepare(run, campaign);
        if (options.TrackNote) *options.TrackNote = run.trackNote;
        if (!options.TestAddress.isEmpty()) {
            SendTest(queue, run, campaign, options.TestAddress, options.TestResult);
            return;
        }
        w->id = id;
        w->campaign = campaign;
        w->suppression = GetSuppressionSet();
        w->domainMail = GetDomainMailCache(60);
        QSet<QString> &handled = w->handled;
        const bool resuming = !options.StartTime.isEmpty() && id > 0;
        if (resuming)
            for (const QString &a : RecipientsSentSince(id, options.StartTime)) handled.insert(a);
        // May add to the set filled for a resume; an address in either group is skipped.
        if (options.OnlyNew && id > 0)
            for (const QString &a : GetSentRecipients(id)) handled.insert(a);
        int &base = w->base;
        // With 30 sent and 2 failed before the break, base is 32; 68 still to go then give a total
        // of 100. Without stored progress, base stays 0.
        if (resuming) {
            int sent = 0, fail = 0, total = 0;
            QString status;
            if (GetCampaignProgress(id, sent, fail, total, status)) base = sent + fail;
        }
        if (id > 0) {
            // The reset comes first, then the pause, and both before any message is queued, so a
            // run that starts paused is paused from its first message.
            queue.ResetCampaign(id);
            if (options.PauseFirst) queue.PauseCampaign(id);
            int reachedHere = 0;
            // A dry walk with the same lists, suppression set and domain data as the sending walk.
            // It queues nothing and writes no rows.
            WalkRecipients(campaign, *w->suppression, &w->domainMail,
                           [&](const TContactList &, const TContact &, const QString &address, TWalkKind kind,
                               const TSuppressEntry &) {
                               if (kind != TWalkKind::wkSend) return;
                               if (handled.contains(AsciiLower(address))) ++reachedHere;
                               else ++planned;
                           });
            // Resuming takes precedence over OnlyNew and leaves the sent and failed counts alone.
            // With OnlyNew, 40 already reached and 10 new ones give 40 sent out of 50. A fresh run
            // starts at zero. base is assigned, not added to, so a retry of this block gives the
            // same result.
            RetryWrite([&] {
                if (resuming) {
                    SetCampaignTotalCount(id, base + planned);
                } else if (options.OnlyNew) {
                    base = reachedHere;
                    SetCampaignCounts(id, reachedHere, 0, reachedHere + planned);
                } else {
                    SetCampaignCounts(id, 0, 0, planned);
                }
                SetCampaignStatus(id, QString::fromLatin1(kStatusSending));
            });
        }
    } catch (const EDatabaseError &e) {
        // Database trouble while preparing or counting is reported as a run that never started,
        // with the error code kept for the caller.
        throw ERunNotStarted(e.Message(), e.Code());
    }
    // With nobody to send to, no feed is started; the walk below still writes the rows of those
    // left out.
    if (options.Feed && id > 0 && planned > 0) {
        auto feed = std::make_shared<TCampaignFeed>();
        TCampaignFeed *raw = feed.get();
        // The thread gets a raw pointer: a shared one could make it the last owner, and the
        // destructor would then join its own thread. The raw one stays valid because the
        // destructor waits for the thread.
        feed->Start([&queue, w, raw] { FeedBody(queue, *w, *raw); });
        *options.Feed = std::move(feed);
        campaign.TotalCount = planned;
        return;
    }
    try {
        // Without a feed there is no window and no cancelling; the whole list is queued before
        // this returns.
        SendingWalk(queue, *w, nullptr);
    } catch (const TStoreWriteFailed &f) {
        // TStoreWriteFailed stays inside this code: it leaves as ERunCutShort, or as the
        // EQvntError below when CutShort returns.
        CutShort(queue, *w, campaign, f.Message);
        throw EQvntError(f.Message);
    } catch (const std::exception &e) {
        CutShort(queue, *w, campaign, ErrorText(e));
        // Still the original exception, as whatever CutShort caught on the way has been dealt with
        // by now.
        throw;
    }
    if (id > 0) RetryWrite([&] { SetCampaignTotalCount(id, w->base + w->queued); });
    // Only this run's messages, while the stored total above also includes base.
    campaign.TotalCount = w->queued;
}

} // namespace qvnt
