#pragma once
// Segments: saved filters on one contact list. A rule tests a column of the
// list or the contact's engagement (sent, opened, clicked within some days);
// all rules or any one must hold. A campaign names a segment as "S:<id>" in
// place of a list id.
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace qvnt {

enum class TSegOp {
    soIs,
    soIsNot,
    soContains,
    soNotContains,
    soStartsWith,
    soEmpty,
    soNotEmpty,
    soWithinDays,
    soNotWithinDays,
};

struct TSegRule {
    QString Field; // a column name, or an engagement key "@sent", "@opened", "@clicked"
    TSegOp Op = TSegOp::soIs;
    QString Value; // the compared text, or the number of days

    // The field starts with "@" (case counts).
    bool IsEngagement() const;
    // The value as a whole number of days; 0 when it is not one.
    int Days() const;
};

struct TSegment {
    int ID = 0; // 0 or less: not saved yet
    QString ListID;
    QString Name;
    bool MatchAll = true;
    QList<TSegRule> Rules;
};

// Lower-cased addresses.
using TAddressSet = QSet<QString>;
// Given an engagement key (lower-cased) and a number of days, the addresses
// with that engagement within the days.
using TEngagementLookup = std::function<TAddressSet(const QString &key, int days)>;

QString SegOpCode(TSegOp op);
// The op whose code equals the trimmed text ignoring case.
bool ParseSegOp(const QString &text, TSegOp &op);

// One line per rule: field TAB code TAB value, each line ended by CR LF.
// Tabs and line breaks inside a field or value become blanks, so what is
// read back is always the rules that were written.
QString SegRulesToText(const QList<TSegRule> &rules);
// Rules read back; lines with no field or an unknown code are skipped.
QList<TSegRule> SegRulesFromText(const QString &text);

bool IsSegmentRef(const QString &entry);
// The id of "S:<id>"; 0 when the text is not one.
int SegmentRefID(const QString &entry);
QString SegmentRef(int segmentId);

// Decides for one contact row whether it belongs to a segment. Owned by one
// caller and thread; engagement sets are fetched once per key and days.
class TSegmentMatcher {
public:
    TSegmentMatcher(const TSegment &segment, const QStringList &columns, TEngagementLookup lookup = {});
    // `values` in the list's column order; `key` the row's AddressKey.
    bool Matches(const QStringList &values, const QString &key);

private:
    bool RuleMatches(int rule, const QStringList &values, const QString &key);

    TSegment FSegment;
    std::vector<int> FCols;       // per rule: column position, -1 for engagement or a missing column
    std::vector<QString> FTargets; // per rule: the value trimmed and lower-cased, or the key of its engagement set
    QHash<QString, TAddressSet> FSets;
    TEngagementLookup FLookup;
};

// The list's segments ordered by name, then id.
QList<TSegment> GetListSegments(const QString &listId);
// False (and an empty record) when no segment has the id.
bool GetSegment(int segmentId, TSegment &segment);
// Inserts a new segment (ID <= 0) and sets its ID, or updates the name,
// match flag and rules of a saved one; its list never changes.
void SaveSegment(TSegment &segment);
// Deletes the segment and every campaign target naming it.
void DeleteSegment(int segmentId);

} // namespace qvnt
