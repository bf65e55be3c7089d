#pragma once
// The segment editor: a name, all or any, the rules, one condition to add,
// and a live count of the contacts that match. The count runs on a worker a
// short quiet while after the last change, so a big list never stalls the
// editing; an older count's late answer is dropped.
#include "contacts/SegmentRules.h"

#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QTimer;

namespace qvnt {

// Counts the contacts that match on a worker thread; -1 once `cancel` is
// set. It must hold only shared or copied data.
using TSegmentCount = std::function<int(const TSegment &segment, const std::atomic_bool &cancel)>;
struct TSegCountJobs;

class TfmSegment final : public QDialog {
    Q_OBJECT
public:
    TfmSegment(QWidget *parent, const TSegment &segment, const QStringList &columns, int total, TSegmentCount count);
    ~TfmSegment() override;
    // The quiet time after a change before the count starts.
    static constexpr int kCountDelayMs = 300;
    // The edited segment (its ID and list never change).
    const TSegment &Segment() const { return FSegment; }
    void FillOperators();
    void OpChanged();
    void ShowRules();
    void UpdateMatchCount();
    void AddRule();
    void RemoveRule();
    void accept() override;
    void done(int result) override;
    // A count has been asked for and its answer is not shown yet.
    bool Counting() const { return FAnswers.Waiting(); }

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Retranslate();
    void FillRuleList();
    void StartCount();
    void CountArrived(int question, int count, const QString &error);
    void ShowCount();
    // Cancels the running counts and waits a bounded time for them.
    void StopCounts();

    TSegment FSegment;
    QStringList FColumns;
    int FTotal;
    TSegmentCount FCount;
    TSegCountAnswers FAnswers;
    std::shared_ptr<TSegCountJobs> FJobs;
    int FLastCount = -1;
    QString FCountError;
    QTimer *tmrCount;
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
