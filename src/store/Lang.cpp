/*
 * Finds user-visible texts by key in the active UI language and decides which language that is. At
 * start InitUiLanguage asks the stored setting, the setup file and the system in turn, activates
 * the result and loads the translation store. Lookups then read the active index from an atomic
 * and the text from the store, falling back to the English text given by the caller. Languages are
 * numbered from 1, with 0 meaning that a source gave no usable answer.
 */
#include "store/Lang.h"

#include "platform/Ascii.h"
#include "platform/Folders.h"
#include "platform/SettingsStore.h"
#include "store/LangStore.h"

#include <QFile>
#include <QLocale>
#include <QSettings>
#include <atomic>
#include <mutex>

namespace qvnt {

namespace {

// The position is the language index less one. It must match the order of the texts under each
// store key, and French must stay third for SetPluralLanguage.
const TUiLanguage kLanguages[kUiLanguageCount] = {
    {"en", "English", "English"},  {"de", "German", "Deutsch"},   {"fr", "French", "Français"},
    {"es", "Spanish", "Español"},  {"it", "Italian", "Italiano"}, {"pt", "Portuguese", "Português (Brasil)"},
};

// Atomics, so lookups need no lock to read the language.
std::atomic<int> gActive{1};
std::atomic<bool> gPluralFrench{false};

std::mutex gStoreLock;
bool gStoreLoaded = false;
QHash<QString, QStringList> gStore;

std::mutex gSystemLock;
std::optional<QString> gSystemOverride;
QString gSetupIni;

const QString kLanguageValue = QStringLiteral("Language");

} // namespace

const QHash<QString, QStringList> &TranslationStore() {
    std::lock_guard<std::mutex> g(gStoreLock);
    if (!gStoreLoaded) {
        // Set before the attempt, so a missing or damaged resource is tried once and the store
        // then stays empty.
        gStoreLoaded = true;
        QFile f(QStringLiteral(":/lang/quorvant.sil"));
        if (f.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const QByteArray text = ZlibDecompress(f.readAll(), ok);
            if (ok) gStore = ParseStoreText(text);
        }
    }
    return gStore;
}

void SetTranslationStoreForTest(const QHash<QString, QStringList> &store) {
    std::lock_guard<std::mutex> g(gStoreLock);
    // Marks the store as loaded, or the first lookup would replace the given texts with the
    // resource.
    gStoreLoaded = true;
    gStore = store;
}

QString StoreText(const QString &key) {
    const auto &store = TranslationStore();
    const auto it = store.constFind(key);
    if (it == store.constEnd()) return QString();
    // The list counts from 0, the language from 1. A list too short for the language yields an
    // empty string, as a missing key does.
    return it->value(CurrentUiLanguage() - 1);
}

QString Tr(const char *key, const char *english) {
    const QString t = StoreText(QString::fromLatin1(key));
    // An entry that exists but is blank also falls back to English.
    return t.isEmpty() ? QString::fromUtf8(english) : t;
}

bool IsSingularCount(long long count) { return count == 1 || (count == 0 && gPluralFrench.load()); }

// An index out of range, such as 0 or 7, gives the English entry.
const TUiLanguage &UiLanguage(int index) { return kLanguages[(index >= 1 && index <= kUiLanguageCount) ? index - 1 : 0]; }

QStringList UiLanguageCodes() {
    QStringList r;
    for (const auto &l : kLanguages) r << QString::fromLatin1(l.Code);
    return r;
}

QStringList UiLanguageNames() {
    QStringList r;
    for (const auto &l : kLanguages) r << QString::fromUtf8(l.NativeName);
    return r;
}

int LanguageIndexOfCode(const QString &code) {
    const QString c = code.trimmed();
    for (int i = 0; i < kUiLanguageCount; ++i)
        if (c.compare(QLatin1String(kLanguages[i].Code), Qt::CaseInsensitive) == 0) return i + 1;
    return 0;
}

int RegistryUiLanguage() {
    const TSettingsStore st;
    // An unknown code gives 0 just like a missing setting, so the choice moves on to the next
    // source.
    return st.Has(kLanguageValue) ? LanguageIndexOfCode(st.GetString(kLanguageValue)) : 0;
}

QString ReadSetupLanguage(const QString &iniFile) {
    if (!QFile::exists(iniFile)) return QString();
    QSettings ini(iniFile, QSettings::IniFormat);
    return AsciiLower(ini.value(QStringLiteral("Setup/Language")).toString().trimmed());
}

void SetSetupIniForTest(const QString &fileName) {
    std::lock_guard<std::mutex> g(gSystemLock);
    gSetupIni = fileName;
}

int SetupUiLanguage() {
    QString file;
    {
        std::lock_guard<std::mutex> g(gSystemLock);
        file = gSetupIni;
    }
    if (file.isEmpty()) file = ProgramFolder() + QStringLiteral("/setup.ini");
    return LanguageIndexOfCode(ReadSetupLanguage(file));
}

// With r = 0, s = 2, o = 3 the result is 2 and saveSetup is true; with all three 0 it is 1 and
// nothing is to be saved.
int PickUiLanguage(int r, int s, int o, bool &saveSetup) {
    saveSetup = false;
    if (r > 0) return r;
    if (s > 0) {
        saveSetup = true;
        return s;
    }
    return o > 0 ? o : 1;
}

void SetSystemUiLanguageForTest(const std::optional<QString> &code) {
    std::lock_guard<std::mutex> g(gSystemLock);
    gSystemOverride = code;
}

int SystemUiLanguage() {
    QString code;
    {
        std::lock_guard<std::mutex> g(gSystemLock);
        if (gSystemOverride) code = *gSystemOverride;
    }
    // Tests for null, not for empty: an override that is empty but not null still counts, matches
    // no code and gives 0.
    if (code.isNull()) {
        // The list uses the form "pt-BR" and name() the form "pt_BR", hence the cut at both
        // separators below.
        const QStringList ui = QLocale::system().uiLanguages();
        code = ui.isEmpty() ? QLocale::system().name() : ui.first();
    }
    // The primary language decides: "pt-PT" and "pt-BR" are both Portuguese.
    return LanguageIndexOfCode(code.section(u'-', 0, 0).section(u'_', 0, 0));
}

int ChooseUiLanguage() {
    bool saveSetup = false;
    const int r = RegistryUiLanguage();
    // Later sources are asked only while the earlier ones gave 0, so a stored setting spares
    // reading the setup file.
    const int s = r > 0 ? 0 : SetupUiLanguage();
    const int o = (r > 0 || s > 0) ? 0 : SystemUiLanguage();
    const int pick = PickUiLanguage(r, s, o, saveSetup);
    if (saveSetup) {
        try {
            TSettingsStore().PutString(kLanguageValue, QString::fromLatin1(UiLanguage(pick).Code));
        } catch (...) {
            // The choice still holds for this run.
        }
    }
    return pick;
}

void SetPluralLanguage(int index) { gPluralFrench = (index == 3); }

// Leaves the stored setting alone; an index out of range changes neither the language nor the
// plural rule.
void ActivateUiLanguage(int index) {
    if (index < 1 || index > kUiLanguageCount) return;
    SetPluralLanguage(index);
    gActive = index;
}

void InitUiLanguage() {
    ActivateUiLanguage(ChooseUiLanguage());
    // Loads the store now instead of at the first text shown.
    TranslationStore();
}

void SetUiLanguage(int index) {
    if (index < 1 || index > kUiLanguageCount) return;
    // Stored first: if writing the setting throws, the active language stays as it was.
    TSettingsStore().PutString(kLanguageValue, QString::fromLatin1(UiLanguage(index).Code));
    ActivateUiLanguage(index);
}

int CurrentUiLanguage() {
    const int a = gActive.load();
    // StoreText subtracts 1 from this to index a list, so the result must lie within 1 to 6.
    return (a >= 1 && a <= kUiLanguageCount) ? a : 1;
}

} // namespace qvnt
