#pragma once
// Settings, Sending accounts: the accounts campaigns go out through, their
// order in the rotation, the default, and a connection test that runs off
// the window's thread (with the trust question for a refused certificate).
#include "store/SendingAccounts.h"
#include "ui/ShellPage.h"

#include <QAbstractTableModel>

class QPushButton;
class QTreeView;

namespace qvnt {

const TFormTextTable &AccountsSectionTexts();

// The grid's model: cell texts come from the section's rules.
class TAccountsModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void SetAccounts(TSendingAccountList accounts);
    const TSendingAccountList &Accounts() const { return FAccounts; }
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    TSendingAccountList FAccounts;
};

class TAccountsSection final : public TShellPage {
    Q_OBJECT
public:
    TAccountsSection(IShell &shell, QWidget *parent = nullptr);
    void Retranslate() override;
    void StartupTasks() override { LoadAccounts(0); }
    void WindowClosing() override;

    void LoadAccounts(int selectId);
    void ReloadAccounts(int selectId);
    bool SelectedAccount(TSendingAccount &account) const;
    void UpdateAccountButtons();
    bool TestRunning() const { return FAccountTestRunning; }

    void btAcctAddClick();
    void btAcctEditClick();
    void btAcctLimitsClick();
    void btAcctDeleteClick();
    void btAcctDefaultClick();
    void btAcctRotationClick();
    void MoveSelected(int step);
    void btAcctTestClick();
    void TrustRefusedCertificate(const TSendingAccount &account, const QString &sha256, const QString &why);

Q_SIGNALS:
    void TestFinished();

private:
    int SelectedRow() const;
    void TestDone(const TSendingAccount &account, bool ok, const QString &detail, const QString &sha256,
                  const QString &why);
    TAccountsModel *FModel;
    QTreeView *vstAccounts;
    QPushButton *btAcctAdd, *btAcctEdit, *btAcctLimits, *btAcctDelete, *btAcctDefault, *btAcctTest, *btAcctRotation,
        *btAcctUp, *btAcctDown;
    bool FAccountTestRunning = false;
    std::shared_ptr<std::atomic<int>> FTests = std::make_shared<std::atomic<int>>(0);
};

} // namespace qvnt
