/*
 * Holds the texts of both sending-domain dialogs and works out, from numbers and strings alone,
 * what they show or do next. The wait functions keep no state: the caller passes the milliseconds
 * since the window was first shown and its tick count. DomainWaitCloses builds on DomainWaitAlpha,
 * so fading and closing agree on whether the window has been seen. For the real test, the marker
 * ties the sent message to the later mailbox search, and RealTestOutcome turns the result of that
 * search into one text.
 */
#include "deliverability/forms/DomainDialogRules.h"

#include "deliverability/DomainAuth.h"

#include <algorithm>
#include <cmath>

namespace qvnt {

namespace {

// Keys whose last part begins with S are looked up by literal string in the code, so renaming one
// means changing both places.
constexpr TFormText kWaitTexts[] = {
    {"TfmDomainWait.Caption", "Checking your sending domain"},
    {"TfmDomainWait.lblTitle.Caption", "Checking your sending domain"},
    {"TfmDomainWait.lblDetail.Caption",
     "How receivers will see mail from your domain: its SPF, DKIM and DMARC records."},
    {"TfmDomainWait.SDetailFor", "How receivers will see mail from %1: its SPF, DKIM and DMARC records."},
    {"TfmDomainWait.btCancel.Caption", "Cancel"},
    {"TfmDomainWait.SStepSpf", "Looking up its SPF record..."},
    {"TfmDomainWait.SStepDkim", "Looking for its DKIM key..."},
    {"TfmDomainWait.SStepDmarc", "Reading its DMARC policy..."},
    {"TfmDomainWait.SStepWait", "Waiting for DNS to answer..."},
    {"TfmDomainWait.SDone", "Done."},
};

constexpr TFormText kCheckTexts[] = {
    {"TfmDomainCheck.Caption", "Check sending domain"},
    {"TfmDomainCheck.lblIntro.Caption",
     "Whether mail from your domain will be trusted: its SPF, DKIM and DMARC records, looked up now, for the "
     "accounts your campaigns send through."},
    {"TfmDomainCheck.EditLabel_edSelectors", "DKIM selector, if your provider gave you one"},
    {"TfmDomainCheck.btRecheck.Caption", "Check again"},
    {"TfmDomainCheck.btRealTest.Caption", "Send a test and read the verdict"},
    {"TfmDomainCheck.btRealTest.Hint",
     "Sends one message to your own bounce mailbox and reads what the receiving server made of it: the real "
     "result, whatever the DNS says."},
    {"TfmDomainCheck.btClose.Caption", "Close"},
    {"TfmDomainCheck.SNoMailbox",
     "Set up the bounce mailbox first (Settings, Bounce mailbox): the test message is read from it."},
    {"TfmDomainCheck.SNoFrom", "Set a From address first (Settings, Sender details): the test goes to it."},
    {"TfmDomainCheck.SBody",
     "This message checks how receiving servers judge mail from your domain. It can be deleted."},
    {"TfmDomainCheck.SSenderFailed", "The sender could not be started: %1"},
    {"TfmDomainCheck.SSent", "Sent to %1 through \"%2\". Waiting for it to arrive, up to %3 minutes..."},
    {"TfmDomainCheck.SVerdict", "The receiving server (%1) says: SPF %2, DKIM %3, DMARC %4."},
    {"TfmDomainCheck.SNotChecked", "not checked"},
    {"TfmDomainCheck.SNoVerdict",
     "The test arrived, but the receiving server added no verdict to it. Many small mail servers do not; a Gmail or "
     "Outlook mailbox does."},
    {"TfmDomainCheck.SMailboxError", "Could not read the bounce mailbox: %1"},
    {"TfmDomainCheck.SNotArrived", "The test did not arrive in time. It may be delayed, or have been filtered as spam."},
    {"TfmDomainCheck.STestMessage", "Test message: %1"},
};

constexpr TFormTextTable kWaitTable{"TfmDomainWait", kWaitTexts};
constexpr TFormTextTable kCheckTable{"TfmDomainCheck", kCheckTexts};

} // namespace

const TFormTextTable &DomainWaitTexts() { return kWaitTable; }
const TFormTextTable &DomainCheckTexts() { return kCheckTable; }

int DomainWaitProgress(qint64 elapsedMs) {
    // A negative time counts as 0. At 3500 ms the result is 950 * (1 - 0.368), about 601; the last
    // 50 per mille are left for the caller to fill when the report arrives.
    return int(std::lround(950.0 * (1.0 - std::exp(-double(std::max<qint64>(0, elapsedMs)) / 3500.0))));
}

QString DomainWaitStepText(qint64 elapsedMs) {
    static const char *const kSteps[] = {"TfmDomainWait.SStepSpf", "TfmDomainWait.SStepDkim",
                                         "TfmDomainWait.SStepDmarc", "TfmDomainWait.SStepWait"};
    // Integer division picks the step: 2600 ms gives index 2, the DMARC text. The clamp holds
    // index 3 from 3900 ms on, however long DNS takes, and keeps the index inside the array.
    return kWaitTable.Text(kSteps[std::clamp<qint64>(elapsedMs / 1300, 0, 3)]);
}

int DomainWaitAlpha(qint64 elapsedMs) {
    if (elapsedMs <= 250) return 0;
    // Rises over 150 ms: 325 ms gives 75 * 255 / 150 = 127.5, rounded to 128.
    return int(std::min<qint64>(255, std::lround(double(elapsedMs - 250) * 255.0 / 150.0)));
}

bool DomainWaitPolls(qint64 elapsedMs, int ticks) { return elapsedMs <= 250 || ticks % 5 == 0; }

bool DomainWaitCloses(qint64 elapsedMs, qint64 doneAtMs) {
    if (doneAtMs < 0) return false;
    // Alpha 0 means the window has not been seen, so a result at 240 ms closes it on the same
    // tick. A result at 1000 ms holds it open until 1300 ms.
    return !(DomainWaitAlpha(elapsedMs) > 0 && elapsedMs - doneAtMs < 300);
}

QString RealTestMarker(const QUuid &id) {
    return QStringLiteral("QVR-") + QString::fromLatin1(id.toRfc4122().toHex()).left(12).toLower();
}

QString RealTestRecipient(const QString &fromEmail, const QString &mailboxUser) {
    const QString from = fromEmail.trimmed();
    if (!from.isEmpty()) return from;
    const QString user = mailboxUser.trimmed();
    return user.indexOf(QLatin1Char('@')) > 0 ? user : QString();
}

QString RealTestOutcome(bool found, const QString &headers, const QString &error) {
    if (found) {
        const TAuthVerdict v = ParseAuthResults(headers);
        if (!v.Found) return kCheckTable.Text("TfmDomainCheck.SNoVerdict");
        const QString none = kCheckTable.Text("TfmDomainCheck.SNotChecked");
        const auto or_ = [&](const QString &s) { return s.isEmpty() ? none : s; };
        // The four-argument arg() fills all places in one pass, so a percent sign in a value read
        // from the headers is not taken for a place.
        return kCheckTable.Text("TfmDomainCheck.SVerdict").arg(v.Receiver, or_(v.Spf), or_(v.Dkim), or_(v.Dmarc));
    }
    if (!error.isEmpty()) return kCheckTable.Text("TfmDomainCheck.SMailboxError").arg(error);
    return kCheckTable.Text("TfmDomainCheck.SNotArrived");
}

} // namespace qvnt
