/*
 * Turns a page id or a section number into a new widget, and lists the text tables that go with
 * them. Both factories hand the shell and the parent on to the constructor and end in a
 * placeholder page, so a caller gets a page for an unknown value too. Nothing is cached here: each
 * call makes another widget.
 */
#include "app/PageFactory.h"

#include "app/AICreditsSection.h"
#include "app/AccountsSection.h"
#include "app/AppearanceSection.h"
#include "app/DashboardPage.h"
#include "app/DataSection.h"
#include "app/UpdatesSection.h"
#include "app/Main.h"
#include "app/SenderSections.h"
#include "app/SettingsPage.h"
#include "campaigns/CampaignsPage.h"
#include "campaigns/MessagesPage.h"
#include "campaigns/ReportsPage.h"
#include "contacts/ListsPage.h"

namespace qvnt {

TShellPage *CreateMainPage(TPageId page, IShell &shell, QWidget *parent) {
    switch (page) {
    case TPageId::Dashboard: return new TDashboardPage(shell, parent);
    case TPageId::Campaigns: return new TCampaignsPage(shell, parent);
    case TPageId::Lists: return new TListsPage(shell, parent);
    case TPageId::Messages: return new TMessagesPage(shell, parent);
    case TPageId::Settings: return new TSettingsPage(shell, parent);
    case TPageId::Reports: return new TReportsPage(shell, parent);
    }
    // The switch has no default, so a compiler that warns about unhandled enum values can point
    // out a new page id. A value outside the enum ends up here.
    return new TPlaceholderPage(shell, QStringLiteral("tabUnknown"), parent);
}

// The section is a plain int, so unlike the pages it needs the default case for numbers that name
// no section.
TShellPage *CreateSettingsSection(int section, IShell &shell, QWidget *parent) {
    switch (section) {
    case ssAccounts: return new TAccountsSection(shell, parent);
    case ssSenderDetails: return new TSenderSection(shell, parent);
    case ssBounceMailbox: return new TBounceSection(shell, parent);
    case ssAppearance: return new TAppearanceSection(shell, parent);
    case ssAICredits: return new TAICreditsSection(shell, parent);
    case ssUpdates: return new TUpdatesSection(shell, parent);
    case ssDataBackup: return new TDataSection(shell, parent);
    default: break;
    }
    return new TPlaceholderPage(shell, QStringLiteral("tsSetUnknown"), parent);
}

// The list holds addresses, so the tables must outlive it. SenderSectionsTexts covers two
// sections, sender details and bounce mailbox, and therefore stands here once.
QList<const TFormTextTable *> MainWindowTextTables() {
    return {&TfmMainTexts(),         &SettingsPageTexts(), &AppearanceSectionTexts(), &SenderSectionsTexts(),
            &AccountsSectionTexts(), &ListsPageTexts(),    &UpdatesSectionTexts(),    &DataSectionTexts(),
            &AICreditsSectionTexts(), &CampaignsPageTexts(), &MessagesPageTexts(), &DashboardPageTexts(),
            &ReportsPageTexts()};
}

} // namespace qvnt
