#pragma once
// How a page of the main window, or a section of its Settings page, plugs
// into the window without knowing it. The window (src/app/Main.h) gives
// every page an IShell; a page derives from TShellPage and is created by
// the factories in src/app/PageFactory.cpp (see docs/window.md).
#include "store/Settings.h"
#include "ui/FormTexts.h"

#include <QWidget>

class QLabel;

namespace qvnt {

// The pages, by their index in the main window.
enum class TPageId : int { Dashboard = 0, Campaigns = 1, Lists = 2, Messages = 3, Settings = 4, Reports = 5 };
inline constexpr int kPageCount = 6;

// The sections of the Settings page: fixed numbers, stored between runs as
// "SettingsSection" and passed to ShowSettingsSection. There is no 4.
enum TSettingsSectionId : int {
    ssAccounts = 0,
    ssSenderDetails = 1,
    ssBounceMailbox = 2,
    ssAppearance = 3,
    ssAICredits = 5,
    ssUpdates = 6,
    ssDataBackup = 7,
};
// The sections in list order.
inline constexpr int kSettingsSections[] = {ssAccounts, ssSenderDetails, ssBounceMailbox, ssAppearance,
                                            ssAICredits, ssUpdates, ssDataBackup};

class TShellPage;

// What a page may ask of the main window.
class IShell {
public:
    virtual ~IShell() = default;
    // The main window (owner of boxes and dialogs).
    virtual QWidget *ShellWindow() = 0;
    // A status text cleared about two seconds later, and one that stays.
    virtual void ShowStatus(const QString &text) = 0;
    virtual void ShowStatusSticky(const QString &text) = 0;
    // Clears the status line if it still shows `text`: long work takes its
    // waiting text away when it ends, however it ends, without wiping what
    // another page showed meanwhile.
    virtual void TakeStatus(const QString &text) = 0;
    // Makes a page the active one, as its button does.
    virtual void ShowPage(TPageId page) = 0;
    // Opens the Settings page on a section, as a click on its list item does.
    virtual void ShowSettingsSection(int section) = 0;
    // Another page or section (null when it does not exist), for the few
    // calls between pages (the dashboard selecting a campaign, ...).
    virtual TShellPage *Page(TPageId page) = 0;
    virtual TShellPage *SettingsSection(int section) = 0;
    // True while the window is being created: handlers that react to the
    // creation's own changes ignore them.
    virtual bool StartingUp() const = 0;
    // True once the window started closing: queued results and timers must
    // stop touching it.
    virtual bool Closing() const = 0;
    // The window's copy of the settings record.
    virtual TQVNTSettings &Settings() = 0;
};

// A page of the main window or a section of the Settings page. The
// objectName is the page's component name ("TabSheet6", "tabSettings").
class TShellPage : public QWidget {
    Q_OBJECT
public:
    // `texts` (may be null) is the page's table; its keys start with
    // "TfmMain." since the pages belong to the main window's texts.
    TShellPage(IShell &shell, const TFormTextTable *texts, QWidget *parent = nullptr);

    IShell &Shell() const { return FShell; }
    const TFormTextTable *Texts() const { return FTexts; }

    // Sets every text again in the active language. The default applies
    // the page's table; pages that fill texts from code add to it. Runs
    // once when the page is made and at every language change.
    virtual void Retranslate();
    // The page became the active page (or section), or stopped being it.
    virtual void PageShown() {}
    virtual void PageHidden() {}
    // Once, 200 ms after the window first showed (loads that may take a while).
    virtual void StartupTasks() {}
    // The help topic of the page ("lists.html"); empty: the window's table.
    virtual QString HelpTopic() const { return QString(); }
    // The window is closing: set cancel flags and wait a bounded time for
    // background work; the page is deleted afterwards.
    virtual void WindowClosing() {}

protected:
    void changeEvent(QEvent *event) override;

private:
    IShell &FShell;
    const TFormTextTable *FTexts;
};

// The frame of a page or section that a later version fills.
class TPlaceholderPage final : public TShellPage {
    Q_OBJECT
public:
    TPlaceholderPage(IShell &shell, const QString &objectName, QWidget *parent = nullptr);
    void Retranslate() override;

private:
    QLabel *FLabel;
};

} // namespace qvnt
