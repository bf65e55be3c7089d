#include "content/MergeTags.h"

#include "content/HtmlForMail.h"
#include "platform/Ascii.h"
#include "store/Address.h"

#include <QHash>
#include <QRegularExpression>

namespace qvnt {

namespace {

constexpr auto kCi = QRegularExpression::CaseInsensitiveOption;
constexpr auto kDotAll = QRegularExpression::DotMatchesEverythingOption;

bool IsAsciiSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\r' || u == u'\f';
}

// Writes a merged HTML message while reading the template the way a
// browser's tokenizer does, so each value is written for the place it lands
// in: escaped text between tags; inside a quoted attribute value, escaped so
// neither quote can end it; inside an unquoted one, with blanks escaped too so
// the value cannot end it. Where a value would become part of a tag itself
// (a tag or attribute name, or the blank between attributes) it is dropped:
// contact data comes from imported files and may never add an attribute or
// close a tag. An href or src value that a merge filled is read as a whole
// when it ends and emptied when its scheme is one the cleaner refuses.
// Conditional comments for Outlook hold markup Outlook reads, so their
// content is read as markup too.
class THtmlMergeWriter {
public:
    THtmlMergeWriter(const QString &t, QString &out) : T(t), Out(out) {}
    void Copy(qsizetype to);
    void Value(const QString &value, qsizetype at);
    void Skip(qsizetype to) { Copied = Pos = to; }
    void Finish();

private:
    enum class S { Data, Raw, Comment, Bogus, CondOpen, TagName, BeforeName, Name, AfterName, SelfClosing,
                   BeforeValue, Dq, Sq, Unq, AfterQuoted };
    const QString &T;
    QString &Out;
    S St = S::Data;
    qsizetype Pos = 0, Copied = 0;
    qsizetype NameStart = 0, AttrStart = 0;
    bool EndTag = false;
    QStringView TagName, RawName; // into the template; no copies per tag
    int Foreign = 0; // open svg and math elements: no raw text inside them
    bool UrlAttr = false, SrcAttr = false;
    qsizetype ValueOut = 0; // where the current attribute value begins in Out
    bool ValueMerged = false, PendingEmpty = false;

    QChar At(qsizetype i) const { return i < T.size() ? T[i] : QChar(); }
    void Flush(qsizetype p) {
        Out.append(QStringView(T).mid(Copied, p - Copied));
        Copied = p;
    }
    qsizetype OutPos(qsizetype p) const { return Out.size() + (p - Copied); }
    static bool Is(QStringView name, QLatin1String what) { return name.compare(what, Qt::CaseInsensitive) == 0; }
    void StartAttr(qsizetype end) {
        const QStringView name = QStringView(T).mid(AttrStart, end - AttrStart);
        SrcAttr = Is(name, QLatin1String("src"));
        UrlAttr = SrcAttr || Is(name, QLatin1String("href")) || Is(name, QLatin1String("xlink:href"));
    }
    void EndTagName(qsizetype end) { TagName = QStringView(T).mid(NameStart, end - NameStart); }
    void ValueEnd(qsizetype p, bool unquoted);
    void TagClosed(bool selfClosing);
};

bool IsTagSpace(QChar c) { return IsAsciiSpace(c); }
bool IsAsciiAlpha(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

void THtmlMergeWriter::ValueEnd(qsizetype p, bool unquoted) {
    if (!(ValueMerged && UrlAttr)) return;
    ValueMerged = false;
    Flush(p);
    if (IsSafeUrlValue(Out.mid(ValueOut), SrcAttr)) return;
    Out.truncate(ValueOut);
    if (unquoted) Out += QLatin1String("\"\"");
}

void THtmlMergeWriter::TagClosed(bool selfClosing) {
    St = S::Data;
    const qsizetype len = TagName.size();
    if (len < 3 || len > 8 || len == 7) return; // none of the names below
    const bool foreignRoot = Is(TagName, QLatin1String("svg")) || Is(TagName, QLatin1String("math"));
    if (EndTag) {
        if (foreignRoot && Foreign > 0) --Foreign;
        return;
    }
    if (foreignRoot) {
        if (!selfClosing) ++Foreign;
    } else if (Foreign == 0 && (Is(TagName, QLatin1String("script")) || Is(TagName, QLatin1String("style")) ||
                                Is(TagName, QLatin1String("textarea")) || Is(TagName, QLatin1String("title")) ||
                                Is(TagName, QLatin1String("xmp")))) {
        St = S::Raw;
        RawName = TagName;
    }
}

void THtmlMergeWriter::Copy(qsizetype to) {
    // Nothing this reads spans a merge tag's "{{", so a match found before
    // `to` never reaches past it, and a look at T[to] sees a "{".
    const QStringView v(T);
    while (Pos < to) {
        const QChar c = T[Pos];
        switch (St) {
        case S::Data: {
            const qsizetype j = v.indexOf(u'<', Pos);
            if (j < 0 || j >= to) {
                Pos = to;
                break;
            }
            const QChar n = At(j + 1);
            if (v.mid(j, 4) == u"<!--") {
                if (v.mid(j + 4, 3).compare(u"[if", Qt::CaseInsensitive) == 0) {
                    St = S::CondOpen;
                    Pos = j + 4;
                } else if (At(j + 4) == u'>') {
                    Pos = j + 5;
                } else if (v.mid(j + 4, 2) == u"->") {
                    Pos = j + 6;
                } else {
                    St = S::Comment;
                    Pos = j + 4;
                }
            } else if (n == u'!' || n == u'?') {
                St = S::Bogus;
                Pos = j + 2;
            } else if (n == u'/') {
                if (IsAsciiAlpha(At(j + 2))) {
                    St = S::TagName;
                    EndTag = true;
                    NameStart = Pos = j + 2;
                } else if (At(j + 2) == u'>') {
                    Pos = j + 3;
                } else {
                    St = S::Bogus;
                    Pos = j + 2;
                }
            } else if (IsAsciiAlpha(n)) {
                St = S::TagName;
                EndTag = false;
                NameStart = Pos = j + 1;
            } else {
                Pos = j + 1;
            }
            break;
        }
        case S::Raw: {
            const qsizetype k = v.indexOf(u"</", Pos);
            if (k < 0 || k >= to) {
                Pos = to;
                break;
            }
            const qsizetype e = k + 2 + RawName.size();
            const QChar d = At(e);
            if (v.mid(k + 2, RawName.size()).compare(RawName, Qt::CaseInsensitive) == 0 &&
                (IsTagSpace(d) || d == u'/' || d == u'>')) {
                St = S::TagName;
                EndTag = true;
                NameStart = Pos = k + 2;
            } else {
                Pos = k + 2;
            }
            break;
        }
        case S::Comment: {
            const qsizetype k = v.indexOf(u"--", Pos);
            if (k < 0 || k >= to) {
                Pos = to;
            } else if (At(k + 2) == u'>') {
                St = S::Data;
                Pos = k + 3;
            } else if (At(k + 2) == u'!' && At(k + 3) == u'>') {
                St = S::Data;
                Pos = k + 4;
            } else {
                Pos = k + 1;
            }
            break;
        }
        case S::Bogus:
        case S::CondOpen: {
            const bool cond = St == S::CondOpen;
            const qsizetype k = cond ? v.indexOf(u"]>", Pos) : v.indexOf(u'>', Pos);
            if (k < 0 || k >= to) {
                Pos = to;
            } else {
                St = S::Data;
                Pos = k + (cond ? 2 : 1);
            }
            break;
        }
        case S::TagName:
            if (IsTagSpace(c) || c == u'/' || c == u'>') {
                EndTagName(Pos);
                if (c == u'>') {
                    ++Pos;
                    TagClosed(false);
                } else {
                    St = c == u'/' ? S::SelfClosing : S::BeforeName;
                    ++Pos;
                }
            } else {
                ++Pos;
            }
            break;
        case S::SelfClosing:
            if (c == u'>') {
                ++Pos;
                TagClosed(true);
            } else {
                St = S::BeforeName;
            }
            break;
        case S::BeforeName:
        case S::AfterQuoted:
            if (IsTagSpace(c)) {
                St = S::BeforeName;
                ++Pos;
            } else if (c == u'/') {
                St = S::SelfClosing;
                ++Pos;
            } else if (c == u'>') {
                ++Pos;
                TagClosed(false);
            } else if (St == S::AfterQuoted) {
                St = S::BeforeName;
            } else {
                St = S::Name;
                AttrStart = Pos++;
            }
            break;
        case S::Name:
        case S::AfterName:
            if (IsTagSpace(c)) {
                if (St == S::Name) StartAttr(Pos);
                St = S::AfterName;
                ++Pos;
            } else if (c == u'/' || c == u'>') {
                St = S::BeforeName; // the "/" or ">" is read there
            } else if (c == u'=') {
                if (St == S::Name) StartAttr(Pos);
                St = S::BeforeValue;
                ++Pos;
            } else if (St == S::AfterName) {
                St = S::Name;
                AttrStart = Pos++;
            } else {
                ++Pos;
            }
            break;
        case S::BeforeValue:
            if (PendingEmpty) {
                PendingEmpty = false;
                // Merged values left the value empty; written bare, the next
                // attribute would become this one's value.
                if (IsTagSpace(c) || c == u'>') {
                    Flush(Pos);
                    Out += QLatin1String("\"\"");
                    St = S::AfterQuoted;
                    break;
                }
            }
            if (IsTagSpace(c)) {
                ++Pos;
            } else if (c == u'"' || c == u'\'') {
                St = c == u'"' ? S::Dq : S::Sq;
                ValueOut = OutPos(++Pos);
                ValueMerged = false;
            } else if (c == u'>') {
                ++Pos;
                TagClosed(false);
            } else {
                St = S::Unq;
                ValueOut = OutPos(Pos);
                ValueMerged = false;
            }
            break;
        case S::Dq:
        case S::Sq: {
            const qsizetype k = v.indexOf(St == S::Dq ? u'"' : u'\'', Pos);
            if (k < 0 || k >= to) {
                Pos = to;
                break;
            }
            ValueEnd(k, false);
            St = S::AfterQuoted;
            Pos = k + 1;
            break;
        }
        case S::Unq:
            if (IsTagSpace(c) || c == u'>') {
                ValueEnd(Pos, true);
                St = S::BeforeName;
            } else {
                ++Pos;
            }
            break;
        }
    }
}

void THtmlMergeWriter::Value(const QString &value, qsizetype at) {
    Flush(at);
    auto numeric = [](QChar c) { return QStringLiteral("&#%1;").arg(int(c.unicode())); };
    switch (St) {
    case S::TagName:
    case S::BeforeName:
    case S::Name:
    case S::AfterName:
    case S::SelfClosing:
    case S::AfterQuoted:
        return; // it would be part of the tag itself
    case S::BeforeValue:
    case S::Unq: {
        QString e;
        for (QChar c : HtmlEscape(value)) {
            if (IsAsciiSpace(c) || c == u'`') e += numeric(c);
            else e += c;
        }
        if (e.isEmpty()) {
            if (St == S::BeforeValue) PendingEmpty = true;
            return;
        }
        if (St == S::BeforeValue) {
            St = S::Unq;
            ValueOut = Out.size();
            PendingEmpty = false;
        }
        ValueMerged = true;
        Out += e;
        return;
    }
    case S::Dq:
    case S::Sq:
        ValueMerged = true;
        Out += HtmlEscape(value);
        return;
    default: break;
    }
    // Between tags, in raw text or in a comment: a value must not begin a
    // tag after a "<" of the template, end raw text after its "</name", or
    // end a comment.
    QString e = HtmlEscape(value);
    if (e.isEmpty()) return;
    const QChar first = e[0];
    const bool afterLt = Out.endsWith(u'<') || Out.endsWith(QLatin1String("</"));
    const bool afterRawEnd = St == S::Raw && Out.endsWith(RawName, Qt::CaseInsensitive) &&
                             QStringView(Out).chopped(RawName.size()).endsWith(u"</");
    if ((afterLt && (IsAsciiAlpha(first) || first == u'/' || first == u'!' || first == u'?')) ||
        (afterRawEnd && (IsAsciiSpace(first) || first == u'/')))
        e.replace(0, 1, numeric(first));
    if (St == S::Comment || St == S::Bogus || St == S::CondOpen)
        e.replace(u'-', QLatin1String("&#45;")).replace(u'!', QLatin1String("&#33;"));
    Out += e;
}

void THtmlMergeWriter::Finish() {
    Copy(T.size());
    if (St == S::Dq || St == S::Sq || St == S::Unq) ValueEnd(T.size(), St == S::Unq);
    Flush(T.size());
    if (St == S::BeforeValue && PendingEmpty) Out += QLatin1String("\"\"");
}

// The next "{{" or "}}" from `from`: a search for one character, which is
// much quicker than one for two over a long message.
qsizetype FindDouble(const QString &text, char16_t c, qsizetype from) {
    for (qsizetype i = text.indexOf(QChar(c), from); i >= 0; i = text.indexOf(QChar(c), i + 1))
        if (i + 1 < text.size() && text[i + 1] == c) return i;
    return -1;
}

} // namespace

int IndexOfMergeName(const QStringList &names, const QString &name) {
    for (qsizetype i = 0; i < names.size(); ++i)
        if (AsciiSameText(names[i], name)) return int(i);
    return -1;
}

QString HtmlEscape(const QString &text) {
    QString r;
    r.reserve(text.size() + text.size() / 8);
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&': r += QLatin1String("&amp;"); break;
        case u'<': r += QLatin1String("&lt;"); break;
        case u'>': r += QLatin1String("&gt;"); break;
        case u'"': r += QLatin1String("&quot;"); break;
        case u'\'': r += QLatin1String("&#39;"); break;
        default: r += c;
        }
    }
    return r;
}

QString MergeTags(const QString &text, const QStringList &names, const QStringList &values, bool escape) {
    if (text.isEmpty() || names.isEmpty()) return text;
    QString out;
    out.reserve(text.size() + text.size() / 4);
    THtmlMergeWriter html(text, out);
    qsizetype done = 0; // text before this position is in `out`
    qsizetype i = FindDouble(text, u'{', 0);
    while (i >= 0) {
        const qsizetype close = FindDouble(text, u'}', i + 2);
        if (close < 0) break; // no tag can close any more
        const int k = IndexOfMergeName(names, TrimBlanks(text.mid(i + 2, close - i - 2)));
        if (k < 0) {
            // Keep the first brace and look again one further on, so "{{{Name}}}"
            // still merges the tag that starts at the second brace.
            i = FindDouble(text, u'{', i + 1);
            continue;
        }
        const QString value = k < values.size() ? values[k] : QString();
        if (escape) {
            html.Copy(i);
            html.Value(value, i);
            html.Skip(close + 2);
        } else {
            out.append(QStringView(text).mid(done, i - done));
            out.append(value);
        }
        done = close + 2;
        i = FindDouble(text, u'{', done);
    }
    if (escape && done == 0) return text; // nothing merged: nothing to read
    if (escape)
        html.Finish();
    else
        out.append(QStringView(text).mid(done));
    return out;
}

QString MergeTagsHtml(const QString &html, const QStringList &names, const QStringList &values) {
    return MergeTags(html, names, values, true);
}

QString MergeTagsText(const QString &text, const QStringList &names, const QStringList &values) {
    return MergeTags(text, names, values, false);
}

int EntityCodePoint(const QString &body) {
    // HTML 4's Latin-1 names in code point order from U+00A0, then the others
    // mail programs and editors commonly write.
    static const QHash<QString, int> names = [] {
        static const char *const latin1[96] = {
            "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
            "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
            "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
            "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
            "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
            "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
            "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
            "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
            "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
            "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
        static const struct {
            const char *name;
            int code;
        } others[40] = {{"amp", 38},      {"lt", 60},       {"gt", 62},      {"quot", 34},     {"apos", 39},
                        {"OElig", 338},   {"oelig", 339},   {"Scaron", 352}, {"scaron", 353},  {"Yuml", 376},
                        {"fnof", 402},    {"circ", 710},    {"tilde", 732},  {"ensp", 8194},   {"emsp", 8195},
                        {"thinsp", 8201}, {"zwnj", 8204},   {"zwj", 8205},   {"lrm", 8206},    {"rlm", 8207},
                        {"ndash", 8211},  {"mdash", 8212},  {"lsquo", 8216}, {"rsquo", 8217},  {"sbquo", 8218},
                        {"ldquo", 8220},  {"rdquo", 8221},  {"bdquo", 8222}, {"dagger", 8224}, {"Dagger", 8225},
                        {"bull", 8226},   {"hellip", 8230}, {"permil", 8240}, {"lsaquo", 8249}, {"rsaquo", 8250},
                        {"euro", 8364},   {"trade", 8482},  {"larr", 8592},  {"rarr", 8594},   {"hearts", 9829}};
        QHash<QString, int> h;
        for (int i = 0; i < 96; ++i) h.insert(QString::fromLatin1(latin1[i]), 160 + i);
        for (const auto &o : others) h.insert(QString::fromLatin1(o.name), o.code);
        return h;
    }();
    if (body.startsWith(QLatin1Char('#'))) {
        const bool hex = body.size() > 1 && (body[1] == u'x' || body[1] == u'X');
        const QStringView digits = QStringView(body).mid(hex ? 2 : 1);
        if (digits.isEmpty() || digits.size() > 7) return -1;
        int v = 0;
        for (QChar c : digits) {
            const char16_t u = c.unicode();
            int d = -1;
            if (u >= u'0' && u <= u'9') d = u - u'0';
            else if (hex && u >= u'a' && u <= u'f') d = u - u'a' + 10;
            else if (hex && u >= u'A' && u <= u'F') d = u - u'A' + 10;
            if (d < 0) return -1;
            v = v * (hex ? 16 : 10) + d;
        }
        return v;
    }
    return names.value(body, -1);
}

QString CodePointText(int codePoint) {
    if (codePoint < 1 || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return {};
    const char32_t c = char32_t(codePoint);
    return QString::fromUcs4(&c, 1);
}

QString ReplaceReferences(const QString &text, const QRegularExpression &rx,
                          const std::function<QString(const QString &body)> &replace) {
    if (!text.contains(QLatin1Char('&'))) return text;
    QString out;
    out.reserve(text.size());
    qsizetype done = 0;
    for (auto it = rx.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out.append(QStringView(text).mid(done, m.capturedStart() - done));
        done = m.capturedEnd();
        const QString r = replace(m.captured(1));
        if (r.isNull())
            out.append(m.capturedView(0));
        else
            out.append(r);
    }
    out.append(QStringView(text).mid(done));
    return out;
}

QString DecodeEntities(const QString &text) {
    static thread_local const QRegularExpression rx(
        QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9A-Fa-f]{1,6}|[A-Za-z][A-Za-z0-9]{1,31});"));
    return ReplaceReferences(text, rx, [](const QString &body) {
        const int c = EntityCodePoint(body);
        if (c == 160) return QStringLiteral(" ");
        if (c == 173 || c == 847 || (c >= 8203 && c <= 8207) || c == 65279) return QStringLiteral(""); // invisible
        return CodePointText(c);
    });
}

QString LinkKey(const QString &text) {
    QString s = AsciiLower(TrimBlanks(text));
    if (s.startsWith(QLatin1String("http://")))
        s.remove(0, 7);
    else if (s.startsWith(QLatin1String("https://")))
        s.remove(0, 8);
    if (s.startsWith(QLatin1String("www."))) s.remove(0, 4);
    while (s.endsWith(QLatin1Char('/'))) s.chop(1);
    return s;
}

QString AnchorHref(const QString &attributes) {
    static thread_local const QRegularExpression rx(
        QStringLiteral("(?:^|\\s)href\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'>]+))"), kCi);
    const auto m = rx.match(attributes);
    if (!m.hasMatch()) return {};
    QString v;
    for (int g = 1; g <= 3; ++g)
        if (m.capturedStart(g) >= 0) {
            v = m.captured(g);
            break;
        }
    v = TrimBlanks(DecodeEntities(v));
    if (AsciiStartsWithI(v, QStringLiteral("mailto:"))) {
        v.remove(0, 7);
        const qsizetype q = v.indexOf(QLatin1Char('?'));
        if (q >= 0) v.truncate(q);
        return v;
    }
    for (const QString &prefix : {QStringLiteral("http://"), QStringLiteral("https://")})
        if (AsciiStartsWithI(v, prefix) && v.size() > prefix.size() && v[prefix.size()].unicode() > 0x20) return v;
    if (v.startsWith(QLatin1String("{{"))) return v;
    return {};
}

QString AppendLinkTargets(const QString &html) {
    static thread_local const QRegularExpression anchorRx(QStringLiteral("<a(\\s[^>]*)?>(.*?)</a\\s*>"),
                                                          kCi | kDotAll);
    static thread_local const QRegularExpression tagRx(QStringLiteral("<[^>]+>"));
    static thread_local const QRegularExpression spaceRx(QStringLiteral("\\s+"));
    QString out;
    out.reserve(html.size() + 256);
    qsizetype done = 0;
    auto it = anchorRx.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        out.append(QStringView(html).mid(done, m.capturedEnd() - done));
        done = m.capturedEnd();
        const QString target = AnchorHref(m.captured(1));
        if (target.isEmpty()) continue;
        QString label = m.captured(2);
        label.replace(tagRx, QStringLiteral(" "));
        label = TrimBlanks(DecodeEntities(label).replace(spaceRx, QStringLiteral(" ")));
        if (!label.isEmpty() && LinkKey(label).contains(LinkKey(target))) continue;
        QString shown = target;
        shown.replace(QLatin1Char('&'), QLatin1String("&amp;"))
            .replace(QLatin1Char('<'), QLatin1String("&lt;"))
            .replace(QLatin1Char('>'), QLatin1String("&gt;"));
        if (label.isEmpty())
            out += QLatin1Char(' ') + shown + QLatin1Char(' ');
        else
            out += QLatin1String(" (") + shown + QLatin1Char(')');
    }
    out.append(QStringView(html).mid(done));
    return out;
}

namespace {

// The three passes below are what "<[^>]+>" removed, "[ \t]+" made one
// blank and "(\r?\n){3,}" made one empty line would do; written as loops
// because a newsletter has thousands of tags and blanks, and a regular
// expression pays for every match.
QString RemoveTags(const QString &t) {
    const qsizetype lastClose = t.lastIndexOf(QLatin1Char('>'));
    const qsizetype n = t.size();
    const QChar *in = t.constData();
    QString out(n, Qt::Uninitialized);
    QChar *d = out.data();
    const QChar *const start = d;
    qsizetype i = 0;
    while (i < n) {
        if (in[i] == u'<' && i + 1 < lastClose && in[i + 1] != u'>') {
            i = t.indexOf(QLatin1Char('>'), i + 1) + 1;
            continue;
        }
        *d++ = in[i++];
    }
    out.truncate(d - start);
    return out;
}

// Every run of blanks and tabs (and with `breaksToo` of line breaks and form
// feeds as well) becomes one blank.
QString SqueezeBlanks(const QString &t, bool breaksToo = false) {
    const auto blank = [breaksToo](QChar c) {
        const char16_t u = c.unicode();
        return u == u' ' || u == u'\t' || (breaksToo && (u == u'\r' || u == u'\n' || u == u'\f'));
    };
    const qsizetype n = t.size();
    const QChar *in = t.constData();
    QString out(n, Qt::Uninitialized);
    QChar *d = out.data();
    const QChar *const start = d;
    for (qsizetype i = 0; i < n; ++i) {
        if (!blank(in[i])) {
            *d++ = in[i];
            continue;
        }
        *d++ = QLatin1Char(' ');
        while (i + 1 < n && blank(in[i + 1])) ++i;
    }
    out.truncate(d - start);
    return out;
}

QString SqueezeBreaks(const QString &t) {
    const qsizetype n = t.size();
    const QChar *in = t.constData();
    QString out(n + n / 3 + 4, Qt::Uninitialized); // "\n\n\n" becomes four characters
    QChar *d = out.data();
    const QChar *const start = d;
    qsizetype i = 0;
    while (i < n) {
        qsizetype j = i;
        int units = 0;
        while (true) {
            if (j + 1 < n && in[j] == u'\r' && in[j + 1] == u'\n')
                j += 2;
            else if (j < n && in[j] == u'\n')
                j += 1;
            else
                break;
            ++units;
        }
        if (units >= 3) {
            for (const char c : {'\r', '\n', '\r', '\n'}) *d++ = QLatin1Char(c);
        } else if (units == 0) {
            *d++ = in[i];
            j = i + 1;
        } else {
            while (i < j) *d++ = in[i++];
        }
        i = j;
    }
    out.truncate(d - start);
    return out;
}

} // namespace

namespace {

// Marks the place of an empty line between blocks; a line break alone
// never makes one, so list items and rows stay together.
constexpr char16_t kBlockGap = 0x1F;

// Each line without blanks at its ends and squeezed inside, one empty line
// where blocks meet, none at either end; lines end in CR LF.
QString TidyLines(const QString &t) {
    QStringList lines;
    bool pendingEmpty = false;
    for (QStringView line : QStringView(t).split(u'\n')) {
        QString l = line.toString();
        l.replace(QLatin1Char('\t'), QLatin1Char(' '));
        const bool gap = l.contains(QChar(kBlockGap));
        l.remove(QChar(kBlockGap));
        l = SqueezeBlanks(l);
        const QString trimmed = TrimBlanks(l);
        if (trimmed.isEmpty()) {
            if (gap) pendingEmpty = !lines.isEmpty();
            continue;
        }
        if (pendingEmpty) lines << QString();
        pendingEmpty = false;
        lines << trimmed;
    }
    return lines.join(QStringLiteral("\r\n"));
}

QString StripScripts(const QString &html) {
    static thread_local const QRegularExpression scriptRx(QStringLiteral("<(script|style)\\b[^>]*>.*?</\\1>"),
                                                          kCi | kDotAll);
    QString t = html;
    return t.replace(scriptRx, QString());
}

} // namespace

QString HtmlTextForHash(const QString &html) {
    if (html.isEmpty()) return {};
    static thread_local const QRegularExpression brRx(QStringLiteral("<br\\s*/?>"), kCi);
    static thread_local const QRegularExpression blockEndRx(QStringLiteral("</(p|div|h[1-6]|li|tr)>"), kCi);
    const QString crlf = QStringLiteral("\r\n");
    QString t = StripScripts(html);
    t.replace(brRx, crlf);
    t.replace(blockEndRx, crlf);
    t = SqueezeBreaks(SqueezeBlanks(DecodeEntities(RemoveTags(t))));
    return TrimBlanks(t);
}

QString HtmlToText(const QString &html, bool withLinks) {
    if (html.isEmpty()) return {};
    // What no reader sees: the head with its title, a title out of place,
    // and what only Outlook shows ("<!--[if mso]>...<![endif]-->"); the
    // markers of "<!--[if !mso]><!-->...<!--<![endif]-->" go, their content
    // stays, as every other program shows it.
    static thread_local const QRegularExpression hiddenRx(
        QStringLiteral("<head\\b[^>]*>.*?</head\\s*>|<title\\b[^>]*>.*?</title\\s*>|"
                       "<!--\\[if\\b[^\\]]*\\]>(?!<!-->).*?<!\\[endif\\]-->|<!--.*?-->"),
        kCi | kDotAll);
    // A block stands apart from the next by an empty line; a line of a
    // list, a table row or a division on a line of its own.
    static thread_local const QRegularExpression paragraphRx(
        QStringLiteral("</?(?:p|h[1-6]|ul|ol|table|blockquote|hr)\\b[^>]*>"), kCi);
    static thread_local const QRegularExpression lineRx(QStringLiteral("<br\\b[^>]*>|</?(?:div|li|tr)\\b[^>]*>"), kCi);
    static thread_local const QRegularExpression cellRx(QStringLiteral("</t[dh]\\s*>"), kCi);
    QString t = StripScripts(html);
    t.replace(hiddenRx, QString());
    if (withLinks) t = AppendLinkTargets(t);
    // The source's own line breaks are blanks, as a browser shows them.
    t = SqueezeBlanks(t, true);
    t.replace(paragraphRx, QStringLiteral("\n") + QChar(kBlockGap) + QStringLiteral("\n"));
    t.replace(lineRx, QStringLiteral("\n"));
    t.replace(cellRx, QStringLiteral(" "));
    return TidyLines(DecodeEntities(RemoveTags(t)));
}

} // namespace qvnt
