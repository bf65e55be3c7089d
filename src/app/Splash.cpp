/*
 * Paints the start-up picture and closes the splash window by timer. Each tick passes the time
 * since construction and the flag from SetOKToClose to SplashMayClose; if either falls short, the
 * window stays until a later tick. SplashPicture depends only on its arguments, so it also serves
 * as a banner, and paintEvent adds the version line on top.
 */
#include "app/Splash.h"

#include "ui/FormTexts.h"
#include "ui/Product.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTimer>

namespace qvnt {

namespace {
constexpr TFormText kTexts[] = {{"TfrmSplash.SVersion", "Version %1"}};
constexpr TFormTextTable kTable{"TfrmSplash", kTexts};
} // namespace

const TFormTextTable &SplashTexts() { return kTable; }

// Exactly 3000 ms is still too early; 3001 ms with the flag set is enough.
bool SplashMayClose(qint64 elapsedMs, bool okToClose) { return okToClose && elapsedMs > 3000; }

QPixmap SplashPicture(const QSize &size, qreal dpr, bool banner) {
    // The pixmap is made in device pixels, while the drawing below uses logical ones: 560 x 340 at
    // a ratio of 2 gives 1120 x 680 pixels.
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor(0x1d, 0x2b, 0x3a));
    g.setColorAt(1, QColor(0x0f, 0x17, 0x20));
    p.fillRect(QRect(QPoint(0, 0), size), g);
    // Envelopes drifting up to the right: the campaign going out.
    p.setPen(Qt::NoPen);
    // Each step is larger, higher and more opaque: from i = 0 to 6 the width grows from 5% to
    // 12.2% of the picture and alpha from 60 to 210.
    for (int i = 0; i < 7; ++i) {
        const qreal w = size.width() * (0.05 + 0.012 * i), h = w * 0.62;
        const QPointF at(size.width() * (0.55 + 0.06 * i), size.height() * (0.72 - 0.09 * i));
        p.setBrush(QColor(198, 61, 36, 60 + 25 * i));
        p.drawRoundedRect(QRectF(at, QSizeF(w, h)), 3, 3);
    }
    // Font sizes are set for a height of 132 (banner) or 340 (splash) and scale with it; a splash
    // 680 high gets a 108-pixel title.
    const qreal unit = banner ? size.height() / 132.0 : size.height() / 340.0;
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(int((banner ? 40 : 54) * unit));
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    const QRectF text(size.width() * 0.07, banner ? size.height() * 0.18 : size.height() * 0.30, size.width(),
                      size.height() * 0.4);
    p.drawText(text, Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Quorvant"));
    QFont sub = title;
    sub.setBold(false);
    sub.setPixelSize(int((banner ? 15 : 18) * unit));
    p.setFont(sub);
    p.setPen(QColor(169, 184, 186));
    p.drawText(text.translated(0, title.pixelSize() * 1.3), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("E-mail marketing, sent your way"));
    return pm;
}

TfrmSplash::TfrmSplash(int tickMs)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      CloseTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("TfrmSplash"));
    // The window deletes itself once closed, so it must be created with new, and a plain pointer
    // to it dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(560, 340);
    if (QScreen *s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
    // The three seconds count from here, not from the first paint.
    FStartTicks.start();
    CloseTimer->setObjectName(QStringLiteral("CloseTimer"));
    CloseTimer->setInterval(tickMs);
    connect(CloseTimer, &QTimer::timeout, this, [this] { CloseTimerTimer(); });
    CloseTimer->start();
}

// The timer repeats, so a refused close is tried again one interval later: with the default 4760
// ms, a flag set after 5 s closes the window at about 9.5 s.
void TfrmSplash::CloseTimerTimer() {
    if (SplashMayClose(FStartTicks.elapsed(), FOKToClose)) close();
}

void TfrmSplash::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.drawPixmap(0, 0, SplashPicture(size(), devicePixelRatioF(), false));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(13);
    p.setFont(f);
    p.setPen(QColor(169, 184, 186));
    const QString version = kTable.Text("TfrmSplash.SVersion").arg(QLatin1String(kProductVersion));
    p.drawText(rect().adjusted(0, 0, -22, -14), Qt::AlignRight | Qt::AlignBottom, version);
}

} // namespace qvnt
