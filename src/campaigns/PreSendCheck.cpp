/*
 * Gathers everything worth telling the user about a campaign before it is sent.
 * CollectCampaignFindings() loads the message file, runs the message, subject, preview and
 * merge-tag checks over it, and then puts the sender problems in front of their findings. The
 * sender settings are read once there and passed on, so the footer checked and the unsubscribe
 * warning rest on the same values.
 */
#include "campaigns/PreSendCheck.h"

#include "content/HtmlForMail.h"
#include "content/LinkCheck.h"
#include "content/PlainText.h"
#include "content/RecipientWalk.h"
#include "content/Unsubscribe.h"
#include "platform/QvntError.h"
#include "sending/OutboundMessage.h"
#include "store/ContactLists.h"
#include "store/Datamod.h"
#include "store/Lang.h"
#include "store/Segments.h"
#include "store/Settings.h"

#include <QSet>

namespace qvnt {

TCheckContext MakeCheckContext(const QString &messageFile, bool tracked, const TSenderSettings &sender) {
    // The service link gets a dummy token of kCheckTokenLength "x" characters, because no
    // recipient exists at this point; an own address is used as it stands.
    const QString url = sender.UnsubService
                            ? UnsubscribeUrl(sender.UnsubBase, sender.UnsubInstall, QString(kCheckTokenLength, 'x'))
                            : sender.UnsubscribeURL;
    TCheckContext ctx;
    ctx.MessageFile = messageFile;
    ctx.FooterHtml = BuildFooterHtml(sender, url);
    // The service alone is enough here; without it, an address of nothing but spaces counts as
    // none.
    ctx.ListUnsubscribe = sender.UnsubService || !sender.UnsubscribeURL.trimmed().isEmpty();
    ctx.Tracked = tracked;
    return ctx;
}

TCheckContext MakeCheckContext(const QString &messageFile, bool tracked) {
    return MakeCheckContext(messageFile, tracked, GetSenderSettings());
}

QString UnsubscribeServiceProblem(const TSenderSettings &sender, const QString &defaultBase) {
    if (!sender.UnsubService) return {};
    const auto norm = [](QString u) {
        u = u.trimmed();
        while (u.endsWith('/')) u.chop(1);
        return u.toLower();
    };
    // A blank base counts as the built-in one. norm() ignores outer spaces, trailing slashes and
    // case, so the default typed with capitals and a final "/" still gets the warning.
    if (!sender.UnsubBase.trimmed().isEmpty() && norm(sender.UnsubBase) != norm(defaultBase)) return {};
    return Tr("TfmMain.SUnsubDefaultService",
              "The unsubscribe link will not work: no unsubscribe service runs at the built-in address. Set your "
              "unsubscribe service (or your own unsubscribe address) in Settings, Sender details, before this "
              "campaign goes out.");
}

TPreSendReport CollectCampaignFindings(const TCampaign &campaign, bool beforeSend) {
    TPreSendReport r;
    const QString file = campaign.HTMLEmail.EmailFileName;
    QString html;
    try {
        html = LoadTemplateFile(file);
    } catch (const std::exception &) {
        // Whatever the loader threw, the caller sees one error type with a text that names the
        // file.
        throw EQvntError(Tr("TfmMain.STemplateNotFound", "Email template file not found: %1").arg(file));
    }
    const TSenderSettings sender = GetSenderSettings();
    const QString subject = campaign.HTMLEmail.EmailSubject;
    const QString preview = campaign.HTMLEmail.EmailPreheader;
    auto add = [&r](std::vector<TCheckFinding> f) { r.Findings.insert(r.Findings.end(), f.begin(), f.end()); };
    add(CheckMessage(html, MakeCheckContext(file, campaign.Track, sender)));
    add(CheckSubject(subject));
    add(CheckPreview(preview, subject));
    QString plain;
    // A missing plain part is no error: the merge-tag check then gets an empty text.
    if (!ReadPlainText(file, plain)) plain.clear();
    std::vector<TCheckList> lists;
    QSet<QString> seen;
    // Each entry is a list ID or "S:" and a segment number: "S:12" looks up segment 12 and stands
    // for the list it belongs to. A segment that is not found is skipped.
    for (const QString &ref : campaign.ContactListIDs) {
        QString listId = ref;
        if (ref.startsWith("S:", Qt::CaseInsensitive)) {
            TSegment seg;
            if (!GetSegment(ref.mid(2).toInt(), seg)) continue;
            listId = seg.ListID;
        }
        // A list and two of its segments in one campaign give one entry, so its columns are
        // checked once.
        if (seen.contains(listId)) continue;
        seen.insert(listId);
        TContactList list;
        if (GetContactList(listId, list)) lists.push_back({list.ListName, list.ListColsSL});
    }
    add(CheckMergeTags(subject + "\n" + preview, html, plain, lists));
    // A dead unsubscribe link is worse than any other finding: it goes first.
    const QString unsub = UnsubscribeServiceProblem(sender, DefaultUnsubBase());
    if (!unsub.isEmpty()) r.Findings.insert(r.Findings.begin(), MakeFinding(TCheckLevel::clFix, unsub));
    if (!beforeSend) {
        const QString postal = SenderAddressWarning();
        // Inserted after the unsubscribe finding and also at the front, so with both present this
        // one stands first.
        if (!postal.isEmpty()) r.Findings.insert(r.Findings.begin(), MakeFinding(TCheckLevel::clFix, postal));
    }
    r.Intro = Tr("TfmMain.SCampCheckIntro", "Campaign \"%1\": what is worth knowing before it goes out.")
                  .arg(campaign.CampaignName);
    r.Links = LinksToCheck(PrepareHtmlForMail(html), 100);
    return r;
}

} // namespace qvnt
