/*
 * Feeds the campaigns grid from two stores of data: the list of campaigns in row order, and their
 * send figures in a hash by campaign id. A full load replaces both within a model reset, while
 * SetStats, SetCampaignStats and RefreshProgress change values in place and signal the cells
 * concerned, which keeps the selection. Cell texts are not stored but made in data() by the rules
 * in CampaignRules. CampaignActionsFor stands beside the model and decides which commands a
 * selected campaign allows.
 */
#include "campaigns/CampaignListModel.h"

#include "store/Lang.h"
#include "store/SendLog.h"

#include <QDateTime>

namespace qvnt {

void TCampaignListModel::Reload() {
    TCampaign_List campaigns;
    GetCampaigns(campaigns);
    QHash<int, TCampaignListStats> stats;
    GetCampaignListStats(stats);
    SetCampaigns(std::move(campaigns), std::move(stats));
}

void TCampaignListModel::SetCampaigns(TCampaign_List campaigns, QHash<int, TCampaignListStats> stats) {
    beginResetModel();
    // The old records are replaced here, so a pointer from CampaignAt must not be used after this
    // call.
    FCampaigns = std::move(campaigns);
    FStats = std::move(stats);
    endResetModel();
}

void TCampaignListModel::SetStats(QHash<int, TCampaignListStats> stats) {
    FStats = std::move(stats);
    // With no rows there is no valid last index to name in the signal, so none is sent.
    if (!FCampaigns.empty()) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ccColumnCount - 1));
}

void TCampaignListModel::SetCampaignStats(int campaignId, const TCampaignListStats &stats) {
    const int row = RowOfCampaign(campaignId);
    // Figures can arrive after their campaign has left the list; they are then dropped.
    if (row < 0) return;
    FStats[campaignId] = stats;
    Q_EMIT dataChanged(index(row, 0), index(row, ccColumnCount - 1));
}

void TCampaignListModel::RefreshProgress() {
    bool anyJob = false;
    const QList<TCampaignProgress> all = GetAllCampaignProgress(anyJob);
    for (const TCampaignProgress &p : all) {
        const int row = RowOfCampaign(p.CampaignID);
        // A campaign added since the last load has no row yet and appears with the next full load.
        if (row < 0) continue;
        TCampaign &c = FCampaigns[size_t(row)];
        // The timer calls this again and again, so unchanged rows are skipped and cause no
        // repaint.
        if (c.CampaignStatus == p.Status && c.SentCount == p.Sent && c.FailCount == p.Fail && c.TotalCount == p.Total)
            continue;
        c.CampaignStatus = p.Status;
        c.SentCount = p.Sent;
        c.FailCount = p.Fail;
        c.TotalCount = p.Total;
        Q_EMIT dataChanged(index(row, ccProgress), index(row, ccProgress));
    }
}

int TCampaignListModel::rowCount(const QModelIndex &parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(FCampaigns.size());
}
int TCampaignListModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ccColumnCount; }

QVariant TCampaignListModel::data(const QModelIndex &index, int role) const {
    // An invalid index has row -1, for which CampaignAt returns null, so it needs no check of its
    // own.
    const TCampaign *c = CampaignAt(index.row());
    if (!c) return {};
    if (role == Qt::DisplayRole) {
        const auto it = FStats.constFind(c->CampaignID);
        return CampaignCellText(*c, it == FStats.constEnd() ? nullptr : &*it, index.column(),
                                QDateTime::currentDateTime());
    }
    if (role == Qt::ToolTipRole && index.column() == ccSchedule)
        return ScheduleExplanation(*c, QDateTime::currentDateTime());
    // Relies on the order of TCampaignColumn: the columns from ccOpened on hold percentages. A
    // text column added after it would be right-aligned too.
    if (role == Qt::TextAlignmentRole && index.column() >= ccOpened)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant TCampaignListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case ccName: return Tr("TfmMain.Column_vstCampaign_0", "Campaign Name");
    case ccSchedule: return Tr("TfmMain.Column_vstCampaign_1", "Schedule");
    case ccProgress: return Tr("TfmMain.Column_vstCampaign_2", "Sending progress");
    case ccFirstSent: return Tr("TfmMain.Column_vstCampaign_3", "First sent");
    case ccLastSent: return Tr("TfmMain.Column_vstCampaign_4", "Last sent");
    case ccOpened: return Tr("TfmMain.Column_vstCampaign_5", "Opened");
    case ccClicked: return Tr("TfmMain.Column_vstCampaign_6", "Clicked");
    case ccBounced: return Tr("TfmMain.Column_vstCampaign_7", "Bounced");
    case ccUnsubscribed: return Tr("TfmMain.Column_vstCampaign_8", "Unsubscribed");
    default: return {};
    }
}

// The pointer leads into the model's own list and holds until the next SetCampaigns or Reload.
const TCampaign *TCampaignListModel::CampaignAt(int row) const {
    return row >= 0 && row < int(FCampaigns.size()) ? &FCampaigns[size_t(row)] : nullptr;
}

int TCampaignListModel::RowOfCampaign(int campaignId) const {
    for (size_t i = 0; i < FCampaigns.size(); ++i)
        if (FCampaigns[i].CampaignID == campaignId) return int(i);
    return -1;
}

int TCampaignListModel::RowToKeep(int previousCampaignId) const {
    const int row = RowOfCampaign(previousCampaignId);
    if (row >= 0) return row;
    // The campaign selected before is gone, or none was selected: 0 picks the first row, -1 means
    // there is none.
    return FCampaigns.empty() ? -1 : 0;
}

TCampaignActions CampaignActionsFor(const TCampaign *selected, bool hasActiveJob) {
    TCampaignActions a;
    if (!selected) return a;
    const bool hasMessage = !selected->HTMLEmail.EmailFileName.trimmed().isEmpty();
    a.Edit = true;
    a.Delete = !hasActiveJob; // stop the send first
    a.Check = hasMessage;
    // A running job blocks a second send and the deletion, but not editing, checking or a test
    // message.
    a.Send = hasMessage && !hasActiveJob;
    a.SendTest = hasMessage;
    return a;
}

} // namespace qvnt
