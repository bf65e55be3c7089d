// The editor's text tools: the font box from the message's own fonts, the
// size box, the border menu and the special characters.
#include "campaigns/EditorTextRules.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace qvnt;

// Names are split at commas, lose their quotes, and have inner runs of blanks reduced to one. A
// value that cannot be read as a whole gives an empty list, not its readable part: "var(--font),
// Arial" yields nothing although Arial is plain.
TEST(EditorTextRules, FontFamiliesOfAValue) {
    const struct {
        QString Value;
        QStringList Families;
    } cases[] = {
        {"Arial", {"Arial"}},
        {"'Open Sans', Arial, sans-serif", {"Open Sans", "Arial", "sans-serif"}},
        {"\"Segoe  UI\",Tahoma", {"Segoe UI", "Tahoma"}},
        {"Times New Roman , serif", {"Times New Roman", "serif"}},
        {"Arial !important", {"Arial"}},
        {"Arial\"", {"Arial"}},              // the attribute's closing quote after the value
        {"'Open Sans, Arial", {}},           // a quote that never closes
        {"var(--font), Arial", {}},          // a function is no family
        {"inherit", {}},
        {"", {}},
        {"Lato, 'Noto Sans JP'", {"Lato", "Noto Sans JP"}},
    };
    for (const auto &c : cases) EXPECT_EQ(FontFamiliesOf(c.Value), c.Families) << c.Value.toStdString();
}

TEST(EditorTextRules, TheFontBoxStartsWithTheMessagesOwnFonts) {
    // Fonts come from five kinds of places: style blocks, a style block inside a conditional
    // comment, style attributes in either quote and letter case, and quoted and unquoted font
    // faces.
    const QString html =
        "<html><head><style>body{font-family:'Open Sans',Arial,sans-serif} h1 { font-family: Georgia; }</style>"
        "<!--[if mso]><style>td{font-family:Arial}</style><![endif]--></head>"
        "<body><p style=\"font-family: &quot;Roboto Slab&quot;, serif; color: red\">a</p>"
        "<p style='FONT-FAMILY: open sans'>b</p><font face=\"Courier New, monospace\">c</font>"
        "<font face=Impact>d</font><p style=\"font-family: x;y\">e</p></body></html>";
    const QList<TFontChoice> doc = DocumentFonts(html);
    QStringList names, stacks;
    for (const TFontChoice &c : doc) names << c.Name, stacks << c.Stack;
    // Each list once by its first family ("open sans" is "Open Sans"), the first spelling kept.
    EXPECT_EQ(names, QStringList({"Open Sans", "Georgia", "Arial", "Roboto Slab", "Courier New", "Impact", "x"}));
    // Names with a blank are written in single quotes, whatever quotes the message used, so a
    // stack fits inside a double-quoted style attribute.
    EXPECT_EQ(stacks.value(0), "'Open Sans', Arial, sans-serif");
    // The &quot; entities are decoded before the value is split into names.
    EXPECT_EQ(stacks.value(3), "'Roboto Slab', serif");

    const QList<TFontChoice> box = FontChoices(html);
    // A fatal check, because the loop below indexes box with doc's positions.
    ASSERT_GT(box.size(), doc.size());
    for (int i = 0; i < doc.size(); ++i) EXPECT_EQ(box[i].Name, doc[i].Name);
    // The usual families follow, none twice: the document's Arial keeps its own entry.
    QSet<QString> seen;
    for (const TFontChoice &c : box) {
        // Compared in lower case, so two spellings of one family count as a repeat.
        EXPECT_FALSE(seen.contains(c.Name.toLower())) << c.Name.toStdString();
        seen.insert(c.Name.toLower());
    }
    EXPECT_GE(FontChoiceAt(box, "Verdana"), doc.size());
    // With no fonts in the message the usual families come first, starting with Arial.
    EXPECT_EQ(FontChoices("<p>plain</p>").value(0).Stack, "Arial, Helvetica, sans-serif");
}

TEST(EditorTextRules, TheCaretsFontAndWhatATypedFontWrites) {
    const QList<TFontChoice> box = FontChoices("<p style=\"font-family:'Open Sans',Arial\">a</p>");
    // The caret's font is matched by its first family, quotes and letter case aside; the rest of
    // the list may differ from the entry's stack.
    EXPECT_EQ(FontChoiceAt(box, "\"Open Sans\", Arial"), 0);
    EXPECT_EQ(FontChoiceAt(box, "open sans"), 0);
    // Arial is only second in the message's list, so this finds the entry from the usual families.
    EXPECT_EQ(box.value(FontChoiceAt(box, "arial, sans-serif")).Name, "Arial");
    EXPECT_EQ(FontChoiceAt(box, "Wingdings"), -1);
    EXPECT_EQ(FontChoiceAt(box, ""), -1);

    // A single known name gives its entry's full stack, a list is kept as typed with quotes added
    // where needed, and an unknown name stands alone. A semicolon or double quote inside a quoted
    // name gives an empty result, since either would break the style attribute the stack is
    // written into.
    const struct {
        QString Typed, Stack;
    } cases[] = {
        {"Open Sans", "'Open Sans', Arial"},               // the entry's own stack
        {"georgia", "Georgia, 'Times New Roman', serif"},
        {"Fira Sans, sans-serif", "'Fira Sans', sans-serif"}, // a list as typed
        {"Wingdings", "Wingdings"},
        {"Arial; background: url(x)", "Arial, Helvetica, sans-serif"}, // nothing after the family is written
        {"'a;b', Arial", ""},
        {"'x\" onmouseover=y'", ""},
        {"  ", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(FontStackFor(box, c.Typed), c.Stack) << c.Typed.toStdString();
}

TEST(EditorTextRules, FontSizes) {
    // A bare number means pixels, and blanks around it and the unit's letter case do not matter.
    // Both 0 and 401 are out of range; two decimals pass as in 1.25em, three do not, nor does an
    // exponent.
    const struct {
        QString Typed, Css;
    } cases[] = {
        {"15", "15px"}, {" 14px ", "14px"}, {"12PT", "12pt"}, {"1.25em", "1.25em"}, {"120%", "120%"},
        {"0", ""},      {"401", ""},        {"-3", ""},       {"12 apples", ""},    {"", ""},
        {"3.141px", ""}, {"1e2", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(FontSizeCss(c.Typed), c.Css) << c.Typed.toStdString();
    // The offered sizes are bare numbers and must pass the same check as typed ones.
    for (const QString &item : FontSizeItems()) EXPECT_EQ(FontSizeCss(item), item + "px");

    EXPECT_EQ(FontSizeShown("16px"), "16");
    EXPECT_EQ(FontSizeShown("13.3333px"), "13.3");
    // Rounded to one decimal this is 11.0, and a zero decimal is dropped.
    EXPECT_EQ(FontSizeShown("10.96px"), "11");
    EXPECT_EQ(FontSizeShown("medium"), "");
    EXPECT_EQ(FontSizeShown(""), "");
}

TEST(EditorTextRules, BordersAndSpecialCharacters) {
    // Entry 0 is the choice without a border, so its empty value looks the same as that of an
    // index out of range, such as -1 or kBorderCount.
    EXPECT_EQ(BorderValue(0), "");
    for (int i = 1; i < kBorderCount; ++i) EXPECT_TRUE(BorderValue(i).endsWith("#000000")) << i;
    EXPECT_EQ(BorderValue(kBorderCount), "");
    EXPECT_EQ(BorderValue(-1), "");

    // Every character once, each a single unit, and what the dialog promises is there.
    QSet<QChar> seen;
    QString all;
    for (const TSpecialCharGroup &g : SpecialCharGroups()) {
        for (QChar c : g.Chars) {
            // Chars is walked one QChar at a time, so a character above U+FFFF would fall apart
            // into two surrogate halves, neither of them usable alone.
            EXPECT_FALSE(c.isSurrogate()) << g.Name;
            EXPECT_FALSE(seen.contains(c)) << g.Name << " " << CharCode(c).toStdString();
            seen.insert(c);
        }
        all += g.Chars;
    }
    for (QChar c : QString::fromUtf8("€£©®™–—“”→éÄß")) EXPECT_TRUE(seen.contains(c)) << CharCode(c).toStdString();

    // Markup characters and the two that cannot be seen in the source, the no-break space and the
    // soft hyphen, become entities; others such as the euro sign are written as they are.
    const struct {
        QChar C;
        QString Html;
    } cases[] = {{u'&', "&amp;"}, {u'<', "&lt;"}, {u'>', "&gt;"}, {u'"', "&quot;"}, {QChar(0xa0), "&nbsp;"},
                 {QChar(0xad), "&shy;"}, {QChar(0x20ac), QString::fromUtf8("€")}, {u'e', "e"}};
    for (const auto &c : cases) EXPECT_EQ(SpecialCharHtml(c.C), c.Html) << CharCode(c.C).toStdString();
    // The code is padded to four upper-case hex digits: 0xa9 becomes 00A9.
    EXPECT_EQ(CharCode(QChar(0xa9)), "U+00A9");
    EXPECT_EQ(CharCode(QChar(0x20ac)), "U+20AC");
}
