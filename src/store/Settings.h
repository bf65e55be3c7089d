#pragma once
// The per-user settings record and the secrets in it.
//
// Passwords and the unsubscribe secret are stored wrapped ("dpapi1:" +
// base64 of the protected bytes); the record always holds the plain text.
#include "tokens/ServiceTokens.h" // InstallIdFromSecret
#include <QString>
#include <QStringList>

namespace qvnt {

struct TQVNTSettings {
    QString GUIThemeName;
    QString SMTPHost;
    int SMTPPort = 587;
    int SMTPTlsMode = 1; // 0 none, 1 STARTTLS, 2 implicit TLS
    QString SMTPUserName;
    QString SMTPPassword;
    QString SMTPFromName;
    QString SMTPFromEmail;
    QString CompanyName;
    QString CompanyAddress;
    QString UnsubscribeURL;
    QString BounceHost;
    int BouncePort = 995;
    int BounceTlsMode = 2;
    QString BounceUserName;
    QString BouncePassword;
    bool BounceAuto = false;
    bool UnsubService = false;
    QString UnsubServiceURL;
    QString UnsubLinkText;
    QString UnsubSecret;
    qint64 UnsubLastId = 0;
    QString TrackServiceURL;
    qint64 TrackLastId = 0;
    QString TrackRegistered;
    QString DkimSelectors;
    QString TestDnsFile;
    QString TestScheduleTask;
    QString TestScheduleCampaigns;

    // Fills every field from the store (absent values take the defaults).
    void LoadSettings();
    // Writes the record back. Every secret is wrapped before anything is
    // written, so a failure leaves the stored record as it was. The
    // collection marks (UnsubLastId, Track*) and the test values are not
    // written: both programs advance the marks through their own writers,
    // and a record loaded earlier must not move them back.
    void SaveSettings() const;
};

// "dpapi1:" + base64 of the protected UTF-8 bytes; empty stays empty.
// Throws EQvntError when the protection fails.
QString ProtectSecret(const QString &plain);
// Unwraps a "dpapi1:" value; any other value passes through unchanged
// (stored before wrapping existed); empty on any failure. Never throws.
QString UnprotectSecret(const QString &stored);

// Wraps every secret of the settings store that is still stored in the
// clear (values from before wrapping). Returns the names rewrapped.
QStringList RewrapSettingsSecrets();

void RemoveLegacyAISettings();
// "ConfigGeneration" + 1 (1 when absent): tells the sender to reload.
void BumpConfigGeneration();
// The change counter as the file holds it now; 0 when absent.
qint64 ReadConfigGeneration();
void SaveUnsubLastId(qint64 lastId);
void SaveTrackState(qint64 lastId, const QString &registeredInstall);

// Empty when the stored sender details have a postal address.
QString SenderAddressWarning();
// The data folder (see DataFolderPath), its message folder with a
// trailing '/', and their creation.
QString DataFolder();
QString TemplatesFolder();
void EnsureDataFolders();

struct TTemplateImport {
    QString NewFileName;       // the message file written
    QStringList Copied;        // pictures copied (target names)
    QStringList Refused;       // references left as they were, with why
};

// Imports an HTML file with its local pictures into the message folder as
// "<base>.htm" (UTF-8 with BOM) and "<base>_files/". Only relative picture
// references that resolve inside the source file's folder and name a
// picture file are copied: a template from outside must not be able to
// mail the user's other files to every recipient. False when the file
// name is empty or the file does not exist; throws EQvntError when a copy
// or the write fails.
bool ImportTemplateFile(const QString &fileName, QString &newFileName, TTemplateImport *details = nullptr);

} // namespace qvnt
