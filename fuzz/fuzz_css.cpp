// The CSS reader never fails on any style sheet, and what it accepts as a
// selector can be matched against any tree.
#include "FuzzInput.h"
#include "content/Css.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = FuzzText(data, size);
    std::vector<qvnt::TRule> rules;
    int order = 0;
    qvnt::TMailPrepStats stats;
    const auto items = qvnt::ParseStyleSheet(text, rules, order, stats);
    for (const auto &it : items)
        for (int r : it.RuleIdx) FUZZ_CHECK(r >= 0 && r < int(rules.size()));
    for (const auto &d : qvnt::ParseDeclarations(text)) FUZZ_CHECK(!d.Prop.isEmpty() && !d.Value.isEmpty());
    qvnt::TSelector sel;
    if (qvnt::ParseSelector(text.left(200), sel)) FUZZ_CHECK(!sel.Parts.empty() && sel.Parts.size() == sel.Joins.size());

    // The same bytes as a document, matched by every rule.
    qvnt::THtmlTree tree(text);
    tree.Parse();
    const int n = int(tree.Nodes.size());
    for (size_t r = 0; r < rules.size() && r < 64; ++r) {
        qvnt::TSelectorMatcher m(rules[r].Sel, n);
        for (const auto &node : tree.Nodes) (void)m.Matches(*node);
    }
    return 0;
}
