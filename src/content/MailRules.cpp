/*
 * Supplies the table of features that mail programs drop or show differently, and words the names
 * of those programs. BuildMailRules writes each rule as data: how to match it, on which
 * properties, words and tags, which programs it concerns, how bad the effect is and how to repair
 * it. CheckMailPrograms reads the table in order, so the position of an entry decides where its
 * finding appears. MailProgramsText joins the program names for the sentence shown with a finding.
 */
#include "content/MailRules.h"

#include "store/Lang.h"

#include <QStringList>

namespace qvnt {

// The table is built anew on each call, with the problem texts going through Tr every time; the
// fix texts are fixed English. Entries that share an id count as one rule, and the first of them
// must carry the final texts, because findings are made from it.
std::vector<TMailRule> BuildMailRules()
{
    std::vector<TMailRule> r;
    // Matches the 22 entries below; it only saves regrowing the vector.
    r.reserve(22);
    // Props, words and tags are comma lists that the checker splits later. What the words mean
    // depends on the match kind: things to find for most, exceptions for mmCssAny. Fields that a
    // kind does not read are left empty or merely describe the rule.
    auto add = [&r](const char *id, TMailMatch match, const char *props, const char *words, const char *tags,
                    bool unlessMso, TMailPrograms programs, TMailImpact impact, const QString &problem,
                    const QString &fix) {
        // The values are assigned by position, so their order must follow the fields of TMailRule.
        r.push_back({QString::fromUtf8(id), match, QString::fromUtf8(props), QString::fromUtf8(words),
                     QString::fromUtf8(tags), unlessMso, programs, impact, problem, fix});
    };
    // The three web-font hosts are the public font services templates link to.
    add("flex-layout", TMailMatch::mmCss, "display", "flex,inline-flex", "", false, {TMailProgram::mpOutlookWin},
        TMailImpact::miBreaks, Tr("MailRules.SFlexLayout", "parts laid out side by side with flex are stacked or out of place"),
        "Elements use display:flex, which Outlook for Windows ignores. Rebuild it as a table: one row, one <td> per column, each with an HTML width attribute; for phones, columns may stack with a @media rule, with Outlook getting the fixed table.");
    // Both spellings are listed because words are compared whole: "grid" alone would not find
    // "inline-grid".
    add("grid-layout", TMailMatch::mmCss, "display", "grid,inline-grid", "", false, {TMailProgram::mpOutlookWin, TMailProgram::mpGmail},
        TMailImpact::miBreaks, Tr("MailRules.SGridLayout", "parts laid out with a grid are stacked or out of place"),
        "Elements use display:grid, which Outlook for Windows and Gmail ignore. Rebuild it as a table: one row, one <td> per column, each with an HTML width attribute; for phones, columns may stack with a @media rule, with Outlook getting the fixed table.");
    // For this match kind "none" is the exception, so left, right or any other value counts as a
    // float.
    add("float-layout", TMailMatch::mmCssAny, "float", "none", "", false, {TMailProgram::mpOutlookWin},
        TMailImpact::miBreaks, Tr("MailRules.SFloatLayout", "parts placed side by side with float are stacked one under the other"),
        "Elements use CSS float, which Outlook for Windows ignores. For columns, Rebuild it as a table: one row, one <td> per column, each with an HTML width attribute; for phones, columns may stack with a @media rule, with Outlook getting the fixed table. For a picture beside text, use the align attribute on the <img> or a two-column table.");
    // Relative and static are not listed, so elements that use them are not reported.
    add("position", TMailMatch::mmCss, "position", "absolute,fixed,sticky", "", false, {TMailProgram::mpOutlookWin, TMailProgram::mpGmail},
        TMailImpact::miBreaks, Tr("MailRules.SPosition", "parts placed with position are shown out of place"),
        "Elements use position:absolute, fixed or sticky, which Gmail removes and Outlook for Windows ignores. Lay them out in normal flow with tables instead; text over a picture becomes text on a background colour.");
    // The true leaves this rule out for messages with Outlook code. The second repair adds an
    // Outlook conditional comment, so a message mended that way is no longer reported.
    add("max-width", TMailMatch::mmCustom, "max-width", "", "table,div", true, {TMailProgram::mpOutlookWin},
        TMailImpact::miBreaks, Tr("MailRules.SMaxWidth", "a part sized only with max-width is stretched across the whole window"),
        "Tables or divs are sized only with max-width, which Outlook for Windows ignores, so they stretch across the window. Give each such table an HTML width attribute (for example width=\"600\"), or wrap the content in an Outlook-only fixed-width table: <!--[if mso]><table width=\"600\" align=\"center\"><tr><td><![endif]--> ... <!--[if mso]></td></tr></table><![endif]-->.");
    // First of two entries with this id, so its fix also serves pictures found by the next one.
    add("svg", TMailMatch::mmTag, "", "", "svg", false, {TMailProgram::mpOutlookWin, TMailProgram::mpGmail},
        TMailImpact::miBreaks, Tr("MailRules.SSvg", "an SVG picture is not shown"),
        "SVG pictures are not shown by Gmail or Outlook for Windows. Replace each with a PNG or JPEG <img> at an absolute https address if one is given; otherwise remove the SVG and keep any text it carried as text.");
    // The words are searched inside the address: ".svg" finds a file name and "image/svg" finds a
    // picture embedded as data. The fix is empty because the entry above supplies it.
    add("svg", TMailMatch::mmAttr, "src", ".svg,image/svg", "img", false, {TMailProgram::mpOutlookWin, TMailProgram::mpGmail},
        TMailImpact::miBreaks, Tr("MailRules.SSvg", "an SVG picture is not shown"),
        QString());
    // Stays active in messages with Outlook code, unlike the max-width rule. The properties field
    // is not read here; the test itself is in CustomRuleCheck.
    add("img-width", TMailMatch::mmCustom, "width", "", "img", false, {TMailProgram::mpOutlookWin},
        TMailImpact::miBreaks, Tr("MailRules.SImgWidth", "a picture without a width can be shown at its full size"),
        "Pictures have no HTML width attribute, so Outlook for Windows can show them at their full size. Give every <img> a width attribute in pixels, no wider than its column (600 at most), and keep style=\"max-width:100%;height:auto\" for phones.");
    // Looks through the values of all inline properties, which is why none is named.
    add("css-variables", TMailMatch::mmValue, "", "var(", "", false, {TMailProgram::mpOutlookWin, TMailProgram::mpGmail},
        TMailImpact::miBreaks, Tr("MailRules.SCssVariables", "styles written with CSS variables are dropped"),
        "Styles use CSS variables (var(--...)), which Gmail and Outlook for Windows drop. Write the actual value in place of every var(...).");
    // Matched by tag alone, so the tag list is essential: without it every body element would
    // count.
    add("video-audio", TMailMatch::mmTag, "", "", "video,audio", false, {TMailProgram::mpOutlookWin, TMailProgram::mpOutlookWeb, TMailProgram::mpGmail, TMailProgram::mpYahoo},
        TMailImpact::miBreaks, Tr("MailRules.SVideoAudio", "video and sound are not shown"),
        "The message has <video> or <audio>, which most mail programs do not show. Replace each with its poster picture (or a plain picture) linked to the video's address, with a \"Watch the video\" link under it.");
    // The open bracket makes this a text search: "background:#fff url(a.png)" holds, while
    // "background:#fff" does not.
    add("background-image", TMailMatch::mmCss, "background-image,background", "url(", "", true, {TMailProgram::mpOutlookWin},
        TMailImpact::miLooksDifferent, Tr("MailRules.SBackgroundImage", "a picture behind a section is not shown, only its background color, so check the text can still be read"),
        "Sections have a background picture, which Outlook for Windows does not show. Make sure each such section also has a background-color (and a bgcolor attribute on its <td>) close to the picture's main colour, so the text on it stays readable without the picture.");
    // Covers the old background attribute. With no words given, any value that is not blank
    // counts.
    add("background-image", TMailMatch::mmAttr, "background", "", "", true, {TMailProgram::mpOutlookWin},
        TMailImpact::miLooksDifferent, Tr("MailRules.SBackgroundImage", "a picture behind a section is not shown, only its background color, so check the text can still be read"),
        QString());
    // No tag limit, so each element that names its own font-family is judged; those without one
    // are passed over.
    add("font-fallback", TMailMatch::mmCustom, "font-family", "", "", true, {TMailProgram::mpOutlookWin},
        TMailImpact::miLooksDifferent, Tr("MailRules.SFontFallback", "the first font named is not one Windows has, so Times New Roman is shown instead"),
        "A font-family starts with a font Windows does not have (a web font), and Outlook for Windows then shows Times New Roman, ignoring the rest of the list. Put a Windows font first where it matters (for example Arial, Helvetica, sans-serif), or add <!--[if mso]><style>body, table, td, p, a, h1, h2, h3 {font-family: Arial, sans-serif !important;}</style><![endif]--> in the head.");
    // Searched in style elements and link tags, not on body elements, so the count is 1 however
    // many places use the font.
    add("web-font", TMailMatch::mmSheet, "", "@font-face,fonts.googleapis.com,use.typekit.net,fonts.bunny.net", "", false, {TMailProgram::mpOutlookWin, TMailProgram::mpGmail},
        TMailImpact::miLooksDifferent, Tr("MailRules.SWebFont", "web fonts are not loaded, so another font is shown"),
        QString());
    // Needs both padding and a real background colour on the link, and is dropped when a coloured
    // table cell is close above it.
    add("link-button", TMailMatch::mmCustom, "padding", "", "a", true, {TMailProgram::mpOutlookWin},
        TMailImpact::miLooksDifferent, Tr("MailRules.SLinkButton", "a button made of a link with padding loses its padding and shows as a thin strip around its text"),
        "Buttons are links with padding and a background, and Outlook for Windows ignores the padding. Make each one a table button: <table role=\"presentation\" cellpadding=\"0\" cellspacing=\"0\"><tr><td bgcolor=\"(the colour)\" style=\"border-radius:...;padding:12px 24px;\"><a href=\"...\" style=\"color:...;text-decoration:none;display:inline-block;\">(the text)</a></td></tr></table>, keeping its colours, text and address.");
    // White is not reported, since losing it changes nothing, nor is a body with a direct child
    // that has its own background.
    add("body-background", TMailMatch::mmCustom, "background", "", "body", false, {TMailProgram::mpGmail},
        TMailImpact::miLooksDifferent, Tr("MailRules.SBodyBackground", "the background color set on the page itself is shown as white"),
        "The background colour is set on <body>, which Gmail drops. Wrap the whole content in an outer table, width=\"100%\", with the same bgcolor attribute and background-color style.");
    // The letter before the bracket matters: "rgba(0,0,0,0.5)" holds, "rgb(0,0,0)" does not.
    add("rgba-colour", TMailMatch::mmValue, "", "rgba(,hsla(", "", false, {TMailProgram::mpOutlookWin},
        TMailImpact::miLooksDifferent, Tr("MailRules.SRgbaColour", "see-through colors (rgba) are dropped"),
        "Colours are written as rgba() or hsla(), which Outlook for Windows drops. Replace each with the solid hex colour it looks like on its background.");
    add("calc", TMailMatch::mmValue, "", "calc(", "", false, {TMailProgram::mpOutlookWin},
        TMailImpact::miLooksDifferent, Tr("MailRules.SCalc", "sizes worked out with calc() are dropped"),
        "Sizes use calc(), which Outlook for Windows drops. Replace each calc(...) with a fixed value in pixels or a percentage.");
    // The limit of 700 is written in these texts and again as a number in CustomRuleCheck; change
    // them together.
    add("too-wide", TMailMatch::mmCustom, "width", "", "table,td,th,div,img", false, {TMailProgram::mpPhones},
        TMailImpact::miLooksDifferent, Tr("MailRules.STooWide", "a part wider than 700 pixels makes the whole message shrink, so its text gets small"),
        "Parts are wider than 700 pixels. Keep the message 600 pixels wide: tables, cells and pictures at most 600, pictures with style=\"max-width:100%;height:auto\".");
    // Each corner property is listed since names are compared whole. Only a value that is exactly
    // "0" or "0px" counts as square, so "0 4px" is still reported.
    add("border-radius", TMailMatch::mmCssAny, "border-radius,border-top-left-radius,border-top-right-radius,border-bottom-left-radius,border-bottom-right-radius", "0,0px", "", false, {TMailProgram::mpOutlookWin},
        TMailImpact::miLooksDifferent, Tr("MailRules.SBorderRadius", "rounded corners are shown square"),
        QString());
    // Finds elements that use an animation; the entry with the same id below finds its definition
    // in a style sheet.
    add("animation", TMailMatch::mmCssAny, "animation,animation-name", "none", "", false, {TMailProgram::mpOutlookWin, TMailProgram::mpGmail},
        TMailImpact::miLooksDifferent, Tr("MailRules.SAnimation", "animations do not move"),
        QString());
    // Raises the id only when no element did, so an animation both defined and used inline is
    // counted by its elements.
    add("animation", TMailMatch::mmSheet, "", "@keyframes", "", false, {TMailProgram::mpOutlookWin, TMailProgram::mpGmail},
        TMailImpact::miLooksDifferent, Tr("MailRules.SAnimation", "animations do not move"),
        QString());
    return r;
}

QString MailProgramName(TMailProgram p)
{
    switch (p) {
    case TMailProgram::mpOutlookWin: return Tr("MailRules.SOutlookWin", "Outlook for Windows");
    case TMailProgram::mpOutlookWeb: return Tr("MailRules.SOutlookWeb", "Outlook.com and the new Outlook");
    case TMailProgram::mpGmail: return Tr("MailRules.SGmail", "Gmail");
    case TMailProgram::mpYahoo: return Tr("MailRules.SYahoo", "Yahoo Mail");
    case TMailProgram::mpPhones: return Tr("MailRules.SPhones", "mail apps on phones");
    }
    // Reached only by a value outside the cases above; a new program needs a case here and a place
    // in the list in MailProgramsText.
    return QString();
}

// The order of the names comes from the list below, not from the rule, so the same set reads alike
// in every finding.
QString MailProgramsText(const TMailPrograms &programs)
{
    QStringList names;
    for (TMailProgram p : {TMailProgram::mpOutlookWin, TMailProgram::mpOutlookWeb, TMailProgram::mpGmail,
                           TMailProgram::mpYahoo, TMailProgram::mpPhones})
        if (programs.Contains(p)) names << MailProgramName(p);
    // No program gives an empty text and one gives its bare name; the "and" form needs at least
    // two.
    if (names.size() < 2) return names.join(QString());
    // Taken off the list before joining, so that commas stand only between the others: three
    // programs read "Outlook for Windows, Gmail and Yahoo Mail".
    const QString last = names.takeLast();
    // The whole pattern goes through Tr, so a translation can change the joining word and the
    // order of the two parts.
    return Tr("MailRules.SAnd", "%1 and %2").arg(names.join(QStringLiteral(", ")), last);
}

} // namespace qvnt
