#pragma once
// The address check's progress: the lookups run on their own workers while
// a 200 ms poll shows how many are done; Cancel (or the close box) stops new
// lookups and closes the dialog at once with the answers received so far.
#include "contacts/AddressCheck.h"

#include <QDialog>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace qvnt {

class TfmCheckAddresses final : public QDialog {
    Q_OBJECT
public:
    TfmCheckAddresses(QWidget *parent, const QStringList &domains, TDomainLookup lookup);
    ~TfmCheckAddresses() override;
    // Valid once the dialog has closed: one answer per domain.
    const TDomainCheckRun &Run() const { return *FRun; }
    bool Cancelled() const { return FRun->Cancelled(); }
    void Cancel();
    void reject() override;
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void Poll();
    void ShowCheckProgress();

    std::unique_ptr<TDomainCheckRun> FRun;
    QLabel *stProgress;
    QProgressBar *pbProgress;
    QPushButton *btCancel;
    QTimer *tmrPoll;
    bool FEnded = false;
};

} // namespace qvnt
