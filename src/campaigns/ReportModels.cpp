/*
 * Feeds two read-only report tables, the send log and the clicks per link. SetRows() replaces all
 * rows of a model inside a model reset, and the view then asks for counts, cells and headers on
 * demand. Column numbers tie data() and headerData() together, so a column added or moved must
 * change in both and in the column count.
 */
#include "campaigns/ReportModels.h"

#include "store/Campaigns.h"
#include "store/Lang.h"

namespace qvnt {

void TSendLogModel::SetRows(TSendLogEntryList rows) {
    // The swap must stay between begin and end, so that views drop their old indexes before
    // reading the new rows.
    beginResetModel();
    FRows = std::move(rows);
    endResetModel();
}

// The table is flat: a valid parent is a cell, and cells have no children.
int TSendLogModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(FRows.size()); }
int TSendLogModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : slColumnCount; }

QVariant TSendLogModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= FRows.size()) return {};
    // The tooltip repeats the cell's text, so both roles share the switch below.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const TSendLogEntry &e = FRows[index.row()];
    switch (index.column()) {
    case slWhen: return e.SentAt;
    case slRecipient: return e.Recipient;
    // The entry holds a status value; the user sees its text.
    case slStatus: return CampaignStatusText(e.Status);
    case slDetail: return e.ErrorMsg;
    case slAccount: return e.Account;
    default: return {};
    }
}

QVariant TSendLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case slWhen: return Tr("TfmMain.Column_vstSendLog_0", "When");
    case slRecipient: return Tr("TfmMain.Column_vstSendLog_1", "Recipient");
    case slStatus: return Tr("TfmMain.Column_vstSendLog_2", "Status");
    case slDetail: return Tr("TfmMain.Column_vstSendLog_3", "Detail");
    case slAccount: return Tr("TfmMain.Column_vstSendLog_4", "Account");
    default: return {};
    }
}

void TLinkClicksModel::SetRows(QList<TLinkClicks> rows) {
    beginResetModel();
    FRows = std::move(rows);
    endResetModel();
}

int TLinkClicksModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(FRows.size()); }
int TLinkClicksModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 3; }

QVariant TLinkClicksModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= FRows.size()) return {};
    const TLinkClicks &l = FRows[index.row()];
    // Numbers are right-aligned in every column but the link. This has to come before the role
    // filter, which would turn the alignment role away.
    if (role == Qt::TextAlignmentRole && index.column() > 0) return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    switch (index.column()) {
    // The URL is put in last, so a "%20" in it is not taken for a place marker by a later arg().
    case 0: return QStringLiteral("%1. %2").arg(l.LinkNo).arg(l.URL);
    // People and clicks are returned as values, not as formatted text.
    case 1: return l.People;
    case 2: return l.Clicks;
    default: return {};
    }
}

QVariant TLinkClicksModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    // Only the link column has a header tooltip; it and the alignment are answered before other
    // roles are turned away.
    if (role == Qt::ToolTipRole && section == 0) return Tr("TfmMain.SRptLinksHint", "Clicks per link");
    if (role == Qt::TextAlignmentRole && section > 0) return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    switch (section) {
    case 0: return Tr("TfmMain.Column_vstRptLinks_0", "Link");
    case 1: return Tr("TfmMain.Column_vstRptLinks_1", "People");
    case 2: return Tr("TfmMain.Column_vstRptLinks_2", "Clicks");
    default: return {};
    }
}

} // namespace qvnt
