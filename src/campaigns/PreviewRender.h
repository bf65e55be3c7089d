#pragma once
// The rules of the Messages page's preview, without widgets: the message as
// one contact of a chosen list gets it (prepared for mail, merge tags
// filled, the footer sending adds), its local pictures copied beside the
// page, the list choice, the contact line and the browser's width.
//
// The page is written into a folder of the user's own data folder (0700)
// and opened from there as a file: it holds a contact's personal data, so
// it is never served on a port that every local user can read.
#include <QList>
#include <QLocale>
#include <QPair>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTime>

namespace qvnt {

struct TSenderSettings;

// The message HTML with its local pictures copied into `webRoot` as
// "p1_<name>", "p2_<name>", ... (once per file, in order of first use) and
// the img sources pointing at them. Only files that lie, links resolved,
// inside `messageFolder` (its pictures folder included) and are pictures by
// their content are copied; anything else (a missing file, a file outside,
// web, "data:" and "cid:" sources) keeps its source as written, so a
// template cannot make the preview read other files of the user's.
QString LocalisePreviewImages(const QString &html, const QString &messageFolder, const QString &webRoot);
// A copied picture's name as it stands in the page's URL ("%", " ", "#"
// and "?" encoded).
QString PreviewPictureRef(const QString &name);

// The preview page's HTML: prepared for mail, merged with the contact's
// values when there are any, the footer put before the end of the body.
QString PreviewHtml(const QString &html, const QStringList &names, const QStringList &values,
                    const QString &footerHtml);
// The footer of the preview: the sender's with unsubscribe token "preview".
QString PreviewFooterHtml(const TSenderSettings &sender);

// Which contact of how many rows is shown, and what the buttons allow.
struct TPreviewContact {
    int Index = 0;      // the row shown (clamped to the last row)
    bool Prev = false;  // "Previous" enabled
    bool Next = false;  // "Next" enabled
};
// `rows` < 0: no list chosen.
TPreviewContact PreviewContactState(int index, int rows);

struct TPreviewTexts {
    QString ContactOf = QStringLiteral("Contact %1 of %2: %3");
    QString NoContacts = QStringLiteral("This list has no contacts.");
    QString AsWritten = QStringLiteral("Merge tags are shown as written.");
};
// The contact line: `rows` < 0 without a list, `hasValues` false when the
// row read gave no values.
QString PreviewContactText(int index, int rows, bool hasValues, const QString &email, const QLocale &locale,
                           const TPreviewTexts &texts = {});

// The item to choose in the list box whose items carry `ids` (item 0 the
// empty id): the one of `wanted`, else the first list, else item 0.
int PreviewListItem(const QStringList &ids, const QString &wanted);

// Where the browser goes in its panel: the whole panel at desktop width;
// at phone width 392 scaled pixels (at most the panel), centred.
inline constexpr int kPhoneWidth = 392;
QRect PreviewBrowserRect(int panelWidth, int panelHeight, bool phone, qreal scale);

// The page's address with the query that keeps the browser from showing
// an earlier copy: "?t=" and the time as hhmmsszzz.
QString PreviewQuery(const QTime &time);

} // namespace qvnt
