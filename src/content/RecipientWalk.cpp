#include "content/RecipientWalk.h"

#include "platform/Ascii.h"
#include "platform/QvntError.h"
#include "store/Address.h"
#include "store/CellBlock.h"
#include "store/Db.h"
#include "store/KeySet.h"
#include "store/Lang.h"
#include "store/Segments.h"
#include "store/SendLog.h"
#include "store/SuppressionStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <sqlite3.h>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace qvnt {

namespace {

int ColumnIndex(const QStringList &columns, const QString &name) {
    if (name.isEmpty()) return -1;
    for (qsizetype i = 0; i < columns.size(); ++i)
        if (AsciiSameText(columns[i], name)) return int(i);
    return -1;
}

// Windows-1252 where it differs from Latin-1; bytes it leaves undefined
// keep their C1 code point, as Windows does.
QString DecodeCp1252(const QByteArray &bytes) {
    static const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString s(bytes.size(), Qt::Uninitialized);
    QChar *out = s.data();
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        *out++ = QChar(b >= 0x80 && b <= 0x9F ? high[b - 0x80] : char16_t(b));
    }
    return s;
}

// The match key without a copy when there is nothing to fold, which is
// nearly always: the walk makes one per row.
QString LowerKey(const QString &address) {
    for (QChar c : address)
        if (c.unicode() >= u'A' && c.unicode() <= u'Z') return AsciiLower(address);
    return address;
}

bool IsPictureFileName(const QString &path) {
    static const QStringList kinds{"png", "jpg", "jpeg", "jpe", "gif", "bmp", "webp", "svg", "ico", "tif", "tiff"};
    const QString suffix = AsciiLower(QFileInfo(path).suffix());
    return kinds.contains(suffix);
}

} // namespace

struct TRecipientCursor::TImpl {
    QStringList Targets;
    qsizetype NextTarget = 0;
    const TSuppressionSet &Suppression;
    TRead Read;
    TKeySet NoMail; // the cache's domains that take no mail, all that it is asked
    TKeySet Seen;
    TEngagementLookup Lookup = [](const QString &key, int days) { return GetEngagementSet(key, days); };
    qint64 Visited = 0;

    // The target being read.
    std::shared_ptr<const TContactList> List;
    QString ListId;
    int EmailCol = -1;
    std::unique_ptr<TSegmentMatcher> Matcher;
    qint64 LastId = 0;

    TImpl(const TSuppressionSet &suppression, TRead read) : Suppression(suppression), Read(read) {}

    // Moves to the next target that can be read; false when none is left.
    bool OpenTarget() {
        List.reset();
        Matcher.reset();
        while (NextTarget < Targets.size()) {
            const QString &entry = Targets[NextTarget++];
            QString listId = entry;
            TSegment segment;
            const bool isSegment = IsSegmentRef(entry);
            if (isSegment) {
                if (!GetSegment(SegmentRefID(entry), segment)) continue;
                listId = segment.ListID;
            }
            auto list = std::make_shared<TContactList>();
            // The walk has no use for the row count, and counting a big
            // list costs a read of all of it.
            if (!GetContactList(listId, *list, false)) continue;
            const int col = ColumnIndex(list->ListColsSL, list->EmailAddrCol);
            if (col < 0) continue;
            if (isSegment) Matcher = std::make_unique<TSegmentMatcher>(segment, list->ListColsSL, Lookup);
            ListId = listId;
            EmailCol = col;
            LastId = 0;
            // Sized up front from a bound on the rows (growing a set of a
            // million keys places every key again), within a limit so a list
            // of few rows under high ids costs no more than a big one.
            constexpr qsizetype kMostReserved = qsizetype(1) << 21;
            if (Seen.Size() < kMostReserved)
                Seen.Reserve(qMin(Seen.Size() + GetLastContactId(listId), kMostReserved));
            List = std::move(list);
            return true;
        }
        return false;
    }

    // Reads up to `count` rows of the current target in one turn and hands
    // each visited one to `sink`, which may move from it (the row is reused);
    // false when the target has no rows left.
    template <typename TSink> bool ReadRows(int count, TSink &&sink) {
        Row.Contact.ListID.clear(); // another target's
        const bool wholeRows = Read == TRead::rdWholeRows || Matcher;
        bool reaches = true;
        // First the window is read, and what does not depend on earlier rows
        // is settled; the seen set, the one thing that does, is asked after
        // the turn, each row's slots fetched a few rows ahead.
        Pending.clear();
        // Counting keeps nothing of a row past the window, so its cells are
        // decoded into one block and read in place.
        const bool borrow = Borrow && !wholeRows;
        Cells.Clear();
        // Without the values, only the e-mail column is read (the list's
        // columns are its table's, in order).
        const QString only = wholeRows ? QString() : List->ListColsSL[EmailCol];
        const int emailAt = wholeRows ? EmailCol + 1 : 1;
        const int read = ReadContactWindow(ListId, LastId, count, [&](qint64 id, const TDbStatement &q) {
            LastId = id;
            const int n = q.ColumnCount();
            // Values leave out the id, so the e-mail value is column EmailCol + 1.
            if (emailAt >= n) {
                reaches = false;
                return;
            }
            QString cell;
            if (borrow) {
                const char *text = reinterpret_cast<const char *>(sqlite3_column_text(q.Handle(), emailAt));
                Cells.Append(text, text ? sqlite3_column_bytes(q.Handle(), emailAt) : 0);
                cell = Cells.Shared(Cells.Size() - 1);
            } else if (!wholeRows) {
                cell = ContactText(q, emailAt);
            } else {
                // The e-mail value is one of the row's: decoded once, shared.
                const auto *text = sqlite3_column_text(q.Handle(), emailAt);
                if (!text || sqlite3_column_bytes(q.Handle(), emailAt) == 0) return;
                Values.clear();
                Values.reserve(n - 1);
                if (LastCells.size() != size_t(n - 1)) LastCells.assign(size_t(n - 1), QString());
                for (int i = 1; i < n; ++i) Values << ContactTextLike(q, i, LastCells[size_t(i - 1)]);
                cell = Values[emailAt - 1];
            }
            TPending &p = Pending.emplace_back();
            const auto drop = [this] { Pending.pop_back(); };
            p.Id = int(id);
            // A clean address (nearly every one) is its own extraction, key
            // and suppression key, and is hashed once for the seen set and the
            // suppression list alike.
            if (const qsizetype at = CanonicalAddressAt(cell); at >= 0) {
                if (wholeRows) p.Values = std::move(Values);
                if (Matcher && !Matcher->Matches(p.Values, cell)) return drop();
                if (Read != TRead::rdWholeRows) p.Values.clear();
                if (!NoMail.IsEmpty() && NoMail.Contains(QStringView(cell).mid(at + 1))) {
                    p.Kind = TWalkKind::wkNoMail;
                } else {
                    p.Kind = TWalkKind::wkSend;
                    p.Clean = true;
                    TSuppressionSet::KeyHashes(cell, at, p.Hash, p.DomainHash);
                }
                p.Key = cell;
                p.Address = std::move(cell);
                return;
            }
            QString address = ExtractAddress(cell);
            if (address.isEmpty()) return drop();
            if (wholeRows) p.Values = std::move(Values);
            p.Key = LowerKey(address);
            if (Matcher && !Matcher->Matches(p.Values, p.Key)) return drop();
            if (Read != TRead::rdWholeRows) p.Values.clear();
            if (!IsValidAddress(address)) {
                p.Kind = TWalkKind::wkInvalid;
            } else if (!NoMail.IsEmpty() &&
                       NoMail.Contains(QStringView(address).mid(address.lastIndexOf(u'@') + 1))) {
                // The domain part is already lower-cased by the extraction.
                p.Kind = TWalkKind::wkNoMail;
            } else {
                p.Kind = TWalkKind::wkSend; // for now: duplicate and suppressed come next
                // A clean key (nearly every one) is hashed once for the seen
                // set and the suppression list alike.
                p.Clean = TSuppressionSet::IsKey(p.Key);
                if (p.Clean) TSuppressionSet::KeyHashes(p.Key, p.Hash, p.DomainHash);
                else p.Hash = TKeySet::Hash(p.Key);
            }
            p.Address = std::move(address);
        }, only);
        constexpr size_t kAhead = 8;
        const auto fetch = [this](const TPending &p) {
            if (p.Kind != TWalkKind::wkSend) return;
            Seen.Prefetch(p.Hash);
            if (p.Clean) Suppression.PrefetchKey(p.Hash, p.DomainHash);
            else Suppression.Prefetch(p.Address);
        };
        for (size_t i = 0; i < kAhead && i < Pending.size(); ++i) fetch(Pending[i]);
        TWalkRow &row = Row;
        for (size_t i = 0; i < Pending.size(); ++i) {
            if (i + kAhead < Pending.size()) fetch(Pending[i + kAhead]);
            TPending &p = Pending[i];
            // A sink may have taken the row's contents.
            if (row.List != List) row.List = List;
            if (row.Contact.ListID.isNull()) row.Contact.ListID = List->ListID;
            row.Contact.ContactID = p.Id;
            row.Contact.ContactDataSL = std::move(p.Values);
            row.Kind = p.Kind;
            if (p.Kind == TWalkKind::wkSend) {
                if (!Seen.Insert(p.Key, p.Hash)) {
                    row.Kind = TWalkKind::wkDuplicate;
                } else if (p.Clean) {
                    if (const TSuppressEntry *e = Suppression.FindKey(p.Key, p.Hash, p.DomainHash)) {
                        row.Entry = *e;
                        row.Kind = TWalkKind::wkSuppressed;
                    }
                } else if (Suppression.Match(p.Address, row.Entry)) {
                    row.Kind = TWalkKind::wkSuppressed;
                }
            }
            if (row.Kind != TWalkKind::wkSuppressed && !row.Entry.Address.isNull()) row.Entry = TSuppressEntry();
            row.Address = std::move(p.Address);
            ++Visited;
            sink(row);
        }
        // A table whose rows do not reach the e-mail column is passed over whole.
        return reaches && read == count;
    }

    // Runs the rest of the walk, each window read and handed on in one turn.
    template <typename TSink> void ReadAll(TSink &&sink) {
        Borrow = true;
        while (List || OpenTarget())
            if (!ReadRows(4096, sink)) List.reset();
    }

    struct TPending {
        int Id = 0;
        TWalkKind Kind = TWalkKind::wkSend;
        std::uint32_t Hash = 0, DomainHash = 0;
        bool Clean = false; // the key is a suppression key as it stands
        QString Address;
        QString Key;
        QStringList Values;
    };
    std::vector<TPending> Pending; // the window being read
    TCellBlock Cells;              // its cells, when borrowed
    QStringList Values;            // the row being read
    std::vector<QString> LastCells; // the row before it, whose repeated cells it shares
    bool Borrow = false;           // the sink keeps no row past its window
    TWalkRow Row;
};

TRecipientCursor::TRecipientCursor(const TCampaign &campaign, const TSuppressionSet &suppression,
                                   const TDomainMailCache *domainMail, TRead read)
    : F(std::make_unique<TImpl>(suppression, read)) {
    F->Targets = campaign.ContactListIDs;
    if (domainMail)
        for (auto it = domainMail->constBegin(); it != domainMail->constEnd(); ++it)
            if (it.value() == TDomainMail::dmNo) F->NoMail.Insert(it.key());
}

TRecipientCursor::~TRecipientCursor() = default;

qint64 TRecipientCursor::Visited() const { return F->Visited; }

bool TRecipientCursor::Next(QList<TWalkRow> &rows, int max) {
    rows.clear();
    max = qMax(1, max);
    rows.reserve(qMin(max, 4096));
    while (rows.size() < max) {
        if (!F->List && !F->OpenTarget()) break;
        if (!F->ReadRows(int(max - rows.size()), [&](TWalkRow &row) { rows.append(std::move(row)); })) F->List.reset();
    }
    return !rows.isEmpty();
}

void WalkRecipients(const TCampaign &campaign, const TSuppressionSet &suppression,
                    const TDomainMailCache *domainMail, const TRecipientVisitor &visitor) {
    TRecipientCursor cursor(campaign, suppression, domainMail);
    QList<TWalkRow> rows;
    // Visits run between windows, outside any turn of the walk's own.
    while (cursor.Next(rows, 4096))
        for (const TWalkRow &row : rows) visitor(*row.List, row.Contact, row.Address, row.Kind, row.Entry);
}

TRecipientCount CountCampaignRecipients(const TCampaign &campaign) {
    const std::unique_ptr<TSuppressionSet> suppression = GetSuppressionSet();
    const TDomainMailCache cache = GetDomainMailCache(60);
    TKeySet sent;
    if (campaign.CampaignID > 0)
        for (const QString &a : GetSentRecipients(campaign.CampaignID)) sent.Insert(a);
    TRecipientCount count;
    TRecipientCursor cursor(campaign, *suppression, &cache, TRecipientCursor::TRead::rdAddressOnly);
    // Counting reads nothing else, so the rows are counted as the cursor
    // settles them, without being copied out.
    cursor.F->ReadAll([&](const TWalkRow &row) {
        switch (row.Kind) {
        case TWalkKind::wkSend:
            ++count.ToSend;
            if (!sent.IsEmpty() && sent.Contains(LowerKey(row.Address))) ++count.Reached;
            break;
        case TWalkKind::wkSuppressed: ++count.Suppressed; break;
        case TWalkKind::wkDuplicate: ++count.Duplicates; break;
        case TWalkKind::wkInvalid:
        case TWalkKind::wkNoMail: ++count.Invalid; break;
        }
    });
    return count;
}

QString LoadTemplateFile(const QString &fileName) {
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile())
        throw EQvntError(Tr("RecipientWalk.STemplateNotFound", "Email template file not found: %1").arg(fileName));
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) throw EQvntError(f.errorString());
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) throw EQvntError(f.errorString());

    if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE")) return QStringDecoder(QStringConverter::Utf16LE)(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF")) return QStringDecoder(QStringConverter::Utf16BE)(bytes.mid(2));
    QStringDecoder strict(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = strict(bytes);
    if (!strict.hasError()) return text;
    return DecodeCp1252(bytes);
}

QString PictureTypeOfFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray head = f.read(1024);
    const auto at = [&head](int pos, const char *bytes, int len) {
        return head.size() >= pos + len && std::memcmp(head.constData() + pos, bytes, size_t(len)) == 0;
    };
    if (at(0, "\x89PNG\r\n\x1a\n", 8)) return QStringLiteral("image/png");
    if (at(0, "\xFF\xD8\xFF", 3)) return QStringLiteral("image/jpeg"); // JFIF and Exif alike
    if (at(0, "GIF87a", 6) || at(0, "GIF89a", 6)) return QStringLiteral("image/gif");
    if (at(0, "RIFF", 4) && at(8, "WEBP", 4)) return QStringLiteral("image/webp");
    if (at(4, "ftyp", 4)) {
        if (at(8, "avif", 4) || at(8, "avis", 4)) return QStringLiteral("image/avif");
        if (at(8, "heic", 4) || at(8, "heix", 4) || at(8, "mif1", 4)) return QStringLiteral("image/heif");
    }
    if (at(0, "II*\0", 4) || at(0, "MM\0*", 4)) return QStringLiteral("image/tiff");
    // "BM" alone is too common a start: the header's reserved bytes are zero.
    if (at(0, "BM", 2) && at(6, "\0\0\0\0", 4)) return QStringLiteral("image/bmp");
    if (at(0, "\0\0\1\0", 4) && head.size() >= 6 && (head[4] || head[5])) return QStringLiteral("image/x-icon");
    // SVG is text: an <svg element near the start, after any prolog.
    const qsizetype svg = head.indexOf("<svg");
    if (svg >= 0 && head.indexOf("<html") < 0 && head.indexOf("<HTML") < 0) {
        const QByteArray before = head.left(svg).trimmed();
        if (before.isEmpty() || before.startsWith("<?xml") || before.startsWith("\xEF\xBB\xBF") ||
            before.startsWith("<!"))
            return QStringLiteral("image/svg+xml");
    }
    return {};
}

namespace {

// Where a reference leads: the picture's canonical path, or what is wrong.
TPictureProblem ResolvePicture(const QString &messageFile, const QString &reference, QString &path) {
    path.clear();
    QString ref = reference;
    ref.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (ref.isEmpty()) return TPictureProblem::ppMissing;
    // An absolute path is never joined to the folder: wherever it leads, it
    // is not inside it.
    if (ref.startsWith(QLatin1Char('/')))
        return QFileInfo::exists(ref) ? TPictureProblem::ppOutside : TPictureProblem::ppMissing;
    const QString folder = QFileInfo(messageFile).absoluteDir().canonicalPath();
    if (folder.isEmpty()) return TPictureProblem::ppMissing;
    const QFileInfo file(folder + QLatin1Char('/') + ref);
    const QString target = file.canonicalFilePath(); // empty when it does not exist
    if (target.isEmpty()) return TPictureProblem::ppMissing;
    // Links resolved, the picture must still be inside the message's folder.
    if (!target.startsWith(folder + QLatin1Char('/'))) return TPictureProblem::ppOutside;
    if (!file.isFile() || (!IsPictureFileName(target) && PictureTypeOfFile(target).isEmpty()))
        return TPictureProblem::ppNotPicture;
    path = target;
    return TPictureProblem::ppMissing; // not looked at when a path is given
}

} // namespace

QString ResolvePictureFile(const QString &messageFile, const QString &reference) {
    QString path;
    ResolvePicture(messageFile, reference, path);
    return path;
}

QList<TPictureIssue> FindPictureProblems(const QString &fileName) {
    QList<TPictureIssue> issues;
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile()) return issues;
    const QString html = LoadTemplateFile(fileName);
    static thread_local const QRegularExpression rx(QStringLiteral("<img\\s+[^>]*?src\\s*=\\s*([\"'])([^\"']*)\\1"),
                                                    QRegularExpression::CaseInsensitiveOption);
    QSet<QString> added;
    for (auto it = rx.globalMatch(html); it.hasNext();) {
        const QString ref = it.next().captured(2);
        if (ref.isEmpty() || ref.contains(QLatin1String("://")) || AsciiStartsWithI(ref, QStringLiteral("cid:")) ||
            AsciiStartsWithI(ref, QStringLiteral("data:")))
            continue;
        QString path;
        const TPictureProblem problem = ResolvePicture(fileName, ref, path);
        if (!path.isEmpty()) continue;
        const QString key = AsciiLower(ref);
        if (added.contains(key)) continue;
        added.insert(key);
        issues.append({ref, problem});
    }
    return issues;
}

QStringList FindMissingPictures(const QString &fileName) {
    QStringList refs;
    for (const TPictureIssue &i : FindPictureProblems(fileName)) refs << i.Reference;
    return refs;
}

QString MissingPicturesMessage(const QString &fileName) {
    const QList<TPictureIssue> issues = FindPictureProblems(fileName);
    if (issues.isEmpty()) return {};
    const bool allMissing = std::all_of(issues.begin(), issues.end(), [](const TPictureIssue &i) {
        return i.Problem == TPictureProblem::ppMissing;
    });
    const QString name = QFileInfo(fileName).completeBaseName();
    QStringList lines;
    if (allMissing)
        lines << Tr("RecipientWalk.SMissingPictures", "The message \"%1\" uses pictures that are no longer on disk:").arg(name);
    else
        lines << Tr("RecipientWalk.SPictureProblems", "The message \"%1\" uses pictures that cannot go out with it:").arg(name);
    for (qsizetype i = 0; i < issues.size() && i < 10; ++i) {
        QString line = QLatin1String("  ") + issues[i].Reference;
        if (!allMissing) {
            QString why;
            switch (issues[i].Problem) {
            case TPictureProblem::ppMissing: why = Tr("RecipientWalk.SNoLongerOnDisk", "no longer on disk"); break;
            case TPictureProblem::ppOutside: why = Tr("RecipientWalk.SOutsideFolder", "outside the message folder"); break;
            case TPictureProblem::ppNotPicture: why = Tr("RecipientWalk.SNotAPicture", "not a picture"); break;
            }
            line += QStringLiteral(" (%1)").arg(why);
        }
        lines << line;
    }
    if (issues.size() > 10) lines << Tr("RecipientWalk.SMorePictures", "  and %1 more").arg(issues.size() - 10);
    lines << QString();
    if (allMissing)
        lines << Tr("RecipientWalk.SMissingAdvice",
                    "Every recipient would see them as broken images, so nothing was sent. Put the pictures back, or "
                    "open the message on the Messages page and insert them again.");
    else
        lines << Tr("RecipientWalk.SPictureAdvice",
                    "Every recipient would see them as broken images, so nothing was sent. A picture must be a picture "
                    "file in the message's folder or a folder inside it: put it there, or open the message on the "
                    "Messages page and insert it again.");
    return lines.join(QLatin1String("\r\n"));
}

} // namespace qvnt
