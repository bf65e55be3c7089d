#pragma once
// The segment editor's rules without widgets: the operators each kind of
// field offers, their captions, the one-line text of a rule, the checks of
// "Add" and "Save", and the live count of matching contacts.
#include "store/Contacts.h"
#include "store/Segments.h"
#include "ui/FormTexts.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <vector>

namespace qvnt {

// The texts of the segment dialog ("TfmSegment." keys).
const TFormTextTable &SegmentTexts();

QString SegOpCaption(TSegOp op);
QString SegRuleText(const TSegRule &rule);

struct TSegField {
    QString Caption;
    QString Key; // the column name, or "@opened", "@clicked", "@sent"
};
// Every column of the list, then the three engagement fields.
QList<TSegField> SegmentFields(const QStringList &columns);
inline bool IsEngagementKey(const QString &key) { return key.startsWith(QLatin1Char('@')); }
// The operators offered for a field, in operator order.
QList<TSegOp> SegOpsFor(const QString &fieldKey);
// The value box takes text for every operator but the two "empty" ones.
bool SegOpTakesValue(TSegOp op);

enum class TSegAddProblem { apNone, apNoChoice, apBadDays };
// The rule "Add" makes of the chosen field and operator and the value box
// (trimmed; cleared for the "empty" operators). `fieldKey` empty or
// `hasOp` false: nothing chosen.
TSegAddProblem MakeSegRule(const QString &fieldKey, bool hasOp, TSegOp op, const QString &value, TSegRule &rule);
QString SegAddProblemText(TSegAddProblem problem);

enum class TSegSaveProblem { spNone, spNoName, spNoRules };
TSegSaveProblem CheckSegmentSave(const QString &name, int rules);
QString SegSaveProblemText(TSegSaveProblem problem);

// The match key (AddressKey) of every contact's value at `emailCol`; all
// empty without an e-mail column. Read once per opening of the editor.
std::vector<QString> SegmentMatchKeys(const TContact_List &contacts, int emailCol);
// How many contacts match: a new matcher (and so fresh engagement sets) on
// every call. `keys` are the contacts' match keys, at the same index.
// -1 once `cancel` is set (checked between contacts).
int CountSegmentMatches(const TSegment &segment, const QStringList &columns, const TContact_List &contacts,
                        const std::vector<QString> &keys, TEngagementLookup lookup,
                        const std::atomic_bool *cancel = nullptr);
// The live count runs on a worker while the user goes on editing: every
// change asks anew, and only the answer to the newest question is shown; an
// older count that comes back later is dropped, and so is a second answer.
class TSegCountAnswers {
public:
    int Ask() { return ++FAsked; }
    bool Take(int question) {
        if (question != FAsked || question <= FTaken) return false;
        FTaken = question;
        return true;
    }
    // A question is out that has not been answered yet.
    bool Waiting() const { return FTaken < FAsked; }

private:
    int FAsked = 0;
    int FTaken = 0;
};
// "Matches %1 of %2 contacts"
QString SegMatchesText(int count, int total);
// What the count line says while a count runs.
QString SegCountingText();
// The question of "Delete segment", naming the campaigns that send to it.
QString SegDeleteQuestion(const QString &name, const QStringList &campaigns);

} // namespace qvnt
