#pragma once
// The rules behind the sending-domain dialogs, free of widgets: how the
// waiting window fades in, fills its bar and names its step as time passes,
// when it polls the check cache and when it closes, and the real test's
// marker, recipient and outcome text.
#include "ui/FormTexts.h"

#include <QString>
#include <QUuid>

namespace qvnt {

const TFormTextTable &DomainWaitTexts();
const TFormTextTable &DomainCheckTexts();

// The bar, per mille: 950 * (1 - e^(-t/3500)), so it slows down and never
// reaches 95 % by itself.
int DomainWaitProgress(qint64 elapsedMs);
// The step shown: SPF, DKIM, DMARC, then "waiting for DNS", one per 1.3 s.
QString DomainWaitStepText(qint64 elapsedMs);
// The window's opacity, 0..255: invisible for 250 ms, opaque at 400 ms.
int DomainWaitAlpha(qint64 elapsedMs);
// The cache is asked on every tick for the first 250 ms, then every 5th tick.
bool DomainWaitPolls(qint64 elapsedMs, int ticks);
// With the result in (at `doneAtMs`, -1 before): a window that was never
// seen closes at once; one that shows keeps "Done." up for 300 ms.
bool DomainWaitCloses(qint64 elapsedMs, qint64 doneAtMs);

// "QVR-" and the first 12 hexadecimal digits of the id, in lower case.
QString RealTestMarker(const QUuid &id);
// The From address; failing that, the bounce mailbox's user name when it is
// an address (an "@" after its first character); else empty.
QString RealTestRecipient(const QString &fromEmail, const QString &mailboxUser);
// What the test found: the receiver's verdict, an arrival without one, the
// mailbox error, or that nothing arrived in time.
QString RealTestOutcome(bool found, const QString &headers, const QString &error);

// The real test's timing: the first look after 2 s, then every 5 s, for at
// most 3 minutes; the wait sleeps in steps of 200 ms so a closing dialog is
// noticed at once.
struct TRealTestTiming {
    int FirstMs = 2000;
    int EveryMs = 5000;
    int LimitMs = 180000;
    int StepMs = 200;
};

} // namespace qvnt
