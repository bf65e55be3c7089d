/*
 * Builds the About dialog from a banner, four rows of caption and value, and three buttons. The
 * constructor gives the widgets the object names that the text table's keys use, then calls
 * Retranslate, which fills in the captions and after them the live values. A language change runs
 * Retranslate again, which also reads the credits and the free memory anew. The two web addresses
 * are looked up at the click, not when the dialog is built.
 */
#include "app/About.h"

#include "ui/ElidedLabel.h"

#include "app/Splash.h"
#include "campaigns/ai/AiCredits.h"
#include "platform/SettingsStore.h"
#include "store/Util.h"
#include "ui/Desktop.h"
#include "ui/FormTexts.h"
#include "ui/Guarded.h"
#include "ui/Product.h"

#include <QHBoxLayout>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSysInfo>
#include <QVBoxLayout>

namespace qvnt {

namespace {

constexpr TFormText kTexts[] = {
    {"TfmAbt.Caption", "About Quorvant"},
    {"TfmAbt.lblVersionCap.Caption", "Version"},
    {"TfmAbt.lblCreditsCap.Caption", "AI credits"},
    {"TfmAbt.lblWindowsCap.Caption", "System"},
    {"TfmAbt.lblMemoryCap.Caption", "Free memory"},
    {"TfmAbt.btWhatsNew.Caption", "What's new"},
    {"TfmAbt.btWebsite.Caption", "Website"},
    {"TfmAbt.btOk.Caption", "OK"},
    {"TfmAbt.SCreditsUnknown", "See Settings, AI credits"},
    {"TfmAbt.SUnknown", "unknown"},
};
constexpr TFormTextTable kTable{"TfmAbt", kTexts};

QString HttpsSetting(const char *name, const char *fallback) {
    const QString v = TSettingsStore().GetString(QLatin1String(name)).trimmed();
    // A setting that is not a web address must not make the desktop open
    // a file or a program.
    return v.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ? v : QLatin1String(fallback);
}

// The label stays without text here; its object name is what ties it to its caption in the table.
QLabel *Caption(QWidget *parent, const char *name) {
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

} // namespace

const TFormTextTable &AboutTexts() { return kTable; }

// Gives -1 when the file cannot be opened, as on a system without /proc, or when it has no such
// line. The value there is in kB: 2048 kB becomes 2048 * 1024 = 2097152 bytes.
qint64 FreeMemoryBytes() {
    QFile f(QStringLiteral("/proc/meminfo"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    // The multiline option lets ^ match at the start of each line; without it only the first line
    // of the file could match.
    static const QRegularExpression re(QStringLiteral("^MemAvailable:\\s+(\\d+)\\s+kB"), QRegularExpression::MultilineOption);
    const auto m = re.match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() * 1024 : -1;
}

QString ReleaseNotesUrl() { return HttpsSetting("ReleaseNotesURL", "https://www.quorvant.com/releases/"); }
QString WebsiteUrl() { return HttpsSetting("WebsiteURL", "https://www.quorvant.com/"); }

TfmAbt::TfmAbt(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfmAbt"));
    setFixedSize(480, 352);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);
    auto *banner = new QLabel(this);
    banner->setObjectName(QStringLiteral("imgBanner"));
    banner->setFixedSize(480, 132);
    banner->setPixmap(SplashPicture(QSize(480, 132), devicePixelRatioF(), true));
    layout->addWidget(banner);
    auto *grid = new QGridLayout;
    grid->setContentsMargins(24, 12, 24, 0);
    // The value column takes the spare width, so the captions keep their own width and long values
    // get as much room as there is.
    grid->setColumnStretch(1, 1);
    const auto row = [&](int r, const char *caption, const char *value) {
        grid->addWidget(Caption(this, caption), r, 0);
        // A long value (a system's name) ends with "…", whole in its tip.
        auto *v = new TElidedLabel(this);
        v->setObjectName(QLatin1String(value));
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(v, r, 1);
        return v;
    };
    lblVersion = row(0, "lblVersionCap", "lblVersion");
    lblCredits = row(1, "lblCreditsCap", "lblCredits");
    lblWindows = row(2, "lblWindowsCap", "lblWindows");
    lblMemory = row(3, "lblMemoryCap", "lblMemory");
    layout->addLayout(grid);
    layout->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(24, 0, 24, 0);
    const auto button = [&](const char *name) {
        auto *b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        buttons->addWidget(b);
        return b;
    };
    auto *whatsNew = button("btWhatsNew");
    auto *website = button("btWebsite");
    buttons->addStretch(1);
    auto *ok = button("btOk");
    // Makes Enter press OK.
    ok->setDefault(true);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(whatsNew, &QPushButton::clicked, this, guard(this, [] { Desktop().OpenUrl(QUrl(ReleaseNotesUrl())); }));
    connect(website, &QPushButton::clicked, this, guard(this, [] { Desktop().OpenUrl(QUrl(WebsiteUrl())); }));
    // Has to come after the rows and buttons are made, because it writes to the four value labels
    // and looks for the other widgets by name.
    Retranslate();
}

void TfmAbt::Retranslate() {
    ApplyFormTexts(this, kTable);
    lblVersion->SetFullText(QLatin1String(kProductVersion));
    const QString credits = AiAvailableText(AiCreditsGet());
    // An empty text means there is no balance to show, so the row points to the settings page
    // instead.
    lblCredits->SetFullText(credits.isEmpty() ? kTable.Text("TfmAbt.SCreditsUnknown") : credits);
    lblWindows->SetFullText(QSysInfo::prettyProductName());
    const qint64 free = FreeMemoryBytes();
    // Zero is a real amount and is shown as a size; only a negative number means unknown.
    lblMemory->SetFullText(free >= 0 ? FormatByteSize(free) : kTable.Text("TfmAbt.SUnknown"));
}

void TfmAbt::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) Retranslate();
    QDialog::changeEvent(event);
}

} // namespace qvnt
