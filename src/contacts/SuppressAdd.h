#pragma once
// The suppression tab's dialog "add addresses" and the rules behind the tab:
// the found-count line, the removal question, the CSV export and reading an
// import file.
#include "store/Suppression.h"
#include "ui/FormTexts.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace qvnt {

const TFormTextTable &SuppressAddTexts();

// "No addresses yet.", "1 address.", "12 addresses."
QString SuppressFoundText(int count);
// The reason codes in the order of the dialog's choice.
QStringList SuppressReasonCodes();
// The position of a code (ignoring case); that of "manual" for any other.
int SuppressReasonIndex(const QString &code);
bool HasOptOut(const QList<TSuppressEntry> &entries);
// The confirmation asked before taking entries off the list: the plain one,
// or the opt-out warning (whose default answer is No).
QString SuppressRemoveQuestion(const QList<TSuppressEntry> &entries);
// Header "address","reason","added","source","detail", then the stored codes.
// The detail always comes from outside (a server's answer, a note), so it is
// written formula-safe; the other fields are our own keys and codes.
QStringList SuppressionCsv(const QList<TSuppressEntry> &entries, QChar sep);
// A text or CSV file as text: a byte-order mark decides, else UTF-8, else
// Windows-1252. Throws when the file cannot be read.
QString ReadSuppressionImportText(const QString &fileName);

class TfmSuppressAdd final : public QDialog {
    Q_OBJECT
public:
    explicit TfmSuppressAdd(QWidget *parent = nullptr);
    void SetAddresses(const QString &text);
    void SelectReason(const QString &code);
    QStringList Addresses() const;
    QString ReasonCode() const;
    QString Note() const;
    void accept() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void UpdateFound();
    QLabel *lblIntro;
    QPlainTextEdit *mmAddresses;
    QLabel *lblFound;
    QComboBox *cbReason;
    QLineEdit *edNote;
};

// Runs the dialog; false on Cancel. `addresses` are the keys found at OK.
bool AskSuppressAddresses(QWidget *parent, const QString &caption, const QString &text, const QString &reason,
                          QStringList &addresses, QString &reasonCode, QString &note);

} // namespace qvnt
