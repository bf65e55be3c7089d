#pragma once
// The segment editor: a name, all or any, the rules, one condition to add,
// and a live count of the contacts that match.
#include "contacts/SegmentRules.h"

#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;

namespace qvnt {

using TSegmentCount = std::function<int(const TSegment &segment)>;

class TfmSegment final : public QDialog {
    Q_OBJECT
public:
    TfmSegment(QWidget *parent, const TSegment &segment, const QStringList &columns, int total, TSegmentCount count);
    // The edited segment (its ID and list never change).
    const TSegment &Segment() const { return FSegment; }
    void FillOperators();
    void OpChanged();
    void ShowRules();
    void UpdateMatchCount();
    void AddRule();
    void RemoveRule();
    void accept() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void Retranslate();

    TSegment FSegment;
    QStringList FColumns;
    int FTotal;
    TSegmentCount FCount;
    QList<TSegField> FFields;
    QList<TSegOp> FOps;
    QLineEdit *edName;
    QRadioButton *rbAll;
    QRadioButton *rbAny;
    QListWidget *lbRules;
    QComboBox *cbField;
    QComboBox *cbOp;
    QLineEdit *edValue;
    QLabel *stMatches;
};

// Shows the editor modally; on Save `segment` takes the edits and it
// returns true.
bool EditSegmentDialog(QWidget *parent, TSegment &segment, const QStringList &columns, int total,
                       TSegmentCount count);

} // namespace qvnt
