#pragma once
// The last two steps before a message leaves: the merge step fills in the
// recipient's values, and the building step adds what each recipient gets
// alone (an unsubscribe token and link, tracked links, the postal-address
// footer, the List-Unsubscribe and X-QVR-Campaign headers). Both run on the
// send worker's thread; the footer and IsWaitingActivity also serve the
// window's preview and live monitor.
#include "sending/MailTransport.h"
#include "store/SenderSettings.h"

namespace qvnt {

// Merges subject, HTML and text templates (when the message has an HTML or a
// subject template), then clears the templates and merge lists so a message
// that waits and comes back is not merged again.
void MergeMessage(TEmailMessage &msg);

// The finished message. Makes and stores a new unsubscribe token when the
// unsubscribe service or tracking is used (so a message built again gets a
// new token), rewrites links for tracking and stores the run's link list once.
TOutboundMessage BuildOutboundMessage(TEmailMessage &msg, const TSenderSettings &sender);

// What building a message would write, handed back instead for the send
// worker, which writes the token with the send's own record and the links
// before the message goes out, and halts when it cannot.
struct TOutboundWrites {
    QString Token;             // the message's unsubscribe token, when it has one
    bool StoreLinks = false;   // the run's links are not stored yet
    QStringList Links;         // the link list to store (NoteCampaignLinksStored once stored)
};
TOutboundMessage BuildOutboundMessage(TEmailMessage &msg, const TSenderSettings &sender, TOutboundWrites &writes);
// The run's link list is stored: later messages of the run do not ask again.
void NoteCampaignLinksStored(const TEmailMessage &msg);

// The footer under the message, for an unsubscribe address (may be empty);
// empty without a postal address. Name, address and link are escaped.
QString BuildFooterHtml(const TSenderSettings &sender, const QString &unsubUrl);
QString BuildFooterText(const TSenderSettings &sender, const QString &unsubUrl);
// Inserts `piece` before the first "</body>" (any case), or appends it.
QString InsertBeforeBodyEnd(const QString &html, const QString &piece);
// The footer link's text: the trimmed setting, or the translated "Unsubscribe".
QString UnsubLinkText(const TSenderSettings &sender);

// "Waiting: <text>", translated: the form of every activity text that says a
// campaign waits for an account's limits or back-off.
QString WaitingText(const QString &text);
// True when the text begins (ignoring case) with the translated "Waiting: ".
// Pacing texts ("Pacing: ...") are not waiting texts.
bool IsWaitingActivity(const QString &activity);

// Stores the campaign's tracked links once per run (from the run's first
// tracked message). A failure is logged, and the next message tries again.
void RecordCampaignLinks(const TEmailMessage &msg, const QStringList &urls);

} // namespace qvnt
