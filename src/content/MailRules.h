#pragma once
// What the common mail programs fail to show: one table of rules, each with
// what to look for, who is affected, how bad it is, a phrase for the user and
// (for most) a repair instruction for the AI writing service.
#include <QString>
#include <vector>

namespace qvnt {

enum class TMailProgram { mpOutlookWin, mpOutlookWeb, mpGmail, mpYahoo, mpPhones };

// A set of TMailProgram, one bit per value.
class TMailPrograms {
public:
    TMailPrograms() = default;
    TMailPrograms(std::initializer_list<TMailProgram> l)
    {
        for (TMailProgram p : l) FBits |= Bit(p);
    }
    bool Contains(TMailProgram p) const { return (FBits & Bit(p)) != 0; }
    bool Empty() const { return FBits == 0; }
    bool operator==(const TMailPrograms &o) const = default;

private:
    static unsigned Bit(TMailProgram p) { return 1u << unsigned(p); }
    unsigned FBits = 0;
};

enum class TMailImpact { miBreaks, miLooksDifferent };

enum class TMailMatch { mmCss, mmCssAny, mmValue, mmTag, mmAttr, mmSheet, mmCustom };

struct TMailRule {
    QString Id;
    TMailMatch Match = TMailMatch::mmCss;
    QString Props; // comma-separated (attribute names for mmAttr)
    QString Words;
    QString Tags;
    bool UnlessMso = false;
    TMailPrograms Programs;
    TMailImpact Impact = TMailImpact::miBreaks;
    QString Problem; // translated
    QString Fix;     // for the AI service, never translated
};

std::vector<TMailRule> BuildMailRules();
QString MailProgramName(TMailProgram p);
QString MailProgramsText(const TMailPrograms &programs);

} // namespace qvnt
