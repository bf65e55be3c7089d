/*
 * Runs the dialog that collects addresses, a reason and a note for the suppression list, and
 * builds the texts and CSV lines of that list. AskSuppressAddresses fills the dialog, runs it and
 * copies the results out after OK. The count line, the check at OK and the result each parse the
 * typed text afresh through Addresses(), so they agree. Reasons travel as codes outside the dialog
 * and as combo positions inside it; SuppressReasonCodes fixes the order that links the two.
 */
#include "contacts/SuppressAdd.h"

#include "contacts/import/CsvReader.h"
#include "contacts/ListsModel.h"
#include "deliverability/ReportCsv.h"
#include "ui/DialogButtons.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"
#include "ui/WindowSize.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace qvnt {

namespace {

constexpr TFormText kTexts[] = {
    {"TfmSuppressAdd.Caption", "Add to the suppression list"},
    {"TfmSuppressAdd.lblIntro.Caption",
     "No campaign sends to these. One address per line, or @example.com for everyone at a domain."},
    {"TfmSuppressAdd.EditLabel_cbReason", "Reason"},
    {"TfmSuppressAdd.cbReason.Items", "Unsubscribed\nComplained\nBounced\nAdded by hand"},
    {"TfmSuppressAdd.EditLabel_edNote", "Note (optional)"},
    {"TfmSuppressAdd.btOK.Caption", "Add"},
    {"TfmSuppressAdd.btCancel.Caption", "Cancel"},
    {"TfmSuppressAdd.SNoneYet", "No addresses yet."},
    {"TfmSuppressAdd.SOne", "1 address."},
    {"TfmSuppressAdd.SMany", "%1 addresses."},
    {"TfmSuppressAdd.SEnterOne",
     "Enter at least one address, such as jane@example.com, or @example.com for a whole domain."},
};
constexpr TFormTextTable kTable{"TfmSuppressAdd", kTexts};

// T looks up the dialog's own texts, P those of the lists page, whose TfmMain keys word the
// removal question.
QString T(const char *key) { return kTable.Text(key); }
QString P(const char *key) { return ListsPageTexts().Text(key); }

} // namespace

const TFormTextTable &SuppressAddTexts() { return kTable; }

QString SuppressFoundText(int count) {
    if (count == 0) return T("TfmSuppressAdd.SNoneYet");
    if (count == 1) return T("TfmSuppressAdd.SOne");
    return T("TfmSuppressAdd.SMany").arg(FormatCount(count));
}

// The order must match the lines of cbReason.Items in kTexts, because a code and its caption are
// linked by position alone.
QStringList SuppressReasonCodes() {
    return {QLatin1String(kReasonUnsubscribed), QLatin1String(kReasonComplained), QLatin1String(kReasonBounced),
            QLatin1String(kReasonManual)};
}

int SuppressReasonIndex(const QString &code) {
    // Case and outer blanks do not count, so " Bounced " gives 2.
    const QStringList codes = SuppressReasonCodes();
    for (int i = 0; i < codes.size(); ++i)
        if (codes[i].compare(code.trimmed(), Qt::CaseInsensitive) == 0) return i;
    // The position of kReasonManual, so an empty or unknown code shows as added by hand.
    return 3;
}

bool HasOptOut(const QList<TSuppressEntry> &entries) {
    return std::any_of(entries.begin(), entries.end(), [](const TSuppressEntry &e) { return e.IsOptOut(); });
}

QString SuppressRemoveQuestion(const QList<TSuppressEntry> &entries) {
    // Points into entries, which outlives this list, so no entry is copied.
    QList<const TSuppressEntry *> optOuts;
    for (const TSuppressEntry &e : entries)
        if (e.IsOptOut()) optOuts << &e;
    if (optOuts.isEmpty())
        return entries.size() == 1 ? P("TfmMain.SSuppRemoveOne").arg(entries.first().Address)
                                   : P("TfmMain.SSuppRemoveMany").arg(FormatCount(entries.size()));
    // A single entry is itself the opt-out here. With 2 opt-outs among 5 entries the text gets 2,
    // 5 and the first opt-out's address and description. arg() with several values fills them in
    // one pass, so a percent sign in an address is not taken for a placeholder.
    const QString middle =
        entries.size() == 1
            ? P("TfmMain.SSuppOptOutOne").arg(entries.first().Address, entries.first().Describe())
            : P("TfmMain.SSuppOptOutMany")
                  .arg(FormatCount(optOuts.size()), FormatCount(entries.size()), optOuts.first()->Address,
                       optOuts.first()->Describe());
    return P("TfmMain.SSuppRemoveHead") + QStringLiteral("\n\n") + middle + QStringLiteral("\n\n") +
           P("TfmMain.SSuppOptOutWarn");
}

QStringList SuppressionCsv(const QList<TSuppressEntry> &entries, QChar sep) {
    QStringList lines;
    lines.reserve(entries.size() + 1);
    // The column names are literals and not table texts, so the header is the same in every
    // language.
    lines << CsvRow({QStringLiteral("address"), QStringLiteral("reason"), QStringLiteral("added"),
                     QStringLiteral("source"), QStringLiteral("detail")},
                    sep);
    for (const TSuppressEntry &e : entries)
        lines << CsvJoin({CsvField(e.Address, sep), CsvField(e.Reason, sep), CsvField(e.AddedAt, sep),
                          CsvField(e.Source, sep), CsvTextField(e.Detail, sep)},
                         sep);
    return lines;
}

QString ReadSuppressionImportText(const QString &fileName) { return ReadTextFile(fileName); }

TfmSuppressAdd::TfmSuppressAdd(QWidget *parent) : QDialog(parent) {
    // The object names also appear inside the keys of kTexts, as in
    // TfmSuppressAdd.lblIntro.Caption; keep the two in step.
    setObjectName(QStringLiteral("TfmSuppressAdd"));
    auto *v = new QVBoxLayout(this);
    lblIntro = new QLabel(this);
    lblIntro->setObjectName(QStringLiteral("lblIntro"));
    lblIntro->setWordWrap(true);
    v->addWidget(lblIntro);
    mmAddresses = new QPlainTextEdit(this);
    mmAddresses->setObjectName(QStringLiteral("mmAddresses"));
    mmAddresses->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the next field instead of typing a tab among the addresses.
    mmAddresses->setTabChangesFocus(true);
    v->addWidget(mmAddresses, 1);
    lblFound = new QLabel(this);
    lblFound->setObjectName(QStringLiteral("lblFound"));
    lblFound->setForegroundRole(QPalette::PlaceholderText);
    v->addWidget(lblFound);
    auto *form = new QFormLayout;
    cbReason = new QComboBox(this);
    cbReason->setObjectName(QStringLiteral("cbReason"));
    edNote = new QLineEdit(this);
    edNote->setObjectName(QStringLiteral("edNote"));
    // Neither label gets a caption here; kTexts holds them under EditLabel_ plus the name of the
    // field that is the label's buddy.
    auto *lr = new QLabel(this);
    lr->setObjectName(QStringLiteral("lblReason"));
    lr->setBuddy(cbReason);
    auto *ln = new QLabel(this);
    ln->setBuddy(edNote);
    form->addRow(lr, cbReason);
    form->addRow(ln, edNote);
    v->addLayout(form);
    v->addWidget(DialogButtons(this));
    connect(mmAddresses, &QPlainTextEdit::textChanged, this, guard(this, [this] { UpdateFound(); }));
    ApplyFormTexts(this, kTable);
    // The combo's items are among the texts just applied, so the choice can only be made now; 3 is
    // the position of kReasonManual.
    cbReason->setCurrentIndex(3);
    UpdateFound();
    RememberDialogSize(this, QStringLiteral("SuppressAdd"), QSize(480, 400));
}

void TfmSuppressAdd::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        // Applying the texts again renews the combo's items, which could lose the user's choice,
        // so its position is kept and put back. A translation must keep the order of the reasons
        // for that position to mean the same.
        const int reason = cbReason->currentIndex();
        ApplyFormTexts(this, kTable);
        cbReason->setCurrentIndex(reason);
        UpdateFound();
    }
    QDialog::changeEvent(event);
}

void TfmSuppressAdd::SetAddresses(const QString &text) { mmAddresses->setPlainText(text); }
void TfmSuppressAdd::SelectReason(const QString &code) { cbReason->setCurrentIndex(SuppressReasonIndex(code)); }
QStringList TfmSuppressAdd::Addresses() const { return ParsePastedAddresses(mmAddresses->toPlainText()); }
// With nothing selected the index is -1, which value() answers with the manual code.
QString TfmSuppressAdd::ReasonCode() const { return SuppressReasonCodes().value(cbReason->currentIndex(), QLatin1String(kReasonManual)); }
QString TfmSuppressAdd::Note() const { return edNote->text().trimmed(); }

void TfmSuppressAdd::UpdateFound() { lblFound->setText(SuppressFoundText(int(Addresses().size()))); }

void TfmSuppressAdd::accept() {
    // When no address is found the dialog stays open and the focus returns to the address box, so
    // an accepted dialog has at least one address.
    if (Addresses().isEmpty()) {
        Prompter().Info(this, T("TfmSuppressAdd.SEnterOne"));
        mmAddresses->setFocus();
        return;
    }
    QDialog::accept();
}

bool AskSuppressAddresses(QWidget *parent, const QString &caption, const QString &text, const QString &reason,
                          QStringList &addresses, QString &reasonCode, QString &note) {
    TfmSuppressAdd d(parent);
    d.setWindowTitle(caption);
    d.SetAddresses(text);
    d.SelectReason(reason);
    // Unless the dialog is accepted, the three output parameters keep what the caller had in them.
    if (d.exec() != QDialog::Accepted) return false;
    addresses = d.Addresses();
    reasonCode = d.ReasonCode();
    note = d.Note();
    return true;
}

} // namespace qvnt
