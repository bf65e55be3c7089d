#pragma once
// The rules behind the sending accounts section: what each grid cell says,
// which row is selected after a load, and which commands are open for the
// selected row. Nothing here touches a widget.
#include "store/SendingAccounts.h"

#include <QDate>
#include <QString>

namespace qvnt {

// The rotation place in the active language: "1st", "2nd", ... "11th" in
// English, "1." in German, "1er", "2e" in French, "1.º" in Spanish, "1º" in
// Italian and Portuguese.
QString OrdinalText(int n);

// The grid's columns by index (their display order differs: see kAccountColumnOrder).
enum TAccountColumn {
    acName = 0,
    acType,
    acProvider,
    acDetails,
    acCampaigns,
    acStatus,
    acLimits,
    acColumnCount
};
// Display position -> column index.
inline constexpr int kAccountColumnOrder[acColumnCount] = {acName, acType, acProvider, acDetails,
                                                           acLimits, acCampaigns, acStatus};

// The accounts as the grid shows them: internal (test) accounts dropped.
TSendingAccountList VisibleAccounts(const TSendingAccountList &accounts);
// The "Campaigns" text of row `row`: its place among the enabled default and
// rotation rows up to it, "%1 - default" for the default, "Switched off" for
// a disabled one, empty outside the rotation.
QString RotationText(const TSendingAccountList &accounts, int row);
QString AccountCellText(const TSendingAccountList &accounts, int row, int column, const QDate &today);

// The row a load selects: the account `selectId` when above 0 and present,
// else the first default account, else row 0; -1 for an empty list.
int AccountRowToSelect(const TSendingAccountList &accounts, int selectId);

// The nearest row from `row` in `step` (-1 or +1) that is in the rotation and
// not the default; -1 when none.
int NeighbourRotationRow(const TSendingAccountList &accounts, int row, int step);

struct TAccountButtons {
    bool Edit = false;
    bool Limits = false;
    bool Rotation = false;
    bool RotationStops = false; // caption "Stop using for campaigns"
    bool Up = false;
    bool Down = false;
    bool Delete = false;
    bool MakeDefault = false;
    bool Test = false;
};
// `row` -1 (or out of range) when nothing is selected.
TAccountButtons AccountButtonStates(const TSendingAccountList &accounts, int row, bool testRunning);

} // namespace qvnt
