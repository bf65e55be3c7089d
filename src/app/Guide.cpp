/*
 * Judges how far a user has come in getting ready to send, and words the result. ReadGuideFacts
 * gathers settings, account, domain report, contact totals and test state into one TGuideFacts;
 * GuideStepDone judges a step from it, and the page and all-done functions build on that. The
 * status functions read the same facts, so a tick and its line agree when both are given one
 * snapshot. The replacement sender start and the open-at-start flag live in this process only,
 * while the guide's integers go to the settings store.
 */
#include "app/Guide.h"

#include "deliverability/DomainCheck.h"
#include "platform/SenderLink.h"
#include "platform/SettingsStore.h"
#include "store/Address.h"
#include "store/ContactLists.h"
#include "store/Lang.h"
#include "store/SendJobs.h"
#include "store/SendingAccounts.h"
#include "store/Settings.h"

#include <atomic>

namespace qvnt {

namespace {

// Made at its first use and returned by reference, so the setter and GuideStartSender work on the
// same object.
TGuideSenderStart &SenderStart() {
    static TGuideSenderStart start;
    return start;
}

// Used for job states and kinds, so the case they were stored in does not matter.
bool SameWordNoCase(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

} // namespace

QString GuideStepCaption(TGuideStep step) {
    switch (step) {
    case TGuideStep::gsAccount: return Tr("TfmGuide.SStepAccount", "Add a sending account");
    case TGuideStep::gsSender: return Tr("TfmGuide.SStepSender", "Fill in your sender details");
    case TGuideStep::gsDomain: return Tr("TfmGuide.SStepDomain", "Check your sending domain");
    case TGuideStep::gsList: return Tr("TfmGuide.SStepList", "Import a contact list");
    case TGuideStep::gsTest: return Tr("TfmGuide.SStepTest", "Send yourself a test");
    }
    // Reached only by a value outside the enumeration, such as a cast integer.
    return QString();
}

// gsDomain has the ordinal 2 and so page 3. The dialog has to add its pages in the order of the
// enumeration.
int GuideStepPage(TGuideStep step) { return int(step) + 1; }

int ReadGuideInt(const QString &name, int fallback) {
    // Read with 64 bits and checked before the cast: 4294967297 would otherwise turn into 1 and
    // pass for a real value.
    const qint64 v = TSettingsStore().GetInt(name, fallback);
    return v < INT_MIN || v > INT_MAX ? fallback : int(v);
}

void WriteGuideInt(const QString &name, int value) { TSettingsStore().PutInt(name, value); }

bool GuideShown() { return ReadGuideInt(QStringLiteral("GuideShown"), 0) != 0; }
void SetGuideShown() { WriteGuideInt(QStringLiteral("GuideShown"), 1); }

int GuideCardMode() {
    const int mode = ReadGuideInt(QStringLiteral("GuideCard"), 0);
    return mode == 1 || mode == 2 ? mode : 0;
}
void SetGuideCardMode(int mode) { WriteGuideInt(QStringLiteral("GuideCard"), mode); }
int GuideTestJob() { return ReadGuideInt(QStringLiteral("GuideTestJob"), 0); }
void SetGuideTestJob(int jobId) { WriteGuideInt(QStringLiteral("GuideTestJob"), jobId); }

bool GuideStepDone(const TGuideFacts &f, TGuideStep step) {
    switch (step) {
    case TGuideStep::gsAccount: return f.AccountProblem.isEmpty();
    case TGuideStep::gsSender: return !f.FromEmail.isEmpty() && !f.CompanyAddress.isEmpty();
    // Needs a report, no rejection and nothing left to fix. Open fixes are forgiven for a free
    // mailbox, whose domain the user does not control: two fixes keep the step open for an own
    // domain but not for a free mailbox. A rejection keeps it open for both.
    case TGuideStep::gsDomain:
        return !f.CheckDomain.isEmpty() && f.HaveDomainReport && !f.DomainReport.WillBeRejected() &&
               (f.DomainReport.Fixes.isEmpty() || f.DomainReport.FreeMailbox);
    case TGuideStep::gsList: return f.Contacts > 0;
    case TGuideStep::gsTest: return f.TestDone;
    }
    return false;
}

bool GuideAllDone(const TGuideFacts &facts) {
    for (TGuideStep s : kGuideSteps)
        if (!GuideStepDone(facts, s)) return false;
    return true;
}

// The order of kGuideSteps decides, not how much is done: with the account and sender ready, the
// domain open and contacts imported, the answer is page 3.
int FirstOpenGuidePage(const TGuideFacts &facts) {
    for (TGuideStep s : kGuideSteps)
        if (!GuideStepDone(facts, s)) return GuideStepPage(s);
    return 0;
}

bool GuideCardVisible(int mode, bool allDone) { return mode == 2 || (mode == 0 && !allDone); }

bool GuideTestSendDone() {
    // The guide's own test is queued as kJobMessage, so the search for kJobTest below would not
    // find it; its stored id is looked up first. An id of 0 means none, and a job that is gone or
    // not done falls through to the search.
    const int id = GuideTestJob();
    if (id > 0) {
        TSendJob job;
        if (GetSendJob(id, job) && SameWordNoCase(job.Status, kJobDone)) return true;
    }
    for (const TSendJob &job : GetSendJobsByStatus(QString::fromLatin1(kJobDone)))
        if (SameWordNoCase(job.Kind, kJobTest)) return true;
    return false;
}

// Adds up the total of each list: lists of 100 and 250 give 2 and 350. Both results are
// overwritten, whatever the caller had in them.
void ContactTotals(int &lists, qint64 &contacts) {
    TContactList_List all;
    GetContactLists(all);
    lists = int(all.size());
    contacts = 0;
    for (const TContactList &l : all) contacts += l.TotalContacts;
}

TGuideFacts ReadGuideFacts(bool testKnownDone) {
    TGuideFacts f;
    f.AccountProblem = SendingAccountProblem();
    TSendingAccount def;
    if (GetDefaultSendingAccount(def)) f.DefaultAccountName = def.AccountName;
    TQVNTSettings settings;
    settings.LoadSettings();
    f.FromEmail = settings.SMTPFromEmail;
    f.CompanyAddress = settings.CompanyAddress;
    f.CheckDomain = CurrentCheckDomain();
    // Without a domain the cache is not asked, and HaveDomainReport stays false.
    if (!f.CheckDomain.isEmpty()) f.HaveDomainReport = GetCachedDomainReport(f.DomainReport);
    ContactTotals(f.Lists, f.Contacts);
    // When the test is already known to be done, the send jobs are not read at all.
    f.TestDone = testKnownDone || GuideTestSendDone();
    return f;
}

QString GuideAccountStatus(const TGuideFacts &f) {
    if (f.AccountProblem.isEmpty() && !f.DefaultAccountName.isEmpty())
        return Tr("TfmGuide.SAccReady", "Campaigns send through %1.").arg(f.DefaultAccountName);
    // Also reached with no problem but no default name, and the line is then empty.
    return f.AccountProblem;
}

QString GuideSenderStatus(const TGuideFacts &f) {
    const bool noFrom = f.FromEmail.isEmpty(), noAddress = f.CompanyAddress.isEmpty();
    if (noFrom && noAddress)
        return Tr("TfmGuide.SSndBothMissing", "The From address and the postal address are still missing.");
    if (noFrom) return Tr("TfmGuide.SSndFromMissing", "The From address is still missing.");
    if (!noAddress) return Tr("TfmGuide.SSndSaved", "Saved. Every message goes out from %1.").arg(f.FromEmail);
    return Tr("TfmGuide.SSndAddressMissing",
              "The postal address is still missing: the law requires it in marketing email.");
}

// Fills just the two fields that GuideSenderStatus reads. Both being filled is answered here
// first, so its "Saved" line cannot appear for text that is only typed. Boxes with nothing but
// spaces count as missing.
QString GuideTypedSenderStatus(const QString &fromEmail, const QString &postalAddress) {
    TGuideFacts f;
    f.FromEmail = fromEmail.trimmed();
    f.CompanyAddress = postalAddress.trimmed();
    if (!f.FromEmail.isEmpty() && !f.CompanyAddress.isEmpty())
        return Tr("TfmGuide.SSndTyped", "Both are filled in: Next saves them.");
    return GuideSenderStatus(f);
}

QString GuideDomainStatus(const TGuideFacts &f, bool &startCheck) {
    startCheck = false;
    if (f.CheckDomain.isEmpty()) return Tr("TfmGuide.SDomNoFrom", "Fill in your From address first (Sender details).");
    if (!f.HaveDomainReport) {
        startCheck = true;
        return Tr("TfmGuide.SDomChecking", "Checking %1...").arg(f.CheckDomain);
    }
    const QString line = f.DomainReport.OneLine();
    // Comes before the test for a free mailbox, as in GuideStepDone, so a rejected one is never
    // called fine.
    if (f.DomainReport.WillBeRejected())
        return Tr("TfmGuide.SDomRejected", "%1. Receivers would reject this mail: Check domain says what to fix.")
            .arg(line);
    if (f.DomainReport.Fixes.isEmpty() || f.DomainReport.FreeMailbox)
        return Tr("TfmGuide.SDomFine", "%1. Nothing is missing.").arg(line);
    return Tr("TfmGuide.SDomPublish", "%1. Check domain says what to publish.").arg(line);
}

QString GuideListStatus(const TGuideFacts &f, const QLocale &locale) {
    if (f.Contacts > 0)
        return Tr("TfmGuide.SListCounts", "Lists: %1. Contacts: %2.").arg(f.Lists).arg(locale.toString(f.Contacts));
    return Tr("TfmGuide.SListNone", "No contacts yet.");
}

bool GuideInitialOneClick(const TGuideSenderTexts &stored, bool storedOneClick, bool serviceSet) {
    if (!serviceSet) return false;
    // The From name is not asked about, so an installation with only that filled in still counts
    // as fresh.
    return storedOneClick || (stored.FromEmail.isEmpty() && stored.Address.isEmpty() && stored.Company.isEmpty());
}

bool GuideSenderChanged(const TGuideSenderTexts &loaded, bool loadedOneClick, const TGuideSenderTexts &now,
                        bool oneClickNow) {
    return !(loaded == now) || loadedOneClick != oneClickNow;
}

QString GuideTestAddress(const QString &typed) {
    const QString address = ExtractAddress(typed);
    return address.indexOf(u'@') > 0 ? address : QString();
}

// The status is read only for a job that was found. A state that is neither done nor failed counts
// as waiting, which keeps the caller looking.
TGuideTestWatch GuideTestWatch(bool found, const QString &status) {
    if (!found) return TGuideTestWatch::gwGone;
    if (SameWordNoCase(status, kJobDone)) return TGuideTestWatch::gwDone;
    if (SameWordNoCase(status, kJobFailed)) return TGuideTestWatch::gwFailed;
    return TGuideTestWatch::gwWaiting;
}

namespace {
std::atomic<bool> GOpensAtStart{false};
}

void SetGuideOpensAtStart(bool on) { GOpensAtStart = on; }
bool GuideOpensAtStart() { return GOpensAtStart; }

void SetGuideSenderStart(TGuideSenderStart start) { SenderStart() = std::move(start); }

bool GuideStartSender(QString &error) {
    // An empty std::function tests as false, and the call then goes to the real start.
    if (SenderStart()) return SenderStart()(error);
    return StartSender(error);
}

} // namespace qvnt
