/*
 * Builds the list of pictures to take, each a TShot with a name, a Show function that puts the
 * main window or a dialog into the wanted state and returns the widget to draw, and an optional
 * Done that undoes it. AllShots only collects these functions; the work starts when the runner
 * calls Show, waits, grabs the widget and calls Done. The shots run in list order on one window
 * and one database, so what one leaves behind is there for the next. Many rely on the names and
 * files that FillDemoData wrote.
 */
#include "Shots.h"

#include "app/About.h"
#include "app/DashboardPage.h"
#include "app/GuideDialog.h"
#include "app/Help.h"
#include "app/Main.h"
#include "app/DataSection.h"
#include "app/UpdatesSection.h"
#include "campaigns/CampaignDialog.h"
#include "campaigns/CampaignsPage.h"
#include "campaigns/SendTestDialog.h"
#include "content/forms/MessageCheckDialog.h"
#include "app/Splash.h"
#include "campaigns/AiDialogs.h"
#include "store/Lang.h"
#include "campaigns/ReportsPage.h"
#include "campaigns/ai/AiService.h"
#include "deliverability/DomainCheck.h"
#include "store/DbTurn.h"
#include "store/Schema.h"
#include "contacts/ImportWizard.h"
#include "contacts/CheckAddressesDlg.h"
#include "contacts/ContactDialogs.h"
#include "contacts/DuplicatesDlg.h"
#include "contacts/MergeListsDlg.h"
#include "contacts/SegmentDlg.h"
#include "campaigns/MessageDialogs.h"
#include "campaigns/HtmlEditorView.h"
#include "campaigns/MessagesPage.h"
#include "campaigns/SpecialCharDialog.h"
#include "contacts/ListsPage.h"
#include "contacts/SuppressAdd.h"
#include "deliverability/forms/DomainDialogs.h"
#include "sending/forms/AccountDialogs.h"
#include "store/ContactLists.h"
#include "store/Settings.h"
#include "ui/ShellPage.h"
#include "ui/WorkWait.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeView>

namespace qvnt::shots {

namespace {

double gSettleShare = 1.0;

// Keeps handling events while it waits, so that loads and repaints go on; a plain sleep would
// freeze them. The time is scaled by gSettleShare: with 0.5, a wait of 1500 becomes 750 ms, and
// with 0 the loop handles no events at all. The time limits in ListsShot and ReportsShot are not
// scaled.
void Settle(int ms) {
    ms = int(ms * gSettleShare);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Returns the main window itself, so the picture shows the page within its frame. There is no
// Done, since the next shot picks its own page. The lambda captures by value because it runs long
// after this function has returned.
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
    // The dialog is made only when the shot runs, with that run's window. It is shown with show()
    // and not exec(), which would block Show until somebody closed it. The pointer that make
    // returns belongs to the shot from then on: Done closes and deletes it, so make must hand over
    // a new widget each time.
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

// The Lists page with a list chosen (waits for its background load) or on
// its suppression tab.
TShot ListsShot(const char *name, const QString &listName, int segmentIndex, bool suppression) {
    // Falls back to the window as it stands when the page, the tree or the list name is not found,
    // so the picture is still taken. A segmentIndex below 0 means the list itself; listName and
    // segmentIndex don't matter for the suppression tab.
    return {QLatin1String(name), [=](TfmMain &w) -> QWidget * {
                w.ShowPage(TPageId::Lists);
                auto *page = qobject_cast<TListsPage *>(w.Page(TPageId::Lists));
                if (!page) return &w;
                auto *tabs = page->findChild<QTabWidget *>(QStringLiteral("pcLists"));
                if (tabs) tabs->setCurrentIndex(suppression ? 1 : 0);
                if (suppression) return &w;
                page->LoadContactLists();
                auto *tree = page->findChild<QTreeView *>(QStringLiteral("vstContactList"));
                for (int r = 0; tree && r < tree->model()->rowCount(); ++r) {
                    const QModelIndex node = tree->model()->index(r, 0);
                    if (node.data().toString() != listName) continue;
                    // Segments are child rows of their list, so index 0 is the first segment under
                    // the matching node.
                    const QModelIndex target = segmentIndex < 0 ? node : tree->model()->index(segmentIndex, 0, node);
                    tree->setCurrentIndex(target);
                    // Changing the current index in code does not emit clicked, so the signal is
                    // sent by hand for whatever the page has connected to it.
                    Q_EMIT tree->clicked(target);
                    QEventLoop loop;
                    // Connected after the click, which works only as long as the page reports the
                    // end of its load from a later event; a signal sent during the click would be
                    // missed. The timer then ends the wait after 10 seconds and the picture is
                    // taken with what is there.
                    QObject::connect(page, &TListsPage::ContactsLoaded, &loop, &QEventLoop::quit);
                    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
                    loop.exec();
                }
                return &w;
            },
            nullptr};
}

// The Campaigns page with a campaign chosen by name.
TShot CampaignsShot(const char *name, const QString &campaign) {
    // The list is loaded anew before the search, so the rows are there even on a page just opened.
    // A name that matches no campaign leaves the selection as it was.
    return {QLatin1String(name), [=](TfmMain &w) -> QWidget * {
                w.ShowPage(TPageId::Campaigns);
                auto *page = qobject_cast<TCampaignsPage *>(w.Page(TPageId::Campaigns));
                if (!page) return &w;
                page->LoadCampaigns();
                for (int r = 0; r < page->Campaigns().rowCount(); ++r)
                    if (page->Campaigns().CampaignAt(r)->CampaignName == campaign)
                        page->SelectCampaignByID(page->Campaigns().CampaignAt(r)->CampaignID);
                Settle(1500); // a monitor tick or two
                return &w;
            },
            nullptr};
}

// The Updates section in a state no check of the throwaway folder reaches:
// a release on offer, or one downloading.
TShot UpdatesShot(const char *name, bool downloading) {
    // Fills a state by hand and gives it straight to the section, so no check or download is
    // started. The 42 is the percentage shown for the downloading picture.
    return {QLatin1String(name), [downloading](TfmMain &w) -> QWidget * {
                w.ShowSettingsSection(ssUpdates);
                if (auto *u = qobject_cast<TUpdatesSection *>(w.SettingsSection(ssUpdates))) {
                    TUpdateState state;
                    state.Checked = true;
                    state.Update.Available = true;
                    state.Update.Version = QStringLiteral("2.1.0");
                    state.Downloading = downloading;
                    u->ShowState(state, downloading ? 42 : 0);
                }
                return &w;
            },
            [](QWidget *w) {
                // The window outlives the shot, so the section is put back to an empty state;
                // otherwise the offer would still be there when a later shot opens this section.
                if (auto *main = qobject_cast<TfmMain *>(w))
                    if (auto *u = qobject_cast<TUpdatesSection *>(main->SettingsSection(ssUpdates)))
                        u->ShowState(TUpdateState(), 0);
            }};
}

// A backup half-way, with its progress and Cancel.
TShot BackupRunningShot() {
    return {QStringLiteral("settings-data-backup-running"), [](TfmMain &w) -> QWidget * {
                w.ShowSettingsSection(ssDataBackup);
                if (auto *d = qobject_cast<TDataSection *>(w.SettingsSection(ssDataBackup))) {
                    d->SetBusy(true, Tr("TfmMain.SBakRunning", "Backing up..."));
                    d->ShowPercent(42);
                }
                return &w;
            },
            [](QWidget *w) {
                // No backup is running that could end the busy look, so it is ended here, and
                // ShowBackupState then draws the section's normal state again.
                if (auto *main = qobject_cast<TfmMain *>(w))
                    if (auto *d = qobject_cast<TDataSection *>(main->SettingsSection(ssDataBackup))) {
                        d->SetBusy(false, {});
                        d->ShowBackupState();
                    }
            }};
}

// The Messages page on one of its tabs with the newsletter loaded; the
// browser draws in the background, so it gets a moment.
// The Messages page on the demo's newsletter, on one of its tabs.
TMessagesPage *ShowTeaPromotion(TfmMain &w, int tab) {
    w.ShowPage(TPageId::Messages);
    auto *page = qobject_cast<TMessagesPage *>(w.Page(TPageId::Messages));
    if (!page) return nullptr;
    // The file FillDemoData copies from the sample newsletter, so both names must agree. The wait
    // after it lets the message load before the tab is changed.
    page->SelectMessage(TemplatesFolder() + QStringLiteral("Tea promotion.htm"));
    Settle(1500);
    page->Tabs()->setCurrentIndex(tab);
    return page;
}

TShot MessagesShot(const char *name, int tab, bool phone) {
    return {QLatin1String(name), [=](TfmMain &w) -> QWidget * {
                TMessagesPage *page = ShowTeaPromotion(w, tab);
                if (!page) return &w;
                // AllShots uses tab 0 for the editor, 1 for the source, 2 for the preview and 3
                // for plain text. The width only matters in the preview. The two tabs drawn by the
                // browser get 2000 ms, the text tabs 300.
                if (tab == 2) page->SetPhoneWidth(phone);
                Settle(tab == 0 || tab == 2 ? 2000 : 300);
                return &w;
            },
            [](QWidget *w) {
                if (auto *main = qobject_cast<TfmMain *>(w))
                    if (auto *page = qobject_cast<TMessagesPage *>(main->Page(TPageId::Messages))) {
                        // Later shots open the same page, so it goes back to full width and the
                        // first tab.
                        page->SetPhoneWidth(false);
                        page->Tabs()->setCurrentIndex(0);
                    }
            }};
}

// The page while the AI writes: the editor is held, its bars, the message
// list and the other tabs are off.
TShot MessagesAiBusyShot() {
    return {QStringLiteral("messages-ai-busy"), [](TfmMain &w) -> QWidget * {
                TMessagesPage *page = ShowTeaPromotion(w, 0);
                if (!page) return &w;
                page->SetAiBusy(true);
                // Done takes this status away by giving the same text again, so the two Tr calls
                // must be changed together.
                w.ShowStatusSticky(Tr("AiWriter.SWriting", "The AI is writing, this can take up to a minute..."));
                Settle(300);
                return &w;
            },
            [](QWidget *w) {
                if (auto *main = qobject_cast<TfmMain *>(w)) {
                    if (auto *page = qobject_cast<TMessagesPage *>(main->Page(TPageId::Messages))) page->SetAiBusy(false);
                    // The picture set the waiting text itself, not a job that takes it away.
                    main->TakeStatus(Tr("AiWriter.SWriting", "The AI is writing, this can take up to a minute..."));
                }
            }};
}

// The visual editor with the caret in one of the newsletter's tables: the
// table tools and the border box enabled.
TShot MessagesTableShot(const char *name) {
    return {QLatin1String(name), [=](TfmMain &w) -> QWidget * {
                TMessagesPage *page = ShowTeaPromotion(w, 0);
                if (!page) return &w;
                // The search is what moves the caret into the table, so the sample newsletter must
                // keep this text in a table cell. The tools then get time to follow the caret.
                page->EditorView()->FindText(QStringLiteral("17 g"));
                Settle(1500);
                return &w;
            },
            nullptr};
}

// The Dashboard of the demo data: a fresh domain verdict in the cache, a
// credit balance and an update on offer, as a busy installation has them.
TShot DashboardShot(const char *name) {
    // Done is null, so the stored verdict, the credits and the offer stay in place for the shots
    // that follow.
    return {QLatin1String(name), [](TfmMain &w) -> QWidget * {
                TDomainReport report;
                report.Domain = QStringLiteral("northwind-tea.example");
                report.Spf = TCheckState::csOk;
                report.Dkim = TCheckState::csWarn;
                report.Dmarc = TCheckState::csWarn;
                report.DmarcPolicy = QStringLiteral("none");
                report.Fixes = {QStringLiteral("Publish a DKIM key for your sending service.")};
                // The verdict is stored under the key made from the current settings, so that a
                // lookup with the same settings finds it. The domain above is that of the sender
                // address FillDemoData saved; change both together.
                const TCheckInput input = CheckInputFromSettings();
                StoreCheckResult(NextCheckSeq(), input.Key, report, true);
                AiCreditsSet({true, QStringLiteral("credits"), 120, 0, 120});
                w.ShowPage(TPageId::Dashboard);
                if (auto *page = qobject_cast<TDashboardPage *>(w.Page(TPageId::Dashboard))) {
                    page->SetUpdateOffer(true, QStringLiteral("2.1.0"));
                    page->RefreshDashboard();
                }
                return &w;
            },
            nullptr};
}

// A new user's Dashboard: the page drawn over an empty database and
// settings file, the demo data put back afterwards.
TShot NewUserDashboardShot(const char *name) {
    struct TSaved {
        QString Db;
        QByteArray Config;
    };
    // Shared by Show and Done, which are separate lambdas: the first stores the old database name
    // and configuration folder, the second puts them back.
    auto saved = std::make_shared<TSaved>();
    return {QLatin1String(name), [saved](TfmMain &w) -> QWidget * {
                // Static, so the folder lasts until the program ends and serves each later window
                // too. After the first time the database file is already there, and it stays empty
                // of demo data because only this shot uses it.
                static QTemporaryDir dir;
                saved->Db = DBFileName();
                saved->Config = qgetenv("XDG_CONFIG_HOME");
                // The variable is changed before the database is switched and the page is made, so
                // that settings read from here on come from the empty folder and not from the
                // demo's.
                qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + QStringLiteral("/config")));
                DBCreateTurnMutex(dir.path() + QStringLiteral("/qvnt.db"));
                UpgradeSchema();
                // A page of its own, because the window's Dashboard belongs to the demo data. It
                // takes over the palette and size of that one so the picture matches the others,
                // and is created only after UpgradeSchema has made the tables in the new file.
                auto *page = new TDashboardPage(w);
                page->setAttribute(Qt::WA_DeleteOnClose, false);
                page->setPalette(w.palette());
                page->resize(w.Page(TPageId::Dashboard)->size());
                page->show();
                page->RefreshDashboard();
                return page;
            },
            [saved](QWidget *page) {
                // The page goes first, while its empty database is still the open one; only then
                // are the demo database and folder put back. Shots after this one need that data,
                // so Done must run before them. If XDG_CONFIG_HOME was not set before, it is now
                // empty, which the XDG rules treat the same as unset.
                page->close();
                delete page;
                DBCreateTurnMutex(saved->Db);
                qputenv("XDG_CONFIG_HOME", saved->Config);
            }};
}

// A page of the Getting started guide over the demo data.
TShot GuideShot(const char *name, int pageIndex) {
    return {QLatin1String(name), [pageIndex](TfmMain &w) -> QWidget * {
                auto *dash = qobject_cast<TDashboardPage *>(w.Page(TPageId::Dashboard));
                // The guide needs a Dashboard page to refer to. With a null result the runner
                // counts the picture as failed and does not call Done.
                if (!dash) return nullptr;
                auto *g = new TfmGuide(*dash, &w);
                g->setWindowModality(Qt::NonModal);
                g->show();
                g->GoToPage(pageIndex);
                return g;
            },
            [](QWidget *d) {
                d->close();
                delete d;
            }};
}

// The Reports page over a year of sends, once the browser has drawn it.
TShot ReportsShot(const char *name, int period) {
    return {QLatin1String(name), [period](TfmMain &w) -> QWidget * {
                w.ShowPage(TPageId::Reports);
                auto *page = qobject_cast<TReportsPage *>(w.Page(TPageId::Reports));
                if (!page) return &w;
                auto *combo = page->findChild<QComboBox *>(QStringLiteral("cbRptPeriod"));
                // setCurrentIndex does not emit activated, which Qt sends only for a choice by the
                // user, so it is emitted by hand to make the page act on the new period. If the
                // period is already right, nothing is sent.
                if (combo && combo->currentIndex() != period) {
                    combo->setCurrentIndex(period);
                    Q_EMIT combo->activated(period);
                }
                QElapsedTimer t;
                t.start();
                // Waits until the page says its report is shown, but for 15 seconds at most, and
                // then takes the picture in any case. If the page still counts the former report
                // as shown, the loop ends at once and only the wait below is left.
                while (!page->ReportShown() && t.elapsed() < 15000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                Settle(1500); // the charts draw after the load
                return &w;
            },
            nullptr};
}

} // namespace

void SetSettleShare(double share) { gSettleShare = share; }

// Makes a new list on each call but shows nothing yet. The order counts: the new user's Dashboard
// comes first and swaps the database back in its Done, and shots that change a page reset it for
// those after them. Dialogs whose maker needs no cleanup of its own go through DialogShot; the
// others bring their own Show and Done.
QList<TShot> AllShots() {
    QList<TShot> shots = {
        NewUserDashboardShot("page-dashboard-new-user"),
        DashboardShot("page-dashboard"),
        PageShot("page-campaigns", TPageId::Campaigns),
        CampaignsShot("page-campaigns-report", QStringLiteral("Spring news")),
        CampaignsShot("page-campaigns-sending", QStringLiteral("Winter catalogue")),
        PageShot("page-lists", TPageId::Lists),
        ListsShot("page-lists-contacts", QStringLiteral("Webinar leads"), -1, false),
        ListsShot("page-lists-segment", QStringLiteral("Webinar leads"), 0, false),
        ListsShot("page-lists-suppression", QString(), -1, true),
        MessagesShot("page-messages", 0, false),
        MessagesShot("messages-source", 1, false),
        MessagesShot("messages-preview-desktop", 2, false),
        MessagesShot("messages-preview-phone", 2, true),
        MessagesShot("messages-plain-text", 3, false),
        MessagesTableShot("messages-editor-table"),
        MessagesAiBusyShot(),
        PageShot("page-reports", TPageId::Reports),
        PageShot("page-messages", TPageId::Messages),
        ReportsShot("page-reports", 1),
        ReportsShot("page-reports-12-months", 2),
        SectionShot("settings-accounts", ssAccounts),
        SectionShot("settings-sender-details", ssSenderDetails),
        SectionShot("settings-bounce-mailbox", ssBounceMailbox),
        SectionShot("settings-appearance", ssAppearance),
        SectionShot("settings-ai-credits", ssAICredits),
        SectionShot("settings-updates", ssUpdates),
        UpdatesShot("settings-updates-available", false),
        UpdatesShot("settings-updates-downloading", true),
        SectionShot("settings-data-backup", ssDataBackup),
        BackupRunningShot(),
    };
    shots.append(DialogShot("dialog-work-wait", [](TfmMain &w) {
        // The wait of a long count, as the send command shows it (the state never ends here).
        return new TfmWorkWait(Tr("TfmMain.SCountingRecipients", "Counting who \"%1\" goes to...")
                                   .arg(QStringLiteral("Greenhouse winter sale")),
                               std::make_shared<TWorkState>(), true, &w);
    }));
    shots.append(DialogShot("dialog-restore-wait", [](TfmMain &w) {
        // A restore holds the window until it has ended; its Cancel asks.
        auto state = std::make_shared<TWorkState>();
        // Counted per thousand, so the bar stands at 42 percent.
        state->Flag.Permille = 420;
        return new TfmWorkWait(Tr("TfmMain.SBakRestoring", "Restoring..."), state, true, &w, true);
    }));
    shots.append(DialogShot("dialog-contact-edit", [](TfmMain &w) {
        // Names and values are two lists in the same order. The values are those MakeMixedList
        // writes for i = 2 in Webinar leads, so the dialog fits the contacts in the other
        // pictures.
        return new TfmContact_edit(&w, {QStringLiteral("email"), QStringLiteral("first_name"), QStringLiteral("last_name"),
                                        QStringLiteral("company"), QStringLiteral("city")},
                                   {QStringLiteral("greta.lopez2@example.net"), QStringLiteral("Greta"),
                                    QStringLiteral("Lopez"), QStringLiteral("Cordes Logistik"), QStringLiteral("Zürich")});
    }));
    // The texts are looked up inside the lambda, when the shot runs, and so come in the language
    // in force at that moment. The same goes for the Tr calls in the other shots.
    shots.append(DialogShot("dialog-contacts-bulk", [](TfmMain &w) {
        return new TfmContactsBulk(&w, ContactsBulkTexts().Text("TfmContactsBulk.Caption"),
                                   ListsPageTexts().Text("TfmMain.SSetColumnIntro").arg(ContactCountText(120)),
                                   ContactsBulkTexts().Text("TfmContactsBulk.SColumn"),
                                   {QStringLiteral("first_name"), QStringLiteral("company"), QStringLiteral("city")}, true);
    }));
    shots.append(DialogShot("dialog-email-column", [](TfmMain &w) {
        return new TfmEmailColumn(&w, QString(), QStringLiteral("email"),
                                  {QStringLiteral("email"), QStringLiteral("first_name"), QStringLiteral("city")});
    }));
    shots.append(DialogShot("dialog-suppress-add", [](TfmMain &w) {
        auto *d = new TfmSuppressAdd(&w);
        d->setWindowTitle(SuppressAddTexts().Text("TfmSuppressAdd.Caption"));
        // Shows three ways to enter something: a bare address, an address with a name and a whole
        // domain after an @, parted by a line break and by commas.
        d->SetAddresses(QStringLiteral("jane@example.com\nJohn Smith <john@example.org>, @spam.example"));
        return d;
    }));
    shots.append(DialogShot("dialog-duplicates", [](TfmMain &w) {
        // The groups outlive the dialog, as the command's do.
        static TDupGroups groups = [] {
            // Two sets of repeats, compared by column 0: the first two rows differ only in display
            // name and capitals, the last three share one address. The groups are static and so
            // built once, then used again for each window. The second group gets another action
            // than the default; the count is checked first because Groups[1] must exist.
            QList<TDupRow> rows;
            const char *const made[][4] = {
                {"greta.lopez2@example.net", "Greta", "", "Zürich"},
                {"Greta Lopez <GRETA.LOPEZ2@example.net>", "", "Cordes Logistik", ""},
                {"tom.baker@example.org", "Tom", "Baker & Sons", "Leeds"},
                {"tom.baker@example.org", "Thomas", "", "York"},
                {"tom.baker@example.org", "", "", ""},
            };
            int id = 100;
            for (const auto &r : made)
                rows << TDupRow{id++, {QString::fromUtf8(r[0]), QString::fromUtf8(r[1]), QString::fromUtf8(r[2]),
                                       QString::fromUtf8(r[3])}};
            TDupGroups g = FindDuplicates(rows, 0);
            if (g.Count() > 1) g.Groups[1].Action = TDupAction::daKeepOne;
            return g;
        }();
        // The column names follow the order of the cells in the rows above, and 4000 is the number
        // of contacts FillDemoData puts into this list.
        return new TfmDuplicates(&w, QStringLiteral("Webinar leads"),
                                 {QStringLiteral("email"), QStringLiteral("first_name"), QStringLiteral("company"),
                                  QStringLiteral("city")},
                                 groups, 4000);
    }));
    shots.append(DialogShot("dialog-merge-lists", [](TfmMain &w) {
        return new TfmMergeLists(&w, {QStringLiteral("Webinar leads"), QStringLiteral("Newsletter"), QStringLiteral("Trade fair 2024")},
                                 {QStringLiteral("00002"), QStringLiteral("00003"), QStringLiteral("00004")},
                                 QStringLiteral("00002"), {});
    }));
    shots.append(DialogShot("dialog-check-addresses", [](TfmMain &w) {
        QStringList domains;
        // 400 lookups of 20 ms each add up to 8 seconds of waiting, while the runner grabs the
        // dialog 250 ms after Show returns. The lookup answers by itself, so no network is needed.
        for (int i = 0; i < 400; ++i) domains << QStringLiteral("domain%1.example").arg(i);
        // Answers that take a while, so the picture shows the run half way.
        return new TfmCheckAddresses(&w, domains, [](const QString &) {
            QThread::msleep(20);
            return TMailLookup::mlYes;
        });
    }));
    shots.append(DialogShot("dialog-segment", [](TfmMain &w) {
        TSegment seg;
        seg.ID = 3;
        seg.Name = QStringLiteral("Opened in the last 90 days");
        seg.Rules = {{QStringLiteral("@opened"), TSegOp::soWithinDays, QStringLiteral("90")},
                     {QStringLiteral("city"), TSegOp::soIsNot, QStringLiteral("Leeds")}};
        // The counting function gives fixed numbers out of a total of 4000 instead of asking the
        // database: 1234 when all rules must match, 3100 otherwise. The picture therefore doesn't
        // depend on the demo contacts.
        return new TfmSegment(&w, seg, {QStringLiteral("email"), QStringLiteral("first_name"), QStringLiteral("city")},
                              4000, [](const TSegment &s, const std::atomic_bool &) { return s.MatchAll ? 1234 : 3100; });
    }));
    shots.append(DialogShot("dialog-import-wizard", [](TfmMain &w) { return new TfmContactList_new(&w); }));
    // The columns page of a made-up customer file.
    shots.append(DialogShot("dialog-import-columns", [](TfmMain &w) -> QWidget * {
        // Static, because a local QTemporaryDir would delete its folder on return, while the
        // wizard is still open on the file. Later windows write the same file again.
        static QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/customers.csv");
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write("Id;First name;Last name;E-Mail;Town\r\n1;Ann;Baker;ann.baker@example.com;Leeds\r\n"
                    "2;Bob;Carter;bob@example.org;York\r\n");
        f.close();
        auto *d = new TfmContactList_new(&w);
        d->show();
        // Drives the wizard as a user would: each page is filled before Next is pressed, and the
        // second press leads to the columns page. The widgets are found by object name without a
        // null check, so renaming one in the wizard makes this crash.
        d->findChild<QLineEdit *>(QStringLiteral("edtListName"))->setText(QStringLiteral("Shop customers"));
        d->findChild<QPushButton *>(QStringLiteral("btNext"))->click();
        d->findChild<QLineEdit *>(QStringLiteral("deSelDataFile"))->setText(file);
        d->findChild<QPushButton *>(QStringLiteral("btNext"))->click();
        return d;
    }));
    // The account dialogs, filled as a user would have them.
    shots.append(DialogShot("dialog-account-kind", [](TfmMain &w) { return new TfmAccountKind(&w); }));
    shots.append(DialogShot("dialog-account-kind-api", [](TfmMain &w) {
        auto *d = new TfmAccountKind(&w);
        d->findChild<QRadioButton *>(QStringLiteral("rbApi"))->setChecked(true);
        d->Next();
        return d;
    }));
    shots.append(DialogShot("dialog-smtp-account", [](TfmMain &w) {
        auto *d = new TfmSMTPSettings(&w);
        // The account exists only in memory and is not saved here, so the accounts in the demo
        // database stay as they are.
        TSendingAccount a;
        a.AccountName = QStringLiteral("Amazon SES");
        a.ServerHost = QStringLiteral("email-smtp.eu-west-1.amazonaws.com");
        a.AccountUserNm = QStringLiteral("AKIAEXAMPLE7QX");
        a.AccountPasswd = QStringLiteral("not-a-real-password");
        d->Load(a, false);
        return d;
    }));
    shots.append(DialogShot("dialog-send-limits", [](TfmMain &w) {
        auto *d = new TfmSendLimits(&w);
        TSendingAccount a;
        a.AccountName = QStringLiteral("Office mail");
        a.Provider = QStringLiteral("smtp");
        a.ServerHost = QStringLiteral("smtp.office365.com");
        a.Limits.GapMs = 2000;
        a.Limits.PerDay = 10000;
        a.Limits.WarmupStart = QDate::currentDate();
        a.Limits.WarmupFirstDay = 200;
        a.Limits.WarmupGrowthPct = 30;
        d->Load(a);
        return d;
    }));
    for (TApiService s : {TApiService::asSendGrid, TApiService::asMailgun, TApiService::asPostmark}) {
        const QString name = QStringLiteral("dialog-api-account-") + ApiServiceCode(s);
        // Written out instead of using DialogShot, which takes a plain C string, while this name
        // is put together for each service. The service is captured by value because the loop
        // variable is gone when the shot runs.
        shots.append({name, [s](TfmMain &w) -> QWidget * {
                          auto *d = new TfmApiAccount(s, &w);
                          TSendingAccount a;
                          SetConfigString(a.Secret, QStringLiteral("api_key"), QStringLiteral("key-0123456789"));
                          if (s == TApiService::asMailgun)
                              SetConfigString(a.Config, QStringLiteral("domain"), QStringLiteral("mg.example.com"));
                          d->Load(a, true);
                          d->show();
                          return d;
                      },
                      [](QWidget *d) {
                          d->close();
                          delete d;
                      }});
    }
    // The domain dialogs: the wait (for a check that never ends here) and a
    // report judged from made-up records.
    shots.append(DialogShot("dialog-domain-wait", [](TfmMain &w) {
        auto *d = new TfmDomainWait(1 << 30, &w);
        d->SetProgress(DomainWaitProgress(3000));
        return d;
    }));
    shots.append(DialogShot("dialog-domain-check", [](TfmMain &w) {
        auto *d = new TfmDomainCheck(&w);
        // Takes the place of DNS and knows just two names, one with an SPF and one with a DMARC
        // record. For any other name it empties the list and returns false, which means nothing
        // found. The report is thus judged by the real JudgeDomain code yet looks the same without
        // a network.
        const auto lookup = [](const QString &name, QStringList &records) {
            if (name == QLatin1String("cordes-logistik.example"))
                records = {QStringLiteral("v=spf1 include:spf.protection.outlook.com -all")};
            else if (name == QLatin1String("_dmarc.cordes-logistik.example"))
                records = {QStringLiteral("v=DMARC1; p=none; rua=mailto:dmarc@cordes-logistik.example")};
            else
                records.clear();
            return !records.isEmpty();
        };
        const TDomainReport report =
            JudgeDomain(QStringLiteral("cordes-logistik.example"), {QStringLiteral("smtp.office365.com")}, {}, lookup,
                        [](const QString &) { return false; }, {QString()});
        d->findChild<QPlainTextEdit *>(QStringLiteral("mmReport"))->setPlainText(report.FullText());
        return d;
    }));
    shots.append(DialogShot("dialog-campaign-new", [](TfmMain &w) {
        auto *d = new TfmCampaignDetail(&w);
        d->PrepareNew();
        return d;
    }));
    shots.append(DialogShot("dialog-campaign-scheduled", [](TfmMain &w) {
        auto *d = new TfmCampaignDetail(&w);
        // The page serves only to find the campaign's ID by name; it is not shown. PrepareEdit
        // runs before DialogShot shows the dialog. If the campaign is missing, the dialog appears
        // without having been prepared.
        auto *page = qobject_cast<TCampaignsPage *>(w.Page(TPageId::Campaigns));
        if (page) {
            page->LoadCampaigns();
            for (int r = 0; r < page->Campaigns().rowCount(); ++r)
                if (page->Campaigns().CampaignAt(r)->CampaignName == QLatin1String("Weekly tea tips"))
                    d->PrepareEdit(page->Campaigns().CampaignAt(r)->CampaignID);
        }
        return d;
    }));
    shots.append(DialogShot("dialog-send-test", [](TfmMain &w) { return new TfmSendTest(&w); }));
    shots.append(DialogShot("dialog-message-check", [](TfmMain &w) {
        std::vector<TCheckFinding> findings = {
            {TCheckLevel::clFix, QStringLiteral("The message has no unsubscribe link. Add one with the {{unsubscribe}} tag.")},
            {TCheckLevel::clNote, QStringLiteral("2 pictures have no alt text; some mail programs show it while pictures are off.")},
        };
        auto *d = new TfmMessageCheck(&w, TCheckMode::cmBeforeSend, QStringLiteral("Before \"Spring news\" goes out, these are worth a look:"),
                                      findings, {QStringLiteral("https://northwind-tea.example/old-offer (404 Not Found)")}, {}, 1);
        return d;
    }));
    shots.append(DialogShot("dialog-add-image", [](TfmMain &w) {
        return new TAddImageForm({QStringLiteral("td"), QStringLiteral("tr"), QStringLiteral("tbody"),
                                  QStringLiteral("table"), QStringLiteral("body")},
                                 &w);
    }));
    shots.append(DialogShot("dialog-merge-field", [](TfmMain &w) {
        // Read from the database, so the choices offered are the columns of the demo lists.
        TContactList_List lists;
        GetContactLists(lists);
        return new TfmMergeField(MergeFieldChoices(lists), &w);
    }));
    shots.append(DialogShot("dialog-special-char", [](TfmMain &w) { return new TfmSpecialChar(&w); }));
    const char *const guidePages[] = {"dialog-guide-welcome", "dialog-guide-account", "dialog-guide-sender",
                                      "dialog-guide-domain",  "dialog-guide-list",    "dialog-guide-test"};
    // A name's place in the array is the guide page it shows, so names must follow the order of
    // the pages, and the 6 must match the array's length.
    for (int i = 0; i < 6; ++i) shots.append(GuideShot(guidePages[i], i));
    shots.append(DialogShot("dialog-about", [](TfmMain &w) { return new TfmAbt(&w); }));
    shots.append(DialogShot("dialog-ai-prompt", [](TfmMain &w) {
        TAIRequest request;
        request.Kind = TAIGenerationKind::agContent;
        request.ExistingHTML = QStringLiteral("<p>Our spring collection</p>");
        return new TfmAIPrompt(&w, request, QStringLiteral("City, Email, First name"));
    }));
    shots.append(DialogShot("dialog-ai-instruction", [](TfmMain &w) {
        // Caption and prompt are looked up by the same number and belong together; change both or
        // neither.
        return new TfmAIInstruction(&w, EditAskCaption(7), EditAskPrompt(7), true,
                                    QStringLiteral("Opening hours over the holidays"));
    }));
    shots.append(DialogShot("dialog-mail-check", [](TfmMain &w) {
        // The message uses flex layout, an SVG picture, rounded corners and a half-transparent
        // colour on purpose. CheckMailPrograms really runs on it, so the findings in the picture
        // are its own and change with its rules.
        const QString html = QStringLiteral("<div style=\"display:flex\"><img src=\"a.svg\"><p style=\"border-radius:"
                                            "6px;color:rgba(0,0,0,.5)\">Two</p><p>columns</p></div>");
        return new TfmMailCheck(&w, Tr("AiWriter.SFixIntro", "What some mail programs do not support in this message:"),
                                CheckMailPrograms(html), 1);
    }));
    shots.append(DialogShot("dialog-ai-review", [](TfmMain &w) {
        auto *review = new TfmAIReview(&w);
        review->ShowSuggestions({{QStringLiteral("Our new colection"), QStringLiteral("typo"),
                                  QStringLiteral("\"colection\" is written \"collection\".")},
                                 {QStringLiteral("Click here"), QStringLiteral("cta"),
                                  QStringLiteral("Say what the reader gets: \"See the spring shoes\".")},
                                 {QStringLiteral("We are the best shop in town, guaranteed!!!"), QStringLiteral("trust"),
                                  QStringLiteral("Claims like this make readers wary; name a concrete reason.")}},
                                [](const QString &) {});
        return review;
    }));
    shots.append(DialogShot("dialog-ai-subjects", [](TfmMain &w) {
        auto job = std::make_shared<TSubjectsJob>();
        job->Closed = true; // no service here: only the made-up ideas below show
        auto *d = new TfmAISubjects(&w, job);
        TAiResult ideas;
        ideas.OK = true;
        ideas.Charged = 1;
        // Goes through ShowIdeas like a real answer, so it has to stay valid JSON once the raw
        // string pieces are joined.
        ideas.Body = QStringLiteral(
            R"({"subjects":["Spring is here: 20% off every pair","Your new favourite shoes are waiting",)"
            R"("Last chance: spring sale ends Sunday"],"previews":["Free delivery on every order this week",)"
            R"("Pick yours before the sizes run out"],"comment":"The current subject is clear but gives no reason to open."})");
        d->show(); // showing starts the request, whose answer is dropped
        d->ShowIdeas(ideas);
        // Rows count from 0, so this picks the second subject. It has to come after ShowIdeas,
        // which brings the subjects the row is chosen from.
        d->Subjects()->setCurrentRow(1);
        return d;
    }));
    shots.append(DialogShot("window-splash", [](TfmMain &) {
        auto *s = new TfrmSplash(3600000);
        // Done in DialogShot deletes the splash itself, so closing it must not do so too.
        s->setAttribute(Qt::WA_DeleteOnClose, false);
        return s;
    }));
    // The help window loads its page in the background: give it a moment.
    shots.append({QStringLiteral("window-help"),
                  [](TfmMain &w) -> QWidget * {
                      ShowHelp(QStringLiteral("campaigns.html"), &w);
                      Settle(2500);
                      // One help window is shared by all runs, so Done hides it instead of
                      // deleting it; main in Screenshots.cpp destroys it at the very end.
                      return HelpWindow();
                  },
                  [](QWidget *help) { help->hide(); }});
    return shots;
}

} // namespace qvnt::shots
