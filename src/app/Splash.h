#pragma once
// The splash window shown while qvnt starts. It closes itself at a tick of
// its timer once the main window exists (OKToClose) and it has shown at
// least three seconds; the first tick comes after 4.76 s.
#include <QElapsedTimer>
#include <QWidget>

class QTimer;

namespace qvnt {

struct TFormTextTable;
const TFormTextTable &SplashTexts();

// True when a splash shown `elapsedMs` ago may close.
bool SplashMayClose(qint64 elapsedMs, bool okToClose);
// The picture drawn for a window of `size` (also the About box's banner).
QPixmap SplashPicture(const QSize &size, qreal dpr, bool banner);

class TfrmSplash final : public QWidget {
    Q_OBJECT
public:
    // `tickMs` is the timer's interval (tests shorten it).
    explicit TfrmSplash(int tickMs = 4760);
    void SetOKToClose(bool ok) { FOKToClose = ok; }
    bool OKToClose() const { return FOKToClose; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void CloseTimerTimer();
    QTimer *CloseTimer;
    QElapsedTimer FStartTicks;
    bool FOKToClose = false;
};

} // namespace qvnt
