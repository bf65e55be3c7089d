/*
 * Stores the segments of a contact list and decides whether a contact row belongs to one. Rules
 * are kept as text, one line each with field, operation and value parted by tabs; SaveSegment
 * writes that form and ReadSegmentRow parses it back. A TSegmentMatcher is built once with the
 * list's column names, prepares the folded values and is then asked row by row through Matches.
 * Rules whose field starts with "@" test the contact's key against an address set, fetched on
 * first need and kept in the matcher.
 */
#include "store/Segments.h"

#include "platform/Ascii.h"
#include "store/Address.h"
#include "store/DbTurn.h"

namespace qvnt {

namespace {

// The position of a code is the number of its TSegOp value, so the order must follow the enum. The
// texts are saved in the database, so renaming one makes stored rules with it unreadable.
const char *const kOpCodes[] = {"is",         "isnot",    "contains", "notcontains", "startswith",
                                "empty",      "notempty", "within",   "notwithin"};

// A rules line must stay one line of three parts: every tab, CR LF pair,
// lone CR and lone LF becomes one blank.
QString OneLine(const QString &text) {
    QString r = text;
    // The pair goes first; otherwise the loop below would turn it into two blanks.
    r.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar &c : r)
        if (c == u'\t' || c == u'\r' || c == u'\n') c = u' ';
    return r;
}

// Cells are compared trimmed and with A-Z folded, without copying them:
// the matcher runs once per row of a whole list.
QStringView TrimmedView(const QString &text) {
    qsizetype b = 0, e = text.size();
    while (b < e && text[b].unicode() <= 0x20) ++b;
    while (e > b && text[e - 1].unicode() <= 0x20) --e;
    // The view points into `text` and is good only as long as that string lives unchanged.
    return QStringView(text).mid(b, e - b);
}

// `lower` is already folded.
bool SameAt(QStringView cell, qsizetype at, const QString &lower) {
    // Does not test the length: callers make sure that at + lower.size() stays within the cell.
    for (qsizetype i = 0; i < lower.size(); ++i)
        if (AsciiLowerChar(cell[at + i].unicode()) != lower[i].unicode()) return false;
    return true;
}

bool ContainsFolded(QStringView cell, const QString &lower) {
    for (qsizetype at = 0; at + lower.size() <= cell.size(); ++at)
        if (SameAt(cell, at, lower)) return true;
    return false;
}

// Reads by position, so a SELECT feeding it must keep the order id, listid, name, match_all,
// rules.
TSegment ReadSegmentRow(TDbStatement &q) {
    TSegment s;
    s.ID = q.Int(0);
    s.ListID = q.Text(1);
    s.Name = q.Text(2);
    s.MatchAll = q.Int64(3) != 0;
    s.Rules = SegRulesFromText(q.Text(4));
    return s;
}

} // namespace

bool TSegRule::IsEngagement() const { return Field.startsWith(u'@'); }

int TSegRule::Days() const {
    bool ok = false;
    const int n = TrimBlanks(Value).toInt(&ok, 10);
    // Text that is no whole decimal number, or one too large for int, gives 0.
    return ok ? n : 0;
}

QString SegOpCode(TSegOp op) {
    const int i = int(op);
    return (i >= 0 && i < int(std::size(kOpCodes))) ? QString::fromLatin1(kOpCodes[i]) : QString();
}

// Leaves `op` as it was when the text is unknown.
bool ParseSegOp(const QString &text, TSegOp &op) {
    const QString t = TrimBlanks(text);
    for (int i = 0; i < int(std::size(kOpCodes)); ++i)
        if (AsciiSameText(t, QLatin1String(kOpCodes[i]))) {
            op = TSegOp(i);
            return true;
        }
    return false;
}

QString SegRulesToText(const QList<TSegRule> &rules) {
    QString text;
    for (const TSegRule &r : rules)
        text += OneLine(r.Field) + u'\t' + SegOpCode(r.Op) + u'\t' + OneLine(r.Value) + QStringLiteral("\r\n");
    return text;
}

QList<TSegRule> SegRulesFromText(const QString &text) {
    QList<TSegRule> rules;
    QString normal = text;
    // CR LF must be replaced before the lone CR, or each pair would become two line ends.
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    for (const QString &line : normal.split(u'\n')) {
        const QStringList parts = line.split(u'\t', Qt::KeepEmptyParts);
        TSegRule rule;
        // Unreadable lines are dropped without an error, among them the empty piece after the last
        // line end. A line with two parts is kept with an empty value, and parts after the third
        // are ignored.
        if (parts.size() < 2 || TrimBlanks(parts[0]).isEmpty() || !ParseSegOp(parts[1], rule.Op)) continue;
        rule.Field = parts[0];
        if (parts.size() > 2) rule.Value = parts[2];
        rules << rule;
    }
    return rules;
}

bool IsSegmentRef(const QString &entry) { return entry.startsWith(QStringLiteral("S:")); }

int SegmentRefID(const QString &entry) {
    if (!IsSegmentRef(entry)) return 0;
    bool ok = false;
    const int id = entry.mid(2).toInt(&ok, 10);
    // 0 stands for "no segment", as SaveSegment treats ids of 0 and below as unsaved: "S:12" gives
    // 12, "S:x" gives 0.
    return ok ? id : 0;
}

QString SegmentRef(int segmentId) { return QStringLiteral("S:") + QString::number(segmentId); }

// ---- matcher -------------------------------------------------------------------

TSegmentMatcher::TSegmentMatcher(const TSegment &segment, const QStringList &columns, TEngagementLookup lookup)
    : FSegment(segment), FLookup(std::move(lookup)) {
    // Fills FCols and FTargets in step with the rules, one entry each, so that matching a row
    // needs no name search or folding of rule values. The first column with a fitting name wins;
    // -1 remains for engagement rules and for unknown columns.
    for (const TSegRule &r : FSegment.Rules) {
        int col = -1;
        if (!r.IsEngagement())
            for (int i = 0; i < columns.size(); ++i)
                if (AsciiSameText(columns[i], r.Field)) {
                    col = i;
                    break;
                }
        FCols.push_back(col);
        // An engagement rule keeps the key of its set here instead.
        FTargets.push_back(r.IsEngagement() ? AsciiLower(r.Field) + u'|' + QString::number(r.Days())
                                            : AsciiLower(TrimBlanks(r.Value)));
    }
}

bool TSegmentMatcher::Matches(const QStringList &values, const QString &key) {
    // Without this line an empty rule list would match nobody when MatchAll is false.
    if (FSegment.Rules.isEmpty()) return true;
    for (int i = 0; i < FSegment.Rules.size(); ++i) {
        const bool holds = RuleMatches(i, values, key);
        // The first deciding rule ends the loop, so the address set of a later rule may not need
        // fetching for this row.
        if (FSegment.MatchAll && !holds) return false;
        if (!FSegment.MatchAll && holds) return true;
    }
    // Reaching the end means no rule failed under MatchAll, or none held otherwise.
    return FSegment.MatchAll;
}

bool TSegmentMatcher::RuleMatches(int rule, const QStringList &values, const QString &key) {
    const TSegRule &r = FSegment.Rules[rule];
    if (r.IsEngagement()) {
        const QString &cacheKey = FTargets[size_t(rule)];
        auto it = FSets.find(cacheKey);
        // Rules with the same field and day count share one set: "@x" with 30 days has the key
        // "@x|30". Without a lookup function the set is empty.
        if (it == FSets.end()) it = FSets.insert(cacheKey, FLookup ? FLookup(AsciiLower(r.Field), r.Days()) : TAddressSet());
        // A row without a key counts as not in the set, so soNotWithinDays holds for it. Other
        // operations on an engagement rule give false.
        const bool in = !key.isEmpty() && it->contains(key);
        return (in && r.Op == TSegOp::soWithinDays) || (!in && r.Op == TSegOp::soNotWithinDays);
    }
    const int col = FCols[size_t(rule)];
    // `values` must be in the order of the columns given to the constructor. An unknown column or
    // a row too short reads as an empty cell, so soEmpty holds there.
    const QStringView cell = (col >= 0 && col < values.size()) ? TrimmedView(values[col]) : QStringView();
    const QString &target = FTargets[size_t(rule)];
    const auto equal = [&] { return cell.size() == target.size() && SameAt(cell, 0, target); };
    switch (r.Op) {
    case TSegOp::soIs: return equal();
    case TSegOp::soIsNot: return !equal();
    // A blank value counts as contained in nothing, though ContainsFolded alone would find it at
    // once; this and the next case stay exact opposites.
    case TSegOp::soContains: return !target.isEmpty() && ContainsFolded(cell, target);
    case TSegOp::soNotContains: return target.isEmpty() || !ContainsFolded(cell, target);
    case TSegOp::soStartsWith: return cell.size() >= target.size() && SameAt(cell, 0, target);
    case TSegOp::soEmpty: return cell.isEmpty();
    case TSegOp::soNotEmpty: return !cell.isEmpty();
    case TSegOp::soWithinDays:
    case TSegOp::soNotWithinDays: return false;
    }
    return false;
}

// ---- store ---------------------------------------------------------------------

QList<TSegment> GetListSegments(const QString &listId) {
    TDbTurn turn;
    auto q = turn.Query("SELECT id, listid, name, match_all, rules FROM qvnt_segment WHERE listid = :l ORDER BY name, id");
    q.Bind("l", listId);
    QList<TSegment> segments;
    while (q.Next()) segments << ReadSegmentRow(q);
    return segments;
}

bool GetSegment(int segmentId, TSegment &segment) {
    // Cleared first, so a caller that gets false is not left with the former segment.
    segment = TSegment();
    TDbTurn turn;
    auto q = turn.Query("SELECT id, listid, name, match_all, rules FROM qvnt_segment WHERE id = :i");
    q.Bind("i", segmentId);
    if (!q.Next()) return false;
    segment = ReadSegmentRow(q);
    return true;
}

void SaveSegment(TSegment &segment) {
    TDbTurn turn;
    const QString rules = SegRulesToText(segment.Rules);
    if (segment.ID <= 0) {
        turn.Query("INSERT INTO qvnt_segment (listid, name, match_all, rules) VALUES (:l, :n, :m, :r)")
            .Bind("l", segment.ListID)
            .Bind("n", segment.Name)
            .Bind("m", segment.MatchAll)
            .Bind("r", rules)
            .Exec();
        // Read back in the same turn as the insert and stored in the caller's segment, so saving
        // it again updates the row instead of adding another.
        segment.ID = int(turn.Connection().LastInsertId());
    } else {
        // The list id is left out: saving an existing segment does not move it to another list.
        turn.Query("UPDATE qvnt_segment SET name = :n, match_all = :m, rules = :r WHERE id = :i")
            .Bind("n", segment.Name)
            .Bind("m", segment.MatchAll)
            .Bind("r", rules)
            .Bind("i", segment.ID)
            .Exec();
    }
}

void DeleteSegment(int segmentId) {
    TDbTurn turn;
    TDbTransaction tx;
    // Campaigns hold the segment as text such as "S:12" in the listid column, which no foreign key
    // watches. Both deletes share one transaction, so no campaign keeps a reference to a deleted
    // segment if the second one fails.
    turn.Query("DELETE FROM qvnt_campaign_list WHERE listid = :s").Bind("s", SegmentRef(segmentId)).Exec();
    turn.Query("DELETE FROM qvnt_segment WHERE id = :i").Bind("i", segmentId).Exec();
    tx.Commit();
}

} // namespace qvnt
