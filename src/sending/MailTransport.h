#pragma once
// The vocabulary of one send: what the send worker hands a transport, what a
// transport answers, what a sending service reports back about an address,
// and the interfaces of one open sending connection.
//
// Every transport keeps one promise: whatever the server or service answers,
// Send returns a TSendResult and never throws. The worker still catches what
// escapes and treats it as soRetryLater with the exception's text.
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

namespace qvnt {

enum class TSendOutcome {
    soAccepted,          // the server or service took the message for this recipient
    soRetryLater,        // temporary: 4xx, dropped or refused connection, time-out, an exception
    soRecipientRejected, // permanent refusal of this recipient; the message ends as failed
    soAccountBroken,     // the account cannot send at all; it leaves the current run
};

struct TSendResult {
    TSendOutcome Outcome = TSendOutcome::soAccepted;
    // Empty for soAccepted; otherwise the server's reply or a readable reason.
    QString Detail;
    // Only with soRetryLater: the delay the server asked for, 0 when it named none
    // (the worker then backs off by its own table).
    qint32 RetryAfterMs = 0;
    // Only with soRetryLater: the server could not be reached at all (no
    // answer, refused, no such name), as opposed to a server asking to wait.
    bool Unreachable = false;

    static TSendResult Accepted() { return {}; }
    static TSendResult RetryLater(const QString &detail, qint32 retryAfterMs) {
        return {TSendOutcome::soRetryLater, detail, retryAfterMs};
    }
    static TSendResult Rejected(const QString &detail) { return {TSendOutcome::soRecipientRejected, detail, 0}; }
    static TSendResult Broken(const QString &detail) { return {TSendOutcome::soAccountBroken, detail, 0}; }

    bool IsAccepted() const { return Outcome == TSendOutcome::soAccepted; }
};

// One finished message for one recipient.
//
// Subject, ToAddr and FromName hold no CR, LF or other control characters
// once BuildOutboundMessage made them (contact values are merged into the
// subject); transports still must not write any of them into a header raw:
// ComposeMimeMessage (OutboundMime.h) quotes, encodes and folds them.
struct TOutboundMessage {
    QString FromName;  // may be empty
    QString FromEmail; // empty: the SMTP transport sends from the account's user name
    QString ToAddr;    // the one recipient
    QString Subject;
    QString HtmlBody; // empty for a plain-text message
    QString TextBody; // the only part when HtmlBody is empty
    // Picture files embedded in the HTML; the n-th (from 1) is "cid:IMAGE<n>".
    // Entries are separated by ";"; an entry holding ";" or a double quote is
    // written in double quotes with inner quotes doubled. Read it only through
    // SplitInlineImages.
    QString InlineImages;
    QString AttachmentFile; // one file, or empty
    // Complete extra header lines ("Name: value", no line end), in order.
    QStringList Headers;
    // The unsubscribe address of the postal-address footer; set only with that footer.
    QString UnsubURL;
};

// The list format of InlineImages. Split never fails: an unterminated quote
// runs to the end of the text; empty entries are dropped.
QStringList SplitInlineImages(const QString &joined);
QString JoinInlineImages(const QStringList &paths);

enum class TReturnKind { rkBounce, rkComplaint, rkUnsubscribe, rkManual };

// A bounce, complaint, unsubscribe or manual suppression a sending service reports.
struct TProviderReturn {
    QString Address;
    TReturnKind Kind = TReturnKind::rkBounce;
    qint64 At = 0; // Unix seconds, UTC; 0 when the service gave none
    QString Detail;
};

// The server certificate a session refused, for the accounts page to offer
// trusting it. Only the SMTP transport has one; ask with AsCertificateRefusal.
class ICertificateRefusal {
public:
    virtual ~ICertificateRefusal() = default;
    // True when the last session attempt failed on the server's certificate;
    // sha256 is its fingerprint in hex, description "<why>: <certificate>".
    virtual bool RefusedCertificate(QString &sha256, QString &description) const = 0;
};

// One sending connection of one account, used by one thread at a time.
// Held by std::shared_ptr (the last holder frees it).
class IMailTransport {
public:
    virtual ~IMailTransport() = default;
    // Delivers msg to msg.ToAddr. Never throws for anything a server answers.
    virtual TSendResult Send(const TOutboundMessage &msg) = 0;
    // Checks that the account can send (connect and sign in, or ask the
    // service); leaves the transport disconnected. detail: the success text
    // or the reason.
    virtual bool TestConnection(QString &detail) = 0;
    // Closes a kept connection; does nothing when none is open; never throws.
    virtual void Disconnect() noexcept = 0;
    // The certificate refusal interface, when the transport has one.
    virtual ICertificateRefusal *AsCertificateRefusal() { return dynamic_cast<ICertificateRefusal *>(this); }
};

using IMailTransportPtr = std::shared_ptr<IMailTransport>;

// One message queued for one recipient, as the sender hands it to
// TEmailQueue::SendEmail. QStrings share their buffers, so a run of 100,000
// messages built from one template holds the template once.
struct TTrackPlan; // content/Tracking.h

// How one urgent message (a test, a single message) ended, for whoever
// queued it and waits: the send worker sets it once, with the accepted flag
// and the server's reason, from its own thread.
class TUrgentResult {
public:
    void Set(bool accepted, const QString &detail) {
        std::lock_guard<std::mutex> lock(FLock);
        if (FDone) return; // the first answer is the message's answer
        FAccepted = accepted;
        FDetail = detail;
        FDone = true;
    }
    bool Done() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FDone;
    }
    bool Accepted() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FAccepted;
    }
    QString Detail() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FDetail;
    }

private:
    mutable std::mutex FLock;
    bool FDone = false;
    bool FAccepted = false;
    QString FDetail;
};

struct TEmailMessage {
    QString SenderName; // unused: From comes from the sender settings
    QString RecipientEmailAddr;
    QString EmailSubject;
    QString EmailMessage;          // plain body of a message without HTML
    QString EmailMessageHTML;      // HTML body; empty for a plain message
    QString EmailMessagePlainText; // plain-text part of an HTML message
    QString AttachmentFile;
    QString InlineImages; // format of TOutboundMessage::InlineImages
    qint32 CampaignID = 0; // > 0 campaign message; else urgent (test, single message)
    qint32 AccountID = 0;  // used when AccountIDs is empty
    QList<qint32> AccountIDs; // in order of preference
    qint64 RunID = 0;
    QString TrackBase, TrackInstall, TrackLinkKey; // tracking only with TrackInstall and HTML
    // The link numbers of the template this message was merged from, so a
    // click names the same link in every recipient's copy.
    std::shared_ptr<const TTrackPlan> TrackPlan;
    qint32 Attempts = 0;
    // Templates merged by the worker just before sending; empty when merged.
    QString HtmlTemplate, SubjectTemplate, TextTemplate;
    QStringList MergeNames, MergeValues;
    // Set on an urgent message whose sender waits for its answer.
    std::shared_ptr<TUrgentResult> Result;
};

} // namespace qvnt
