#pragma once
// "Send a test email": asks for the one address a test goes to, and the
// line that reports how the test ended once the sender has the answer.
#include "store/SendJobs.h"
#include "ui/FormTexts.h"

#include <QDialog>

class QLabel;
class QLineEdit;

namespace qvnt {

const TFormTextTable &SendTestTexts();

class TfmSendTest final : public QDialog {
public:
    explicit TfmSendTest(QWidget *parent = nullptr);
    // The bare address once OK accepted it.
    QString Address() const { return FAddress; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void OkClicked();
    QLabel *lblAddress;
    QLineEdit *edAddress;
    QString FAddress;
};

// Shows the dialog; the bare address, or empty when cancelled.
QString AskTestAddress(QWidget *parent);

// How a test job ended, for the user: empty while it is still queued or
// being sent; `failed` tells which box shows it.
QString TestOutcomeText(const TSendJob &job, bool &failed);

} // namespace qvnt
