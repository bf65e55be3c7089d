#include "Shots.h"

#include "app/Main.h"
#include "ui/ShellPage.h"

namespace qvnt::shots {

namespace {

TShot PageShot(const char *name, TPageId page) {
    return {QLatin1String(name), [page](TfmMain &w) -> QWidget * {
                w.ShowPage(page);
                return &w;
            },
            nullptr};
}

TShot SectionShot(const char *name, int section) {
    return {QLatin1String(name), [section](TfmMain &w) -> QWidget * {
                w.ShowSettingsSection(section);
                return &w;
            },
            nullptr};
}

// A dialog made by `make`, shown modeless for the picture.
template <class Make>
TShot DialogShot(const char *name, Make make) {
    return {QLatin1String(name), [make](TfmMain &w) -> QWidget * {
                QWidget *d = make(w);
                d->show();
                return d;
            },
            [](QWidget *d) {
                d->close();
                delete d;
            }};
}

} // namespace

QList<TShot> AllShots() {
    QList<TShot> shots = {
        PageShot("page-dashboard", TPageId::Dashboard),
        PageShot("page-campaigns", TPageId::Campaigns),
        PageShot("page-lists", TPageId::Lists),
        PageShot("page-messages", TPageId::Messages),
        PageShot("page-reports", TPageId::Reports),
        SectionShot("settings-accounts", ssAccounts),
        SectionShot("settings-sender-details", ssSenderDetails),
        SectionShot("settings-bounce-mailbox", ssBounceMailbox),
        SectionShot("settings-appearance", ssAppearance),
        SectionShot("settings-ai-credits", ssAICredits),
        SectionShot("settings-updates", ssUpdates),
        SectionShot("settings-data-backup", ssDataBackup),
    };
    // Dialogs: shots.append(DialogShot("dialog-about", [](TfmMain &w) { return new TfmAbt(&w); }));
    return shots;
}

} // namespace qvnt::shots
