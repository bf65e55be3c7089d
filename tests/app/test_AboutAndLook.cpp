// The About box and what a theme or language change does to the page
// buttons, driven on the real widgets offscreen.
#include "app/About.h"
#include "campaigns/ai/AiCredits.h"
#include "app/AppearanceSection.h"
#include "app/Main.h"
#include "platform/SettingsStore.h"
#include "store/Lang.h"
#include "support/GuiTestMain.h"
#include "support/TestData.h"
#include "support/UiFakes.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

void Wait(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TMainHooks QuietHooks() {
    TMainHooks hooks;
    hooks.WebServerPort.clear();
    hooks.StartupDelayMs = 10;
    hooks.ShowHelp = [](const QString &) {};
    return hooks;
}

QImage IconPicture(QToolButton *b, QIcon::Mode mode = QIcon::Normal, QIcon::State state = QIcon::Off) {
    return b->icon().pixmap(b->iconSize(), 1.0, mode, state).toImage();
}

} // namespace

TEST(About, ShowsTheFactsAndOpensOnlyWebAddresses) {
    test::TTestData data;
    test::TFakeDesktop desktop;
    TSettingsStore().Put({{"WebsiteURL", "https://mail.example/"}, {"ReleaseNotesURL", "file:///etc/passwd"}});
    TfmAbt about;
    EXPECT_EQ(about.windowTitle(), "About Quorvant");
    EXPECT_EQ(about.findChild<QLabel *>("lblVersion")->text(), "2.0");
    EXPECT_EQ(about.findChild<QLabel *>("lblCredits")->text(), "See Settings, AI credits");
    TAiCredits credits;
    credits.Known = true;
    credits.Available = 7;
    credits.Reserved = 2;
    AiCreditsSet(credits);
    about.Retranslate();
    EXPECT_EQ(about.findChild<QLabel *>("lblCredits")->text(), "7 credits available");
    ResetAiClientForTests();
    EXPECT_FALSE(about.findChild<QLabel *>("lblWindows")->text().isEmpty());
    EXPECT_GT(FreeMemoryBytes(), 0);
    QTest::mouseClick(about.findChild<QPushButton *>("btWebsite"), Qt::LeftButton);
    QTest::mouseClick(about.findChild<QPushButton *>("btWhatsNew"), Qt::LeftButton);
    ASSERT_EQ(desktop.Urls.size(), 2);
    EXPECT_EQ(desktop.Urls[0], QUrl("https://mail.example/"));
    // A setting that is no web address is not opened: the built-in page is.
    EXPECT_EQ(desktop.Urls[1].scheme(), "https");
    EXPECT_TRUE(about.findChild<QPushButton *>("btOk")->isDefault());
}

TEST(About, TheLogoOpensItModally) {
    test::TTestData data;
    data.OpenDatabase();
    TfmMain w(QuietHooks());
    w.show();
    QString seen;
    QTimer::singleShot(200, [&] {
        if (QWidget *m = QApplication::activeModalWidget()) {
            seen = m->objectName();
            m->close();
        }
    });
    auto *logo = w.findChild<QLabel *>("imgLgo");
    QTest::mouseClick(logo, Qt::LeftButton);
    EXPECT_EQ(seen, "TfmAbt");
}

TEST(Look, ThemeChangeRepaintsTheIconsAndGermanWidensEveryPageButtonAlike) {
    test::TTestData data;
    data.OpenDatabase();
    ApplyTheme(ThemeIndexOfName("Light"));
    TfmMain w(QuietHooks());
    w.show();
    auto *dash = w.findChild<QToolButton *>("Button1");
    ASSERT_FALSE(dash->icon().isNull());
    EXPECT_EQ(dash->iconSize(), QSize(32, 32));
    const QImage light = IconPicture(dash);

    auto *appearance = qobject_cast<TAppearanceSection *>(w.SettingsSection(ssAppearance));
    w.ShowSettingsSection(ssAppearance);
    const int row = appearance->ThemeCombo()->findText("Windows 10 Dark");
    appearance->ThemeCombo()->setCurrentIndex(row);
    Q_EMIT appearance->ThemeCombo()->activated(row);
    Wait(50);
    const QImage dark = IconPicture(dash);
    EXPECT_NE(light, dark) << "the icons follow the theme's colours";

    const QStringList names = {"Button1", "Button2", "SpeedButton1", "Button3", "btNavReports", "Button5"};
    appearance->GuideChooseLanguage(2);
    Wait(50);
    QSet<int> widths;
    for (const QString &n : names) widths.insert(w.findChild<QToolButton *>(n)->minimumWidth());
    EXPECT_EQ(widths.size(), 1) << "one common width";
    const int german = *widths.begin();
    EXPECT_GE(german, 108);
    for (const QString &n : names) {
        QToolButton *b = w.findChild<QToolButton *>(n);
        EXPECT_GE(b->minimumWidth(), b->sizeHint().width()) << n.toStdString() << " fits its caption";
    }
    appearance->GuideChooseLanguage(1);
    Wait(50);
    EXPECT_EQ(w.findChild<QToolButton *>("Button5")->minimumWidth(), german) << "back in English: no shrinking";
    ActivateUiLanguage(1);
    ApplyTheme(ThemeIndexOfName("Modern"));
}
