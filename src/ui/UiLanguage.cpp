/*
 * Keeps at most one Qt translator installed, matching the active UI language, and makes sure that
 * a switch of language reaches the windows as a LanguageChange event.
 */
#include "ui/UiLanguage.h"

#include "store/Lang.h"

#include <QApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace qvnt {

namespace {

std::unique_ptr<QTranslator> gQtTranslator;

// Qt names Brazilian Portuguese "pt_BR"; the others by their code.
QString QtTranslationName(int index) {
    const QString code = QString::fromLatin1(UiLanguage(index).Code);
    return code == QLatin1String("pt") ? QStringLiteral("qtbase_pt_BR") : QStringLiteral("qtbase_") + code;
}

// True when a translator was removed or installed (each sends a language
// change itself).
bool LoadQtTranslation(int index) {
    bool changed = false;
    if (gQtTranslator) {
        // Taken out of the application while it still exists, then deleted.
        QCoreApplication::removeTranslator(gQtTranslator.get());
        gQtTranslator.reset();
        changed = true;
    }
    // Up to index 1 no file is loaded and Qt's built-in texts stand.
    if (index <= 1) return changed;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QtTranslationName(index), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return changed;
    QCoreApplication::installTranslator(translator.get());
    gQtTranslator = std::move(translator);
    return true;
}

} // namespace

void InstallQtTranslations() { LoadQtTranslation(CurrentUiLanguage()); }

bool SwitchUiLanguage(int index) {
    if (index < 1 || index > 6 || index == CurrentUiLanguage()) return false;
    // Must come before the translator swap, whose events make windows retranslate at once and so
    // need the new language in place.
    SetUiLanguage(index);
    // Without a swap, say from 1 to a language whose Qt file is missing, nobody has sent the event
    // yet.
    if (!LoadQtTranslation(index)) {
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(qApp, &change);
    }
    return true;
}

} // namespace qvnt
