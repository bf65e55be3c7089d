/*
 * Reads the bounce mailbox over POP3 and turns spam complaints, bounces and unsubscribe requests
 * into suppressed addresses and send log rows. RunBounceCheck fetches the messages it has not
 * seen, sorts them by their headers and passes them to HandleComplaintMessage, HandleBounceMessage
 * or ApplyUnsubscribeToken. The two handlers add to the counts in the shared TBounceCheckResult
 * and return a verdict, which is stored under the mailbox key and the message's UIDL so that later
 * runs pass over it. Summary puts the counts into words. FindMailboxMessage is a separate search
 * that records nothing.
 */
#include "deliverability/BounceCheck.h"

#include "platform/Ascii.h"
#include "content/Unsubscribe.h"
#include "deliverability/BounceParse.h"
#include "deliverability/Pop3Client.h"
#include "platform/QvntError.h"
#include "store/Lang.h"
#include "store/Log.h"
#include "store/SendLog.h"
#include "store/Settings.h"
#include "store/SuppressionStore.h"
#include "store/TrackStore.h"

#include <QSet>

namespace qvnt {

namespace {

// Both programs may read the same mailbox at once; a return row that is
// already there is not written again, so no report counts a bounce twice.
void AddReturnRow(int campaignId, const QString &address, const QString &status, const QString &text) {
    // The text is not compared: a second bounce of the same address in the same campaign adds no
    // row even when its diagnostic differs.
    if (HasSendLogRow(campaignId, address, status)) return;
    AddSendLogEntry(campaignId, address, status, text, 0);
}

TSuppressEntry Entry(const QString &address, const char *reason, const QString &detail, const char *source) {
    TSuppressEntry e;
    e.Address = address;
    e.Reason = QString::fromLatin1(reason);
    e.Detail = detail;
    e.Source = QString::fromLatin1(source);
    return e;
}

// The campaign a return belongs to: the one its X-QVR-Campaign header names
// when that campaign really mailed the address (the header can be forged,
// or quoted from someone else's mail), else the address's latest send.
int ReturnCampaign(int fromHeader, int latest, const QString &address) {
    // With 7 in the header and 9 as the latest send, 7 is taken only if the log has a "Sent" row
    // for this address in campaign 7; otherwise the result is 9. Equal numbers need no lookup.
    if (fromHeader > 0 && fromHeader != latest && HasSendLogRow(fromHeader, address, QStringLiteral("Sent"))) return fromHeader;
    return latest;
}

} // namespace

// The password is not trimmed, since blanks may belong to it.
bool TBounceMailbox::IsSet() const { return !Host.trimmed().isEmpty() && !UserName.trimmed().isEmpty() && !Password.isEmpty(); }

QString TBounceMailbox::Key() const { return AsciiLower(UserName.trimmed() + QLatin1Char('@') + Host.trimmed()); }

TBounceMailbox BounceMailboxFromSettings(const TQVNTSettings &s) {
    TBounceMailbox m;
    m.Host = s.BounceHost;
    m.Port = s.BouncePort;
    m.TlsMode = s.BounceTlsMode;
    m.UserName = s.BounceUserName;
    m.Password = s.BouncePassword;
    return m;
}

// Both texts need a %1, because the count is filled into whichever is chosen.
QString PluralText(int count, const QString &singular, const QString &plural) {
    return (IsSingularCount(count) ? singular : plural).arg(count);
}

// Returns -1 for an unknown token, 0 when the suppression list took no new entry, and 1 when the
// address was added. The log row is written only in the last case, and only for a real campaign
// number.
int ApplyUnsubscribeToken(const QString &token, const QString &kind) {
    QString address;
    int campaignId = 0;
    if (!FindUnsubToken(token, address, campaignId)) return -1;
    const QString caption = UnsubKindCaption(kind);
    if (AddSuppression(Entry(address, "unsubscribed", caption, "unsubscribe"), campaignId) == 0) return 0;
    if (campaignId > 0)
        AddReturnRow(campaignId, address, QStringLiteral("Unsubscribed"), Tr("BounceCheck.SUnsubscribedRow", "Unsubscribed: %1").arg(caption));
    return 1;
}

QString HandleBounceMessage(const QString &text, TBounceCheckResult &result) {
    const TBounceReport report = ParseBounceReport(text);
    if (!report.IsBounce) return QStringLiteral("not a bounce");
    // Counts the report once, while Soft, NotOurs and Suppressed count recipients: one report on
    // three addresses can add 1 here and 3 there.
    ++result.Bounces;
    QString verdict = QStringLiteral("bounce");
    for (const TBounceRecipient &r : report.Recipients) {
        // A failure that is not permanent is only counted; the address stays open for further
        // mail.
        if (!r.IsHard()) {
            ++result.Soft;
            continue;
        }
        int campaign = 0;
        // An address without a known send is not suppressed, so a stray or made-up report cannot
        // block addresses this system never mailed.
        if (!GetLastCampaignForRecipient(r.Address, campaign, false)) {
            ++result.NotOurs;
            continue;
        }
        campaign = ReturnCampaign(report.CampaignID, campaign, r.Address);
        const QString detail = r.Diagnostic.isEmpty() ? r.Status : r.Diagnostic;
        // Only a new entry raises the count, but the log row is tried either way, because an
        // address already on the list may have bounced in another campaign. AddReturnRow drops
        // repeats.
        if (AddSuppression(Entry(r.Address, "bounced", detail, "bounce"), campaign) > 0) ++result.Suppressed;
        if (campaign > 0) AddReturnRow(campaign, r.Address, QStringLiteral("Bounced"), Tr("BounceCheck.SBouncedRow", "Bounced: %1").arg(detail));
        verdict = QStringLiteral("suppressed ") + r.Address;
    }
    return verdict;
}

// Finds the recipient by the token first, which gives both address and campaign. Without a usable
// token it falls back on the reported address, which must have a known send, and on
// ReturnCampaign.
QString HandleComplaintMessage(const QString &text, TBounceCheckResult &result) {
    const TComplaintReport report = ParseComplaintReport(text);
    // RunBounceCheck compares the returned verdict with "not a complaint" to decide whether to try
    // the message as a bounce, so both places must keep the same wording.
    if (!report.IsComplaint)
        return report.FeedbackType.isEmpty() ? QStringLiteral("not a complaint") : QStringLiteral("report: ") + report.FeedbackType;
    QString address;
    int campaign = 0;
    if (report.Token.isEmpty() || !FindUnsubToken(report.Token, address, campaign)) {
        address = report.Address;
        if (address.isEmpty()) return QStringLiteral("complaint, recipient not given");
        if (!GetLastCampaignForRecipient(address, campaign, false)) {
            ++result.NotOurs;
            return QStringLiteral("complaint, not our mail");
        }
        campaign = ReturnCampaign(report.CampaignID, campaign, address);
    }
    const QString reporter = report.Reporter.isEmpty() ? QStringLiteral("?") : report.Reporter;
    // Filling both places in one call keeps a "%2" inside the reporter's name from being replaced
    // as well.
    const QString detail = QStringLiteral("%1 (%2)").arg(reporter, report.FeedbackType);
    // Unlike a bounce, a complaint is counted and logged only when the address is new to the
    // suppression list. The verdict is the same either way.
    if (AddSuppression(Entry(address, "complained", detail, "feedback"), campaign) > 0) {
        ++result.Complaints;
        if (campaign > 0)
            AddReturnRow(campaign, AsciiLower(address), QStringLiteral("Complained"),
                         Tr("BounceCheck.SComplainedRow", "Marked as spam (report from %1)").arg(reporter));
    }
    return QStringLiteral("complaint ") + AsciiLower(address);
}

// Errors do not leave as exceptions of the two kinds caught below; they end up in Error with Ok
// false. Ok turns true only after the whole list has been gone through.
TBounceCheckResult RunBounceCheck(const TBounceMailbox &mailbox) {
    TBounceCheckResult result;
    if (!mailbox.IsSet()) {
        result.Error = Tr("BounceCheck.SNotSetUp", "the bounce mailbox is not set up.");
        return result;
    }
    const QString key = mailbox.Key();
    try {
        // UIDLs identify messages across sessions, whereas the message numbers used for Top and
        // Retr hold for one session only.
        const QStringList seenList = GetSeenBounceUidls(key);
        const QSet<QString> seen(seenList.begin(), seenList.end());
        const bool firstRun = seen.isEmpty();
        TPop3Client pop(mailbox.Host, mailbox.Port, mailbox.TlsMode);
        if (!pop.Open(mailbox.UserName, mailbox.Password)) {
            result.Error = pop.Failure();
        } else {
            QList<QPair<int, QString>> uidls;
            if (!pop.Uidl(uidls)) {
                result.Error = pop.Failure();
                pop.Quit();
            } else {
                QList<QPair<int, QString>> unseen;
                for (const auto &p : uidls)
                    if (!seen.contains(p.second)) unseen << p;
                // A mailbox read for the first time: only its newest 500.
                const int start = firstRun && unseen.size() > 500 ? int(unseen.size()) - 500 : 0;
                bool lost = false;
                for (int i = start; i < unseen.size() && !lost; ++i) {
                    QString headers, whole, verdict;
                    // A message the server refuses is skipped for this run; a
                    // lost connection ends the run, keeping what was judged, so
                    // the next run goes on from this message.
                    const auto fetched = [&](bool ok) {
                        if (!ok && pop.ConnectionLost()) lost = true;
                        return ok;
                    };
                    // Top brings the headers, which are enough to sort the message; the whole text
                    // is fetched only for a likely complaint or bounce.
                    if (!fetched(pop.Top(unseen[i].first, headers))) {
                        // A refused message still counts as looked at, but one cut off by a lost
                        // connection does not.
                        if (!lost) ++result.Looked;
                        continue;
                    }
                    ++result.Looked;
                    // Complaints are tested before bounces, so a message whose headers fit both is
                    // read as a complaint first.
                    if (IsComplaintMessage(headers)) {
                        // Leaving here skips RecordBounceSeen, so the message stays unseen and a
                        // later run tries it again.
                        if (!fetched(pop.Retr(unseen[i].first, whole))) continue;
                        verdict = HandleComplaintMessage(whole, result);
                        // The headers suggested a complaint but the parser found none, so the
                        // whole text gets a second chance as a bounce.
                        if (verdict == QLatin1String("not a complaint") && IsBounceMessage(whole)) verdict = HandleBounceMessage(whole, result);
                    } else if (IsBounceMessage(headers)) {
                        if (!fetched(pop.Retr(unseen[i].first, whole))) continue;
                        verdict = HandleBounceMessage(whole, result);
                    } else {
                        const QString token = UnsubTokenFromMail(headers);
                        // Only 1, a newly suppressed address, counts as a request. An unknown
                        // token or an address already on the list gets the verdict "not a bounce".
                        if (!token.isEmpty() && ApplyUnsubscribeToken(token, QStringLiteral("mailto")) == 1) {
                            ++result.Unsubscribes;
                            verdict = QStringLiteral("unsubscribe");
                        } else {
                            verdict = QStringLiteral("not a bounce");
                        }
                    }
                    // Recorded after the handling, so an exception on the way leaves the message
                    // unseen for the next run.
                    RecordBounceSeen(key, unseen[i].second, verdict);
                }
                // The counts gathered before the loss stay in the result, but with Ok false
                // Summary shows only the error.
                if (lost) {
                    result.Error = pop.Failure();
                } else {
                    pop.Quit();
                    result.Ok = true;
                }
            }
        }
    } catch (const EQvntError &e) {
        result.Ok = false;
        result.Error = e.Message();
    } catch (const std::exception &e) {
        result.Ok = false;
        result.Error = QString::fromUtf8(e.what());
    }
    // Successful and failed runs are both logged, but not the early return for a mailbox that is
    // not set up.
    Log(QStringLiteral("Bounce check, ") + key + QStringLiteral(": ") + result.Summary());
    return result;
}

// Searches the headers for the marker from the end of the server's list, where the latest mail
// usually is. False with an empty error means no match was found; false with a text means the
// mailbox could not be opened or listed, or an exception came up.
bool FindMailboxMessage(const TBounceMailbox &mailbox, const QString &marker, QString &headers, QString &error) {
    headers.clear();
    error.clear();
    try {
        TPop3Client pop(mailbox.Host, mailbox.Port, mailbox.TlsMode);
        if (!pop.Open(mailbox.UserName, mailbox.Password)) {
            error = pop.Failure();
            return false;
        }
        QList<QPair<int, QString>> uidls;
        if (!pop.Uidl(uidls)) {
            error = pop.Failure();
            pop.Quit();
            return false;
        }
        // Looks at 30 messages at most: of 100 it tries indexes 99 down to 70. One whose headers
        // cannot be fetched is passed over.
        for (int i = int(uidls.size()) - 1, n = 0; i >= 0 && n < 30; --i, ++n) {
            QString text;
            if (pop.Top(uidls[i].first, text) && text.contains(marker)) {
                headers = text;
                pop.Quit();
                return true;
            }
        }
        pop.Quit();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    return false;
}

// Builds the sentence piece by piece. Five messages with two bounces, one address added and one
// soft failure give "5 new messages, 2 bounces: 1 address added to the suppression list, 1 not for
// good."
QString TBounceCheckResult::Summary() const {
    if (!Ok) return Tr("BounceCheck.SCouldNotCheck", "Could not check the bounce mailbox: %1").arg(Error);
    if (Looked == 0) return Tr("BounceCheck.SNoNew", "No new messages.");
    const QString messages = PluralText(Looked, Tr("BounceCheck.SNewMessage", "%1 new message"), Tr("BounceCheck.SNewMessages", "%1 new messages"));
    const QString requests = PluralText(Unsubscribes, Tr("BounceCheck.SUnsubRequest", "%1 unsubscribe request by email"),
                                        Tr("BounceCheck.SUnsubRequests", "%1 unsubscribe requests by email"));
    if (Bounces == 0 && Unsubscribes > 0) return QStringLiteral("%1; %2.").arg(messages, requests);
    QString text = messages + QStringLiteral(", ") + PluralText(Bounces, Tr("BounceCheck.SBounce", "%1 bounce"), Tr("BounceCheck.SBounces", "%1 bounces"));
    // The details after the colon explain bounces, so they are left out when there were none.
    if (Bounces > 0) {
        text = QStringLiteral("%1: %2").arg(text, PluralText(Suppressed, Tr("BounceCheck.SAddedOne", "%1 address added to the suppression list"),
                                                              Tr("BounceCheck.SAddedMany", "%1 addresses added to the suppression list")));
        if (Soft > 0) text += QStringLiteral(", ") + Tr("BounceCheck.SNotForGood", "%1 not for good").arg(Soft);
        if (NotOurs > 0) text += QStringLiteral(", ") + Tr("BounceCheck.SNotOurs", "%1 for mail this app did not send").arg(NotOurs);
    }
    if (Unsubscribes > 0) text = QStringLiteral("%1; %2").arg(text, requests);
    if (Complaints > 0)
        text = QStringLiteral("%1; %2").arg(text, PluralText(Complaints, Tr("BounceCheck.SComplaint", "%1 complaint (marked as spam)"),
                                                              Tr("BounceCheck.SComplaints", "%1 complaints (marked as spam)")));
    return text + QLatin1Char('.');
}

} // namespace qvnt
