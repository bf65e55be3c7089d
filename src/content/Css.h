#pragma once
// The CSS that mail templates carry: declarations, a selector subset that can
// be decided on a static tree, and style sheets split into inlinable rules and
// blocks that must stay in the style element as written.
#include "content/HtmlForMailStats.h"
#include "content/HtmlTree.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

namespace qvnt {

struct TDecl {
    QString Prop; // lower-cased
    QString Value;
    bool Important = false;
};

enum class TAttrOp { aoExists, aoEquals, aoWord, aoPrefix, aoSuffix, aoContains, aoDash };

struct TAttrTest {
    QString Name;
    QString Value;
    TAttrOp Op = TAttrOp::aoExists;
};

struct TCompound {
    QString Tag; // empty for none or "*"
    QString Id;
    QStringList Classes;
    std::vector<TAttrTest> Tests;
};

enum class TCombinator { cbNone, cbDescendant, cbChild, cbAdjacent, cbSibling };

struct TSelector {
    std::vector<TCompound> Parts;
    std::vector<TCombinator> Joins; // Joins[i] joins Parts[i-1] and Parts[i]
    int Specificity = 0;
};

struct TRule {
    TSelector Sel;
    QString SelText;
    std::vector<TDecl> Decls;
    int Order = 0;
    bool Matched = false;
};

// A declaration of a rule that stays in the style element and may still apply
// to elements: one with a pseudo-class, or inside @media or @supports.
struct TCondDecl {
    TDecl Decl;
    int Index = 0;     // place in its rule block
    qsizetype At = 0;  // where " !important" would go, in the item's Raw or Body
};

// Such a rule, with the selector that remains once its pseudo-classes are
// taken away: it matches every element the rule can ever apply to.
struct TCondRule {
    TSelector Sel;
    int Specificity = 0; // the rule's own, pseudo-classes counted
    std::vector<TCondDecl> Decls;
};

struct TBlockItem {
    QString Raw; // an at-rule as written; when set the other fields are unused
    QStringList KeepSels;
    std::vector<int> RuleIdx;
    QString Body;
    // A rule block: its number. An at-rule: the number of the next rule
    // block, which it comes before.
    int Order = 0;
    std::vector<TCondRule> Cond; // the kept selectors or rules that may apply
};

// Selectors longer than this are kept as written and never inlined: no real
// template needs them, and matching cost grows with their length.
constexpr int kMaxSelectorParts = 32;

QString StripCssComments(const QString &css);
// Calls `take` for each declaration of text[from, to) in order, with the
// position just after its value (before any "!important").
void ForEachDeclaration(const QString &text, qsizetype from, qsizetype to,
                        const std::function<void(TDecl &&, qsizetype valueEnd)> &take);
// A selector with pseudo-classes, read without them (":hover" and ":not(.x)"
// match more, never less), with the specificity they add. False for a
// pseudo-element, which styles a box of its own, and for what ParseSelector
// rejects for other reasons.
bool ParseSelectorWithoutPseudoClasses(const QString &text, TSelector &sel, int &specificity);
QStringList SplitCssList(const QString &text, QChar sep);
std::vector<TDecl> ParseDeclarations(const QString &text);
QString DeclText(const TDecl &d, bool withImportant);
bool ParseSelector(const QString &text, TSelector &sel);
bool MatchAttrCondition(const TAttrTest &t, const THtmlNode &e);
bool MatchCompound(const TCompound &c, const THtmlNode &e);
bool MatchSelector(const TSelector &sel, const THtmlNode &e);
std::vector<TBlockItem> ParseStyleSheet(const QString &css, std::vector<TRule> &rules, int &order,
                                        TMailPrepStats &stats);

// Matches one selector against many elements of one tree without repeating
// work: every (compound, element) question is answered once, so deep trees
// and long sibling runs stay linear instead of backtracking exponentially.
class TSelectorMatcher {
public:
    // nodeCount: one more than the largest THtmlNode::Index that will be asked.
    TSelectorMatcher(const TSelector &sel, int nodeCount);
    bool Matches(const THtmlNode &e);

private:
    enum : int8_t { kUnknown = -1 };
    bool F(int part, const THtmlNode &e);     // e matches part and everything left of it
    bool Above(int part, const THtmlNode &e); // some ancestor of e satisfies F(part)
    bool Before(int part, const THtmlNode &e); // some earlier sibling satisfies F(part)
    const TSelector &FSel;
    int FCount;
    std::vector<int8_t> FF, FAbove, FBefore;
};

} // namespace qvnt
