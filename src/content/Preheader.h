#pragma once
// The hidden preheader: the line mail programs show after the subject in the
// inbox but that the opened message does not show. The campaign run puts it
// into the message once per run, before the per-recipient merge; the plain
// text made from the HTML must leave it out. Both sides meet on the exact
// element written here.
#include <QString>

namespace qvnt {

// The start tag of the element: the marker attribute directly after "<div ",
// then the style that hides it everywhere.
inline constexpr const char *kPreheaderStartTag =
    "<div data-qvr-preheader style=\"display:none;font-size:1px;line-height:1px;max-height:0;max-width:0;"
    "opacity:0;overflow:hidden;mso-hide:all;\">";
// Written 60 times after the text, so mail programs do not pull the first
// words of the body into the inbox preview.
inline constexpr const char *kPreheaderFiller = "&#847;&zwnj;&nbsp;";
inline constexpr int kPreheaderFillerCount = 60;

// The HTML with the preheader element directly after the first body start
// tag, or in front of everything when there is none. A blank preheader
// leaves the HTML unchanged.
QString InsertPreheader(const QString &html, const QString &preheader);
// The HTML without any preheader element; everything else stays as it was.
QString StripPreheader(const QString &html);

} // namespace qvnt
