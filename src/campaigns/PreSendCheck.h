#pragma once
// What is worth fixing before a campaign goes out, without widgets: the
// findings of the message, subject, preview and merge-tag checks, the
// unsubscribe service's state and the links to test, gathered in the order
// the message check dialog shows them.
#include "content/MessageCheck.h"
#include "store/Campaigns.h"
#include "store/SenderSettings.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace qvnt {

// The placeholder token a check puts in the unsubscribe link.
inline constexpr int kCheckTokenLength = 32;

TCheckContext MakeCheckContext(const QString &messageFile, bool tracked, const TSenderSettings &sender);
TCheckContext MakeCheckContext(const QString &messageFile, bool tracked);

// The one-click service at the built-in address runs nowhere for this build,
// so every unsubscribe link and header would lead nowhere: a must-fix text;
// empty when the links work (an own service, or an own unsubscribe address).
QString UnsubscribeServiceProblem(const TSenderSettings &sender, const QString &defaultBase);

struct TPreSendReport {
    QString Intro;
    std::vector<TCheckFinding> Findings;
    QStringList Links; // at most 100, for the live link test
};

// The campaign's findings. beforeSend leaves out the postal-address finding
// (the send command asked about it already). Throws EQvntError when the
// message file cannot be read ("Email template file not found: ...").
TPreSendReport CollectCampaignFindings(const TCampaign &campaign, bool beforeSend);

} // namespace qvnt
