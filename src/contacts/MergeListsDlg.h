#pragma once
// The choices of a merge: which lists, into a new list or one of them, and
// whether repeats are left out and the merged lists deleted.
#include "contacts/MergeLists.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QRadioButton;

namespace qvnt {

class TfmMergeLists final : public QDialog {
    Q_OBJECT
public:
    TfmMergeLists(QWidget *parent, const QStringList &names, const QStringList &ids, const QString &currentId,
                  std::function<bool(const QString &)> exists);
    TMergeChoice Choice() const;
    // The ticked ids in list order.
    QStringList TickedIds() const;
    void FillIntoList();
    void accept() override;
    void done(int result) override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void TargetChanged();

    QStringList FIDs;
    QStringList FIntoIDs;
    std::function<bool(const QString &)> FExists;
    QListWidget *clbLists;
    QRadioButton *rbNewList;
    QLineEdit *edNewName;
    QRadioButton *rbIntoList;
    QComboBox *cbIntoList;
    QCheckBox *ckLeaveOutDups;
    QCheckBox *ckDeleteSources;
};

// Shows the dialog modally; true with `choice` filled when the user merged.
bool ChooseMerge(QWidget *parent, const QStringList &names, const QStringList &ids, const QString &currentId,
                 std::function<bool(const QString &)> exists, TMergeChoice &choice);

} // namespace qvnt
