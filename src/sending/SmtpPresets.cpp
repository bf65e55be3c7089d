/*
 * Maps well-known SMTP services to server hosts, regions, sending limits and help texts, and maps
 * a host typed by hand back to its service. Service numbers pass through Known first, so an
 * unknown number gets the answers for "other" instead of failing. Host names, regions and user
 * names are trimmed and lower-cased before comparison. RecognizeSmtpService turns a stored host
 * into a service and region, RegionChoices turns that region into a list position, and
 * SmtpServiceHost builds a host again. The functions share constant tables and no changing state,
 * so they need no call order. The last functions convert the port, gap and preset entries of a
 * form.
 */
#include "sending/SmtpPresets.h"

#include "platform/Ascii.h"
#include "sending/MailProvider.h"
#include "store/Lang.h"

#include <QRegularExpression>

#include <cmath>

namespace qvnt {

namespace {

constexpr const char *kGmailHost = "smtp.gmail.com";
constexpr const char *kMicrosoft365Host = "smtp.office365.com";
constexpr const char *kSendGridHost = "smtp.sendgrid.net";
constexpr const char *kSmtp2GoHost = "mail.smtp2go.com";
constexpr const char *kBrevoHost = "smtp-relay.brevo.com";
// Accepted when a host is recognized, but SmtpServiceHost hands out kBrevoHost instead.
constexpr const char *kBrevoFormerHost = "smtp-relay.sendinblue.com";
constexpr const char *kPostmarkBroadcastHost = "smtp-broadcasts.postmarkapp.com";
// Recognized as Postmark too, although SmtpServiceHost gives the broadcast host; recognizing this
// host and rebuilding it therefore changes it.
constexpr const char *kPostmarkHost = "smtp.postmarkapp.com";
// These hosts belong to no service number: RecognizeSmtpService returns ssOther for them, and the
// hint functions look them up separately to show the notice.
constexpr const char *kOutlookConsumerHosts[] = {"smtp-mail.outlook.com", "smtp.live.com", "smtp.hotmail.com",
                                                 "smtp.outlook.com"};
constexpr const char *kGoogleConsumerDomains[] = {"gmail.com", "googlemail.com"};
// The order is the order of the choices. The first entry matches the region SmtpServiceHost
// assumes for an empty one, so the default selection 0 and the default host agree.
constexpr const char *kSesRegions[] = {
    "us-east-1",      "us-east-2",      "us-west-1",      "us-west-2",      "ca-central-1",   "eu-west-1",
    "eu-west-2",      "eu-west-3",      "eu-central-1",   "eu-central-2",   "eu-south-1",     "eu-north-1",
    "ap-south-1",     "ap-southeast-1", "ap-southeast-2", "ap-southeast-3", "ap-northeast-1", "ap-northeast-2",
    "ap-northeast-3", "sa-east-1",      "af-south-1",     "me-south-1"};

// Folds 0, negative numbers and numbers past the end into ssOther. SmtpServiceName relies on this
// to stay inside its name table.
int Known(int service) { return service >= 1 && service < kSmtpServiceCount ? service : ssOther; }

QString Folded(const QString &text) { return AsciiLower(text.trimmed()); }

// Expects a folded user name, since the comparison is case-sensitive. An empty name counts as a
// consumer, so a Gmail host with no user yet is taken as Gmail with its lower daily limit.
bool IsGoogleConsumerUser(const QString &user) {
    if (user.isEmpty()) return true;
    for (const char *domain : kGoogleConsumerDomains)
        if (user.endsWith(QLatin1Char('@') + QLatin1String(domain))) return true;
    return false;
}

} // namespace

QString SmtpServiceName(int service) {
    // Indexed by service number, so the entries must follow the order of the ss constants, one for
    // each number below kSmtpServiceCount. Entry 0 is not read, because ssOther returns first.
    static const char *const kNames[] = {nullptr,         "Gmail",    "Google Workspace", "Microsoft 365",
                                         "Amazon SES",    "SendGrid", "Mailgun",          "SMTP2GO",
                                         "Brevo",         "Postmark"};
    const int s = Known(service);
    if (s == ssOther) return Tr("SmtpPresets.SOther", "Other mail server");
    return QString::fromLatin1(kNames[s]);
}

// Fields not set here keep the defaults of TSmtpPreset. The limits are also written out in
// SmtpServiceHint and SmtpLimitsHint, so change them together.
TSmtpPreset SmtpPresetFor(int service) {
    TSmtpPreset preset;
    switch (Known(service)) {
    case ssGmail: preset.GapMs = 1000; preset.PerDay = 500; break;
    case ssGoogleWorkspace: preset.GapMs = 1000; preset.PerDay = 2000; break;
    // A gap of 2000 ms gives 60000 / 2000 = 30 messages a minute, the rate the hint text names.
    case ssMicrosoft365: preset.GapMs = 2000; preset.PerDay = 10000; break;
    case ssSendGrid: preset.FixedUser = QStringLiteral("apikey"); break;
    default: break;
    }
    return preset;
}

// An empty list means the service has no region to choose.
QStringList SmtpServiceRegions(int service) {
    QStringList regions;
    switch (Known(service)) {
    case ssAmazonSes:
        for (const char *region : kSesRegions) regions << QString::fromLatin1(region);
        break;
    case ssMailgun: regions << QStringLiteral("US") << QStringLiteral("EU"); break;
    default: break;
    }
    return regions;
}

QString SmtpServiceHost(int service, const QString &region) {
    switch (Known(service)) {
    case ssGmail:
    case ssGoogleWorkspace: return QString::fromLatin1(kGmailHost);
    case ssMicrosoft365: return QString::fromLatin1(kMicrosoft365Host);
    case ssAmazonSes: {
        // The region goes into the host name unchecked against kSesRegions, so a region missing
        // from that list still gives a host: " EU-West-1 " becomes
        // "email-smtp.eu-west-1.amazonaws.com".
        const QString code = Folded(region);
        return QStringLiteral("email-smtp.%1.amazonaws.com").arg(code.isEmpty() ? QStringLiteral("us-east-1") : code);
    }
    case ssSendGrid: return QString::fromLatin1(kSendGridHost);
    case ssMailgun:
        // Every region other than "eu", the empty one included, gives the US host.
        return QString::fromLatin1(Folded(region) == QLatin1String("eu") ? kMailgunSmtpHostEu : kMailgunSmtpHostUs);
    case ssSmtp2Go: return QString::fromLatin1(kSmtp2GoHost);
    case ssBrevo: return QString::fromLatin1(kBrevoHost);
    case ssPostmark: return QString::fromLatin1(kPostmarkBroadcastHost);
    default: return {};
    }
}

// Matches the whole folded host, not a part of it. The region is cleared first, so it stays empty
// for services without regions and for unknown hosts.
int RecognizeSmtpService(const QString &host, const QString &userName, QString &region) {
    region.clear();
    const QString h = Folded(host);
    const QString user = Folded(userName);
    if (h.isEmpty()) return ssOther;
    if (h == QLatin1String(kGmailHost)) return IsGoogleConsumerUser(user) ? ssGmail : ssGoogleWorkspace;
    if (h == QLatin1String(kMicrosoft365Host)) return ssMicrosoft365;
    if (h == QLatin1String(kSendGridHost)) return ssSendGrid;
    if (h == QLatin1String(kMailgunSmtpHostUs)) {
        region = QStringLiteral("US");
        return ssMailgun;
    }
    if (h == QLatin1String(kMailgunSmtpHostEu)) {
        region = QStringLiteral("EU");
        return ssMailgun;
    }
    if (h == QLatin1String(kSmtp2GoHost)) return ssSmtp2Go;
    if (h == QLatin1String(kBrevoHost) || h == QLatin1String(kBrevoFormerHost)) return ssBrevo;
    if (h == QLatin1String(kPostmarkBroadcastHost) || h == QLatin1String(kPostmarkHost)) return ssPostmark;
    // Captures the region label, so "email-smtp-fips.us-west-2.amazonaws.com" gives "us-west-2".
    // The "-fips" part is not kept, and SmtpServiceHost would rebuild the plain host. Lower-case
    // classes are enough because the host is already folded.
    static const QRegularExpression kSes(QStringLiteral("^email-smtp(?:-fips)?\\.([a-z0-9-]+)\\.amazonaws\\.com$"));
    const QRegularExpressionMatch m = kSes.match(h);
    if (m.hasMatch()) {
        region = m.captured(1);
        return ssAmazonSes;
    }
    return ssOther;
}

QString SmtpServiceHint(int service) {
    switch (Known(service)) {
    case ssGmail:
        return Tr("SmtpPresets.SHintGmail",
                  "User name: your Gmail address. Password: an app password (Google Account, Security, with 2-Step "
                  "Verification on), not your usual password. Gmail takes about 500 messages a day, and the account "
                  "is set to that limit.");
    case ssGoogleWorkspace:
        return Tr("SmtpPresets.SHintWorkspace",
                  "User name: your full email address. Password: an app password (your administrator must allow "
                  "them). Google Workspace takes about 2,000 messages a day, and the account is set to that limit.");
    case ssMicrosoft365:
        return Tr("SmtpPresets.SHintMicrosoft365",
                  "User name: your full email address. Password: the mailbox password. Your administrator must allow "
                  "SMTP AUTH for the mailbox; Microsoft turns it off by default from December 2026. Microsoft 365 "
                  "takes 30 messages a minute and 10,000 a day, and the account is set to those limits.");
    case ssAmazonSes:
        return Tr("SmtpPresets.SHintSes",
                  "User name and password: SMTP credentials made in the Amazon SES console, not your AWS access keys. "
                  "A new SES account sends only to addresses you have verified (the sandbox) until Amazon grants it "
                  "production access.");
    case ssSendGrid:
        return Tr("SmtpPresets.SHintSendGrid",
                  "User name: apikey, as filled in. Password: a SendGrid API key allowed to send mail. SendGrid keeps "
                  "the bounces and complaints: to have them read here, add it as a SendGrid (API) account instead.");
    case ssMailgun:
        return Tr("SmtpPresets.SHintMailgun",
                  "User name and password: the SMTP login of your sending domain (Mailgun, Domain settings, SMTP "
                  "credentials). A sandbox domain sends only to addresses you authorize. Mailgun keeps the bounces "
                  "and complaints: to have them read here, add it as a Mailgun (API) account instead.");
    case ssSmtp2Go:
        return Tr("SmtpPresets.SHintSmtp2Go", "User name and password: an SMTP user you add in SMTP2GO (Sending, SMTP "
                                              "Users). Verify your sending domain there first.");
    case ssBrevo:
        return Tr("SmtpPresets.SHintBrevo",
                  "User name: the Login shown in Brevo under SMTP & API. Password: an SMTP key from the same page, "
                  "not an API key. Your From address must be a sender verified in Brevo.");
    case ssPostmark:
        return Tr("SmtpPresets.SHintPostmark",
                  "Postmark takes marketing mail only through a Broadcasts message stream: in that stream's settings, "
                  "make an SMTP token and use its Access Key as the user name and its Secret Key as the password. "
                  "Postmark keeps the bounces and complaints: to have them read here, add it as a Postmark (API) "
                  "account instead.");
    default: return {};
    }
}

// The host matters only while no known service is chosen; a chosen service shows its own hint
// whatever the host says.
QString SmtpDialogHint(int service, const QString &host) {
    const int s = Known(service);
    if (s == ssOther && IsOutlookConsumerHost(host)) return OutlookConsumerNotice();
    if (s != ssOther) return SmtpServiceHint(s);
    return Tr("SmtpPresets.SHintChoose", "Choose your service to fill in its server settings, or enter the sending "
                                         "(SMTP) details your mail host gives you.");
}

bool IsOutlookConsumerHost(const QString &host) {
    const QString h = Folded(host);
    for (const char *known : kOutlookConsumerHosts)
        if (h == QLatin1String(known)) return true;
    return false;
}

QString OutlookConsumerNotice() {
    return Tr("SmtpPresets.SOutlookNotice",
              "Outlook.com and Hotmail mailboxes stopped accepting passwords from other programs in September 2024, "
              "so this account cannot sign in. Send from a mailbox at your own domain, or through a sending service.");
}

// Works from the host alone, without a user name, which is why the Gmail text gives both the
// personal and the Workspace limit.
QString SmtpLimitsHint(const QString &host) {
    const QString h = Folded(host);
    if (h == QLatin1String(kGmailHost))
        return h + Tr("SmtpPresets.SLimitsGmail",
                      " is Gmail: about 500 messages a day for a personal account, 2,000 for Google Workspace.");
    if (h == QLatin1String(kMicrosoft365Host))
        return h + Tr("SmtpPresets.SLimitsMicrosoft365", " is Microsoft 365: 30 messages a minute and 10,000 a day.");
    if (IsOutlookConsumerHost(h)) return OutlookConsumerNotice();
    return Tr("SmtpPresets.SLimitsAsk",
              "Ask your provider for its limits. A new account is often allowed less than the published figure.");
}

// Sets `selected` to the position of the region, ignoring case, or to 0 for an empty region. With
// an empty list `selected` is also 0, which is then no valid position.
QStringList RegionChoices(int service, const QString &region, int &selected) {
    QStringList regions = SmtpServiceRegions(service);
    selected = 0;
    // A region outside the built-in list is appended, so an existing account keeps it instead of
    // silently showing the first choice. A service without regions stays without any.
    if (!region.isEmpty() && !regions.isEmpty() && !regions.contains(region, Qt::CaseInsensitive))
        regions << region;
    for (int i = 0; i < regions.size(); ++i)
        if (!region.isEmpty() && regions[i].compare(region, Qt::CaseInsensitive) == 0) selected = i;
    return regions;
}

// Returns 0 for anything unusable, which cannot be mistaken for a valid port: " 587 " gives 587,
// while "70000", "abc" and empty text give 0.
int ReadPortText(const QString &text) {
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

// Reads seconds into milliseconds. Empty text is valid and means no gap; on false, gapMs is 0 and
// not its earlier value.
bool ReadGapText(const QString &text, int &gapMs) {
    gapMs = 0;
    QString t = text.trimmed();
    // A comma is a decimal sign, not a thousands separator: "1,5" gives 1500 ms, and "1,000" is
    // one second.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    if (t.isEmpty()) return true;
    // Plain decimal digits only: no sign, exponent, "inf" or "nan".
    static const QRegularExpression kNumber(QStringLiteral("^(?:\\d+(?:\\.\\d*)?|\\.\\d+)$"));
    if (!kNumber.match(t).hasMatch()) return false;
    const double seconds = t.toDouble();
    // The limit of one hour is tested before the conversion, so the result is at most 3600000 and
    // fits an int.
    if (seconds < 0 || seconds > 3600) return false;
    // Rounds to the nearest millisecond, as 0.29 * 1000 may fall just below 290 and truncation
    // would lose one.
    gapMs = static_cast<int>(std::lround(seconds * 1000));
    return true;
}

// Writes milliseconds as seconds in a form ReadGapText accepts: 2000 gives "2", 1500 gives "1.5".
QString GapText(int gapMs) {
    if (gapMs % 1000 == 0) return QString::number(gapMs / 1000);
    // Whole seconds have already returned, so one of the three decimals is not zero. Removing
    // trailing zeros therefore stops before the decimal point: "0.250" becomes "0.25".
    QString text = QString::number(gapMs / 1000.0, 'f', 3);
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    return text;
}

// Entries 1 to 4 stand for services 0 to 3, so entry 1 gives 0, which Known treats as ssOther, and
// entry 4 gives 3. For other entries `service` is left as it was.
bool LimitsPresetService(int entry, int &service) {
    if (entry < 1 || entry > 4) return false;
    service = entry - 1;
    return true;
}

} // namespace qvnt
