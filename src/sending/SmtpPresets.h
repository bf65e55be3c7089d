#pragma once
// Well-known SMTP services: their preset settings and published limits, their
// hosts (with regions where they have them), sign-in hints, and how to
// recognise one from a host name. The SMTP account and sending-limits dialogs
// are thin over these rules; nothing here touches a widget.

#include <QString>
#include <QStringList>

namespace qvnt {

// Positions in the service list of the SMTP account dialog.
enum TSmtpService {
    ssOther = 0,
    ssGmail,
    ssGoogleWorkspace,
    ssMicrosoft365,
    ssAmazonSes,
    ssSendGrid,
    ssMailgun,
    ssSmtp2Go,
    ssBrevo,
    ssPostmark,
};
inline constexpr int kSmtpServiceCount = 10;

struct TSmtpPreset {
    int Port = 587;
    int TlsMode = 1; // 0 none, 1 STARTTLS, 2 TLS from the first byte
    QString FixedUser;
    int GapMs = 0;
    int PerDay = 0;
};

// A number outside 1..9 behaves as ssOther everywhere below.
QString SmtpServiceName(int service);
TSmtpPreset SmtpPresetFor(int service);
QStringList SmtpServiceRegions(int service);
QString SmtpServiceHost(int service, const QString &region);
// The service a host (and, for Google, the user name) belongs to; `region`
// gets the SES region or "US"/"EU" for Mailgun, else empty.
int RecognizeSmtpService(const QString &host, const QString &userName, QString &region);
// The sign-in hint of a service; empty for ssOther.
QString SmtpServiceHint(int service);
// The hint line of the dialog for the chosen service and the typed host.
QString SmtpDialogHint(int service, const QString &host);
bool IsOutlookConsumerHost(const QString &host);
QString OutlookConsumerNotice();
// The limits hint of the sending-limits dialog for an SMTP account's host.
QString SmtpLimitsHint(const QString &host);
inline constexpr const char *kSmtpExampleHost = "mail.example.com";

// The region list of the dialog: the service's regions, with a given region
// that is not among them added at the end (when there are any); `selected`
// is the given region's index, or 0 when not found.
QStringList RegionChoices(int service, const QString &region, int &selected);

// The port field: a whole number from 1 to 65535 after trimming, else 0.
int ReadPortText(const QString &text);

// The gap field of the sending-limits dialog: seconds, "," taken as ".",
// empty as 0, valid from 0 to 3600. False (and 0) for anything else.
bool ReadGapText(const QString &text, int &gapMs);
// Whole seconds when a multiple of 1000 ms, else one to three decimals.
QString GapText(int gapMs);
// "Start from" entries 1..4 stand for the services 0..3; other entries give false.
bool LimitsPresetService(int entry, int &service);

} // namespace qvnt
