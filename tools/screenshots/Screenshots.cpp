// qvnt_screenshots <folder>: draws every page, Settings section and dialog
// of qvnt into <folder>/<variant>/<name>.png, in a light and a dark theme
// and in German (with German regional settings), on the whole 1366x768
// screen and at the size the window opens with there (the "-1056" folders).
// Run by `make screenshots` (scripts/screenshots) under Xvfb with a
// throwaway data folder; never on real data.
#include "DemoData.h"
#include "Shots.h"

#include "app/Help.h"
#include "app/Main.h"
#include "store/Datamod.h"
#include "store/Lang.h"
#include "ui/CutTexts.h"
#include "ui/Prompter.h"
#include "ui/Theme.h"
#include "ui/UiLanguage.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocale>
#include <QScreen>
#include <QThread>
#include <cstdio>

namespace {

void Settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// Nobody answers boxes here: each is written out and answered with its default.
class TLogPrompter final : public qvnt::IPrompter {
public:
    void Message(QWidget *, qvnt::TMsgKind, const QString &text, const QString &) override { Say(text); }
    QMessageBox::StandardButton Ask(QWidget *, qvnt::TMsgKind, const QString &text, QMessageBox::StandardButtons,
                                    QMessageBox::StandardButton d, const QString &) override {
        Say(text);
        return d;
    }
    qvnt::TTaskResult Task(QWidget *, const qvnt::TTaskDialog &t) override {
        Say(t.Instruction);
        return {t.DefaultButton, false};
    }
    QString OpenFileName(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    QStringList OpenFileNames(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    QString SaveFileName(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    QString ExistingFolder(QWidget *, const QString &, const QString &) override { return {}; }

private:
    static void Say(const QString &text) { std::fprintf(stderr, "qvnt_screenshots: box: %s\n", text.toUtf8().constData()); }
};

struct TVariant {
    const char *Folder;
    const char *Theme;
    int Language;
    QLocale Regional; // the regional settings the pictures show
    QSize Size;       // empty: the whole screen (1366x768)
};

} // namespace

int main(int argc, char **argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvant"));
    if (QCoreApplication::arguments().size() < 2) {
        std::fprintf(stderr, "usage: qvnt_screenshots <folder>\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QVNT_DATA_DIR")) {
        std::fprintf(stderr, "qvnt_screenshots: QVNT_DATA_DIR must name a throwaway data folder\n");
        return 2;
    }
    const QString out = QCoreApplication::arguments().at(1);
    TLogPrompter prompter;
    qvnt::SetPrompter(&prompter);

    qvnt::Tdatamod module;
    if (!module.FCreated) {
        std::fprintf(stderr, "qvnt_screenshots: %s\n", module.FStartError.toUtf8().constData());
        return 1;
    }
    qvnt::shots::FillDemoData();
    qvnt::InstallQtTranslations();

    // The size the window opens with on a 1366x768 screen as well, where
    // texts are cut first.
    const QLocale us(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany);
    const QSize opening(1056, 658);
    const TVariant variants[] = {{"light", "Modern", 1, us, {}},
                                 {"dark", "Windows 10 Dark", 1, us, {}},
                                 {"de", "Modern", 2, de, {}},
                                 {"light-1056", "Modern", 1, us, opening},
                                 {"de-1056", "Windows 10 Dark", 2, de, opening}};
    int written = 0, failed = 0;
    for (const TVariant &v : variants) {
        QLocale::setDefault(v.Regional);
        qvnt::ApplyTheme(qvnt::ThemeIndexOfName(QLatin1String(v.Theme)));
        if (v.Language != qvnt::CurrentUiLanguage()) qvnt::SwitchUiLanguage(v.Language);
        QDir().mkpath(QDir(out).filePath(QLatin1String(v.Folder)));

        qvnt::TMainHooks hooks;
        hooks.WebServerPort = QStringLiteral("0");
        hooks.ShowHelp = [](const QString &) {};
        qvnt::TfmMain window(hooks);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        if (v.Size.isEmpty()) window.setGeometry(screen);
        else window.setGeometry(QRect(screen.topLeft() + QPoint(80, 60), v.Size));
        window.show();
        Settle(400);
        for (const qvnt::shots::TShot &shot : qvnt::shots::AllShots()) {
            QWidget *w = shot.Show(window);
            Settle(250);
            const QString file = QDir(out).filePath(QStringLiteral("%1/%2.png").arg(QLatin1String(v.Folder), shot.Name));
            // What the walk test would fail on, named beside the picture.
            if (w)
                if (const QList<qvnt::TCutText> cuts = qvnt::FindCutTexts(*w); !cuts.isEmpty())
                    std::fprintf(stderr, "qvnt_screenshots: cut in %s:\n%s\n", file.toUtf8().constData(),
                                 qvnt::CutTextsReport(cuts).toUtf8().constData());
            if (w && w->grab().save(file)) ++written;
            else {
                ++failed;
                std::fprintf(stderr, "qvnt_screenshots: could not draw %s\n", file.toUtf8().constData());
            }
            if (shot.Done && w) shot.Done(w);
        }
        window.close();
        Settle(100);
    }
    qvnt::DestroyHelpWindow();
    std::printf("qvnt_screenshots: %d pictures in %s\n", written, out.toUtf8().constData());
    return failed ? 1 : 0;
}
