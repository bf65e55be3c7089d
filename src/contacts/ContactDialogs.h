#pragma once
// The small dialogs of the contact commands: one contact's values, one
// choice with an optional value (set a column, choose a list) and the
// e-mail column of a list.
#include "ui/FormTexts.h"

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace qvnt {

const TFormTextTable &ContactEditTexts();
const TFormTextTable &ContactsBulkTexts();
const TFormTextTable &EmailColumnTexts();

// A value per column; few rows, so a plain table widget does.
class TfmContact_edit final : public QDialog {
    Q_OBJECT
public:
    TfmContact_edit(QWidget *parent, const QStringList &columns, const QStringList &values);
    // The values in column order (one per column).
    QStringList GetData() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    QTableWidget *RzStringGrid1;
};

class TfmContactsBulk final : public QDialog {
    Q_OBJECT
public:
    TfmContactsBulk(QWidget *parent, const QString &caption, const QString &intro, const QString &choiceLabel,
                    const QStringList &choices, bool withValue);
    int Choice() const;
    QString Value() const;
    void accept() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    QLabel *lblIntro;
    QLabel *lblChoice;
    QComboBox *cbChoice;
    QLineEdit *edValue;
};

class TfmEmailColumn final : public QDialog {
    Q_OBJECT
public:
    TfmEmailColumn(QWidget *parent, const QString &listId, const QString &current, const QStringList &columns);
    QString Column() const;
    void AutoDetect();
    void accept() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    QString FListID;
    QComboBox *cbColumn;
};

bool AskSetColumn(QWidget *parent, const QString &intro, const QStringList &columns, QString &column, QString &value);
bool AskChooseList(QWidget *parent, const QString &caption, const QString &intro, const QStringList &names, int &index);
bool AskEmailColumn(QWidget *parent, const QString &listId, const QString &current, const QStringList &columns,
                    QString &column);

} // namespace qvnt
