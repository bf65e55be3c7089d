/*
 * Takes a campaign from the user's click to a queued job, for a full send and for a one-address
 * test. Both commands run as a chain of checks that return early, sharing the helpers for
 * selection, sending account and message file. The result starts as soRefused, so a plain early
 * return means refused, while soCancelled, soQueued and soFailed are set explicitly. Nothing is
 * queued until the last question is answered; then the job row is written first and the sender
 * started second, so a failed start has a job to mark as failed. The text builders take all their
 * values as arguments, the current time included.
 */
#include "campaigns/SendCommand.h"

#include "contacts/ListsModel.h"
#include "store/Address.h"
#include "store/Lang.h"
#include "store/SendJobs.h"
#include "store/TimeUtil.h"
#include "ui/Prompter.h"

namespace qvnt {

namespace {

// The row count picks the wording and nothing else: with rows present the user has to select one,
// with none they have to create one. The returned pointer is the caller's own; null means the user
// has been told, so callers return without another message.
const TCampaign *CampaignToSend(const TCampaign *selected, int rows, const TSendCommandHooks &h) {
    if (selected) return selected;
    h.Prompter->Info(h.Parent, rows > 0 ? Tr("TfmMain.SSelectCampaign", "Select a campaign first.")
                                        : Tr("TfmMain.SNoCampaignYet",
                                             "There is no campaign to send yet. Create one with New campaign first."));
    return nullptr;
}

// An unset AccountProblem hook counts as no problem.
bool SendingAccountReady(const TSendCommandHooks &h) {
    const QString problem = h.AccountProblem ? h.AccountProblem() : QString();
    if (problem.isEmpty()) return true;
    const auto answer = h.Prompter->Ask(
        h.Parent, TMsgKind::mkInformation,
        problem + "\n\n" + Tr("TfmMain.SOpenAccountsNow", "Nothing has been sent. Open Sending accounts now?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    // Opening the accounts window does not resume the send. The function returns false after Yes
    // as well as No, so the user starts the command again once the account is set up.
    if (answer == QMessageBox::Yes && h.OpenSendingAccounts) h.OpenSendingAccounts();
    return false;
}

// Message file and pictures; false after telling the user.
bool MessageReady(const TCampaign &c, const TSendCommandHooks &h, const QString &noTemplateText) {
    // Trimming makes a file name of spaces count as no template. The caller supplies the text for
    // that case because the full send and the test word it differently.
    const QString file = c.HTMLEmail.EmailFileName.trimmed();
    if (file.isEmpty()) {
        h.Prompter->Info(h.Parent, noTemplateText);
        return false;
    }
    const QString missing = h.MissingPictures ? h.MissingPictures(file) : QString();
    if (!missing.isEmpty()) {
        h.Prompter->Error(h.Parent, missing);
        return false;
    }
    return true;
}

QString Count(int n) { return CountText(n); }

// Common ending for a campaign send that broke: marks the campaign, shows the reason and builds
// the result. jobId may be 0 when the failure came before a job existed.
TSendResult Failed(const TSendCommandHooks &h, int campaignId, int jobId, const QString &why) {
    if (campaignId > 0) {
        // The status write may throw too, for instance when the store is what failed in the first
        // place. Swallowing that keeps the first reason and still lets the user see it.
        try {
            SetCampaignStatus(campaignId, kStatusError);
        } catch (...) {
        }
    }
    TSendResult r;
    r.Outcome = TSendOutcome::soFailed;
    r.JobID = jobId;
    r.Report = Tr("TfmMain.SSendFailed", "Send failed: %1").arg(why);
    h.Prompter->Error(h.Parent, r.Report);
    return r;
}

} // namespace

// count is the number that will get the message, while rc supplies the groups that are left out or
// merged. With count 60, Suppressed 3, Invalid 1 and Duplicates 0, the text is the question for
// 60, one paragraph for the 3, one for the 1, none for duplicates, then the domain and the closing
// warning.
QString SendConfirmText(const QString &name, int count, bool onlyNew, const TRecipientCount &rc,
                        const TDomainReport &domain) {
    QString t;
    // Name and number go in through one arg() call with two values. Qt then replaces both places
    // in a single pass, so a campaign name that contains "%2" is left as typed.
    if (onlyNew && count == 1)
        t = Tr("TfmMain.SConfirmOneNew", "Send campaign \"%1\" to the one contact it has not reached yet?").arg(name);
    else if (onlyNew)
        t = Tr("TfmMain.SConfirmNew", "Send campaign \"%1\" to the %2 contacts it has not reached yet?")
                .arg(name, Count(count));
    else if (count == 1)
        t = Tr("TfmMain.SConfirmOne", "Send campaign \"%1\" to 1 contact?").arg(name);
    else
        t = Tr("TfmMain.SConfirmMany", "Send campaign \"%1\" to %2 contacts?").arg(name, Count(count));
    const QString gap = "\n\n";
    if (rc.Suppressed == 1)
        t += gap + Tr("TfmMain.SConfirmSupp1", "1 more is on the suppression list and will be skipped.");
    else if (rc.Suppressed > 1)
        t += gap + Tr("TfmMain.SConfirmSupp", "%1 more are on the suppression list and will be skipped.")
                       .arg(Count(rc.Suppressed));
    if (rc.Invalid == 1)
        t += gap + Tr("TfmMain.SConfirmInvalid1", "1 more has an address that is not valid, or at a domain that "
                                                  "takes no mail, and will be skipped.");
    else if (rc.Invalid > 1)
        t += gap + Tr("TfmMain.SConfirmInvalid", "%1 more have addresses that are not valid, or at domains that "
                                                 "take no mail, and will be skipped.")
                       .arg(Count(rc.Invalid));
    if (rc.Duplicates == 1)
        t += gap + Tr("TfmMain.SConfirmDup1", "1 address is in the lists more than once; it gets one message.");
    else if (rc.Duplicates > 1)
        t += gap + Tr("TfmMain.SConfirmDup", "%1 addresses are in the lists more than once; each gets one message.")
                       .arg(Count(rc.Duplicates));
    t += gap + Tr("TfmMain.SConfirmDomain", "Sending domain: %1.").arg(domain.OneLine());
    // The hint is joined with a space, not a gap, so it stays in the paragraph that names the
    // domain.
    if (!domain.Fixes.isEmpty())
        t += " " + Tr("TfmMain.SConfirmFixes", "Settings, Sender details, Check domain shows what to fix.");
    t += gap + Tr("TfmMain.SConfirmUndo", "This action cannot be undone.");
    return t;
}

QString SendQueuedText(const QString &name, int count, const QStringList &accounts, const QDateTime &limitFinish,
                       const QString &limitsText, const QDateTime &nowUtc) {
    QString t = (IsSingularCount(count)
                     ? Tr("TfmMain.SQueuedOne", "Campaign \"%1\" queued: %2 recipient.\nLive progress is shown in "
                                                "the delivery report below the campaign list.")
                     : Tr("TfmMain.SQueuedMany", "Campaign \"%1\" queued: %2 recipients.\nLive progress is shown "
                                                 "in the delivery report below the campaign list."))
                    .arg(name)
                    .arg(count);
    // With one account there is no rotation to explain. With "A", "B" and "C", A is named as first
    // and mid(1) leaves B and C for the list.
    if (accounts.size() > 1) {
        const QString others = QuotedNameList(accounts.mid(1));
        t += "\n\n" + Tr("TfmMain.SQueuedRotation", "It goes out through \"%1\" first, then %2 as each reaches "
                                                    "its limits.")
                          .arg(accounts.first(), others);
    }
    // The paragraph appears when the finish is more than one hour away, 3,600,000 ms. At 10:00 a
    // finish of 11:00 exactly adds nothing, one second later does. A null finish means no estimate
    // and is ruled out before the subtraction.
    if (limitFinish.isValid() && nowUtc.msecsTo(limitFinish) > 3600 * 1000)
        t += "\n\n" + Tr("TfmMain.SQueuedLimits",
                         "At the limits of %1, the last message goes out about %2. You can close Quorvant; sending "
                         "carries on in the background while the computer is on, and resumes where it stopped if "
                         "it is turned off.")
                          .arg(limitsText, LocalTimeText(limitFinish));
    return t;
}

// The bare address is taken out of the typed text first and only that is validated, so a display
// name around it does no harm. Callers need to test just for empty.
QString TestAddressFromInput(const QString &text) {
    const QString a = ExtractAddress(text);
    return IsValidAddress(a) ? a : QString();
}

// The checks that only read come before the recipient count and the domain report, which can make
// the user wait. CountRecipients and StartSender are called without a null test, unlike the
// optional hooks, so the caller must set both, along with Prompter.
TSendResult RunSendCommand(const TCampaign *selected, int campaignRows, const TSendCommandHooks &h) {
    TSendResult r;
    const TCampaign *sel = CampaignToSend(selected, campaignRows, h);
    if (!sel || !SendingAccountReady(h)) return r;
    if (!MessageReady(*sel, h,
                      Tr("TfmMain.SNoTemplate",
                         "This campaign has no email template assigned. Edit the campaign first.")))
        return r;
    // The selected row has served for the id and the message file. From here on the campaign is
    // read from the store, so lists and name are those saved now, not those the grid last loaded.
    TCampaign c;
    if (!GetCampaign(sel->CampaignID, c)) {
        h.Prompter->Info(h.Parent, Tr("TfmMain.SCampLoadFailed", "Could not load campaign details."));
        return r;
    }
    if (c.ContactListIDs.isEmpty()) {
        h.Prompter->Info(h.Parent, Tr("TfmMain.SCampNoLists", "No contact lists are assigned to this campaign. "
                                                              "Edit the campaign and check at least one list."));
        return r;
    }
    TSendJob active;
    // This spares the user the count and the questions when a run is already active. It does not
    // reserve anything; the zero returned by the enqueue below covers a run that is queued in the
    // meantime.
    if (GetActiveCampaignJob(c.CampaignID, active)) {
        h.Prompter->Info(h.Parent, Tr("TfmMain.SCampBusy", "This campaign is being sent already. Its progress is "
                                                           "in the delivery report."));
        return r;
    }
    const std::optional<TRecipientCount> counted = h.CountRecipients(c);
    if (!counted) {
        r.Outcome = TSendOutcome::soCancelled;
        return r;
    }
    const TRecipientCount rc = *counted;
    // Nobody is left to send to, and the Suppressed count decides which reason is given. Stopping
    // here also keeps zero out of the resend arithmetic and the confirm text.
    if (rc.ToSend == 0) {
        h.Prompter->Info(h.Parent,
                         rc.Suppressed < 1
                             ? Tr("TfmMain.SNobodyNoAddress",
                                  "Nobody to send to: this campaign's lists have no contacts with an email address.")
                             : Tr("TfmMain.SNobodySuppressed", "Nobody to send to: every contact in this campaign's "
                                                               "lists is on the suppression list."));
        return r;
    }
    // Without an earlier reach the whole list is the target. The dialog below is the one place
    // that narrows it.
    int count = rc.ToSend;
    bool onlyNew = false;
    if (rc.Reached > 0) {
        // Reached is counted within ToSend: 100 to send with 40 reached leaves 60. The buttons are
        // then 0 for the 60, 1 for everyone and 2 for Cancel. With all 100 reached, everyone is 0
        // and Cancel is 1.
        const int notReached = rc.ToSend - rc.Reached;
        TTaskDialog task;
        task.Instruction = Tr("TfmMain.SResendTitle", "This campaign has been sent before");
        task.Content = notReached < 1
                           ? Tr("TfmMain.SResendAll", "It has reached all %1 people on its lists.").arg(Count(rc.ToSend))
                           : Tr("TfmMain.SResendSome", "It has reached %1 of the %2 people on its lists.")
                                 .arg(Count(rc.Reached), Count(rc.ToSend));
        // With nobody left the first choice is left out: it could do nothing.
        const int onlyNewButton = notReached > 0 ? 0 : -1;
        if (notReached > 0)
            task.Buttons << Tr("TfmMain.SResendOnlyNew", "Only the %1 it has not reached yet").arg(Count(notReached));
        // Button numbers are positions in the list, so this has to be read after the optional
        // first button and before its own button is added.
        const int everyoneButton = int(task.Buttons.size());
        task.Buttons << Tr("TfmMain.SResendEveryone", "Everyone on its lists again (%1)").arg(Count(rc.ToSend));
        task.Buttons << Tr("TfmMain.SCancel", "Cancel");
        task.DefaultButton = notReached > 0 ? onlyNewButton : everyoneButton;
        task.CancelButton = int(task.Buttons.size()) - 1;
        const int b = h.Prompter->Task(h.Parent, task).Button;
        // The second test matters when the only-new choice was left out: its number is then -1,
        // and a dialog that answered -1 would otherwise match it. Every answer other than the two
        // sending buttons falls through to cancelled.
        if (b == onlyNewButton && onlyNewButton >= 0) {
            onlyNew = true;
            count = notReached;
        } else if (b != everyoneButton) {
            r.Outcome = TSendOutcome::soCancelled;
            return r;
        }
    }
    const QString postal = h.SenderAddressWarning ? h.SenderAddressWarning() : QString();
    if (!postal.isEmpty()) {
        const auto a = h.Prompter->Ask(
            h.Parent, TMsgKind::mkWarning,
            postal + "\n\n" +
                Tr("TfmMain.SPostalAsk", "Send it anyway? No opens Sender details, where the address goes."),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // Anything but Yes ends the command as refused, not cancelled, and leads to the place
        // where the address is entered. No is also the default button, so pressing Enter does not
        // send.
        if (a != QMessageBox::Yes) {
            if (h.OpenSenderDetails) h.OpenSenderDetails();
            return r;
        }
    }
    // Two different absences meet here. An unset hook gives a default report and the send goes on;
    // a hook that returns nullopt means the user gave up waiting and the command ends.
    const std::optional<TDomainReport> domain = h.DomainReport ? h.DomainReport() : TDomainReport();
    if (!domain) {
        r.Outcome = TSendOutcome::soCancelled;
        return r;
    }
    if (domain->WillBeRejected()) {
        h.Prompter->Error(h.Parent,
                          Tr("TfmMain.SWillBeRejected", "Receivers will reject this campaign. %1.").arg(domain->OneLine()) +
                              "\n\n" +
                              Tr("TfmMain.SWillBeRejectedWhy",
                                 "The domain's DMARC policy tells them to reject mail that passes neither SPF nor "
                                 "DKIM, and this mail would pass neither. Fix the domain first: Settings, Sender "
                                 "details, Check domain."));
        return r;
    }
    if (h.PreSendCheck && !h.PreSendCheck(c)) {
        r.Outcome = TSendOutcome::soCancelled;
        return r;
    }
    // The last question, and it comes before any write: up to this point a cancel leaves no job
    // behind.
    if (!h.Prompter->Confirm(h.Parent, SendConfirmText(c.CampaignName, count, onlyNew, rc, *domain))) {
        r.Outcome = TSendOutcome::soCancelled;
        return r;
    }

    int jobId = 0;
    // From here exceptions derived from std::exception end in Failed. jobId is declared outside
    // the block so the handler can name the job, or 0 when the enqueue itself threw.
    try {
        // An only-new run passes the people already reached and the full list size, so 40 of 100
        // reached gives 40 and 100 although 60 messages go out. A full run gives 0 and 100.
        jobId = EnqueueCampaignSend(c.CampaignID, onlyNew, onlyNew ? rc.Reached : 0, onlyNew ? rc.ToSend : count);
        if (jobId == 0) {
            // Another window or the schedule queued a run since the check.
            h.Prompter->Info(h.Parent, Tr("TfmMain.SCampBusy", "This campaign is being sent already. Its progress "
                                                               "is in the delivery report."));
            return r;
        }
        QString error;
        if (!h.StartSender(error)) {
            // A sender that took the job after all runs it: only a job still
            // waiting is failed, and then the campaign shows the error.
            if (FailSendJobIfQueued(jobId, error))
                return Failed(h, c.CampaignID, jobId,
                              Tr("TfmMain.SSenderNotStarted", "the sender could not be started: %1").arg(error));
        }
        if (h.StartMonitor) h.StartMonitor(c.CampaignID, jobId);
        QString limitsText;
        // The estimate is for the messages of this run, 60 in the example of a narrowed resend.
        // The hook fills limitsText as well, so it has to run before the report text is built.
        const QDateTime finish = h.LimitFinish ? h.LimitFinish(count, limitsText) : QDateTime();
        r.Outcome = TSendOutcome::soQueued;
        r.JobID = jobId;
        r.Count = count;
        r.OnlyNew = onlyNew;
        r.Report = SendQueuedText(c.CampaignName, count, h.RotationAccountNames ? h.RotationAccountNames() : QStringList(),
                                  finish, limitsText, h.NowUtc ? h.NowUtc() : NowUtc());
        h.Prompter->Info(h.Parent, r.Report);
        return r;
    } catch (const std::exception &e) {
        return Failed(h, c.CampaignID, jobId, QString::fromUtf8(e.what()));
    }
}

// Follows the same opening checks as the full send but skips lists, recipient count, domain and
// confirmation, because one message goes to one address.
TSendResult RunTestSend(const TCampaign *selected, int campaignRows, const QString &given,
                        const TSendCommandHooks &h) {
    TSendResult r;
    const TCampaign *sel = CampaignToSend(selected, campaignRows, h);
    if (!sel || !SendingAccountReady(h)) return r;
    if (!MessageReady(*sel, h, Tr("TfmMain.SNoTemplateTest", "This campaign has no HTML template set. Edit the "
                                                             "campaign first.")))
        return r;
    // The address is asked for after the checks, so the user does not type one for a campaign that
    // cannot be sent. With nothing given and no hook to ask, it stays empty and counts as
    // cancelled.
    const QString address = given.isEmpty() && h.AskTestAddress ? h.AskTestAddress() : given;
    if (address.isEmpty()) {
        r.Outcome = TSendOutcome::soCancelled;
        return r;
    }
    TCampaign c;
    if (!GetCampaign(sel->CampaignID, c)) {
        h.Prompter->Info(h.Parent, Tr("TfmMain.SCampLoadFailed", "Could not load campaign details."));
        return r;
    }
    int jobId = 0;
    try {
        jobId = EnqueueSendJob(kJobTest, c.CampaignID, address, QString(), QString(), false, QString());
        QString error;
        // As in the full send, a job that is no longer waiting when the start fails has been taken
        // by a sender, and the test is reported as queued. The failure result is built here and
        // not through Failed, which would set the whole campaign's status to error because of a
        // test.
        if (!h.StartSender(error) && FailSendJobIfQueued(jobId, error)) {
            TSendResult f;
            f.Outcome = TSendOutcome::soFailed;
            f.JobID = jobId;
            f.Report = Tr("TfmMain.SSendFailed", "Send failed: %1")
                           .arg(Tr("TfmMain.SSenderNotStarted", "the sender could not be started: %1").arg(error));
            h.Prompter->Error(h.Parent, f.Report);
            return f;
        }
        r.Outcome = TSendOutcome::soQueued;
        r.JobID = jobId;
        r.Count = 1;
        r.Report = Tr("TfmMain.STestQueued", "Test queued for %1.\nSee %2 for the SMTP log.").arg(address, h.EmailLogFile);
        h.Prompter->Info(h.Parent, r.Report);
        return r;
    } catch (const std::exception &e) {
        TSendResult f;
        f.Outcome = TSendOutcome::soFailed;
        f.JobID = jobId;
        f.Report = Tr("TfmMain.SSendFailed", "Send failed: %1").arg(QString::fromUtf8(e.what()));
        h.Prompter->Error(h.Parent, f.Report);
        return f;
    }
}

} // namespace qvnt
