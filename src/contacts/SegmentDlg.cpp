/*
 * Edits a copy of a segment and keeps a count of its matches up to date on a worker thread. A
 * change to the rules or to all/any goes through UpdateMatchCount, which makes earlier answers
 * stale and restarts tmrCount; the timer runs StartCount, and the worker's result is posted back
 * to CountArrived on the GUI thread. The widgets, FSegment and FAnswers are used on the GUI thread
 * only, while TSegCountJobs is shared with the workers. Closing runs StopCounts first, and
 * EditSegmentDialog copies the segment back only after Save.
 */
#include "contacts/SegmentDlg.h"

#include "contacts/ContactDialogs.h"
#include "ui/DialogButtons.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"
#include "ui/WindowSize.h"

#include <QApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QKeyEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qvnt {

namespace {

QString T(const char *key) { return SegmentTexts().Text(key); }

} // namespace

// What the dialog shares with its counts: how many still run (the closing
// waits for them) and the newest one's cancel flag.
struct TSegCountJobs {
    // Guards Running and Newest. The flag Newest points to is atomic, so a count can poll it
    // without the lock. Workers hold their own shared_ptr to this struct, so it outlives the
    // dialog if one is still running.
    std::mutex Lock;
    std::condition_variable Finished;
    int Running = 0;
    std::shared_ptr<std::atomic_bool> Newest;
};

TfmSegment::TfmSegment(QWidget *parent, const TSegment &segment, const QStringList &columns, int total,
                       TSegmentCount count)
    : QDialog(parent), FSegment(segment), FColumns(columns), FTotal(total), FCount(std::move(count)),
      FJobs(std::make_shared<TSegCountJobs>()) {
    setObjectName(QStringLiteral("TfmSegment"));
    tmrCount = new QTimer(this);
    tmrCount->setSingleShot(true);
    tmrCount->setInterval(kCountDelayMs);
    connect(tmrCount, &QTimer::timeout, this, guard(this, [this] { StartCount(); }));
    auto *v = new QVBoxLayout(this);
    auto *nameRow = new QFormLayout;
    edName = new QLineEdit(this);
    edName->setObjectName(QStringLiteral("edName"));
    edName->setText(segment.Name);
    auto *lblName = new QLabel(this);
    lblName->setBuddy(edName);
    nameRow->addRow(lblName, edName);
    v->addLayout(nameRow);
    rbAll = new QRadioButton(this);
    rbAll->setObjectName(QStringLiteral("rbAll"));
    rbAny = new QRadioButton(this);
    rbAny->setObjectName(QStringLiteral("rbAny"));
    (segment.MatchAll ? rbAll : rbAny)->setChecked(true);
    v->addWidget(rbAll);
    v->addWidget(rbAny);
    lbRules = new QListWidget(this);
    lbRules->setObjectName(QStringLiteral("lbRules"));
    v->addWidget(lbRules, 1);
    auto *removeRow = new QHBoxLayout;
    auto *btRemove = new QPushButton(this);
    btRemove->setObjectName(QStringLiteral("btRemove"));
    // Push buttons in a QDialog are auto-default, so without this Enter in another field could
    // press Remove.
    btRemove->setAutoDefault(false);
    removeRow->addWidget(btRemove);
    removeRow->addStretch(1);
    v->addLayout(removeRow);

    auto *gbAdd = new QGroupBox(this);
    gbAdd->setObjectName(QStringLiteral("gbAdd"));
    auto *g = new QHBoxLayout(gbAdd);
    cbField = new QComboBox(gbAdd);
    cbField->setObjectName(QStringLiteral("cbField"));
    cbOp = new QComboBox(gbAdd);
    cbOp->setObjectName(QStringLiteral("cbOp"));
    edValue = new QLineEdit(gbAdd);
    edValue->setObjectName(QStringLiteral("edValue"));
    auto *btAdd = new QPushButton(gbAdd);
    btAdd->setObjectName(QStringLiteral("btAdd"));
    btAdd->setAutoDefault(false);
    g->addWidget(cbField, 2);
    g->addWidget(cbOp, 2);
    g->addWidget(edValue, 2);
    g->addWidget(btAdd);
    v->addWidget(gbAdd);

    stMatches = new QLabel(this);
    stMatches->setObjectName(QStringLiteral("stMatches"));
    QFont bold = stMatches->font();
    bold.setBold(true);
    stMatches->setFont(bold);
    v->addWidget(stMatches);
    v->addWidget(DialogButtons(this));

    connect(cbField, &QComboBox::currentIndexChanged, this, guard(this, [this] { FillOperators(); }));
    connect(cbOp, &QComboBox::currentIndexChanged, this, guard(this, [this] { OpChanged(); }));
    connect(btAdd, &QPushButton::clicked, this, guard(this, [this] { AddRule(); }));
    connect(btRemove, &QPushButton::clicked, this, guard(this, [this] { RemoveRule(); }));
    // One connection is enough: the two radio buttons exclude each other, so a switch either way
    // toggles rbAll.
    connect(rbAll, &QRadioButton::toggled, this, guard(this, [this] { UpdateMatchCount(); }));
    // Enter in the value box adds the condition, and only that: the line
    // edit passes the key on after its returnPressed, and the dialog would
    // press Save with it.
    edValue->installEventFilter(this);

    // Retranslate comes first because it fills the field and operator boxes and the texts that
    // sizeHint measures. ShowRules then asks for the first count.
    Retranslate();
    ShowRules();
    RestoreDialogSize(this, QStringLiteral("Segment"), QSize(qMax(540, sizeHint().width()), qMax(428, sizeHint().height())));
    edName->setFocus();
}

void TfmSegment::Retranslate() {
    ApplyFormTexts(this, SegmentTexts());
    // A segment with an ID below 1 is a new one.
    setWindowTitle(T(FSegment.ID < 1 ? "TfmSegment.SNewCaption" : "TfmSegment.SEditCaption"));
    // Both positions are read before the boxes are cleared. On the first call they are -1, and the
    // first field is chosen.
    const int field = cbField->currentIndex();
    const int op = cbOp->currentIndex();
    FFields = SegmentFields(FColumns);
    {
        // Otherwise clear and addItem would run FillOperators in the middle of the refill; it is
        // called once below instead.
        const QSignalBlocker block(cbField);
        cbField->clear();
        for (const TSegField &f : FFields) cbField->addItem(f.Caption);
        cbField->setCurrentIndex(field >= 0 && field < cbField->count() ? field : 0);
    }
    FillOperators();
    // FillOperators has just gone back to the first operator. The field is the same as before, so
    // the old position means the same operator again.
    if (op >= 0 && op < cbOp->count()) cbOp->setCurrentIndex(op);
    if (lbRules->count() > 0) {
        const int row = lbRules->currentRow();
        FillRuleList();
        lbRules->setCurrentRow(row);
    }
    ShowCount();
}

// Covers a dialog destroyed without passing through done.
TfmSegment::~TfmSegment() { StopCounts(); }

bool TfmSegment::eventFilter(QObject *watched, QEvent *event) {
    if (watched == edValue && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Key_Return is the main key, Key_Enter the one on the keypad. Returning true keeps the
        // key from both the line edit and the dialog.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            guarded(this, [this] { AddRule(); });
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfmSegment::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) guarded(this, [this] { Retranslate(); });
    QDialog::changeEvent(event);
}

// Keeps FOps parallel to the entries of cbOp, as FFields is to cbField. With no field chosen the
// list is empty, the index is -1 and OpChanged disables the value box.
void TfmSegment::FillOperators() {
    const int field = cbField->currentIndex();
    const QString key = field >= 0 && field < FFields.size() ? FFields[field].Key : QString();
    FOps = key.isEmpty() ? QList<TSegOp>() : SegOpsFor(key);
    {
        const QSignalBlocker block(cbOp);
        cbOp->clear();
        for (TSegOp op : FOps) cbOp->addItem(SegOpCaption(op));
        cbOp->setCurrentIndex(FOps.isEmpty() ? -1 : 0);
    }
    // Fills in a day count only when the box is blank, so a typed value stays.
    if (IsEngagementKey(key) && edValue->text().trimmed().isEmpty()) edValue->setText(QStringLiteral("90"));
    // Called directly because the blocker above held back the signal of cbOp.
    OpChanged();
}

void TfmSegment::OpChanged() {
    const int op = cbOp->currentIndex();
    edValue->setEnabled(op >= 0 && op < FOps.size() && SegOpTakesValue(FOps[op]));
}

void TfmSegment::FillRuleList() {
    lbRules->clear();
    for (const TSegRule &r : FSegment.Rules) lbRules->addItem(SegRuleText(r));
}

void TfmSegment::ShowRules() {
    FillRuleList();
    UpdateMatchCount();
}

void TfmSegment::UpdateMatchCount() {
    FSegment.MatchAll = rbAll->isChecked();
    // A question now makes any answer still on its way stale.
    FAnswers.Ask();
    // Starting a running timer begins its interval anew: changes at 0, 100 and 250 ms give a
    // single count at 550 ms.
    tmrCount->start();
    ShowCount();
}

// Waiting comes first, so an old number or error is not shown as current. FLastCount is -1 before
// the first answer, which qMax turns into 0.
void TfmSegment::ShowCount() {
    if (FAnswers.Waiting()) stMatches->setText(SegCountingText());
    else if (!FCountError.isEmpty()) stMatches->setText(FCountError);
    else stMatches->setText(SegMatchesText(qMax(FLastCount, 0), FTotal));
}

void TfmSegment::StartCount() {
    // Takes a number of its own: if UpdateMatchCount asked 1, this count is question 2. A further
    // edit asks 3, and answer 2 is then dropped by Take.
    const int question = FAnswers.Ask();
    if (!FCount) {
        // With no count function, 0 is taken as the answer at once, or the label would go on
        // saying that it counts.
        CountArrived(question, 0, QString());
        return;
    }
    auto cancel = std::make_shared<std::atomic_bool>(false);
    {
        std::lock_guard<std::mutex> lock(FJobs->Lock);
        if (FJobs->Newest) FJobs->Newest->store(true);
        FJobs->Newest = cancel;
        // Raised here and not in the worker, so StopCounts also waits for a count still queued in
        // the pool.
        ++FJobs->Running;
    }
    QPointer<TfmSegment> self(this);
    // The worker gets copies of the count function and the segment, so editing can go on
    // meanwhile. It carries `self` along but does not look into it; only the posted lambda does,
    // on the GUI thread.
    QThreadPool::globalInstance()->start([self, jobs = FJobs, cancel, count = FCount, segment = FSegment, question] {
        int n = -1;
        QString error;
        try {
            n = count(segment, *cancel);
        } catch (...) {
            error = CurrentExceptionText();
        }
        // Posted to qApp and not to the dialog, which may be gone by then; the QPointer is tested
        // when the call arrives. A cancel that comes just after this test is covered by that
        // pointer and by Take.
        if (!cancel->load())
            QMetaObject::invokeMethod(
                qApp,
                [self, question, n, error] {
                    if (self) self->CountArrived(question, n, error);
                },
                Qt::QueuedConnection);
        // Reached also when the count throws, thanks to the catch above. A missed decrement would
        // make StopCounts wait its full time.
        std::lock_guard<std::mutex> lock(jobs->Lock);
        --jobs->Running;
        jobs->Finished.notify_all();
    });
}

void TfmSegment::CountArrived(int question, int count, const QString &error) {
    guarded(this, [&] {
        if (!FAnswers.Take(question)) return;
        FLastCount = count;
        // Empty after a count that worked, which also clears the error of an earlier one.
        FCountError = error;
        ShowCount();
    });
}

void TfmSegment::StopCounts() {
    // Stopped first, so that no new count starts from the timer.
    tmrCount->stop();
    std::unique_lock<std::mutex> lock(FJobs->Lock);
    // Flagging the newest is enough, as StartCount has already cancelled each one before it.
    if (FJobs->Newest) FJobs->Newest->store(true);
    // wait_for lets go of the lock while it waits, so workers can lower Running. After 3 seconds
    // the closing goes on regardless.
    FJobs->Finished.wait_for(lock, std::chrono::seconds(3), [this] { return FJobs->Running == 0; });
}

void TfmSegment::done(int result) {
    StopCounts();
    guarded(this, [this] { StoreDialogSize(this, QStringLiteral("Segment")); });
    QDialog::done(result);
}

void TfmSegment::AddRule() {
    const int field = cbField->currentIndex();
    const int op = cbOp->currentIndex();
    const QString key = field >= 0 && field < FFields.size() ? FFields[field].Key : QString();
    const bool hasOp = op >= 0 && op < FOps.size();
    TSegRule rule;
    // Without an operator soIs only fills the parameter; MakeSegRule refuses on hasOp before it
    // looks at it.
    const TSegAddProblem problem = MakeSegRule(key, hasOp, hasOp ? FOps[op] : TSegOp::soIs, edValue->text(), rule);
    if (problem != TSegAddProblem::apNone) {
        Prompter().Info(this, SegAddProblemText(problem));
        if (problem == TSegAddProblem::apBadDays) edValue->setFocus();
        return;
    }
    FSegment.Rules.append(rule);
    ShowRules();
    // ShowRules rebuilt the list and lost the selection, so the new last row is selected here.
    lbRules->setCurrentRow(lbRules->count() - 1);
    // Ready for the next value: what is typed now replaces the one just
    // added, where it ran on into it and made a condition nobody matches.
    if (edValue->isEnabled()) {
        edValue->setFocus();
        edValue->selectAll();
    }
}

void TfmSegment::RemoveRule() {
    const int row = lbRules->currentRow();
    // A list can have a current row that is not selected; Remove then does nothing.
    if (row < 0 || row >= FSegment.Rules.size() || !lbRules->currentItem() || !lbRules->currentItem()->isSelected())
        return;
    FSegment.Rules.removeAt(row);
    ShowRules();
    // The selection stays at the same position or moves to the new last row: removing row 2 of
    // three leaves two, and qMin(2, 1) selects row 1.
    if (lbRules->count() > 0) lbRules->setCurrentRow(qMin(row, lbRules->count() - 1));
}

void TfmSegment::accept() {
    const TSegSaveProblem problem = CheckSegmentSave(edName->text(), int(FSegment.Rules.size()));
    if (problem != TSegSaveProblem::spNone) {
        Prompter().Info(this, SegSaveProblemText(problem));
        if (problem == TSegSaveProblem::spNoName) edName->setFocus();
        return;
    }
    // Typing in edName does not touch FSegment, so the name is taken over only here, once the
    // checks have passed.
    FSegment.Name = edName->text().trimmed();
    FSegment.MatchAll = rbAll->isChecked();
    QDialog::accept();
}

bool EditSegmentDialog(QWidget *parent, TSegment &segment, const QStringList &columns, int total,
                       TSegmentCount count) {
    TfmSegment d(parent, segment, columns, total, std::move(count));
    if (d.exec() != QDialog::Accepted) return false;
    // The ID and list are set aside before the whole struct is overwritten and then put back, so
    // the caller's segment keeps its identity.
    const int id = segment.ID;
    const QString list = segment.ListID;
    segment = d.Segment();
    segment.ID = id;
    segment.ListID = list;
    return true;
}

} // namespace qvnt
