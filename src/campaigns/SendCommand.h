#pragma once
// "Send Campaign" and "Send Test..." without widgets: the ordered checks,
// the questions through the prompter, the one-transaction queueing of the
// job and the start of the sender. What needs the window (the domain wait,
// the pre-send check dialog, Settings, the monitor) comes in as functions,
// so tests script every answer.
#include "content/RecipientWalk.h"
#include "deliverability/DomainAuth.h"
#include "store/Campaigns.h"

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace qvnt {

class IPrompter;

struct TSendCommandHooks {
    IPrompter *Prompter = nullptr;
    QWidget *Parent = nullptr;
    // Empty when an account can send; else why not (SendingAccountProblem).
    std::function<QString()> AccountProblem;
    std::function<void()> OpenSendingAccounts;
    std::function<QString(const QString &file)> MissingPictures;
    // The campaign's recipients; nullopt when the user cancelled the count
    // (the window counts on a worker, with Cancel), which ends the command.
    std::function<std::optional<TRecipientCount>(const TCampaign &)> CountRecipients;
    std::function<QString()> SenderAddressWarning;
    std::function<void()> OpenSenderDetails;
    // The sending domain's report; nullopt when the user cancelled the wait.
    std::function<std::optional<TDomainReport>()> DomainReport;
    // The pre-send check in before-send mode: true to go on.
    std::function<bool(const TCampaign &)> PreSendCheck;
    std::function<bool(QString &error)> StartSender;
    std::function<void(int campaignId, int jobId)> StartMonitor;
    // Names of the accounts a send rotates over, default first.
    std::function<QStringList()> RotationAccountNames;
    // Finish at the limits (null: none) and the accounts text.
    std::function<QDateTime(int count, QString &accountsText)> LimitFinish;
    std::function<QDateTime()> NowUtc;
    QString EmailLogFile;
    // The test's address, asked once the campaign passed its checks (empty: cancelled).
    std::function<QString()> AskTestAddress;
};

enum class TSendOutcome { soRefused, soCancelled, soQueued, soFailed };

struct TSendResult {
    TSendOutcome Outcome = TSendOutcome::soRefused;
    int JobID = 0;
    int Count = 0;
    bool OnlyNew = false;
    QString Report; // the text shown at the end (queued or failed)
};

// selected: the selected campaign or null; campaignRows: rows in the grid.
TSendResult RunSendCommand(const TCampaign *selected, int campaignRows, const TSendCommandHooks &hooks);
// The test send to one address: the one given, else the one AskTestAddress
// asks for once the checks passed (empty: cancelled).
TSendResult RunTestSend(const TCampaign *selected, int campaignRows, const QString &address,
                        const TSendCommandHooks &hooks);

// The texts of the send command, for the tests and the window.
QString SendConfirmText(const QString &name, int count, bool onlyNew, const TRecipientCount &rc,
                        const TDomainReport &domain);
QString SendQueuedText(const QString &name, int count, const QStringList &accounts, const QDateTime &limitFinish,
                       const QString &limitsText, const QDateTime &nowUtc);
// The address a user typed as it is queued ("Ann <A@EXAMPLE.ORG>" ->
// "A@example.org"), or empty when it is not a valid address.
QString TestAddressFromInput(const QString &text);

} // namespace qvnt
