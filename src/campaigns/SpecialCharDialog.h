#pragma once
// The editor's special-character dialog: a grid of the characters a
// message needs and a keyboard cannot always type (currency, quotes,
// dashes, arrows, signs, accented letters). The chosen one goes in at the
// caret as text.
#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

namespace qvnt {

struct TFormTextTable;

class TfmSpecialChar final : public QDialog {
    Q_OBJECT
public:
    explicit TfmSpecialChar(QWidget *parent = nullptr);
    // The chosen character (a null QChar before one is chosen).
    QChar Chosen() const;
    QListWidget *Characters() const { return lbChars; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void ApplyTips();
    void ShowCurrent();
    QListWidget *lbChars;
    QLabel *lblBig, *lblWhat;
    QPushButton *btOK;
};

const TFormTextTable &SpecialCharTexts();

// The special-character command: the dialog, then the HTML of the chosen
// character (empty when cancelled).
QString ChooseSpecialChar(QWidget *parent);

} // namespace qvnt
