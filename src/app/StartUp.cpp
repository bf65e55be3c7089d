/*
 * Helpers for the beginning and end of the process, which keep no state between calls.
 * ParseStartSwitches yields the pid that WaitForProcessEnd accepts, with 0 meaning no wait.
 * FinishBackgroundWork serves the closing side: it gives up the lock before it waits for the pool.
 * CollectTranslations goes through TranslatedForms and writes one file for each form.
 */
#include "app/StartUp.h"

#include "app/About.h"
#include "app/GuideDialog.h"
#include "app/Help.h"
#include "app/PageFactory.h"
#include "campaigns/AiDialogs.h"
#include "contacts/AddressCheck.h"
#include "campaigns/MessageDialogs.h"
#include "campaigns/SpecialCharDialog.h"
#include "contacts/ContactDialogs.h"
#include "contacts/Duplicates.h"
#include "contacts/MergeLists.h"
#include "contacts/SegmentRules.h"
#include "app/Splash.h"
#include "contacts/ImportWizard.h"
#include "contacts/SuppressAdd.h"
#include "deliverability/forms/DomainDialogRules.h"
#include "campaigns/CampaignDialog.h"
#include "campaigns/SendTestDialog.h"
#include "content/forms/MessageCheckDialog.h"
#include "platform/Folders.h"
#include "sending/forms/AccountFormRules.h"
#include "platform/QvntError.h"
#include "store/LangStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSaveFile>
#include <QThread>
#include <QThreadPool>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qvnt {

TStartSwitches ParseStartSwitches(const QStringList &args) {
    TStartSwitches s;
    // Only the first argument after the program name counts here, unlike the collect switch below.
    if (args.size() > 1 && args[1].compare(QLatin1String("/after-restore"), Qt::CaseInsensitive) == 0) {
        s.AfterRestore = true;
        bool ok = false;
        const qint64 pid = args.size() > 2 ? args[2].toLongLong(&ok) : 0;
        // A missing, unreadable, zero or negative pid becomes 0 while AfterRestore stays true:
        // "/after-restore abc" still asks for the lock to be retried, but without a wait.
        s.RestoredPid = ok && pid > 0 ? pid : 0;
    }
    // The bound leaves out the last argument, which has no folder after it. With three arguments,
    // "/collect-translations" at index 1 takes index 2 as its folder, whatever that word is. The
    // first match wins.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i].compare(QLatin1String("/collect-translations"), Qt::CaseInsensitive) == 0 ||
            args[i].compare(QLatin1String("-collect-translations"), Qt::CaseInsensitive) == 0) {
            s.Collect = true;
            s.CollectFolder = args[i + 1];
            break;
        }
    }
    return s;
}

// The order matters: the lock goes first so that a new start is not held up by the wait, and the
// queue is emptied before waiting so that jobs not yet begun don't use up the time. An empty
// `release` is allowed.
bool FinishBackgroundWork(QThreadPool &pool, int timeoutMs, const std::function<void()> &release) {
    if (release) release();
    pool.clear();
    return pool.waitForDone(timeoutMs);
}

bool WaitForProcessEnd(qint64 pid, int timeoutMs) {
    // Zero and negative numbers mean process groups to kill(), and a number too large for pid_t
    // would be cut down to some other pid. Neither names a process to wait for, so the answer is
    // "gone".
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return true;
    // A pid descriptor watches a process that is not our child, and cannot
    // be fooled by the number being reused.
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    // The descriptor becomes readable when the process ends, so poll sleeps until then without
    // repeated checks.
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, timeoutMs);
        } while (r < 0 && errno == EINTR);
        ::close(fd);
        // Only a positive result means the process ended; 0 is a timeout, and a poll error also
        // counts as not ended.
        return r > 0;
    }
    // ESRCH says that no such process exists. Other errors, such as a kernel without the call, go
    // on to the loop below.
    if (errno == ESRCH) return true;
    // Without pidfd (an old kernel): ask the process table.
    QElapsedTimer t;
    t.start();
    // Signal 0 sends nothing and only tests whether the pid exists. EPERM means it exists but
    // belongs to someone else, so the wait goes on; errno is read only after kill has failed.
    while (::kill(pid_t(pid), 0) == 0 || errno == EPERM) {
        // The time is tested after the probe and before the sleep, so a timeout of 0 still probes
        // once.
        if (t.elapsed() >= timeoutMs) return false;
        QThread::msleep(50);
    }
    return true;
}

// A new form needs its name in kForms and a branch in the chain below. A name without a branch
// keeps an empty table list, and CollectTranslations still writes a file for it. The order of
// kForms is the order of the result.
QList<TTranslatedForm> TranslatedForms() {
    static const char *const kForms[] = {
        "TfmMain",           "TfmAbt",          "TAddImageForm",    "TfmAIPrompt",     "TfmCampaignDetail",
        "TfmContact_edit",   "TfmContactList_new", "TfmDomainCheck", "TfmDomainWait",   "TfmHelp",
        "TfmMergeField",     "TfmSMTPSettings", "TfmSendLimits",    "TfrmSplash",      "TfmSuppressAdd",
        "TfmContactsBulk",   "TfmDuplicates",   "TfmMergeLists",    "TfmCheckAddresses", "TfmSegment",
        "TfmEmailColumn",    "TfmSendTest",     "TfmMessageCheck",  "TfmApiAccount",   "TfmAccountKind",
        "TfmGuide",          "TfmMailCheck",    "TfmAIReview",      "TfmAIInstruction", "TfmAISubjects",
        "TfmSpecialChar",
    };
    QList<TTranslatedForm> forms;
    for (const char *name : kForms) {
        // Tables holds addresses, so each text function must return a reference to something that
        // outlives the list, as SplashTexts does with its constant.
        TTranslatedForm f;
        f.FormClass = QLatin1String(name);
        // A form's tables join here when the form is built.
        if (f.FormClass == QLatin1String("TfmMain")) f.Tables = MainWindowTextTables();
        else if (f.FormClass == QLatin1String("TfmAbt")) f.Tables = {&AboutTexts()};
        else if (f.FormClass == QLatin1String("TfrmSplash")) f.Tables = {&SplashTexts()};
        else if (f.FormClass == QLatin1String("TfmHelp")) f.Tables = {&HelpTexts()};
        else if (f.FormClass == QLatin1String("TfmSuppressAdd")) f.Tables = {&SuppressAddTexts()};
        else if (f.FormClass == QLatin1String("TfmContactList_new")) f.Tables = {&TfmContactList_new::FormTexts()};
        else if (f.FormClass == QLatin1String("TfmContact_edit")) f.Tables = {&ContactEditTexts()};
        else if (f.FormClass == QLatin1String("TfmContactsBulk")) f.Tables = {&ContactsBulkTexts()};
        else if (f.FormClass == QLatin1String("TfmEmailColumn")) f.Tables = {&EmailColumnTexts()};
        else if (f.FormClass == QLatin1String("TfmAIPrompt")) f.Tables = {&AIPromptTexts()};
        else if (f.FormClass == QLatin1String("TfmAIInstruction")) f.Tables = {&AIInstructionTexts()};
        else if (f.FormClass == QLatin1String("TfmMailCheck")) f.Tables = {&MailCheckTexts()};
        else if (f.FormClass == QLatin1String("TfmAIReview")) f.Tables = {&AIReviewTexts()};
        else if (f.FormClass == QLatin1String("TfmAISubjects")) f.Tables = {&AISubjectsTexts()};
        else if (f.FormClass == QLatin1String("TfmSMTPSettings")) f.Tables = {&SmtpSettingsTexts()};
        else if (f.FormClass == QLatin1String("TfmSendLimits")) f.Tables = {&SendLimitsTexts()};
        else if (f.FormClass == QLatin1String("TfmAccountKind")) f.Tables = {&AccountKindTexts()};
        else if (f.FormClass == QLatin1String("TfmApiAccount")) f.Tables = {&ApiAccountTexts()};
        else if (f.FormClass == QLatin1String("TfmDomainWait")) f.Tables = {&DomainWaitTexts()};
        else if (f.FormClass == QLatin1String("TfmDomainCheck")) f.Tables = {&DomainCheckTexts()};
        else if (f.FormClass == QLatin1String("TfmDuplicates")) f.Tables = {&DuplicatesTexts()};
        else if (f.FormClass == QLatin1String("TfmMergeLists")) f.Tables = {&MergeListsTexts()};
        else if (f.FormClass == QLatin1String("TfmCheckAddresses")) f.Tables = {&CheckAddressesTexts()};
        else if (f.FormClass == QLatin1String("TfmSegment")) f.Tables = {&SegmentTexts()};
        else if (f.FormClass == QLatin1String("TfmMessageCheck")) f.Tables = {&MessageCheckTexts()};
        else if (f.FormClass == QLatin1String("TfmCampaignDetail")) f.Tables = {&CampaignDetailTexts()};
        else if (f.FormClass == QLatin1String("TfmSendTest")) f.Tables = {&SendTestTexts()};
        else if (f.FormClass == QLatin1String("TAddImageForm")) f.Tables = {&AddImageFormTexts()};
        else if (f.FormClass == QLatin1String("TfmMergeField")) f.Tables = {&MergeFieldFormTexts()};
        else if (f.FormClass == QLatin1String("TfmSpecialChar")) f.Tables = {&SpecialCharTexts()};
        else if (f.FormClass == QLatin1String("TfmGuide")) f.Tables = {&GuideDialogTexts()};
        forms.append(f);
    }
    return forms;
}

// Stops at the first failure by throwing; files committed before that stay in the folder.
void CollectTranslations(const QString &folder) {
    if (!MakeFolder(folder, 0755))
        throw EQvntError(QStringLiteral("Cannot create the folder %1.").arg(QDir::toNativeSeparators(folder)));
    for (const TTranslatedForm &form : TranslatedForms()) {
        const QString name = QDir(folder).filePath(form.FormClass + QStringLiteral(".sil"));
        // QSaveFile writes to a temporary file and puts it in place at commit, so a failure part
        // way leaves an earlier file of that name untouched.
        QSaveFile f(name);
        if (!f.open(QIODevice::WriteOnly)) throw EQvntError(QStringLiteral("Cannot write %1: %2").arg(name, f.errorString()));
        f.write(BuildStoreText(CollectFormTexts(form.Tables)));
        // The result of write is not tested above because commit also fails after a failed write.
        if (!f.commit()) throw EQvntError(QStringLiteral("Cannot write %1: %2").arg(name, f.errorString()));
    }
}

} // namespace qvnt
