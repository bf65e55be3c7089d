#pragma once
// Runs the mail-program rules over one message as it will be sent (after the
// inliner), and reports which rules hold and on how many elements.
#include "content/MailRules.h"

#include <QString>
#include <vector>

namespace qvnt {

struct TMailFinding {
    TMailRule Rule; // the first table entry of the rule's id
    int Count = 0;  // elements on which it holds; 1 for a style-sheet finding
};

// Breaking rules first, then those that only look different; each group in
// table order, one finding per rule id.
std::vector<TMailFinding> CheckMailPrograms(const QString &html);
QString MailFindingText(const TMailFinding &f);
bool AnyFindingBreaks(const std::vector<TMailFinding> &findings);
std::vector<TMailFinding> RepairableFindings(const std::vector<TMailFinding> &findings);

// Conditional comments for Outlook or VML shapes.
bool HasOutlookCode(const QString &html);

} // namespace qvnt
