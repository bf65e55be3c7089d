#pragma once
// The message files of the messages folder and their companions: a message
// is "<name>.htm" or "<name>.html", its pictures lie in "<name>_files/" and
// its own plain text in "<name>.txt". The name without extension is the
// message's identity everywhere, so the folder never holds ".htm" and
// ".html" of one name together: the companions would be shared and a delete
// or a plain-part save of one would change the other.
//
// Widget-free: the Messages page calls these and shows what they throw.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace qvnt {

struct TMessageFile {
    QString Path;    // absolute
    QString Name;    // file name without extension
    QString FileName; // with extension
    QDateTime Saved; // last modification, local time
};

// The message files of a folder (no subfolders), by name ignoring case.
QList<TMessageFile> ListMessageFiles(const QString &folder);
// ".htm" or ".html", ignoring case.
bool IsMessageFileName(const QString &fileName);
// The message's name: the file name without its extension.
QString MessageName(const QString &path);
// "<folder>/<name>_files" (and its bare name).
QString PicturesFolderOf(const QString &path);
QString PicturesFolderName(const QString &path);
// Another message file of the folder with this name (the other extension,
// or the same name in another letter case of the extension); empty if none.
// `except` (a path) is not counted.
QString OtherFileWithName(const QString &folder, const QString &name, const QString &except = QString());

// The target of a duplicate: "<name> copy<ext>", then "<name> copy 2<ext>",
// 3, ...: the first whose name no message of the folder uses.
QString DuplicateTarget(const QString &path);
// Replaces "<old>/" by "<new>/" everywhere (letter case counting), then
// the URL-encoded forms of both names.
QString RewritePictureFolder(const QString &html, const QString &oldFolder, const QString &newFolder);
// Save As under another name: the message's own pictures folder
// ("<old>_files/") is copied to the new name's and the references are
// rewritten as for a duplicate, so the new message does not lean on the old
// one's folder. Returns the HTML to save (unchanged when there is no such
// folder or the name stays). Throws EQvntError with the system's text.
QString CarryPicturesFolder(const QString &html, const QString &oldPath, const QString &newPath);
// Duplicates the message with its pictures folder (references rewritten,
// written back as UTF-8 with BOM) and its plain part. Returns the new
// path. Throws EQvntError with the system's text; a failure after the
// file was copied leaves the copy.
QString DuplicateMessage(const QString &path);

// A picture chosen from a file, made part of the message: the check before
// sending refuses pictures outside the message's folder, so a file from
// elsewhere is copied into "<name>_files/" (a name another file already
// takes there gets " 2", " 3", ... before its extension). Returns the
// reference to write, relative to the message's folder and URL-encoded; a
// picture already inside that folder is referred to where it lies. Throws
// EQvntError with the system's text.
QString CopyPictureIntoMessage(const QString &messagePath, const QString &picturePath);
// The pictures a message not saved yet refers to by "file://" address (in
// src or background attributes and CSS url()) copied into the message's
// pictures folder as CopyPictureIntoMessage does, each address replaced by
// the reference it gives; addresses of files that are not there stay as
// they are. Nothing else of the text changes. Throws EQvntError.
QString AdoptFilePictures(const QString &html, const QString &messagePath);

// Deletes the message file; throws EQvntError with the system's text when
// it cannot. Then its pictures folder and plain part, unless another
// message file of the same name still uses them; failures there are
// ignored.
void DeleteMessage(const QString &path);
// The delete question for the message `name` used by `campaigns`, from the
// page's (translated) texts.
struct TDeleteQuestionTexts {
    QString Ask = QStringLiteral("Delete the message \"%1\"?");
    QString UsedByOne = QStringLiteral("It is the message of the campaign %1, which cannot be sent until given another.");
    QString UsedByMany =
        QStringLiteral("It is the message of the campaigns %1, which cannot be sent until given another.");
    QString NoUndo = QStringLiteral("This cannot be undone.");
};
QString DeleteMessageQuestion(const QString &name, const QStringList &campaigns,
                              const TDeleteQuestionTexts &texts = {});

// Writes text as UTF-8 with a byte-order mark, replacing the file only
// once the new one is complete. Throws EQvntError.
void WriteUtf8BomFile(const QString &path, const QString &text);

// Plain text as HTML paragraphs: blank lines end a paragraph, the lines of
// one are escaped and joined by "<br>"; "<p>&nbsp;</p>" when there is none.
QString TextToHtmlParagraphs(const QString &text);

} // namespace qvnt
