/*
 * Builds the settings page for theme and language and applies each choice as soon as it is
 * committed. The constructor creates the widgets, fills them from the current settings and only
 * then connects the change handlers. Theme changes go through cbAppStyleChange, which compares the
 * typed or picked name with FApplied and looks it up before applying it. Language changes go
 * through cbAppLanguageChange, which converts between rows counted from 0 and languages counted
 * from 1. Code that moves a selection itself calls the matching handler directly, because
 * QComboBox emits activated only for user actions.
 */
#include "app/AppearanceSection.h"

#include "platform/SettingsStore.h"
#include "store/Lang.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"
#include "ui/Theme.h"
#include "ui/UiLanguage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace qvnt {

namespace {

constexpr TFormText kTexts[] = {
    {"TfmMain.lblAppTitle.Caption", "Appearance"},
    {"TfmMain.lblAppIntro.Caption", "How Quorvant looks and which language it speaks. Changes apply at once."},
    {"TfmMain.lblAppStyle.Caption", "Color theme"},
    {"TfmMain.lblAppLanguage.Caption", "Language"},
    {"TfmMain.lblAppLangNote.Caption",
     "The language of the program, its messages and its help. Dates and numbers follow your regional settings."},
    {"TfmMain.chkGuideCard.Caption", "Show the Getting started card on the Dashboard"},
    {"TfmMain.SNoSuchTheme", "Quorvant has no colour theme named \"%1\"."},
};
constexpr TFormTextTable kTable{"TfmMain", kTexts};

// The label starts without text. Its object name matches the middle part of a key in kTexts, as
// lblAppTitle does in TfmMain.lblAppTitle.Caption.
QLabel *Label(QWidget *parent, const char *name) {
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

} // namespace

const TFormTextTable &AppearanceSectionTexts() { return kTable; }

TAppearanceSection::TAppearanceSection(IShell &shell, QWidget *parent)
    : TShellPage(shell, &kTable, parent), cbAppStyle(new QComboBox(this)), cbAppLanguage(new QComboBox(this)),
      chkGuideCard(new QCheckBox(this)) {
    setObjectName(QStringLiteral("tsSetAppearance"));
    auto *layout = new QVBoxLayout(this);
    QLabel *title = Label(this, "lblAppTitle");
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title);
    QLabel *intro = Label(this, "lblAppIntro");
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addSpacing(8);

    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    cbAppStyle->setObjectName(QStringLiteral("cbAppStyle"));
    cbAppStyle->setFixedWidth(240);
    // Editable as it always was, but a typed name applies only once it is
    // committed (Enter or leaving the box), never at every keystroke.
    cbAppStyle->setEditable(true);
    cbAppStyle->setInsertPolicy(QComboBox::NoInsert);
    // Rows keep the order of ThemeStyles(), because ShowAppearanceSettings uses the result of
    // ThemeIndexOfName directly as a row; sorting the box would select the wrong theme.
    for (const TThemeStyle &t : ThemeStyles()) cbAppStyle->addItem(QString::fromLatin1(t.Shown));
    cbAppLanguage->setObjectName(QStringLiteral("cbAppLanguage"));
    cbAppLanguage->setFixedWidth(240);
    QLabel *styleLabel = Label(this, "lblAppStyle");
    styleLabel->setBuddy(cbAppStyle);
    QLabel *langLabel = Label(this, "lblAppLanguage");
    langLabel->setBuddy(cbAppLanguage);
    form->addRow(styleLabel, cbAppStyle);
    form->addRow(langLabel, cbAppLanguage);
    layout->addLayout(form);
    QLabel *note = Label(this, "lblAppLangNote");
    note->setWordWrap(true);
    layout->addWidget(note);
    chkGuideCard->setObjectName(QStringLiteral("chkGuideCard"));
    // The Getting started card belongs to the Dashboard; the box shows
    // once that card exists.
    chkGuideCard->setVisible(false);
    layout->addWidget(chkGuideCard);
    layout->addStretch(1);

    // Filled before the connections below exist, so showing the saved values cannot run a change
    // handler.
    ShowAppearanceSettings();
    Retranslate();

    connect(cbAppStyle, &QComboBox::activated, this, guard(this, [this](int) { cbAppStyleChange(); }));
    // Picking from the list and then leaving the box can deliver the same name twice; the FApplied
    // comparison drops the second one.
    connect(cbAppStyle->lineEdit(), &QLineEdit::editingFinished, this, guard(this, [this] { cbAppStyleChange(); }));
    connect(cbAppLanguage, &QComboBox::activated, this, guard(this, [this](int) { cbAppLanguageChange(); }));
}

void TAppearanceSection::ShowAppearanceSettings() {
    const QSignalBlocker a(cbAppStyle), b(cbAppLanguage);
    const QString saved = Shell().Settings().GUIThemeName;
    const int row = ThemeIndexOfName(saved);
    // Selecting a row overwrites the edit text, so this must come before setEditText.
    if (row >= 0) cbAppStyle->setCurrentIndex(row);
    // No saved name yet: the theme in force.
    cbAppStyle->setEditText(saved.isEmpty() ? QString::fromLatin1(CurrentTheme().Shown) : saved);
    // This is the baseline for cbAppStyleChange: merely leaving the box does not report a saved
    // name the table lacks.
    FApplied = cbAppStyle->currentText();
    // Names are added only once, so showing the settings again does not duplicate them.
    if (cbAppLanguage->count() == 0) cbAppLanguage->addItems(UiLanguageNames());
    cbAppLanguage->setCurrentIndex(CurrentUiLanguage() - 1);
}

void TAppearanceSection::StoreThemeChoice() {
    const QString name = cbAppStyle->currentText();
    Shell().Settings().GUIThemeName = name;
    // Only this value: writing the whole record back could store a secret
    // that could not be unwrapped as empty.
    TSettingsStore().PutString(QStringLiteral("GUIThemeName"), name);
}

void TAppearanceSection::cbAppStyleChange() {
    // Returns before FApplied changes, so the same name can still be applied once startup is over.
    if (Shell().StartingUp()) return;
    const QString name = cbAppStyle->currentText().trimmed();
    if (name == FApplied) return;
    const int row = ThemeIndexOfName(name);
    if (row < 0) {
        FApplied = name; // said once; the theme in force stays
        Prompter().Error(this, kTable.Text("TfmMain.SNoSuchTheme").arg(name));
        return;
    }
    FApplied = name;
    ApplyTheme(row);
}

void TAppearanceSection::StepTheme(int delta) {
    const int n = cbAppStyle->count();
    if (n == 0) return;
    // Gives -1 when the text is not a listed name, and ThemeStepIndex receives that as the current
    // position.
    const int i = cbAppStyle->findText(cbAppStyle->currentText());
    cbAppStyle->setCurrentIndex(ThemeStepIndex(n, i, delta));
    cbAppStyleChange();
}

void TAppearanceSection::cbAppLanguageChange() {
    // Row 2 is language 3; with no row selected, -1 becomes 0 and is rejected below.
    const int index = cbAppLanguage->currentIndex() + 1;
    if (index < 1 || index == CurrentUiLanguage()) return;
    SwitchUiLanguage(index);
    // The sender follows at its next tick.
    BumpConfigGeneration();
}

void TAppearanceSection::GuideChooseLanguage(int index) {
    if (index < 1 || index > 6) return;
    cbAppLanguage->setCurrentIndex(index - 1);
    cbAppLanguageChange();
}

} // namespace qvnt
