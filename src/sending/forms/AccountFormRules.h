#pragma once
// The rules behind the account dialogs, kept free of widgets so tables of
// cases can drive them: what the SMTP account dialog fills in as the user
// picks a service or types a host, the sending-limits fields and warm-up
// plan, the services the "Add sending account" dialog offers, and the API
// account fields with their checks and how they are written into a record.
// The dialogs copy these records to and from their controls and nothing more.
#include "sending/MailProvider.h"
#include "sending/SmtpPresets.h"
#include "store/SendingAccounts.h"
#include "ui/FormTexts.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

namespace qvnt {

const TFormTextTable &SmtpSettingsTexts();
const TFormTextTable &SendLimitsTexts();
const TFormTextTable &AccountKindTexts();
const TFormTextTable &ApiAccountTexts();

// ---------------------------------------------------------------- SMTP account

// The SMTP account dialog's fields. AutoName and AutoUser are what the dialog
// filled in itself, so a later choice may replace them but never what the
// user typed.
struct TSmtpForm {
    int Service = ssOther;
    QStringList Regions;
    int Region = -1; // index into Regions; -1 when the list is empty
    QString Name, Host, Port = QStringLiteral("587");
    int TlsMode = 1;
    QString User, Password;
    bool Enabled = true;
    QString AutoName, AutoUser;
    QString Hint;

    QString RegionText() const { return Region >= 0 && Region < Regions.size() ? Regions[Region] : QString(); }
};

TSmtpForm SmtpFormFor(const TSendingAccount &account, bool isNew);
// The user picked a service, a region, typed a host or a user name (the
// field already holds the new text).
void SmtpServiceChosen(TSmtpForm &form, int service);
void SmtpRegionChosen(TSmtpForm &form, int region);
void SmtpHostChanged(TSmtpForm &form);
void SmtpUserChanged(TSmtpForm &form);

enum class TSmtpProblem { spNone, spHost, spPort };
TSmtpProblem SmtpFormProblem(const TSmtpForm &form);
QString SmtpProblemText(TSmtpProblem problem);
// Writes the fields into the account. A new account that is still unlimited
// starts on the recognised service's published pace and daily limit.
void ApplySmtpForm(const TSmtpForm &form, TSendingAccount &account, bool isNew);

// ---------------------------------------------------------------- sending limits

struct TLimitsForm {
    int Preset = 0; // "Start from": 0 none, 1..4 the SMTP services 0..3
    QString Gap = QStringLiteral("0");
    int PerHour = 0, PerDay = 0;
    bool Warmup = false;
    QDate WarmStart;
    int WarmFirst = 50, WarmGrowth = 30;
};

TLimitsForm LimitsFormFor(const TSendLimits &limits, const QDate &today);
// The limits the fields stand for; false when the gap does not read (it is then 0).
bool LimitsFromForm(const TLimitsForm &form, TSendLimits &limits);
// "Start from": a service's published pace and daily limit, no hourly limit,
// the warm-up as it is. Entry 0 changes nothing.
void LimitsPresetChosen(TLimitsForm &form, int entry);
// A pace or limit typed by the user: "Start from" goes back to its first entry.
void LimitsEdited(TLimitsForm &form);
// What the warm-up means for today, tomorrow and full volume; the check's
// message when the fields do not make a valid plan; empty without warm-up.
QString WarmPlanText(const TLimitsForm &form, const QDate &today);
// Empty when OK may close; else the message to show (`gapField` tells
// whether the gap field should get the focus).
QString LimitsProblem(const TLimitsForm &form, bool &gapField);

// ---------------------------------------------------------------- account kind

// The services "Add sending account" offers: API providers that are not
// internal, by display name without regard to case.
QList<TMailProviderClass> AccountKindProviders();

// ---------------------------------------------------------------- API account

enum class TApiService { asSendGrid, asMailgun, asPostmark };
QString ApiServiceName(TApiService service);
QString ApiServiceCode(TApiService service);
bool ApiServiceForCode(const QString &code, TApiService &service);
QString ApiServiceHint(TApiService service);
// A Postmark message stream id: a letter, then up to 29 letters, digits, "_" or "-".
bool IsValidStreamId(const QString &text);
inline constexpr const char *kMailgunExampleDomain = "mg.example.com";

struct TApiForm {
    QString Name, Key, Domain;
    bool Eu = false;
    bool Enabled = true;
};
TApiForm ApiFormFor(const TSendingAccount &account, bool isNew, TApiService service);
enum class TApiProblem { apNone, apKey, apDomain, apStream };
TApiProblem ApiFormProblem(const TApiForm &form, TApiService service);
QString ApiProblemText(TApiProblem problem);
// Writes the fields into the account; configuration keys the dialog does
// not handle ("api_base", "trust_cert", ...) stay as they were.
void ApplyApiForm(const TApiForm &form, TApiService service, TSendingAccount &account);

} // namespace qvnt
