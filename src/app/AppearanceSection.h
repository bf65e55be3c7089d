#pragma once
// Settings, Appearance: the colour theme and the language, both applied at
// once.
#include "ui/ShellPage.h"

class QCheckBox;
class QComboBox;

namespace qvnt {

const TFormTextTable &AppearanceSectionTexts();

class TAppearanceSection final : public TShellPage {
    Q_OBJECT
public:
    TAppearanceSection(IShell &shell, QWidget *parent = nullptr);

    // Shows the saved theme name (as saved, even one the table lacks) and
    // the active language.
    void ShowAppearanceSettings();
    // The theme choice into the window's settings copy and the settings
    // store; only the one value is written.
    void StoreThemeChoice();
    // Chooses language 1..6 as the list does; others do nothing.
    void GuideChooseLanguage(int index);
    // Moves the theme choice one step (+1 / -1), wrapping.
    void StepTheme(int delta);

    void cbAppStyleChange();
    void cbAppLanguageChange();

    QComboBox *ThemeCombo() const { return cbAppStyle; }
    QComboBox *LanguageCombo() const { return cbAppLanguage; }

private:
    QComboBox *cbAppStyle;
    QComboBox *cbAppLanguage;
    QCheckBox *chkGuideCard;
    QString FApplied; // the theme name in force, so a commit of the same text does nothing
};

} // namespace qvnt
