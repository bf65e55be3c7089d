/*
 * Turns a list of accounts and a row number into cell texts, a row to select and the set of open
 * commands. The functions keep no state and change nothing in the list. A row counts within the
 * list passed in, so a row of the list from VisibleAccounts must not be used with the unfiltered
 * one. A row out of range gives an empty text, -1 or a set with every command off.
 */
#include "app/AccountsRules.h"

#include "sending/MailProvider.h"
#include "store/Lang.h"
#include "store/SendLimits.h"

namespace qvnt {

QString OrdinalText(int n) {
    const QString number = QString::number(n);
    switch (CurrentUiLanguage()) {
    case 2: return number + QLatin1Char('.');                                  // 1.
    case 3: return std::abs(n) == 1 ? number + QStringLiteral("er") : number + QLatin1Char('e'); // 1er, 2e
    case 4: return number + QStringLiteral(".\u00ba");                           // 1.º
    case 5:
    case 6: return number + QChar(0x00ba);                                      // 1º
    default: break;
    }
    // The last two digits decide first, because 11, 12 and 13 take "th": 112 gives 12 and so
    // "112th", while 122 gives 22, then last digit 2, and so "122nd".
    const int last2 = std::abs(n) % 100;
    const int last = std::abs(n) % 10;
    const char *suffix = "th";
    if (last2 < 11 || last2 > 13) {
        if (last == 1) suffix = "st";
        else if (last == 2) suffix = "nd";
        else if (last == 3) suffix = "rd";
    }
    return number + QLatin1String(suffix);
}

TSendingAccountList VisibleAccounts(const TSendingAccountList &accounts) {
    TSendingAccountList shown;
    for (const TSendingAccount &a : accounts)
        if (!IsInternalAccount(a)) shown << a;
    return shown;
}

namespace {

bool Valid(const TSendingAccountList &accounts, int row) { return row >= 0 && row < accounts.size(); }
// The default account takes part in campaigns even when its InRotation flag is off.
bool Rotates(const TSendingAccount &a) { return a.IsDefault || a.InRotation; }

} // namespace

QString RotationText(const TSendingAccountList &accounts, int row) {
    if (!Valid(accounts, row)) return {};
    const TSendingAccount &a = accounts[row];
    if (!Rotates(a)) return {};
    if (!a.Enabled) return Tr("AccountsSection.SSwitchedOff", "Switched off");
    // Switched-off accounts take no number. With an enabled default, a switched-off rotation
    // account and an enabled one in rows 0 to 2, row 2 counts to 2 and shows "2nd".
    int n = 0;
    for (int i = 0; i <= row; ++i)
        if (accounts[i].Enabled && Rotates(accounts[i])) ++n;
    const QString ordinal = OrdinalText(n);
    return a.IsDefault ? Tr("AccountsSection.SDefaultPlace", "%1 - default").arg(ordinal) : ordinal;
}

QString AccountCellText(const TSendingAccountList &accounts, int row, int column, const QDate &today) {
    if (!Valid(accounts, row)) return {};
    const TSendingAccount &a = accounts[row];
    // May be null for a code without a provider; the cells then show the bare code and no details.
    const TMailProviderClass provider = FindProvider(a.Provider);
    switch (column) {
    case acName: return a.AccountName;
    case acType: return ProviderKindLabel(a.Provider);
    case acProvider: return provider ? provider->DisplayName() : a.Provider;
    case acDetails: return provider ? provider->Summary(a) : QString();
    case acCampaigns: return RotationText(accounts, row);
    case acStatus:
        return a.Enabled ? Tr("AccountsSection.SActive", "Active") : Tr("AccountsSection.SSwitchedOff", "Switched off");
    case acLimits: return a.Limits.Describe(today);
    default: return {};
    }
}

int AccountRowToSelect(const TSendingAccountList &accounts, int selectId) {
    // An ID that is no longer in the list falls through to the default account, just as 0 does.
    if (selectId > 0)
        for (int i = 0; i < accounts.size(); ++i)
            if (accounts[i].AccountID == selectId) return i;
    for (int i = 0; i < accounts.size(); ++i)
        if (accounts[i].IsDefault) return i;
    return accounts.isEmpty() ? -1 : 0;
}

int NeighbourRotationRow(const TSendingAccountList &accounts, int row, int step) {
    // A step of 0 would test the same row forever, so it is refused. The search skips rows outside
    // the rotation but stops at a switched-off account that is in it.
    if (!Valid(accounts, row) || step == 0) return -1;
    for (int i = row + step; Valid(accounts, i); i += step)
        if (accounts[i].InRotation && !accounts[i].IsDefault) return i;
    return -1;
}

TAccountButtons AccountButtonStates(const TSendingAccountList &accounts, int row, bool testRunning) {
    TAccountButtons b;
    if (!Valid(accounts, row)) return b;
    const TSendingAccount &a = accounts[row];
    // The default account has a fixed first place, so it can be neither moved nor taken out.
    const bool rotating = a.InRotation && !a.IsDefault;
    b.Edit = b.Limits = true;
    b.Rotation = !a.IsDefault;
    b.RotationStops = rotating;
    b.Up = rotating && NeighbourRotationRow(accounts, row, -1) >= 0;
    b.Down = rotating && NeighbourRotationRow(accounts, row, +1) >= 0;
    b.Delete = !a.IsDefault;
    b.MakeDefault = !a.IsDefault && a.Enabled;
    b.Test = !testRunning;
    return b;
}

} // namespace qvnt
