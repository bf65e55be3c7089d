/*
 * Holds the logic of the account dialogs apart from their widgets: the built-in texts, and
 * functions that turn an account or its limits into a form record, adjust that record as the user
 * edits, check it and write it back. A form is built by one of the FormFor functions, changed
 * through the Chosen, Changed and Edited functions, tested by a Problem function and then applied.
 * The check and the write are separate calls, so a caller has to ask for the problem before it
 * applies. Dependent SMTP fields such as service, region, host and hint are kept in step here,
 * which is why edits should go through these functions.
 */
#include "sending/forms/AccountFormRules.h"

#include "sending/Mailgun.h"

#include <QLocale>
#include <QRegularExpression>
#include <algorithm>

namespace qvnt {

namespace {

// Each row pairs a full text key with its English wording. SEnterHost carries a %1 that
// SmtpProblemText fills with the example host, so a reworded text has to keep the placeholder.
constexpr TFormText kSmtpTexts[] = {
    {"TfmSMTPSettings.Caption", "SMTP account"},
    {"TfmSMTPSettings.SAddCaption", "Add SMTP Account"},
    {"TfmSMTPSettings.SEditCaption", "Edit SMTP Account"},
    {"TfmSMTPSettings.EditLabel_cbService", "Service"},
    {"TfmSMTPSettings.lblRegion.Caption", "Region"},
    {"TfmSMTPSettings.EditLabel_edAccountName", "Account name, as shown in the list"},
    {"TfmSMTPSettings.EditLabel_edHost", "SMTP server"},
    {"TfmSMTPSettings.EditLabel_edPort", "Port"},
    {"TfmSMTPSettings.rgTlsMode.Caption", "Encryption"},
    {"TfmSMTPSettings.rbTlsNone.Caption", "None"},
    {"TfmSMTPSettings.EditLabel_edUserName", "Username"},
    {"TfmSMTPSettings.EditLabel_edPassword", "Password"},
    {"TfmSMTPSettings.chkEnabled.Caption", "Use this account for sending"},
    {"TfmSMTPSettings.btOK.Caption", "OK"},
    {"TfmSMTPSettings.btCancel.Caption", "Cancel"},
    {"TfmSMTPSettings.SEnterHost", "Enter the SMTP server name, for example %1"},
    {"TfmSMTPSettings.SEnterPort", "Enter the port number: usually 587 with STARTTLS, or 465 with SSL."},
};

// cbPreset.Items packs five choices into one string, parted by newlines, so a rewording has to
// keep their number and order. SPlan needs its four placeholders in the meaning WarmPlanText gives
// them: today, tomorrow, full daily volume, end date.
constexpr TFormText kLimitsTexts[] = {
    {"TfmSendLimits.Caption", "Sending limits"},
    {"TfmSendLimits.SCaption", "Sending limits - %1"},
    {"TfmSendLimits.lblIntro.Caption", "Mail providers limit how fast and how much an account may send. Going over "
                                       "gets messages delayed or filtered, or the account suspended."},
    {"TfmSendLimits.EditLabel_cbPreset", "Start from"},
    {"TfmSendLimits.cbPreset.Items", "Choose a provider to fill in its limits\nNo limits\nGmail - 500 a day\nGoogle "
                                     "Workspace - 2,000 a day\nMicrosoft 365 - 30 a minute, 10,000 a day"},
    {"TfmSendLimits.lblHint.Caption", "Published limits; a new account may be allowed less."},
    {"TfmSendLimits.gbPace.Caption", "Pace"},
    {"TfmSendLimits.EditLabel_edGap", "Seconds between messages"},
    {"TfmSendLimits.EditLabel_sePerHour", "Most messages in any hour"},
    {"TfmSendLimits.EditLabel_sePerDay", "Most messages in any 24 hours"},
    {"TfmSendLimits.lblPaceNote.Caption", "0 means no limit. Both windows roll, as providers count them."},
    {"TfmSendLimits.gbWarmup.Caption", "Warm-up"},
    {"TfmSendLimits.lblWarmNote.Caption", "A new account or sending domain has no reputation yet. Starting small and "
                                          "growing each day builds one."},
    {"TfmSendLimits.chkWarmup.Caption", "Build up to the daily limit gradually"},
    {"TfmSendLimits.EditLabel_dtpWarmStart", "First day"},
    {"TfmSendLimits.EditLabel_seWarmFirst", "Messages that day"},
    {"TfmSendLimits.EditLabel_seWarmGrowth", "Growth each day, %"},
    {"TfmSendLimits.btOK.Caption", "OK"},
    {"TfmSendLimits.btCancel.Caption", "Cancel"},
    {"TfmSendLimits.SPlan", "Today: up to %1. Tomorrow: %2. Full volume, %3 a day, from %4."},
    {"TfmSendLimits.SGapInvalid", "Enter the seconds between messages as a number, for example 2 or 1.5."},
};

constexpr TFormText kKindTexts[] = {
    {"TfmAccountKind.Caption", "Add sending account"},
    {"TfmAccountKind.rgKind.Caption", "How does this account send?"},
    {"TfmAccountKind.rbSmtp.Caption", "Through an SMTP server"},
    {"TfmAccountKind.rbApi.Caption", "Through a sending service's API"},
    {"TfmAccountKind.stKindNote.Caption",
     "An SMTP server is your mail host, Gmail, Microsoft 365, or a sending service such as Amazon SES. Through its "
     "API, a sending service also reports its bounces and complaints back to the program; over SMTP they stay with "
     "the service."},
    {"TfmAccountKind.lblApi.Caption", "Which service?"},
    {"TfmAccountKind.stApiNote.Caption",
     "The next step asks for an API key made in the service, and says what it must be allowed to do."},
    {"TfmAccountKind.btBack.Caption", "< Back"},
    {"TfmAccountKind.btNext.Caption", "Next >"},
    {"TfmAccountKind.btCancel.Caption", "Cancel"},
};

// One edit field serves two purposes: it is the sending domain for Mailgun and the message stream
// ID for Postmark, hence the alternative labels. Among the hints, SHintMailgun alone has a %1, and
// ApiServiceHint fills it.
constexpr TFormText kApiTexts[] = {
    {"TfmApiAccount.Caption", "API account"},
    {"TfmApiAccount.SAddCaption", "Add %1 account"},
    {"TfmApiAccount.SEditCaption", "Edit %1 account"},
    {"TfmApiAccount.EditLabel_edAccountName", "Account name, as shown in the list"},
    {"TfmApiAccount.EditLabel_edApiKey", "API key"},
    {"TfmApiAccount.EditLabel_edDomain", "Sending domain"},
    {"TfmApiAccount.SServerToken", "Server API token"},
    {"TfmApiAccount.SStreamId", "Message stream ID"},
    {"TfmApiAccount.rgRegion.Caption", "Region"},
    {"TfmApiAccount.chkEnabled.Caption", "Use this account for sending"},
    {"TfmApiAccount.btOK.Caption", "OK"},
    {"TfmApiAccount.btCancel.Caption", "Cancel"},
    {"TfmApiAccount.SHintSendGrid",
     "Make an API key in SendGrid (Settings, API Keys) that may send mail and read Suppressions, so bounces and "
     "complaints come back here. Your From address (Settings, Sender details) must be a verified sender or on an "
     "authenticated domain in SendGrid. Choose EU only for an account made in SendGrid's EU region."},
    {"TfmApiAccount.SHintMailgun",
     "Use a Mailgun API key (API Security), not a domain sending key: it also reads bounces and complaints back. The "
     "sending domain is the one you added in Mailgun, such as %1, and your From address (Settings, Sender details) "
     "should be at that domain. The region is where the domain was made."},
    {"TfmApiAccount.SHintPostmark",
     "Use the Server API token of the Postmark server that sends (its API Tokens tab). Postmark takes marketing mail "
     "only through a Broadcasts message stream: give that stream's ID, broadcast unless you named it otherwise. Your "
     "From address (Settings, Sender details) must be a confirmed sender signature or on a verified domain in "
     "Postmark."},
    {"TfmApiAccount.SEnterKey", "Enter the API key."},
    {"TfmApiAccount.SEnterDomain", "Enter the sending domain as Mailgun shows it, for example %1."},
    {"TfmApiAccount.SEnterStream",
     "Enter the ID of a Broadcasts message stream as Postmark shows it, for example broadcast."},
};

// The prefix given here is the same one that starts the keys in the array, and lookups below still
// pass the full key.
constexpr TFormTextTable kSmtpTable{"TfmSMTPSettings", kSmtpTexts};
constexpr TFormTextTable kLimitsTable{"TfmSendLimits", kLimitsTexts};
constexpr TFormTextTable kKindTable{"TfmAccountKind", kKindTexts};
constexpr TFormTextTable kApiTable{"TfmApiAccount", kApiTexts};

// RegionChoices returns the list and reports through its last argument which entry fits the
// region. A service without regions gets -1, so Region is a valid index exactly when the list has
// entries.
void FillRegions(TSmtpForm &form, const QString &region) {
    int selected = 0;
    form.Regions = RegionChoices(form.Service, region, selected);
    form.Region = form.Regions.isEmpty() ? -1 : selected;
}

// The hint depends on both service and host, so this has to run after the last change to either
// one.
void UpdateHint(TSmtpForm &form) { form.Hint = SmtpDialogHint(form.Service, form.Host); }

// A name the user typed stays; a blank one or the dialog's own follows the service.
void SetAutoName(TSmtpForm &form) {
    // AutoName remembers what the dialog itself filled in. If it put in a service name and the
    // user leaves it, choosing another service replaces it; once the user changes it to "Office
    // mail" the two differ and the name stays. SmtpFormFor does not set AutoName, so a name loaded
    // from an account counts as the user's own.
    if (form.Name.trimmed().isEmpty() || form.Name == form.AutoName) {
        form.Name = SmtpServiceName(form.Service);
        form.AutoName = form.Name;
    }
}

// Host or user name changed: follow the service they belong to.
void Recognise(TSmtpForm &form) {
    QString region;
    const int service = RecognizeSmtpService(form.Host, form.User, region);
    // The region list is rebuilt on a change of service, not on each edit. Port and encryption are
    // left alone here, unlike in SmtpServiceChosen, because the user is typing the server details
    // by hand.
    if (service != form.Service) {
        form.Service = service;
        FillRegions(form, region);
        // A host that matches no known service keeps the current account name, since there is no
        // service name worth putting in its place.
        if (service != ssOther) {
            SetAutoName(form);
            const TSmtpPreset preset = SmtpPresetFor(service);
            // A fixed user name goes into a blank field and does not overwrite a typed one.
            // Recording it in AutoUser lets SmtpServiceChosen remove it later.
            if (!preset.FixedUser.isEmpty() && form.User.trimmed().isEmpty()) {
                form.User = preset.FixedUser;
                form.AutoUser = preset.FixedUser;
            }
        }
    } else if (!region.isEmpty() && region.compare(form.RegionText(), Qt::CaseInsensitive) != 0) {
        // Same service, but the host now names another region, so the selection follows the host.
        // An empty region, as from a half-typed host, keeps the last selection.
        FillRegions(form, region);
    }
    UpdateHint(form);
}

} // namespace

const TFormTextTable &SmtpSettingsTexts() { return kSmtpTable; }
const TFormTextTable &SendLimitsTexts() { return kLimitsTable; }
const TFormTextTable &AccountKindTexts() { return kKindTable; }
const TFormTextTable &ApiAccountTexts() { return kApiTable; }

// ---------------------------------------------------------------- SMTP account

TSmtpForm SmtpFormFor(const TSendingAccount &account, bool isNew) {
    TSmtpForm form;
    form.Name = account.AccountName;
    form.Host = account.ServerHost;
    form.User = account.AccountUserNm;
    form.Password = account.AccountPasswd;
    // A stored port below 1 means none was set, and the field then starts at 587.
    form.Port = account.ServerPort < 1 ? QStringLiteral("587") : QString::number(account.ServerPort);
    // A new account starts in mode 1 whatever the record holds. A stored mode is forced into 0 to
    // 2, so a damaged value such as 7 becomes 2.
    form.TlsMode = isNew ? 1 : std::clamp(account.ServerTlsMode, 0, 2);
    form.Enabled = isNew || account.Enabled;
    QString region;
    // Host and user must already be copied, because the service is not read from the account but
    // recognised from these two.
    form.Service = RecognizeSmtpService(form.Host, form.User, region);
    FillRegions(form, region);
    UpdateHint(form);
    return form;
}

void SmtpServiceChosen(TSmtpForm &form, int service) {
    // An index outside the known services, such as -1 from a box with no selection, is treated as
    // ssOther.
    form.Service = service >= 1 && service < kSmtpServiceCount ? service : ssOther;
    if (form.Service == ssOther) {
        form.Regions.clear();
        form.Region = -1;
        // Going to ssOther keeps host, port, encryption and name as a starting point. The user
        // name is cleared if it is the one a service supplied, as it means nothing on another
        // server.
        if (!form.AutoUser.isEmpty() && form.User == form.AutoUser) form.User.clear();
        form.AutoUser.clear();
        UpdateHint(form);
        return;
    }
    QString region;
    // The region has to be read from the old host before the host is replaced below. That way a
    // region the user had already typed as part of the host is carried into the new selection.
    RecognizeSmtpService(form.Host, form.User, region);
    FillRegions(form, region);
    form.Host = SmtpServiceHost(form.Service, form.RegionText());
    const TSmtpPreset preset = SmtpPresetFor(form.Service);
    form.Port = QString::number(preset.Port);
    form.TlsMode = preset.TlsMode;
    if (!preset.FixedUser.isEmpty()) form.User = preset.FixedUser;
    else if (!form.AutoUser.isEmpty() && form.User == form.AutoUser) form.User.clear();
    // Stored even when empty, so a name supplied by the previous service is no longer taken for an
    // automatic one.
    form.AutoUser = preset.FixedUser;
    SetAutoName(form);
    UpdateHint(form);
}

void SmtpRegionChosen(TSmtpForm &form, int region) {
    // Also covers services without regions: their list is empty, so every index is refused and the
    // host stays as it is.
    if (region < 0 || region >= form.Regions.size()) return;
    form.Region = region;
    // The host is rebuilt from the region, which overwrites anything typed there.
    form.Host = SmtpServiceHost(form.Service, form.RegionText());
    UpdateHint(form);
}

// Runs whichever service is selected, since a new host can move the form to another service or to
// ssOther.
void SmtpHostChanged(TSmtpForm &form) { Recognise(form); }

void SmtpUserChanged(TSmtpForm &form) {
    // Only Google tells its two services apart by the user's domain.
    if (form.Service == ssGmail || form.Service == ssGoogleWorkspace) Recognise(form);
}

// Reports the first problem found, host before port. User name and password are not checked, so a
// server that needs no login can be saved.
TSmtpProblem SmtpFormProblem(const TSmtpForm &form) {
    if (form.Host.trimmed().isEmpty()) return TSmtpProblem::spHost;
    if (ReadPortText(form.Port) == 0) return TSmtpProblem::spPort;
    return TSmtpProblem::spNone;
}

QString SmtpProblemText(TSmtpProblem problem) {
    switch (problem) {
    case TSmtpProblem::spHost:
        return kSmtpTable.Text("TfmSMTPSettings.SEnterHost").arg(QLatin1String(kSmtpExampleHost));
    case TSmtpProblem::spPort: return kSmtpTable.Text("TfmSMTPSettings.SEnterPort");
    case TSmtpProblem::spNone: break;
    }
    return {};
}

void ApplySmtpForm(const TSmtpForm &form, TSendingAccount &account, bool isNew) {
    account.Provider = QStringLiteral("smtp");
    account.ServerHost = form.Host.trimmed();
    const int port = ReadPortText(form.Port);
    // ReadPortText gives 0 for text it cannot use. The fallback keeps a usable port in the account
    // even if SmtpFormProblem was not asked first.
    account.ServerPort = port > 0 ? port : 587;
    account.ServerTlsMode = std::clamp(form.TlsMode, 0, 2);
    account.AccountUserNm = form.User.trimmed();
    account.AccountPasswd = form.Password; // as typed: a password may end in a blank
    account.Enabled = form.Enabled;
    account.AccountName = form.Name.trimmed().isEmpty() ? account.ServerHost : form.Name.trimmed();
    // Provider limits are filled in for a new account that has none yet, so editing an account
    // does not bring back limits the user removed. The service is recognised again from the saved
    // host and user, so the limits follow the real server and not the last choice in the list.
    if (isNew && account.Limits.IsUnlimited()) {
        QString region;
        const TSmtpPreset preset =
            SmtpPresetFor(RecognizeSmtpService(account.ServerHost, account.AccountUserNm, region));
        if (preset.PerDay > 0) {
            account.Limits.GapMs = preset.GapMs;
            account.Limits.PerDay = preset.PerDay;
        }
    }
}

// ---------------------------------------------------------------- sending limits

TLimitsForm LimitsFormFor(const TSendLimits &limits, const QDate &today) {
    TLimitsForm form;
    // A valid start date is the sole sign that warm-up is on. When it is off, today is offered as
    // the first day, and the other two warm-up fields keep the form's own defaults.
    form.Warmup = limits.WarmupStart.isValid();
    if (form.Warmup) {
        form.WarmStart = limits.WarmupStart;
        form.WarmFirst = limits.WarmupFirstDay;
        form.WarmGrowth = limits.WarmupGrowthPct;
    } else {
        form.WarmStart = today;
    }
    form.Gap = GapText(limits.GapMs);
    form.PerHour = limits.PerHour;
    form.PerDay = limits.PerDay;
    return form;
}

bool LimitsFromForm(const TLimitsForm &form, TSendLimits &limits) {
    // Starting from a fresh record drops old warm-up values, so unticking warm-up really removes
    // it. An unreadable gap gives false, but the other fields are still filled in for callers that
    // can use them.
    limits = TSendLimits{};
    const bool gapOk = ReadGapText(form.Gap, limits.GapMs);
    limits.PerHour = form.PerHour;
    limits.PerDay = form.PerDay;
    if (form.Warmup) {
        limits.WarmupStart = form.WarmStart;
        limits.WarmupFirstDay = form.WarmFirst;
        limits.WarmupGrowthPct = form.WarmGrowth;
    }
    return gapOk;
}

void LimitsPresetChosen(TLimitsForm &form, int entry) {
    int service = 0;
    // An entry that stands for no preset, such as the prompt line, leaves the form untouched.
    if (!LimitsPresetService(entry, service)) return;
    const TSmtpPreset preset = SmtpPresetFor(service);
    form.Preset = entry;
    form.Gap = GapText(preset.GapMs);
    form.PerDay = preset.PerDay;
    // Presets carry a gap and a daily limit but no hourly one, so an hourly limit left from before
    // is cleared; 0 means no limit. Warm-up settings are kept.
    form.PerHour = 0;
}

// Values edited by hand no longer match a provider, so the selection goes back to entry 0.
void LimitsEdited(TLimitsForm &form) { form.Preset = 0; }

QString WarmPlanText(const TLimitsForm &form, const QDate &today) {
    if (!form.Warmup) return {};
    TSendLimits limits;
    // The result is ignored on purpose: an unreadable gap is reported by LimitsProblem, and the
    // plan is about daily amounts.
    LimitsFromForm(form, limits);
    QString problem;
    // While the limits do not fit together, the reason is shown in place of the plan.
    if (!limits.Validate(problem)) return problem;
    const QLocale locale;
    const auto n = [&](int v) { return locale.toString(v); };
    // Passing all four values in one arg call fills the placeholders in a single pass, so inserted
    // text is not searched for further placeholders. In an English locale the date reads like "Mon
    // 3 Mar".
    return kLimitsTable.Text("TfmSendLimits.SPlan")
        .arg(n(limits.DayLimitOn(today)), n(limits.DayLimitOn(today.addDays(1))), n(limits.PerDay),
             locale.toString(limits.WarmupEndsOn(), QStringLiteral("ddd d MMM")));
}

QString LimitsProblem(const TLimitsForm &form, bool &gapField) {
    TSendLimits limits;
    // gapField tells the caller that the gap field is at fault. It is tested before Validate,
    // because a gap that could not be read leaves nothing meaningful to validate.
    gapField = !LimitsFromForm(form, limits);
    if (gapField) return kLimitsTable.Text("TfmSendLimits.SGapInvalid");
    QString problem;
    // The returned flag is not needed here: the caller gets the text, and an empty one means no
    // problem.
    limits.Validate(problem);
    return problem;
}

// ---------------------------------------------------------------- account kind

QList<TMailProviderClass> AccountKindProviders() {
    QList<TMailProviderClass> out;
    for (TMailProviderClass p : AllProviders())
        if (p && !p->IsInternal() && p->Kind() == TProviderKind::pkApi) out << p;
    // Sorted by the name the user sees, ignoring case. Names that compare equal keep the order of
    // AllProviders.
    std::stable_sort(out.begin(), out.end(), [](TMailProviderClass a, TMailProviderClass b) {
        return a->DisplayName().compare(b->DisplayName(), Qt::CaseInsensitive) < 0;
    });
    return out;
}

// ---------------------------------------------------------------- API account

QString ApiServiceName(TApiService service) {
    switch (service) {
    case TApiService::asSendGrid: return QStringLiteral("SendGrid");
    case TApiService::asMailgun: return QStringLiteral("Mailgun");
    case TApiService::asPostmark: return QStringLiteral("Postmark");
    }
    return {};
}

// The code is derived from the display name, "SendGrid" giving "sendgrid", and ApplyApiForm saves
// it in the account. Changing a name in ApiServiceName would therefore change the saved code, and
// accounts stored earlier would no longer match.
QString ApiServiceCode(TApiService service) { return ApiServiceName(service).toLower(); }

bool ApiServiceForCode(const QString &code, TApiService &service) {
    // The services are listed by hand, so a new one must be added here too. Blanks and case are
    // ignored, so " Mailgun " matches; with no match, service keeps the caller's value.
    for (TApiService s : {TApiService::asSendGrid, TApiService::asMailgun, TApiService::asPostmark})
        if (code.trimmed().compare(ApiServiceCode(s), Qt::CaseInsensitive) == 0) {
            service = s;
            return true;
        }
    return false;
}

QString ApiServiceHint(TApiService service) {
    switch (service) {
    case TApiService::asSendGrid: return kApiTable.Text("TfmApiAccount.SHintSendGrid");
    case TApiService::asMailgun:
        return kApiTable.Text("TfmApiAccount.SHintMailgun").arg(QLatin1String(kMailgunExampleDomain));
    case TApiService::asPostmark: return kApiTable.Text("TfmApiAccount.SHintPostmark");
    }
    return {};
}

bool IsValidStreamId(const QString &text) {
    // One letter and then up to 29 letters, digits, underscores or hyphens, so 1 to 30 characters:
    // "broadcast" passes, "1news" and an empty text fail. Being static, the pattern is built once.
    static const QRegularExpression kStream(QStringLiteral("^[A-Za-z][A-Za-z0-9_-]{0,29}$"));
    return kStream.match(text.trimmed()).hasMatch();
}

TApiForm ApiFormFor(const TSendingAccount &account, bool isNew, TApiService service) {
    TApiForm form;
    form.Name = account.AccountName;
    form.Key = GetConfigString(account.Secret, QStringLiteral("api_key"));
    if (service == TApiService::asPostmark) {
        // For Postmark the form's Domain field holds the stream ID. ApiFormProblem and
        // ApplyApiForm rely on the same double use.
        form.Domain = GetConfigString(account.Config, QStringLiteral("stream"));
        if (form.Domain.isEmpty()) form.Domain = QStringLiteral("broadcast");
    } else {
        form.Domain = GetConfigString(account.Config, QStringLiteral("domain"));
    }
    // Anything other than "eu", including a missing region, is read as not EU.
    form.Eu = GetConfigString(account.Config, QStringLiteral("region")).compare(QLatin1String("eu"),
                                                                                  Qt::CaseInsensitive) == 0;
    form.Enabled = isNew || account.Enabled;
    return form;
}

TApiProblem ApiFormProblem(const TApiForm &form, TApiService service) {
    if (form.Key.trimmed().isEmpty()) return TApiProblem::apKey;
    // The domain is tested in its normalised form, the same one ApplyApiForm stores, so a text
    // that normalises to nothing is refused. SendGrid needs just the key.
    if (service == TApiService::asMailgun && NormalizeMailgunDomain(form.Domain).isEmpty())
        return TApiProblem::apDomain;
    if (service == TApiService::asPostmark && !IsValidStreamId(form.Domain)) return TApiProblem::apStream;
    return TApiProblem::apNone;
}

QString ApiProblemText(TApiProblem problem) {
    switch (problem) {
    case TApiProblem::apKey: return kApiTable.Text("TfmApiAccount.SEnterKey");
    case TApiProblem::apDomain:
        return kApiTable.Text("TfmApiAccount.SEnterDomain").arg(QLatin1String(kMailgunExampleDomain));
    case TApiProblem::apStream: return kApiTable.Text("TfmApiAccount.SEnterStream");
    case TApiProblem::apNone: break;
    }
    return {};
}

void ApplyApiForm(const TApiForm &form, TApiService service, TSendingAccount &account) {
    account.Provider = ApiServiceCode(service);
    SetConfigString(account.Secret, QStringLiteral("api_key"), form.Key.trimmed());
    const bool postmark = service == TApiService::asPostmark;
    // Region, domain and stream are all written each time, with an empty text where the service
    // does not use one. This keeps a setting of one service from lingering in an account saved for
    // another.
    SetConfigString(account.Config, QStringLiteral("region"),
                    postmark ? QString() : form.Eu ? QStringLiteral("eu") : QStringLiteral("us"));
    const QString domain = service == TApiService::asMailgun ? NormalizeMailgunDomain(form.Domain) : QString();
    SetConfigString(account.Config, QStringLiteral("domain"), domain);
    SetConfigString(account.Config, QStringLiteral("stream"), postmark ? form.Domain.trimmed() : QString());
    account.Enabled = form.Enabled;
    account.AccountName = form.Name.trimmed();
    if (account.AccountName.isEmpty()) {
        account.AccountName = ApiServiceName(service);
        // A blank name gets the service name, and Mailgun adds the domain, as in "Mailgun
        // (mg.example.com)", so that accounts for several domains can be told apart in the list.
        if (service == TApiService::asMailgun) account.AccountName += QStringLiteral(" (") + domain + QLatin1Char(')');
    }
}

} // namespace qvnt
