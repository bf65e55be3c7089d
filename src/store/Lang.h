#pragma once
// User-visible texts and the UI language.
//
// Every text a user can see goes through Tr(key, english). The key names the
// module and the text ("Datamod.SDbBusy"); the English text is the fallback
// when the translation store has no entry. All six languages of a key live in
// resources/lang/*.txt (see docs/HACKING.md for the format).
//
// Languages by index: 1 English, 2 German, 3 French, 4 Spanish, 5 Italian,
// 6 Brazilian Portuguese.
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace qvnt {

// The text of `key` in the active UI language, or `english` when the store
// has none. Placeholders (%1, %2 ...) are kept for QString::arg.
QString Tr(const char *key, const char *english);
// The store's text of `key` in the active language; empty when missing
// (for applying keyed texts to forms, where missing keeps the design text).
QString StoreText(const QString &key);

// True when a count takes the singular wording in the active language:
// 1 always; 0 too in French.
bool IsSingularCount(long long count);

struct TUiLanguage {
    const char *Code;       // registry value "Language"
    const char *StoreName;  // name in the translation store
    const char *NativeName; // shown in the language choice
};
// Index 1..6 -> entry; the table of all six.
const TUiLanguage &UiLanguage(int index);
QStringList UiLanguageCodes(); // "en", "de", "fr", "es", "it", "pt"
QStringList UiLanguageNames(); // "English", "Deutsch", ... "Português (Brasil)"

// 1..6 for a code (trimmed, case ignored), else 0.
int LanguageIndexOfCode(const QString &code);
// The start-up choice: the setting "Language", else setup.ini [Setup]
// Language in the program folder (then stored as the setting), else the
// system language, else English.
int ChooseUiLanguage();
// Chooses and activates the language, loads the store. Called once at start.
void InitUiLanguage();
// Switches at run time (1..6 only, others ignored) and stores the choice.
void SetUiLanguage(int index);
int CurrentUiLanguage();
// Activates a language without storing it (the sender follows the
// setting the main program wrote).
void ActivateUiLanguage(int index);

// The steps of ChooseUiLanguage.
int RegistryUiLanguage();
QString ReadSetupLanguage(const QString &iniFile);
int SetupUiLanguage();
int SystemUiLanguage();
// r when above 0, else s, else o, else 1; `saveSetup` says the setup
// file's choice was taken and must become the setting.
int PickUiLanguage(int r, int s, int o, bool &saveSetup);
// The setup file SetupUiLanguage reads (tests point it elsewhere; empty
// goes back to setup.ini in the program folder).
void SetSetupIniForTest(const QString &fileName);
// The system's UI language code for SystemUiLanguage (tests set it;
// nullopt goes back to the system's).
void SetSystemUiLanguageForTest(const std::optional<QString> &code);
void SetPluralLanguage(int index);

// The translation store (key -> six texts), read from the program's
// resource on first use; empty when there is none.
const QHash<QString, QStringList> &TranslationStore();
// Replaces the store (tests); the next Tr uses it.
void SetTranslationStoreForTest(const QHash<QString, QStringList> &store);

} // namespace qvnt
