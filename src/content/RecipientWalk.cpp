#include "content/RecipientWalk.h"

#include "content/MergeTags.h"
#include "platform/Ascii.h"
#include "platform/QvntError.h"
#include "store/Address.h"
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
#include <stdexcept>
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

// The count's seen set. Counting needs figures, not the rows in order, so
// each row to send is only noted (its key, hash and verdicts) as it is read,
// into one of several parts by its hash, and at the end each part, small
// enough for the processor's cache, is gone through in row order: the first
// note of a key is its first occurrence, the others are duplicates. A set of
// a million keys looked up at random, row by row, waits on memory for most
// of its time.
class TFirstSeen {
public:
    enum : std::uint8_t {
        kSuppressed = 1,
        kReached = 2,
        kLookUp = 4, // a clean key whose suppression is looked up at the end
    };

    // Room for `rows` more notes (a list's highest row id bounds its rows).
    void Reserve(qsizetype rows) {
        const size_t each = size_t(qMax<qsizetype>(0, rows)) / FParts.size() * 9 / 8;
        for (std::vector<TNote> &part : FParts) part.reserve(part.size() + each);
    }
    // A clean key read as Latin-1, its suppression left to CountInto: only
    // first occurrences are looked up then, in an order that keeps the
    // suppression filter's words at hand. `at` is its "@", the hashes are
    // TKeySet::Hash of the key and of "@domain".
    void NoteClean(QLatin1StringView key, qsizetype at, std::uint32_t hash, std::uint32_t domainHash, bool reached) {
        if (at > 0xFF) throw std::length_error("key too long to count");
        Add(key.data(), key.size(), false, hash, std::uint8_t(kLookUp | (reached ? kReached : 0)), domainHash,
            std::uint8_t(at));
    }
    // Any other key with its verdicts; `hash` is TKeySet::Hash of it.
    void Note(QStringView key, std::uint32_t hash, std::uint8_t flags) {
        // A key of Latin-1 characters is kept as one byte each, so it meets
        // the same key noted from the database's bytes.
        bool narrow = true;
        for (const QChar c : key) narrow = narrow && c.unicode() <= 0xFF;
        if (!narrow) return Add(reinterpret_cast<const char *>(key.utf16()), key.size(), true, hash, flags, 0, 0);
        const QByteArray bytes = key.toLatin1();
        Add(bytes.constData(), bytes.size(), false, hash, flags, 0, 0);
    }

    // Adds the first occurrences to ToSend, Suppressed and Reached and the
    // rest to Duplicates.
    void CountInto(TRecipientCount &count, const TSuppressionSet &suppression) const {
        std::vector<std::uint32_t> table; // 1 + the note's place in its part, 0 empty
        for (const std::vector<TNote> &part : FParts) {
            size_t size = 16;
            while (size < part.size() * 2) size *= 2;
            table.assign(size, 0);
            const size_t mask = size - 1;
            // A suppression lookup reads a slot and then the key it leads
            // to: the slot is fetched well ahead, the key once it is there.
            constexpr size_t kAhead = 16, kKeyAhead = 6;
            for (size_t i = 0; i < part.size(); ++i) {
                if (i + kAhead < part.size() && (part[i + kAhead].Flags & kLookUp))
                    suppression.PrefetchMatch(part[i + kAhead].Hash, part[i + kAhead].DomainHash);
                if (i + kKeyAhead < part.size() && (part[i + kKeyAhead].Flags & kLookUp))
                    suppression.PrefetchMatchKey(part[i + kKeyAhead].Hash, part[i + kKeyAhead].DomainHash);
                const TNote &e = part[i];
                size_t slot = e.Hash & mask;
                bool seen = false;
                for (; table[slot]; slot = (slot + 1) & mask) {
                    const TNote &o = part[table[slot] - 1];
                    if (o.Hash == e.Hash && o.Size == e.Size && SameKey(o, e)) {
                        seen = true;
                        break;
                    }
                }
                if (seen) {
                    ++count.Duplicates;
                    continue;
                }
                table[slot] = std::uint32_t(i + 1);
                bool suppressed = e.Flags & kSuppressed;
                if (e.Flags & kLookUp) {
                    const QLatin1StringView key(reinterpret_cast<const char *>(At(e.Ref)), e.Size);
                    suppressed = suppression.FindKey(key, e.At, e.Hash, e.DomainHash) != nullptr;
                }
                if (suppressed) {
                    ++count.Suppressed;
                } else {
                    ++count.ToSend;
                    if (e.Flags & kReached) ++count.Reached;
                }
            }
        }
    }

private:
    // What the count reads of a key is in its note, so going through the
    // notes part by part touches the keys' own bytes only to tell two keys
    // of one hash apart and to look up suppression.
    struct TNote {
        std::uint32_t Hash;
        std::uint32_t Ref; // block * kBlock + offset of the key's bytes
        std::uint32_t DomainHash;
        std::uint16_t Size; // in bytes, the top bit set when the key is UTF-16
        std::uint8_t Flags;
        std::uint8_t At;
    };
    static constexpr std::uint32_t kBlock = 1u << 20;

    void Add(const char *bytes, qsizetype units, bool wide, std::uint32_t hash, std::uint8_t flags,
             std::uint32_t domainHash, std::uint8_t at) {
        const std::uint32_t size = std::uint32_t(units) * (wide ? 2 : 1);
        if (size > 0x7FFF) throw std::length_error("key too long to count");
        if (FBlocks.empty() || FUsed + size > kBlock) {
            // Block numbers must leave the reference room in 32 bits.
            if (FBlocks.size() >= 4095) throw std::length_error("too many keys to count");
            FBlocks.push_back(std::make_unique<unsigned char[]>(kBlock));
            FUsed = 0;
        }
        std::memcpy(FBlocks.back().get() + FUsed, bytes, size);
        FParts[hash >> (32 - kPartBits)].push_back(TNote{hash, std::uint32_t(FBlocks.size() - 1) * kBlock + FUsed,
                                                         domainHash, std::uint16_t(size | (wide ? 0x8000 : 0)),
                                                         flags, at});
        FUsed += size;
    }
    const unsigned char *At(std::uint32_t ref) const { return FBlocks[ref / kBlock].get() + ref % kBlock; }
    bool SameKey(const TNote &a, const TNote &b) const {
        return std::memcmp(At(a.Ref), At(b.Ref), a.Size & 0x7FFF) == 0;
    }

    // Notes go to a part by their hash's top bits (a part's own table places
    // them by the low ones), in row order, so the first note of a key in its
    // part is the walk's first occurrence. A million rows make parts of
    // about 4,000 notes.
    static constexpr int kPartBits = 8;
    std::vector<std::vector<TNote>> FParts = std::vector<std::vector<TNote>>(size_t(1) << kPartBits);
    std::vector<std::unique_ptr<unsigned char[]>> FBlocks;
    std::uint32_t FUsed = 0;
};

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

    struct TPending {
        int Id = 0;
        TWalkKind Kind = TWalkKind::wkSend;
        std::uint32_t Hash = 0, DomainHash = 0;
        qsizetype At = -1; // the key's "@" when it is a suppression key as it stands
        QString Address;
        QString Key;
        QStringList Values;
    };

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
            if (Counting) First.Reserve(qMin(GetLastContactId(listId), kMostReserved));
            else if (Seen.Size() < kMostReserved)
                Seen.Reserve(qMin(Seen.Size() + GetLastContactId(listId), kMostReserved));
            List = std::move(list);
            return true;
        }
        return false;
    }

    // Settles what does not depend on earlier rows: the address, its key
    // and hashes, and invalid or no mail; false when the row is passed over
    // (no address, or outside the segment). With whole rows the row's values
    // (in Values) go with it.
    bool Settle(QString cell, bool wholeRows, TPending &p) {
        // A clean address (nearly every one) is its own extraction, key and
        // suppression key, and is hashed once for the seen set and the
        // suppression list alike.
        if (const qsizetype at = CanonicalAddressAt(cell); at >= 0) {
            if (wholeRows) p.Values = std::move(Values);
            if (Matcher && !Matcher->Matches(p.Values, cell)) return false;
            if (Read != TRead::rdWholeRows) p.Values.clear();
            if (!NoMail.IsEmpty() && NoMail.Contains(QStringView(cell).mid(at + 1))) {
                p.Kind = TWalkKind::wkNoMail;
            } else {
                p.Kind = TWalkKind::wkSend;
                p.At = at;
                TSuppressionSet::KeyHashes(cell, at, p.Hash, p.DomainHash);
            }
            p.Key = cell;
            p.Address = std::move(cell);
            return true;
        }
        QString address = ExtractAddress(cell);
        if (address.isEmpty()) return false;
        if (wholeRows) p.Values = std::move(Values);
        p.Key = LowerKey(address);
        if (Matcher && !Matcher->Matches(p.Values, p.Key)) return false;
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
            if (TSuppressionSet::IsKey(p.Key)) {
                p.At = p.Key.lastIndexOf(u'@');
                TSuppressionSet::KeyHashes(p.Key, p.At, p.Hash, p.DomainHash);
            } else {
                p.Hash = TKeySet::Hash(p.Key);
            }
        }
        p.Address = std::move(address);
        return true;
    }

    // The verdict of a settled row, which depends on the rows before it:
    // duplicate, then suppressed (the entry that matched into `entry`).
    TWalkKind Judge(const TPending &p, TSuppressEntry &entry) {
        if (p.Kind != TWalkKind::wkSend) return p.Kind;
        if (!Seen.Insert(p.Key, p.Hash)) return TWalkKind::wkDuplicate;
        if (p.At >= 0) {
            const TSuppressEntry *e = Suppression.FindKey(p.Key, p.At, p.Hash, p.DomainHash);
            if (!e) return TWalkKind::wkSend;
            entry = *e;
            return TWalkKind::wkSuppressed;
        }
        return Suppression.Match(p.Address, entry) ? TWalkKind::wkSuppressed : TWalkKind::wkSend;
    }

    // Reads up to `count` rows of the current target in one turn into
    // Pending, settling what does not depend on earlier rows; the number of
    // rows read. `reaches` is cleared when the table's rows do not reach the
    // e-mail column.
    int ReadWindow(int count, bool &reaches) {
        const bool wholeRows = Read == TRead::rdWholeRows || Matcher;
        Pending.clear();
        // Without the values, only the e-mail column is read (the list's
        // columns are its table's, in order).
        const QString only = wholeRows ? QString() : List->ListColsSL[EmailCol];
        const int emailAt = wholeRows ? EmailCol + 1 : 1;
        return ReadContactWindow(ListId, LastId, count, [&](qint64 id, const TDbStatement &q) {
            LastId = id;
            const int n = q.ColumnCount();
            // Values leave out the id, so the e-mail value is column EmailCol + 1.
            if (emailAt >= n) {
                reaches = false;
                return;
            }
            QString cell;
            if (!wholeRows) {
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
            p.Id = int(id);
            if (!Settle(std::move(cell), wholeRows, p)) Pending.pop_back();
        }, only);
    }

    // Reads up to `count` rows of the current target in one turn and hands
    // each visited one to `sink`, which may move from it (the row is reused);
    // false when the target has no rows left.
    template <typename TSink> bool ReadRows(int count, TSink &&sink) {
        Row.Contact.ListID.clear(); // another target's
        bool reaches = true;
        // First the window is read and settled; the seen set, the one thing
        // that depends on earlier rows, is asked after the turn, each row's
        // slots fetched a few rows ahead.
        const int read = ReadWindow(count, reaches);
        constexpr size_t kAhead = 8;
        const auto fetch = [this](const TPending &p) {
            if (p.Kind != TWalkKind::wkSend) return;
            Seen.Prefetch(p.Hash);
            if (p.At >= 0) Suppression.PrefetchKey(p.Hash, p.DomainHash);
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
            row.Kind = Judge(p, row.Entry);
            if (row.Kind != TWalkKind::wkSuppressed && !row.Entry.Address.isNull()) row.Entry = TSuppressEntry();
            row.Address = std::move(p.Address);
            ++Visited;
            sink(row);
        }
        // A table whose rows do not reach the e-mail column is passed over whole.
        return reaches && read == count;
    }

    // Counts up to `count` rows of the current target, read in one turn,
    // with the verdicts ReadRows gives them, duplicates left to First (which
    // notes every target's rows); false when the target has no rows left.
    // Counting keeps nothing of a row past its verdict, so a clean ASCII cell
    // (nearly every one) stays the database's bytes: checked, hashed and
    // looked up as Latin-1 text, never made a string. Any other cell, and
    // every row of a segment, goes through Settle as the send walk's do.
    bool CountRows(int count, TRecipientCount &tally, const TKeySet &sent) {
        bool reaches = true;
        if (Matcher) {
            const int read = ReadWindow(count, reaches);
            for (const TPending &p : Pending) CountSettled(p, tally, sent);
            return reaches && read == count;
        }
        const int read = ReadContactWindow(ListId, LastId, count, [&](qint64 id, const TDbStatement &q) {
            LastId = id;
            if (q.ColumnCount() < 2) {
                reaches = false;
                return;
            }
            const char *text = reinterpret_cast<const char *>(sqlite3_column_text(q.Handle(), 1));
            const int size = text ? sqlite3_column_bytes(q.Handle(), 1) : 0;
            const qsizetype at = CanonicalAddressAt(text, size);
            if (at < 0) {
                TPending p;
                if (Settle(ContactText(q, 1), false, p)) CountSettled(p, tally, sent);
                return;
            }
            ++Visited;
            const QLatin1StringView cell(text, size);
            if (!NoMail.IsEmpty() && NoMail.Contains(cell.mid(at + 1))) {
                ++tally.Invalid;
                return;
            }
            First.NoteClean(cell, at, TKeySet::Hash(cell), TKeySet::Hash(cell.mid(at)),
                            !sent.IsEmpty() && sent.Contains(cell));
        }, List->ListColsSL[EmailCol]);
        return reaches && read == count;
    }

    void CountSettled(const TPending &p, TRecipientCount &tally, const TKeySet &sent) {
        ++Visited;
        if (p.Kind != TWalkKind::wkSend) {
            ++tally.Invalid; // invalid or no mail: nothing else is settled before the seen set
            return;
        }
        const bool suppressed = p.At >= 0 ? Suppression.FindKey(p.Key, p.At, p.Hash, p.DomainHash) != nullptr
                                          : Suppression.Match(p.Address);
        // The key is the address lower-cased, as a reached address is kept.
        First.Note(QStringView(p.Key), p.Hash, Flags(suppressed, !sent.IsEmpty() && sent.Contains(p.Key)));
    }

    static std::uint8_t Flags(bool suppressed, bool reached) {
        return std::uint8_t((suppressed ? TFirstSeen::kSuppressed : 0) | (reached ? TFirstSeen::kReached : 0));
    }

    std::vector<TPending> Pending; // the window being read
    QStringList Values;            // the row being read
    std::vector<QString> LastCells; // the row before it, whose repeated cells it shares
    TWalkRow Row;

    bool Counting = false; // rows are counted, not handed on
    TFirstSeen First;      // the count's seen set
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
    // Counting tells only whether an address is suppressed.
    const std::unique_ptr<TSuppressionSet> suppression = GetSuppressionKeys();
    const TDomainMailCache cache = GetDomainMailCache(60);
    TKeySet sent;
    if (campaign.CampaignID > 0)
        for (const QString &a : GetSentRecipients(campaign.CampaignID)) sent.Insert(a);
    TRecipientCount count;
    TRecipientCursor cursor(campaign, *suppression, &cache, TRecipientCursor::TRead::rdAddressOnly);
    TRecipientCursor::TImpl &walk = *cursor.F;
    walk.Counting = true;
    while (walk.List || walk.OpenTarget())
        if (!walk.CountRows(4096, count, sent)) walk.List.reset();
    walk.First.CountInto(count, *suppression);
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

// Where one spelling of a reference leads, relative to the message's
// (canonical) folder: the picture's canonical path, or what is wrong.
TPictureProblem ResolvePictureIn(const QString &folder, const QString &ref, QString &path) {
    // An absolute path is never joined to the folder: wherever it leads, it
    // is not inside it.
    if (ref.startsWith(QLatin1Char('/')))
        return QFileInfo::exists(ref) ? TPictureProblem::ppOutside : TPictureProblem::ppMissing;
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

// "%XX" escapes decoded (as UTF-8), anything else kept: a "%" not followed
// by two hex digits is the name's own, where Qt's decoder would drop it.
QString PercentDecoded(const QString &text) {
    if (!text.contains(QLatin1Char('%'))) return text;
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    const auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    for (qsizetype i = 0; i < in.size(); ++i) {
        const int hi = in[i] == '%' && i + 2 < in.size() ? hex(in[i + 1]) : -1;
        const int lo = hi >= 0 ? hex(in[i + 2]) : -1;
        if (lo >= 0) {
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += in[i];
        }
    }
    return QString::fromUtf8(out);
}

} // namespace

QString DecodePictureReference(const QString &reference) { return PercentDecoded(DecodeEntities(reference)); }

namespace {

// Where a reference leads: the picture's canonical path, or what is wrong.
TPictureProblem ResolvePicture(const QString &messageFile, const QString &reference, QString &path) {
    path.clear();
    QString ref = reference;
    ref.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (ref.isEmpty()) return TPictureProblem::ppMissing;
    const QString folder = QFileInfo(messageFile).absoluteDir().canonicalPath();
    if (folder.isEmpty()) return TPictureProblem::ppMissing;
    // A reference is a URL in an attribute, as the editor writes it and every
    // browser and mail program reads it: "Spring%20news_files/Tom%20&amp;.png"
    // is the file "Spring news_files/Tom &.png". A name written as it lies
    // on disk, "%" and all (older messages, other editors), is found when
    // the decoded one is not there.
    const QString decoded = DecodePictureReference(ref);
    const TPictureProblem problem = ResolvePictureIn(folder, decoded, path);
    if (!path.isEmpty() || problem != TPictureProblem::ppMissing || decoded == ref) return problem;
    return ResolvePictureIn(folder, ref, path);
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
