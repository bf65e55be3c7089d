#pragma once
// The delivery report panel's two grids: the campaign's latest send-log
// rows and its clicks per link, texts on demand.
#include "store/ReportQueries.h"
#include "store/SendLog.h"

#include <QAbstractTableModel>

namespace qvnt {

class TSendLogModel final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    // Columns by index: When, Recipient, Status, Detail, Account (the view
    // shows Account before Detail).
    enum { slWhen, slRecipient, slStatus, slDetail, slAccount, slColumnCount };
    void SetRows(TSendLogEntryList rows);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    TSendLogEntryList FRows;
};

class TLinkClicksModel final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    void SetRows(QList<TLinkClicks> rows);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<TLinkClicks> FRows;
};

} // namespace qvnt
