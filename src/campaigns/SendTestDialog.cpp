/*
 * Asks the user for one address and hands it back as a string, and turns a finished send job into
 * the line that reports it. AskTestAddress runs the dialog modally; OkClicked checks the input and
 * stores it before accepting, so Address() is empty until then. TestOutcomeText needs no dialog:
 * it reads the job's status and shares only the text table with the rest.
 */
#include "campaigns/SendTestDialog.h"

#include "campaigns/SendCommand.h"
#include "ui/DialogButtons.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace qvnt {

namespace {

constexpr TFormText kTexts[] = {
    {"TfmSendTest.Caption", "Send a test email"},
    {"TfmSendTest.lblAddress.Caption", "Recipient email address:"},
    {"TfmSendTest.btOK.Caption", "OK"},
    {"TfmSendTest.btCancel.Caption", "Cancel"},
    {"TfmSendTest.SInvalid", "Please enter a valid email address."},
    {"TfmSendTest.STestSent", "The test to %1 was sent: the server accepted it."},
    {"TfmSendTest.STestFailed", "The test to %1 was not sent: %2"},
    {"TfmSendTest.STestStopped", "The test to %1 was not sent: it was stopped."},
};
constexpr TFormTextTable kTable{"TfmSendTest", kTexts};

QString T(const char *key) { return kTable.Text(key); }

} // namespace

const TFormTextTable &SendTestTexts() { return kTable; }

TfmSendTest::TfmSendTest(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfmSendTest"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    lblAddress = new QLabel(this);
    lblAddress->setObjectName(QStringLiteral("lblAddress"));
    edAddress = new QLineEdit(this);
    edAddress->setObjectName(QStringLiteral("edAddress"));
    edAddress->setMinimumWidth(360);
    lblAddress->setBuddy(edAddress);
    QDialogButtonBox *buttons = DialogButtons(this, [this] { OkClicked(); });
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(20, 14, 20, 14);
    v->addWidget(lblAddress);
    v->addWidget(edAddress);
    v->addStretch(1);
    v->addWidget(buttons);
    resize(400, 118);
    ApplyFormTexts(this, kTable);
    edAddress->setFocus();
}

void TfmSendTest::changeEvent(QEvent *event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) guarded(this, [&] { ApplyFormTexts(this, kTable); });
}

void TfmSendTest::OkClicked() {
    // An empty result means the input was refused. The dialog then stays open with the typed text
    // intact, because accept() is not reached.
    const QString address = TestAddressFromInput(edAddress->text());
    if (address.isEmpty()) {
        Prompter().Info(this, T("TfmSendTest.SInvalid"));
        edAddress->setFocus();
        return;
    }
    // Stored before accept(), since AskTestAddress reads Address() as soon as exec() returns.
    FAddress = address;
    accept();
}

QString AskTestAddress(QWidget *parent) {
    TfmSendTest dialog(parent);
    return dialog.exec() == QDialog::Accepted ? dialog.Address() : QString();
}

// `failed` is written on every path, so callers need not initialise it. An ended job whose status
// is neither done nor failed counts as stopped, with `failed` true.
QString TestOutcomeText(const TSendJob &job, bool &failed) {
    failed = false;
    if (job.IsActive()) return {};
    if (job.Status.compare(QLatin1String(kJobDone), Qt::CaseInsensitive) == 0)
        return T("TfmSendTest.STestSent").arg(job.Recipient);
    failed = true;
    // The two-argument arg() fills both places in one pass, so a "%2" inside the recipient is not
    // replaced by the error.
    if (job.Status.compare(QLatin1String(kJobFailed), Qt::CaseInsensitive) == 0)
        return T("TfmSendTest.STestFailed").arg(job.Recipient, job.Error);
    return T("TfmSendTest.STestStopped").arg(job.Recipient);
}

} // namespace qvnt
