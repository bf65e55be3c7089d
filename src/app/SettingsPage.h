#pragma once
// The Settings page: a list of sections on the left, the shown section on
// the right. Sections are fixed numbers (TSettingsSectionId); the last one
// chosen is remembered as "SettingsSection".
#include "ui/ShellPage.h"

#include <QMap>

class QListWidget;
class QStackedWidget;

namespace qvnt {

const TFormTextTable &SettingsPageTexts();

class TSettingsPage final : public TShellPage {
    Q_OBJECT
public:
    TSettingsPage(IShell &shell, QWidget *parent = nullptr);

    // Selects the section's list item and runs what a click on it runs.
    void ShowSection(int section);
    // Selects the section without its show step (the start-up choice).
    void RestoreSection(int section);
    // The section the notebook shows (-1 when none).
    int CurrentSection() const;
    TShellPage *Section(int section) const { return FSections.value(section); }

    void Retranslate() override;
    void PageShown() override;
    void PageHidden() override;
    void StartupTasks() override;
    void WindowClosing() override;

    // The list's click: shows the selected item's section, stores it, runs its show step.
    void lbSetNavClick();

private:
    QListWidget *lbSetNav;
    QStackedWidget *nbSettings;
    QMap<int, TShellPage *> FSections;
};

} // namespace qvnt
