/*
 * Loads and saves the application's settings record, wraps and unwraps the secrets in it, prepares
 * the data folders and imports message files as templates. A wrapped secret is known by its
 * prefix, so ProtectSecret, UnprotectSecret and the rewrap step must agree on it; text without the
 * prefix passes through as plain. SaveSettings writes the fields a user edits, while the sync
 * positions have writers of their own. An import decodes the message to text, copies the local
 * pictures it refers to into a folder beside the template, rewrites those references and writes
 * the template last.
 */
#include "store/Settings.h"

#include "platform/Ascii.h"
#include "platform/Folders.h"
#include "platform/QvntError.h"
#include "platform/SecretProtect.h"
#include "platform/SettingsStore.h"
#include "store/Lang.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

namespace qvnt {

namespace {

// Stored values carry this text, so changing it would make existing wrapped secrets read as plain
// ones. RewrapAccountPasswords in the accounts store has the same text in its SQL.
const QString kPrefix = QStringLiteral("dpapi1:");
// Settings that RewrapSettingsSecrets checks for plain values. A new secret setting must be added
// here if it may already be stored unwrapped.
const char *const kSecretNames[] = {"SMTPPassword", "BouncePassword", "UnsubSecret", "AiAccountKey"};

QString S(const TSettingsStore &st, const char *name) { return st.GetString(QString::fromLatin1(name)); }
int I(const TSettingsStore &st, const char *name, int fallback) { return int(st.GetInt(QString::fromLatin1(name), fallback)); }
bool B(const TSettingsStore &st, const char *name) { return st.GetBool(QString::fromLatin1(name)); }

// Decodes a message file: by its byte-order mark, else as UTF-8, else (an
// older file saved in a Windows code page) as Windows-1252.
QString DecodeHtml(const QByteArray &bytes) {
    // A UTF-8 mark is left to the block below, which drops the mark and also checks that the bytes
    // are valid.
    auto enc = QStringConverter::encodingForData(bytes);
    if (enc && *enc != QStringConverter::Utf8) {
        QStringDecoder d(*enc);
        return d(bytes);
    }
    {
        QStringDecoder utf8(QStringConverter::Utf8);
        const QString s = utf8(bytes); // drops a UTF-8 BOM
        // Text in an old code page with accented letters is rarely valid UTF-8, so a decoding
        // error is the sign to try the next encoding. Plain ASCII passes here with the same result
        // either way.
        if (!utf8.hasError()) return s;
    }
    QStringDecoder ansi("windows-1252");
    // Whether Qt knows this code page depends on how it was built. Latin-1 is the last resort: it
    // accepts any byte, so decoding always gives a text.
    if (ansi.isValid()) return ansi(bytes);
    return QString::fromLatin1(bytes);
}

bool IsRootedOrRemote(const QString &ref) {
    if (ref.startsWith(u'/') || ref.startsWith(u'\\') || ref.startsWith(u'~')) return true;
    // "C:..." and any "scheme:" reference
    const qsizetype colon = ref.indexOf(u':');
    const qsizetype slash = ref.indexOf(u'/');
    // A colon counts only before the first slash. "C:\pics\a.png" is rooted, while "pics/a:b.png"
    // is a relative path whose file name contains a colon.
    return colon >= 0 && (slash < 0 || colon < slash);
}

bool LooksLikePicture(const QString &file) {
    static const QStringList kExt = {"png", "jpg", "jpeg", "jpe", "gif", "bmp", "webp"};
    if (!kExt.contains(AsciiLower(QFileInfo(file).suffix()))) return false;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return false;
    // Twelve bytes are enough for the longest check: a WebP file has "RIFF", four bytes of size,
    // then "WEBP" at offset 8. A shorter file simply fails the comparisons.
    const QByteArray h = f.read(12);
    return h.startsWith("\x89PNG\r\n\x1a\n") || h.startsWith("\xFF\xD8\xFF") || h.startsWith("GIF87a") ||
           h.startsWith("GIF89a") || h.startsWith("BM") || (h.startsWith("RIFF") && h.mid(8, 4) == "WEBP");
}

// Returns the name itself or the first free numbered one: if logo.png and logo_1.png exist, the
// result is logo_2.png. Existing files are thus not overwritten.
QString FreeName(const QString &folder, const QString &name) {
    if (!QFileInfo::exists(folder + u'/' + name)) return name;
    const QFileInfo fi(name);
    const QString stem = fi.completeBaseName();
    const QString ext = fi.suffix().isEmpty() ? QString() : u'.' + fi.suffix();
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1_%2%3").arg(stem).arg(n).arg(ext);
        if (!QFileInfo::exists(folder + u'/' + candidate)) return candidate;
    }
}

} // namespace

void TQVNTSettings::LoadSettings() {
    const TSettingsStore st;
    GUIThemeName = S(st, "GUIThemeName");
    SMTPHost = S(st, "SMTPHost");
    SMTPPort = I(st, "SMTPPort", 587);
    // Older settings have only the yes/no SMTPUseSSL. Yes becomes mode 2 (implicit TLS) and no
    // becomes 1 (STARTTLS). Once SaveSettings has stored SMTPTlsMode, the old value is no longer
    // looked at.
    if (st.Has(QStringLiteral("SMTPTlsMode")))
        SMTPTlsMode = I(st, "SMTPTlsMode", 1);
    else
        SMTPTlsMode = B(st, "SMTPUseSSL") ? 2 : 1;
    SMTPUserName = S(st, "SMTPUserName");
    SMTPPassword = UnprotectSecret(S(st, "SMTPPassword"));
    SMTPFromName = S(st, "SMTPFromName");
    SMTPFromEmail = S(st, "SMTPFromEmail");
    CompanyName = S(st, "CompanyName");
    CompanyAddress = S(st, "CompanyAddress");
    UnsubscribeURL = S(st, "UnsubscribeURL");
    BounceHost = S(st, "BounceHost");
    BouncePort = I(st, "BouncePort", 995);
    BounceTlsMode = I(st, "BounceTlsMode", 2);
    BounceUserName = S(st, "BounceUserName");
    BouncePassword = UnprotectSecret(S(st, "BouncePassword"));
    BounceAuto = B(st, "BounceAuto");
    UnsubService = B(st, "UnsubService");
    UnsubServiceURL = S(st, "UnsubServiceURL");
    UnsubLinkText = S(st, "UnsubLinkText");
    UnsubSecret = UnprotectSecret(S(st, "UnsubSecret"));
    UnsubLastId = st.GetInt(QStringLiteral("UnsubLastId"), 0);
    TrackServiceURL = S(st, "TrackServiceURL");
    TrackLastId = st.GetInt(QStringLiteral("TrackLastId"), 0);
    TrackRegistered = S(st, "TrackRegistered");
    DkimSelectors = S(st, "DkimSelectors");
    TestDnsFile = S(st, "TestDnsFile");
    TestScheduleTask = S(st, "TestScheduleTask");
    TestScheduleCampaigns = S(st, "TestScheduleCampaigns");
}

// Leaves out UnsubLastId, TrackLastId and TrackRegistered on purpose of order: they move on
// through SaveUnsubLastId and SaveTrackState, and a record loaded earlier would set them back to
// old values.
void TQVNTSettings::SaveSettings() const {
    // Wrap first: a protection failure must not leave half a record saved.
    const QString smtpPassword = ProtectSecret(SMTPPassword);
    const QString bouncePassword = ProtectSecret(BouncePassword);
    const QString unsubSecret = ProtectSecret(UnsubSecret);
    std::vector<std::pair<QString, QVariant>> v = {
        {"GUIThemeName", GUIThemeName},     {"SMTPHost", SMTPHost},
        {"SMTPPort", SMTPPort},             {"SMTPTlsMode", SMTPTlsMode},
        {"SMTPUserName", SMTPUserName},     {"SMTPPassword", smtpPassword},
        {"SMTPFromName", SMTPFromName},     {"SMTPFromEmail", SMTPFromEmail},
        {"CompanyName", CompanyName},       {"CompanyAddress", CompanyAddress},
        {"UnsubscribeURL", UnsubscribeURL}, {"BounceHost", BounceHost},
        {"BouncePort", BouncePort},         {"BounceTlsMode", BounceTlsMode},
        {"BounceUserName", BounceUserName}, {"BouncePassword", bouncePassword},
        {"BounceAuto", BounceAuto ? 1 : 0}, {"UnsubService", UnsubService ? 1 : 0},
        {"UnsubLinkText", UnsubLinkText},
    };
    // An empty service address or secret is not written, so the stored value stays. Clearing these
    // fields in the record does not clear them in the store.
    if (!UnsubServiceURL.isEmpty()) v.push_back({"UnsubServiceURL", UnsubServiceURL});
    if (!unsubSecret.isEmpty()) v.push_back({"UnsubSecret", unsubSecret});
    v.push_back({"DkimSelectors", DkimSelectors});
    TSettingsStore().Put(v);
}

// An empty secret stays empty instead of becoming a wrapped empty value, so "not set" can be told
// from the stored text alone.
QString ProtectSecret(const QString &plain) {
    if (plain.isEmpty()) return QString();
    return kPrefix + QString::fromLatin1(ProtectBytes(plain.toUtf8()).toBase64());
}

// Gives an empty string for a wrapped value that is damaged or cannot be unwrapped, so to the
// caller it looks like a secret that was not set. No error is raised.
QString UnprotectSecret(const QString &stored) {
    if (stored.isEmpty()) return QString();
    if (!stored.startsWith(kPrefix)) return stored;
    // Strict decoding: one wrong character fails the whole value instead of being skipped and
    // giving altered bytes.
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(kPrefix.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) return QString();
    const auto plain = UnprotectBytes(decoded.decoded);
    return plain ? QString::fromUtf8(*plain) : QString();
}

// Wraps what is still plain and returns the names of the settings it changed. Values that are
// empty or have the prefix are passed over, so a second run changes nothing and returns an empty
// list.
QStringList RewrapSettingsSecrets() {
    TSettingsStore st;
    std::vector<std::pair<QString, QVariant>> v;
    QStringList names;
    for (const char *n : kSecretNames) {
        const QString name = QString::fromLatin1(n);
        const QString stored = st.GetString(name);
        if (stored.isEmpty() || stored.startsWith(kPrefix)) continue;
        v.push_back({name, ProtectSecret(stored)});
        names << name;
    }
    // Stores after the loop, when all values have been wrapped, so an exception while wrapping
    // leaves the settings as they were.
    if (!v.empty()) st.Put(v);
    return names;
}

void RemoveLegacyAISettings() { TSettingsStore().Remove({QStringLiteral("OpenAIAPIKey"), QStringLiteral("OpenAIModel")}); }

// Counts up by one from 0. A reader that keeps the number from ReadConfigGeneration can tell by a
// different one that a bump has happened since.
void BumpConfigGeneration() {
    TSettingsStore st;
    st.PutInt(QStringLiteral("ConfigGeneration"), st.GetInt(QStringLiteral("ConfigGeneration"), 0) + 1);
}

qint64 ReadConfigGeneration() { return TSettingsStore().GetInt(QStringLiteral("ConfigGeneration"), 0); }

void SaveUnsubLastId(qint64 lastId) { TSettingsStore().PutInt(QStringLiteral("UnsubLastId"), lastId); }

// Both values go into one Put because they describe one state: how far the reading has come and
// for which installation.
void SaveTrackState(qint64 lastId, const QString &registeredInstall) {
    TSettingsStore().Put({{QStringLiteral("TrackLastId"), lastId}, {QStringLiteral("TrackRegistered"), registeredInstall}});
}

// Reads the stored address, not a loaded record, so edits count only after SaveSettings. An
// address made of spaces is treated as missing.
QString SenderAddressWarning() {
    if (!TSettingsStore().GetString(QStringLiteral("CompanyAddress")).trimmed().isEmpty()) return QString();
    return Tr("Settings.SNoPostalAddress",
              "Sender details have no postal address, so this campaign goes out without its footer: no postal address "
              "and no unsubscribe link in the message. Marketing email must carry a postal address in many countries "
              "(CAN-SPAM in the US), and receivers trust mail with an unsubscribe link more.");
}

QString DataFolder() { return DataFolderPath(); }

// The result ends with a slash, and callers append a file name directly. Without a data folder it
// is empty, not a path from the root.
QString TemplatesFolder() {
    const QString data = DataFolder();
    return data.isEmpty() ? QString() : data + QStringLiteral("/emailtemplates/");
}

// Creates the data folder before the templates folder inside it. Mode 0700 gives access to the
// owner alone.
void EnsureDataFolders() {
    const QString data = DataFolder();
    if (data.isEmpty()) throw EQvntError(QStringLiteral("No data folder: neither QVNT_DATA_DIR, XDG_DATA_HOME nor HOME is set."));
    if (!MakeFolder(data, 0700) || !MakeFolder(TemplatesFolder(), 0700))
        throw EQvntError(QStringLiteral("The data folder %1 could not be created.").arg(data));
}

// Returns false when there is no such file and throws when reading, copying or writing fails. The
// template is written after all pictures, so a failed copy leaves an earlier template of the same
// name unchanged, though pictures copied by then remain.
bool ImportTemplateFile(const QString &fileName, QString &newFileName, TTemplateImport *details) {
    newFileName.clear();
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile()) return false;
    EnsureDataFolders();
    const QFileInfo src(fileName);
    // Only the last extension is cut: "news.may.html" becomes "news.may.htm" with the picture
    // folder "news.may_files".
    const QString base = src.completeBaseName();
    // Canonical, with symbolic links resolved, because the picture paths compared with it below
    // are canonical too.
    const QString sourceFolder = src.absoluteDir().canonicalPath();
    const QString pictureFolderName = base + QStringLiteral("_files");
    const QString pictureFolder = TemplatesFolder() + pictureFolderName;
    const QString target = TemplatesFolder() + base + QStringLiteral(".htm");

    QFile in(fileName);
    if (!in.open(QIODevice::ReadOnly)) throw EQvntError(QStringLiteral("%1 cannot be read: %2").arg(fileName, in.errorString()));
    const QString html = DecodeHtml(in.readAll());
    in.close();

    // Group 1 is the opening quote, which \1 requires again at the end; group 2 is the reference
    // alone. A src without quotes does not match and stays as written.
    static const QRegularExpression re(QStringLiteral("<img\\s+[^>]*?src\\s*=\\s*([\"'])([^\"']*)\\1"),
                                       QRegularExpression::CaseInsensitiveOption);
    QHash<QString, QString> copied; // canonical source -> target name
    QString out;
    qsizetype pos = 0;
    auto it = re.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString ref = m.captured(2);
        // Web addresses, embedded data and cid: parts need no copy. As pos does not move on, the
        // skipped tag goes into the output unchanged with the next piece of text.
        if (ref.isEmpty() || ref.contains(QStringLiteral("://")) || AsciiStartsWithI(ref, QStringLiteral("cid:")) ||
            AsciiStartsWithI(ref, QStringLiteral("data:")))
            continue;
        QString why;
        QString canonical;
        if (IsRootedOrRemote(ref)) {
            why = QStringLiteral("not inside the message's folder");
        } else {
            // Resolving also removes ".." steps and follows links, so the test below sees where
            // the file really is. The slash added there keeps a folder such as "/mail2" from
            // passing as part of "/mail".
            canonical = QFileInfo(sourceFolder + u'/' + ref).canonicalFilePath();
            if (canonical.isEmpty())
                continue; // missing: the reference stays as it is
            if (!canonical.startsWith(sourceFolder + u'/'))
                why = QStringLiteral("not inside the message's folder");
            else if (!LooksLikePicture(canonical))
                why = QStringLiteral("not a picture");
        }
        // A refused picture does not stop the import. Its reference stays as written, and the
        // reason is passed on if the caller asked for details.
        if (!why.isEmpty()) {
            if (details) details->Refused << ref + QStringLiteral(": ") + why;
            continue;
        }
        // A picture used several times is copied once, and all its references get the same name.
        // The key is the canonical path, so "a.png" and "./a.png" count as one file.
        QString name = copied.value(canonical);
        if (name.isEmpty()) {
            if (!MakeFolder(pictureFolder, 0700))
                throw EQvntError(QStringLiteral("The folder %1 could not be created.").arg(pictureFolder));
            name = FreeName(pictureFolder, QFileInfo(canonical).fileName());
            if (!QFile::copy(canonical, pictureFolder + u'/' + name))
                throw EQvntError(QStringLiteral("%1 could not be copied to %2.").arg(canonical, pictureFolder));
            copied.insert(canonical, name);
            if (details) details->Copied << name;
        }
        // Copies the text up to the reference, then the new one. In a message that begins with
        // <img src="a/logo.png">, group 2 runs from 10 to 20: ten characters are copied,
        // "news_files/logo.png" follows for news.htm, and pos becomes 20, the closing quote.
        out += QStringView(html).mid(pos, m.capturedStart(2) - pos);
        out += pictureFolderName + u'/' + name;
        pos = m.capturedEnd(2);
    }
    out += QStringView(html).mid(pos);

    // Writes to a temporary file that replaces the target on commit, so a failed write does not
    // leave half a template.
    QSaveFile f(target);
    if (!f.open(QIODevice::WriteOnly)) throw EQvntError(QStringLiteral("%1 cannot be written: %2").arg(target, f.errorString()));
    // The mark states the encoding of the output, whatever the source used. DecodeHtml removed any
    // mark from the source, so the file does not get two.
    f.write("\xEF\xBB\xBF");
    f.write(out.toUtf8());
    // Write errors are kept by QSaveFile and make the commit fail, which is why the two writes
    // above are not checked one by one.
    if (!f.commit()) throw EQvntError(QStringLiteral("%1 cannot be written: %2").arg(target, f.errorString()));
    newFileName = target;
    if (details) details->NewFileName = target;
    return true;
}

} // namespace qvnt
