#pragma once
// The HTML editor's two helper dialogs: adding a picture and choosing a
// merge field. Their rules are in EditorRules.h.
#include "campaigns/EditorRules.h"
#include "ui/FormTexts.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace qvnt {

class TAddImageForm final : public QDialog {
    Q_OBJECT
public:
    // `elements`: the caret's element chain (nearest block first).
    TAddImageForm(const QStringList &elements, QWidget *parent = nullptr);

    QString FileName() const;
    QString Url() const;
    bool Background() const;
    int ElementIndex() const;
    QString Align() const; // "left", "right" or "" (inline)
    int PictureWidth() const;
    int PictureHeight() const;
    void done(int result) override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void SelectFile();
    QLineEdit *FileNameEdit, *URLEdit;
    QRadioButton *AlignInline, *AlignLeft, *AlignRight, *AlignBackground;
    QComboBox *ElementCombo;
    QSpinBox *WidthEdit, *HeightEdit;
};

class TfmMergeField final : public QDialog {
    Q_OBJECT
public:
    TfmMergeField(const QList<TMergeFieldChoice> &choices, QWidget *parent = nullptr);
    QString Chosen() const;
    QListWidget *Fields() const { return lbFields; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void ShowRow();
    QList<TMergeFieldChoice> FChoices;
    QLabel *lblIntro, *stWhere;
    QListWidget *lbFields;
    QPushButton *btOK, *btCancel;
};

const TFormTextTable &AddImageFormTexts();
const TFormTextTable &MergeFieldFormTexts();

// The merge-field command: the dialog over every list's columns; empty when
// cancelled or when the lists have no columns (an information box says so).
QString ChooseMergeField(QWidget *parent);

} // namespace qvnt
