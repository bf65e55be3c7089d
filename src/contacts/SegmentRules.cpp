/*
 * Supplies the segment editor's texts, checks and match counting, without widgets or state of its
 * own. A field key is either a column name or one of the "@" engagement keys, and that difference
 * decides which operators SegOpsFor offers, how MakeSegRule checks the value and how SegRuleText
 * words the rule. The checks return an enum and separate functions turn it into text, so the
 * dialog can also use the result to place the focus. For counting, SegmentMatchKeys prepares one
 * key per contact and CountSegmentMatches takes them by index, so both need the same contacts in
 * the same order.
 */
#include "contacts/SegmentRules.h"

#include "contacts/ListsModel.h"
#include "platform/Ascii.h"
#include "store/Address.h"

namespace qvnt {

namespace {

// The %1, %2 and %3 markers are filled by QString::arg in the functions below, so a changed text
// must keep its markers.
constexpr TFormText kTexts[] = {
    {"TfmSegment.SNewCaption", "New segment"},
    {"TfmSegment.SEditCaption", "Edit segment"},
    {"TfmSegment.EditLabel_edName", "Segment name"},
    {"TfmSegment.rbAll.Caption", "Contacts that match all of these conditions"},
    {"TfmSegment.rbAny.Caption", "Contacts that match any of them"},
    {"TfmSegment.btRemove.Caption", "Remove"},
    {"TfmSegment.gbAdd.Title", "Add a condition"},
    {"TfmSegment.btAdd.Caption", "Add"},
    {"TfmSegment.btOK.Caption", "Save"},
    {"TfmSegment.btCancel.Caption", "Cancel"},
    {"TfmSegment.SOpIs", "is"},
    {"TfmSegment.SOpIsNot", "is not"},
    {"TfmSegment.SOpContains", "contains"},
    {"TfmSegment.SOpNotContains", "does not contain"},
    {"TfmSegment.SOpStartsWith", "starts with"},
    {"TfmSegment.SOpEmpty", "is empty"},
    {"TfmSegment.SOpNotEmpty", "is not empty"},
    {"TfmSegment.SOpWithin", "in the last ... days"},
    {"TfmSegment.SOpNotWithin", "not in the last ... days"},
    {"TfmSegment.SFieldOpened", "Opened"},
    {"TfmSegment.SFieldClicked", "Clicked"},
    {"TfmSegment.SFieldSent", "Sent a campaign"},
    {"TfmSegment.SOpenedWithin", "Opened in the last %1 days"},
    {"TfmSegment.SOpenedNot", "Has not opened in the last %1 days"},
    {"TfmSegment.SClickedWithin", "Clicked in the last %1 days"},
    {"TfmSegment.SClickedNot", "Has not clicked in the last %1 days"},
    {"TfmSegment.SSentWithin", "Sent a campaign in the last %1 days"},
    {"TfmSegment.SSentNot", "Not sent a campaign in the last %1 days"},
    {"TfmSegment.SRuleNoValue", "%1 %2"},
    {"TfmSegment.SRule", "%1 %2 \"%3\""},
    {"TfmSegment.SChooseFirst", "Choose a column or an action, and a condition."},
    {"TfmSegment.SEnterDays", "Enter a number of days, such as 90."},
    {"TfmSegment.SNoName", "Give the segment a name."},
    {"TfmSegment.SNoRules", "Add at least one condition."},
    {"TfmSegment.SMatches", "Matches %1 of %2 contacts"},
    {"TfmSegment.SCounting", "Counting the matching contacts..."},
    {"TfmSegment.SDeleteAsk", "Delete the segment \"%1\"? Its contacts stay in the list."},
    {"TfmSegment.SDeleteCampaigns", "These campaigns send to it and would no longer: %1."},
};
constexpr TFormTextTable kTable{"TfmSegment", kTexts};

QString T(const char *key) { return kTable.Text(key); }

} // namespace

const TFormTextTable &SegmentTexts() { return kTable; }

QString SegOpCaption(TSegOp op) {
    // With no default label, a compiler can warn when a new operator is missing here. The return
    // after the switch serves values outside the enum.
    switch (op) {
    case TSegOp::soIs: return T("TfmSegment.SOpIs");
    case TSegOp::soIsNot: return T("TfmSegment.SOpIsNot");
    case TSegOp::soContains: return T("TfmSegment.SOpContains");
    case TSegOp::soNotContains: return T("TfmSegment.SOpNotContains");
    case TSegOp::soStartsWith: return T("TfmSegment.SOpStartsWith");
    case TSegOp::soEmpty: return T("TfmSegment.SOpEmpty");
    case TSegOp::soNotEmpty: return T("TfmSegment.SOpNotEmpty");
    case TSegOp::soWithinDays: return T("TfmSegment.SOpWithin");
    case TSegOp::soNotWithinDays: return T("TfmSegment.SOpNotWithin");
    }
    return {};
}

// An engagement rule becomes a whole sentence: "@opened" with soWithinDays and 90 days reads
// "Opened in the last 90 days". Any other operator gives the "not" wording, and any key but
// "@opened" and "@clicked" the campaign wording. A column rule is put together from its parts,
// such as City contains "Ber".
QString SegRuleText(const TSegRule &rule) {
    if (rule.IsEngagement()) {
        const QString key = AsciiLower(rule.Field);
        const bool within = rule.Op == TSegOp::soWithinDays;
        const char *text = key == QLatin1String("@opened")    ? (within ? "TfmSegment.SOpenedWithin" : "TfmSegment.SOpenedNot")
                           : key == QLatin1String("@clicked") ? (within ? "TfmSegment.SClickedWithin" : "TfmSegment.SClickedNot")
                                                              : (within ? "TfmSegment.SSentWithin" : "TfmSegment.SSentNot");
        return T(text).arg(rule.Days());
    }
    if (!SegOpTakesValue(rule.Op)) return T("TfmSegment.SRuleNoValue").arg(rule.Field, SegOpCaption(rule.Op));
    // The arg call with several strings fills all markers in one pass, so a "%1" inside the value
    // is left as it is.
    return T("TfmSegment.SRule").arg(rule.Field, SegOpCaption(rule.Op), rule.Value);
}

QList<TSegField> SegmentFields(const QStringList &columns) {
    QList<TSegField> fields;
    // A column's name serves as both caption and key. The engagement fields have a translated
    // caption but a fixed key, so rules do not depend on the language.
    for (const QString &c : columns) fields << TSegField{c, c};
    fields << TSegField{T("TfmSegment.SFieldOpened"), QStringLiteral("@opened")}
           << TSegField{T("TfmSegment.SFieldClicked"), QStringLiteral("@clicked")}
           << TSegField{T("TfmSegment.SFieldSent"), QStringLiteral("@sent")};
    return fields;
}

// The order matters to the dialog, which preselects the first entry: "is" for a column, "in the
// last ... days" for an engagement field.
QList<TSegOp> SegOpsFor(const QString &fieldKey) {
    if (IsEngagementKey(fieldKey)) return {TSegOp::soWithinDays, TSegOp::soNotWithinDays};
    return {TSegOp::soIs,         TSegOp::soIsNot, TSegOp::soContains, TSegOp::soNotContains,
            TSegOp::soStartsWith, TSegOp::soEmpty, TSegOp::soNotEmpty};
}

bool SegOpTakesValue(TSegOp op) { return op != TSegOp::soEmpty && op != TSegOp::soNotEmpty; }

// `rule` is written only when the result is apNone; after a refusal the caller's rule is
// unchanged.
TSegAddProblem MakeSegRule(const QString &fieldKey, bool hasOp, TSegOp op, const QString &value, TSegRule &rule) {
    if (fieldKey.isEmpty() || !hasOp) return TSegAddProblem::apNoChoice;
    TSegRule r{fieldKey, op, value.trimmed()};
    // A day count below 1 is refused, so "0" gives apBadDays.
    if (r.IsEngagement() && r.Days() < 1) return TSegAddProblem::apBadDays;
    // The disabled value box can still hold text from an earlier operator; clearing it keeps that
    // text out of an "is empty" rule.
    if (!SegOpTakesValue(op)) r.Value.clear();
    rule = r;
    return TSegAddProblem::apNone;
}

QString SegAddProblemText(TSegAddProblem problem) {
    switch (problem) {
    case TSegAddProblem::apNone: return {};
    case TSegAddProblem::apNoChoice: return T("TfmSegment.SChooseFirst");
    case TSegAddProblem::apBadDays: return T("TfmSegment.SEnterDays");
    }
    return {};
}

TSegSaveProblem CheckSegmentSave(const QString &name, int rules) {
    // The name is checked first, so when both are missing the user is told about the name.
    if (name.trimmed().isEmpty()) return TSegSaveProblem::spNoName;
    if (rules <= 0) return TSegSaveProblem::spNoRules;
    return TSegSaveProblem::spNone;
}

QString SegSaveProblemText(TSegSaveProblem problem) {
    switch (problem) {
    case TSegSaveProblem::spNone: return {};
    case TSegSaveProblem::spNoName: return T("TfmSegment.SNoName");
    case TSegSaveProblem::spNoRules: return T("TfmSegment.SNoRules");
    }
    return {};
}

std::vector<QString> SegmentMatchKeys(const TContact_List &contacts, int emailCol) {
    // Sized to the contacts even without an e-mail column, so the keys can be indexed like the
    // contacts.
    std::vector<QString> keys(size_t(contacts.size()));
    if (emailCol < 0) return keys;
    // A row too short to reach the e-mail column keeps an empty key.
    for (qsizetype i = 0; i < contacts.size(); ++i)
        if (emailCol < contacts[i].ContactDataSL.size()) keys[size_t(i)] = AddressKey(contacts[i].ContactDataSL[emailCol]);
    return keys;
}

int CountSegmentMatches(const TSegment &segment, const QStringList &columns, const TContact_List &contacts,
                        const std::vector<QString> &keys, TEngagementLookup lookup, const std::atomic_bool *cancel) {
    TSegmentMatcher matcher(segment, columns, std::move(lookup));
    int n = 0;
    for (qsizetype i = 0; i < contacts.size(); ++i) {
        // The mask is 0 at 0, 1024, 2048 and so on, so the flag is read once per 1024 contacts.
        // Relaxed order is enough, as no other data is passed along with the flag. A null `cancel`
        // means the count runs to its end.
        if (cancel && (i & 1023) == 0 && cancel->load(std::memory_order_relaxed)) return -1;
        if (matcher.Matches(contacts[i].ContactDataSL, size_t(i) < keys.size() ? keys[size_t(i)] : QString())) ++n;
    }
    // Catches a cancel after the loop's last check: with 2000 contacts that check is at 1024, and
    // a flag set later still gives -1 and not a number.
    return cancel && cancel->load() ? -1 : n;
}

QString SegMatchesText(int count, int total) { return T("TfmSegment.SMatches").arg(FormatCount(count), FormatCount(total)); }

QString SegCountingText() { return T("TfmSegment.SCounting"); }

QString SegDeleteQuestion(const QString &name, const QStringList &campaigns) {
    QString text = T("TfmSegment.SDeleteAsk").arg(name);
    // The name is already filled in before this text is appended, so a "%1" in a segment's name is
    // not replaced by the campaigns.
    if (!campaigns.isEmpty()) text += QStringLiteral("\n\n") + T("TfmSegment.SDeleteCampaigns").arg(QuotedNameList(campaigns));
    return text;
}

} // namespace qvnt
