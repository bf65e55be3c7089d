/*
 * Turns one recipient's templates and the sender settings into the TOutboundMessage that the MIME
 * composer takes. MergeMessage has to run first, because Build reads the merged bodies and the
 * TrackPlan left in the message. Build makes a single token for unsubscribing and tracking,
 * rewrites the links, adds the footer and lists the extra headers. Both public overloads end in
 * Build, where the writes pointer decides whether token and links are stored at once or handed
 * back. A process-wide table of campaign and run ids keeps a run's links from being stored again
 * for later recipients.
 */
#include "sending/OutboundMessage.h"

#include "content/MergeTags.h"
#include "content/Preheader.h"
#include "content/Tracking.h"
#include "content/Unsubscribe.h"
#include "sending/OutboundMime.h"
#include "store/Lang.h"
#include "store/Log.h"
#include "store/TrackStore.h"

#include <QHash>

namespace qvnt {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Campaign id -> the run whose links were stored last. Only the worker
// thread uses it.
QHash<qint32, qint64> &LinksStoredForRun()
{
    static QHash<qint32, qint64> table;
    return table;
}

bool LinksStoredFor(const TEmailMessage &msg)
{
    auto &table = LinksStoredForRun();
    auto it = table.constFind(msg.CampaignID);
    // The run must match too: with campaign 7 noted for run 3, a message of run 4 gives false, so
    // the new run's links are stored again.
    return it != table.constEnd() && it.value() == msg.RunID;
}

} // namespace

namespace {

// The plan of the template last merged: a run sends one template to every
// recipient, so it is planned once (on the worker thread that merges).
std::shared_ptr<const TTrackPlan> PlanFor(const QString &templateHtml)
{
    thread_local QString lastTemplate;
    thread_local std::shared_ptr<const TTrackPlan> lastPlan;
    // The whole text is compared, so an edited template gets a new plan, while messages planned
    // earlier keep theirs alive through the shared pointer.
    if (!lastPlan || lastTemplate != templateHtml) {
        lastPlan = std::make_shared<const TTrackPlan>(PlanTrackedLinks(templateHtml));
        // Set after the plan: if planning throws, the old text and the old plan still belong
        // together.
        lastTemplate = templateHtml;
    }
    return lastPlan;
}

} // namespace

void MergeMessage(TEmailMessage &msg)
{
    // A second call also leaves here, since the first one cleared both templates; merging empty
    // strings would wipe the finished subject and bodies.
    if (msg.HtmlTemplate.isEmpty() && msg.SubjectTemplate.isEmpty()) return;
    // Planned from the unmerged template, which is the same for the whole run, so this has to
    // happen before the template is cleared below.
    if (!msg.TrackInstall.isEmpty() && !msg.HtmlTemplate.isEmpty()) msg.TrackPlan = PlanFor(msg.HtmlTemplate);
    msg.EmailSubject = MergeTagsText(msg.SubjectTemplate, msg.MergeNames, msg.MergeValues);
    msg.EmailMessageHTML = MergeTagsHtml(msg.HtmlTemplate, msg.MergeNames, msg.MergeValues);
    // Without a text template the plain text comes from the merged HTML, so it already holds the
    // recipient's values.
    if (!msg.TextTemplate.isEmpty())
        msg.EmailMessagePlainText = MergeTagsText(msg.TextTemplate, msg.MergeNames, msg.MergeValues);
    else
        msg.EmailMessagePlainText = HtmlToText(StripPreheader(msg.EmailMessageHTML), true);
    msg.HtmlTemplate.clear();
    msg.SubjectTemplate.clear();
    msg.TextTemplate.clear();
    msg.MergeNames.clear();
    msg.MergeValues.clear();
}

QString UnsubLinkText(const TSenderSettings &sender)
{
    const QString t = sender.UnsubLinkText.trimmed();
    return t.isEmpty() ? Tr("Outbound.SUnsubscribe", "Unsubscribe") : t;
}

QString BuildFooterHtml(const TSenderSettings &sender, const QString &unsubUrl)
{
    if (sender.CompanyAddress.isEmpty()) return {};
    // The settings are the user's own, but "&", "<" or a quote in them would
    // still break the markup around them.
    QString f = QStringLiteral("<hr style=\"margin-top:24px;border:none;border-top:1px solid #ccc\">"
                               "<p style=\"font-size:11px;color:#999;font-family:Arial,sans-serif\">");
    if (!sender.CompanyName.isEmpty()) f += HtmlEscape(sender.CompanyName) + QStringLiteral("<br>");
    f += HtmlEscape(sender.CompanyAddress);
    if (!unsubUrl.isEmpty())
        f += QStringLiteral("<br><a href=\"") + HtmlEscape(unsubUrl) + QStringLiteral("\" style=\"color:#999\">") +
             HtmlEscape(UnsubLinkText(sender)) + QStringLiteral("</a>");
    f += QStringLiteral("</p>");
    return f;
}

QString BuildFooterText(const TSenderSettings &sender, const QString &unsubUrl)
{
    if (sender.CompanyAddress.isEmpty()) return {};
    // The leading line break puts "---" on its own line even when the body does not end with one.
    QString f = kCrLf + QStringLiteral("---") + kCrLf;
    if (!sender.CompanyName.isEmpty()) f += sender.CompanyName + kCrLf;
    f += sender.CompanyAddress + kCrLf;
    if (!unsubUrl.isEmpty()) f += UnsubLinkText(sender) + QStringLiteral(": ") + unsubUrl + kCrLf;
    return f;
}

QString InsertBeforeBodyEnd(const QString &html, const QString &piece)
{
    if (piece.isEmpty()) return html;
    const qsizetype at = html.indexOf(QLatin1String("</body>"), 0, Qt::CaseInsensitive);
    if (at < 0) return html + piece;
    QString out;
    out.reserve(html.size() + piece.size());
    // For "<p>Hi</p></BODY>" the tag is found at 9: the first 9 characters, the piece, then the
    // rest with its own spelling of the tag.
    out += QStringView(html).left(at);
    out += piece;
    out += QStringView(html).mid(at);
    return out;
}

QString WaitingText(const QString &text)
{
    return Tr("Outbound.SWaiting", "Waiting: %1").arg(text);
}

bool IsWaitingActivity(const QString &activity)
{
    if (activity.isEmpty()) return false;
    // An empty argument leaves just the translated prefix, so the check follows the same
    // translation that WaitingText writes with.
    return activity.startsWith(WaitingText(QString()), Qt::CaseInsensitive);
}

void RecordCampaignLinks(const TEmailMessage &msg, const QStringList &urls)
{
    if (msg.CampaignID <= 0) return;
    if (LinksStoredFor(msg)) return;
    try {
        SaveTrackLinks(msg.CampaignID, urls);
        // Reached only when the save did not throw; otherwise the table stays as it was and the
        // next message's check fails again.
        NoteCampaignLinksStored(msg);
    } catch (const std::exception &e) {
        Log(QStringLiteral("Could not record the campaign's links: ") + QString::fromUtf8(e.what()));
    }
}

void NoteCampaignLinksStored(const TEmailMessage &msg)
{
    if (msg.CampaignID > 0) LinksStoredForRun().insert(msg.CampaignID, msg.RunID);
}

namespace {

// The run's links: stored now, or handed to the caller to store.
void TakeCampaignLinks(const TEmailMessage &msg, const QStringList &urls, TOutboundWrites *writes)
{
    if (!writes) {
        RecordCampaignLinks(msg, urls);
        return;
    }
    if (msg.CampaignID <= 0) return;
    if (LinksStoredFor(msg)) return;
    // The run is not noted here: until the caller does so, further messages of the run hand back
    // the list as well.
    writes->StoreLinks = true;
    writes->Links = urls;
}

TOutboundMessage Build(TEmailMessage &msg, const TSenderSettings &sender, TOutboundWrites *writes)
{
    const bool useService = sender.UnsubService && !sender.UnsubInstall.isEmpty();
    const bool useTracking = !msg.TrackInstall.isEmpty() && !msg.EmailMessageHTML.isEmpty();
    QString unsubUrl = sender.UnsubscribeURL;
    QString token;
    if (useService || useTracking) {
        // Tracking alone needs a token too; the unsubscribe link then stays the sender's own
        // address.
        token = NewUnsubToken();
        if (writes)
            writes->Token = token;
        else
            SaveUnsubToken(token, msg.RecipientEmailAddr, msg.CampaignID);
    }
    if (useService) unsubUrl = UnsubscribeUrl(sender.UnsubBase, sender.UnsubInstall, token);

    TOutboundMessage out;
    out.FromName = CleanHeaderText(sender.FromName);
    out.FromEmail = sender.FromEmail.trimmed();
    // Contact values are merged into the subject and may come from any
    // imported file: no line break may reach a header from them.
    out.ToAddr = CleanHeaderText(msg.RecipientEmailAddr).trimmed();
    // A merged "Hi\r\nBcc: x" becomes "Hi Bcc: x", one header line.
    out.Subject = CleanHeaderText(msg.EmailSubject);
    out.InlineImages = msg.InlineImages;
    out.AttachmentFile = msg.AttachmentFile;

    if (!msg.EmailMessageHTML.isEmpty()) {
        // Works on a copy, so a message built again starts from the untracked links and gets its
        // new token in them.
        QString html = msg.EmailMessageHTML;
        if (useTracking) {
            if (msg.TrackPlan) {
                html = RewriteTrackedLinks(html, *msg.TrackPlan, msg.TrackBase, msg.TrackInstall, token, msg.TrackLinkKey);
                TakeCampaignLinks(msg, msg.TrackPlan->URLs, writes);
            } else {
                QStringList urls;
                html = RewriteTrackedLinks(html, msg.TrackBase, msg.TrackInstall, token, msg.TrackLinkKey, urls);
                TakeCampaignLinks(msg, urls, writes);
            }
        }
        // The footer goes in after the rewriting, so the unsubscribe link is not turned into a
        // tracked one.
        out.HtmlBody = InsertBeforeBodyEnd(html, BuildFooterHtml(sender, unsubUrl));
        out.TextBody = msg.EmailMessagePlainText + BuildFooterText(sender, unsubUrl);
        // Same condition as the footer's: UnsubURL is set only when the bodies can show that link.
        if (!sender.CompanyAddress.isEmpty()) out.UnsubURL = unsubUrl;
    } else {
        out.TextBody = msg.EmailMessage;
    }
    // A message with no body at all is refused by some services as a fault
    // of the account, which would take the account out of the run for one
    // empty message; a single blank is what every service accepts.
    if (out.HtmlBody.isEmpty() && out.TextBody.isEmpty()) out.TextBody = QStringLiteral(" ");

    // The service wins over a fixed address, and neither header depends on the postal address as
    // the footer does.
    if (useService)
        out.Headers = ListUnsubscribeHeaders(sender.UnsubBase, sender.UnsubInstall, token, sender.FromEmail);
    else if (!sender.UnsubscribeURL.isEmpty())
        out.Headers << QStringLiteral("List-Unsubscribe: <") + sender.UnsubscribeURL + u'>';
    if (msg.CampaignID > 0) out.Headers << QStringLiteral("%1: %2").arg(QStringLiteral("X-QVR-Campaign")).arg(msg.CampaignID);
    return out;
}

} // namespace

TOutboundMessage BuildOutboundMessage(TEmailMessage &msg, const TSenderSettings &sender)
{
    return Build(msg, sender, nullptr);
}

TOutboundMessage BuildOutboundMessage(TEmailMessage &msg, const TSenderSettings &sender, TOutboundWrites &writes)
{
    // Build only fills these fields in, so a reused object would otherwise keep StoreLinks and the
    // token of the message before.
    writes = {};
    return Build(msg, sender, &writes);
}

} // namespace qvnt
