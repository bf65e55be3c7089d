/*
 * Turns readable translation sources into store text and zlib data, and reads both back.
 * ParseTranslationSource gathers one entry per header and closes it through Finish, which checks
 * it and fills gaps; BuildStoreText writes the entries as delimited lines for ZlibCompress.
 * Reading runs the other way, ZlibDecompress first and then ParseStoreText. The two directions
 * share no state, but they must agree on language order, delimiter and escapes. Problems in a
 * source are collected in the caller's list and do not stop the parse.
 */
#include "store/LangStore.h"

#include <QRegularExpression>
#include <QSet>
#include <zlib.h>

namespace qvnt {

namespace {

// The position here is the index into Texts and the order the source must follow; kStoreNames has
// to keep the same order, or the names in the store head no longer match the texts.
const char *const kCodes[kUiLanguageCount] = {"en", "de", "fr", "es", "it", "pt"};
const char *const kStoreNames[kUiLanguageCount] = {"English", "German", "French", "Spanish", "Italian", "Portuguese"};

bool Unquote(const QString &raw, QString &out) {
    // The length test rejects a lone quote, which would otherwise count as both the opening and
    // the closing one.
    if (raw.size() < 2 || !raw.startsWith(u'"') || !raw.endsWith(u'"')) return false;
    out.clear();
    for (qsizetype i = 1; i < raw.size() - 1; ++i) {
        const QChar c = raw[i];
        if (c == u'"') return false; // an unescaped quote inside
        if (c != u'\\') {
            out += c;
            continue;
        }
        // A backslash just before the closing quote would consume that quote, so such a text is
        // refused.
        if (++i >= raw.size() - 1) return false;
        switch (raw[i].unicode()) {
        case u'n': out += u'\n'; break;
        case u't': out += u'\t'; break;
        case u'r': out += u'\r'; break;
        case u'"': out += u'"'; break;
        case u'\\': out += u'\\'; break;
        default: return false;
        }
    }
    return true;
}

// Returns a set, so order and repeats do not count: "%1 of %2" matches "%2: %1, %1".
QSet<QString> Placeholders(const QString &text) {
    static const QRegularExpression re(QStringLiteral("%\\d+"));
    QSet<QString> r;
    for (auto it = re.globalMatch(text); it.hasNext();) r.insert(it.next().captured());
    return r;
}

QString Escape(const QString &text) {
    QString r;
    r.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'\\': r += QStringLiteral("\\\\"); break;
        case u'\n': r += QStringLiteral("\\n"); break;
        case u'\r': r += QStringLiteral("\\r"); break;
        default: r += c;
        }
    }
    return r;
}

// Undoes Escape in one pass. Each backslash takes the next character with it, so an escaped
// backslash followed by n gives a backslash and an n, not a line break. A backslash at the very
// end stays as it is.
QString Unescape(QStringView text) {
    QString r;
    r.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\' || i + 1 >= text.size()) {
            r += text[i];
            continue;
        }
        const QChar n = text[++i];
        r += n == u'n' ? QChar(u'\n') : n == u'r' ? QChar(u'\r') : n;
    }
    return r;
}

void Finish(TTranslationEntry &e, const QStringList &seen, QStringList &problems) {
    // The first header of a source, or a source without one, arrives here with no entry open.
    if (e.Key.isEmpty()) return;
    if (seen.size() != kUiLanguageCount) {
        QStringList want;
        for (const char *c : kCodes) want << QString::fromLatin1(c);
        problems << QStringLiteral("%1: [%2] has %3, wants %4").arg(e.Where, e.Key, seen.join(u','), want.join(u','));
    }
    const QSet<QString> english = Placeholders(e.Texts.value(0));
    for (int i = 0; i < kUiLanguageCount; ++i) {
        // Index 0 comes first and the English set is taken before the loop, so a filled-in text
        // needs no placeholder check.
        if (e.Texts[i].isNull()) e.Texts[i] = e.Texts[0];
        else if (Placeholders(e.Texts[i]) != english)
            problems << QStringLiteral("%1: [%2] %3 has other placeholders than en").arg(e.Where, e.Key, QString::fromLatin1(kCodes[i]));
    }
}

} // namespace

QList<TTranslationEntry> ParseTranslationSource(const QByteArray &text, const QString &fileName, QStringList &problems) {
    QList<TTranslationEntry> entries;
    TTranslationEntry cur;
    QStringList seen;
    QString body = QString::fromUtf8(text);
    // With the mark left in, the first line would fail the tests for '#' and '['.
    if (body.startsWith(QChar(0xFEFF))) body.remove(0, 1);
    const QStringList lines = body.split(u'\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString line = lines[n].trimmed();
        const QString where = QStringLiteral("%1:%2").arg(fileName).arg(n + 1);
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            // The open entry must be closed before cur and seen are reset, since Finish reads
            // both.
            Finish(cur, seen, problems);
            if (!cur.Key.isEmpty()) entries << cur;
            cur = TTranslationEntry{line.mid(1, line.size() - 2).trimmed(), QStringList(), where};
            // One null text per language, so the assignments by index below are in range whatever
            // order the lines come in.
            for (int i = 0; i < kUiLanguageCount; ++i) cur.Texts << QString();
            seen.clear();
            continue;
        }
        // The first '=' ends the code; later ones belong to the text.
        const qsizetype eq = line.indexOf(u'=');
        if (cur.Key.isEmpty() || eq < 0) {
            problems << where + QStringLiteral(": not a key or a translation");
            continue;
        }
        const QString code = line.left(eq).trimmed();
        QString value;
        if (!Unquote(line.mid(eq + 1).trimmed(), value)) {
            problems << where + QStringLiteral(": the text is not one double-quoted string");
            continue;
        }
        // The number of languages accepted so far is the index of the one expected next. After en
        // and fr, the count was 1 at fr, where de was due: fr is reported but still stored at
        // index 2. Then es meets a count of 2, where fr is due, and is reported too.
        const int want = int(seen.size());
        if (want >= kUiLanguageCount || code != QLatin1String(kCodes[want])) {
            problems << QStringLiteral("%1: [%2] %3 out of order").arg(where, cur.Key, code);
            int idx = -1;
            for (int i = 0; i < kUiLanguageCount; ++i)
                if (code == QLatin1String(kCodes[i])) idx = i;
            // An unknown code is dropped and not counted in seen, so the expected language stays
            // the same.
            if (idx < 0) continue;
            cur.Texts[idx] = value;
            seen << code;
            continue;
        }
        cur.Texts[want] = value;
        seen << code;
    }
    // No header follows the last entry, so it is closed here.
    Finish(cur, seen, problems);
    if (!cur.Key.isEmpty()) entries << cur;
    return entries;
}

QByteArray BuildStoreText(const QList<TTranslationEntry> &entries) {
    const QString d = QString::fromLatin1(kStoreDelimiter);
    QString out = QStringLiteral("\uFEFF[Options]\nDelimiter=") + d + QStringLiteral("\nLanguages=");
    for (const char *name : kStoreNames) out += QString::fromLatin1(name) + d;
    out += QStringLiteral("\n[Strings]\n");
    for (const auto &e : entries) {
        out += e.Key + u'=';
        for (const QString &t : e.Texts) out += Escape(t) + d;
        out += u'\n';
    }
    return out.toUtf8();
}

QHash<QString, QStringList> ParseStoreText(const QByteArray &text) {
    QHash<QString, QStringList> store;
    QString body = QString::fromUtf8(text);
    if (body.startsWith(QChar(0xFEFF))) body.remove(0, 1);
    const QString d = QString::fromLatin1(kStoreDelimiter);
    bool strings = false;
    // The parts are views into body, which must stay alive and unchanged during the loop.
    for (QStringView line : QStringView(body).split(u'\n')) {
        if (line.startsWith(u'[')) {
            strings = line == QLatin1String("[Strings]");
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (!strings || eq <= 0) continue;
        QStringList texts;
        // Splitting comes before unescaping, so the delimiter is looked for in the text as
        // written.
        for (QStringView part : line.mid(eq + 1).split(d)) texts << Unescape(part);
        // Six texts with six delimiters split into seven parts. Just one empty part is removed, so
        // an empty sixth text survives.
        if (!texts.isEmpty() && texts.last().isEmpty()) texts.removeLast(); // after the last delimiter
        while (texts.size() < kUiLanguageCount) texts << QString();
        store.insert(line.left(eq).toString(), texts);
    }
    return store;
}

QByteArray ZlibCompress(const QByteArray &data) {
    // compressBound gives the worst-case size; compress2 then sets len to the bytes used, and the
    // buffer is cut to that. Even empty input yields a non-empty stream, so an empty result means
    // failure.
    uLongf len = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(len), '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &len, reinterpret_cast<const Bytef *>(data.constData()), uLong(data.size()), 9) != Z_OK)
        return QByteArray();
    out.resize(qsizetype(len));
    return out;
}

QByteArray ZlibDecompress(const QByteArray &data, bool &ok) {
    ok = false;
    // Zeroed fields make zlib use its default allocators.
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return QByteArray();
    QByteArray out;
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = uInt(data.size());
    char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef *>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_OK || rc == Z_STREAM_END) out.append(buf, qsizetype(sizeof buf - zs.avail_out));
        // Room left in the buffer with no input left means nothing more can come. A full buffer
        // may hide pending output, so that case goes round again.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) break; // truncated
    }
    inflateEnd(&zs);
    // inflate reports the end only after the stream's checksum has matched; any other outcome
    // discards the partial output.
    ok = rc == Z_STREAM_END;
    return ok ? out : QByteArray();
}

} // namespace qvnt
