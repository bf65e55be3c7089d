#pragma once
// The campaigns grid's model: every campaign with its statistics, texts
// made on demand from the widget-free cell rules.
#include "campaigns/CampaignRules.h"

#include <QAbstractTableModel>
#include <QHash>

namespace qvnt {

class TCampaignListModel final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Reads every campaign and its statistics anew.
    void Reload();
    // For tests and the demo data: a list given as it is.
    void SetCampaigns(TCampaign_List campaigns, QHash<int, TCampaignListStats> stats);
    // The figures from the send log, as read elsewhere (a worker).
    const QHash<int, TCampaignListStats> &Stats() const { return FStats; }
    void SetStats(QHash<int, TCampaignListStats> stats);
    // One campaign's figures, read with its delivery report.
    void SetCampaignStats(int campaignId, const TCampaignListStats &stats);
    // Copies status and counters in without a full reload (the follow timer).
    void RefreshProgress();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const TCampaign *CampaignAt(int row) const;
    // -1 when no row holds that campaign.
    int RowOfCampaign(int campaignId) const;
    // The row to select after a reload: the campaign selected before, else
    // the first row, else -1.
    int RowToKeep(int previousCampaignId) const;

private:
    TCampaign_List FCampaigns;
    QHash<int, TCampaignListStats> FStats;
};

// What the page's buttons may do for the selected campaign (null: none).
struct TCampaignActions {
    bool Edit = false;
    bool Delete = false;
    bool Check = false;
    bool Send = false;
    bool SendTest = false;
};
TCampaignActions CampaignActionsFor(const TCampaign *selected, bool hasActiveJob);

} // namespace qvnt
