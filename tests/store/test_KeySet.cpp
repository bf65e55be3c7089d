// The compact key set: exact matches only, keys of either width, and no key
// lost while the table and the blocks grow. The cell block the big-list
// readers decode into: every cell read back as decoded, however the block
// grew after it.
#include "store/CellBlock.h"
#include "store/KeySet.h"

#include <vector>

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>
#include <gtest/gtest.h>

using namespace qvnt;

TEST(KeySet, ExactKeysOfEitherWidth) {
    TKeySet set;
    EXPECT_FALSE(set.Contains(u"a@b.c"));
    const QString keys[] = {"ann@ex.com", QString::fromUtf8("jos\xC3\xA9@ex.com"), QString::fromUtf8("\xE7\x8E\x8B@ex.cn"),
                            "", "ANN@ex.com"};
    for (const QString &k : keys) EXPECT_TRUE(set.Insert(k)) << k.toStdString();
    for (const QString &k : keys) EXPECT_FALSE(set.Insert(k)) << k.toStdString();
    EXPECT_EQ(set.Size(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(set.IndexOf(keys[i]), i);
    EXPECT_EQ(set.IndexOf(u"nobody@ex.com"), -1);
    for (const QString &k : keys) EXPECT_TRUE(set.Contains(k)) << k.toStdString();
    // No prefix, longer key or other width of one text is taken for another.
    for (const QString &k : {QString("ann@ex.co"), QString("ann@ex.comm"), QString::fromUtf8("\xE7\x8E\x8B@ex.c"),
                             QString::fromUtf8("jos\xC3\xA9@ex.co")})
        EXPECT_FALSE(set.Contains(k)) << k.toStdString();
    // A view into a longer text finds the key.
    const QString cell = "x ann@ex.com y";
    EXPECT_TRUE(set.Contains(QStringView(cell).mid(2, 10)));
}

TEST(KeySet, KeepsEveryKeyWhileItGrows) {
    TKeySet set;
    constexpr int n = 300000; // several blocks and table doublings
    for (int i = 0; i < n; ++i) ASSERT_TRUE(set.Insert(QStringLiteral("user%1@domain%2.example").arg(i).arg(i % 97)));
    EXPECT_EQ(set.Size(), n);
    for (int i = 0; i < n; i += 7)
        ASSERT_EQ(set.IndexOf(QStringLiteral("user%1@domain%2.example").arg(i).arg(i % 97)), i);
    EXPECT_FALSE(set.Contains(QStringLiteral("user%1@domain%2.example").arg(n).arg(n % 97)));
    EXPECT_FALSE(set.Insert(QStringLiteral("user0@domain0.example")));
    EXPECT_THROW(set.Insert(QString(0x8000, u'x')), std::length_error);
}

// A walk reads clean cells as the database's bytes (Latin-1) and the rest as
// UTF-16: a key given in one form must hash alike and meet itself in the
// other, whatever its length (the hash takes four characters at a time).
TEST(KeySet, OneByteKeysMeetTheirUtf16Form) {
    TKeySet wideFirst, narrowFirst;
    std::vector<QByteArray> keys;
    for (int len = 0; len <= 9; ++len) keys.push_back(QByteArray("abcdefghi", len));
    keys.push_back("jos\xE9@ex.com"); // a character past ASCII, one byte in Latin-1
    for (const QByteArray &k : keys) {
        const QLatin1StringView narrow(k);
        const QString wide = QString::fromLatin1(k);
        ASSERT_EQ(TKeySet::Hash(narrow), TKeySet::Hash(wide)) << k.toStdString();
        EXPECT_TRUE(wideFirst.Insert(wide));
        EXPECT_FALSE(wideFirst.Insert(narrow, TKeySet::Hash(narrow))) << k.toStdString();
        EXPECT_TRUE(narrowFirst.Insert(narrow, TKeySet::Hash(narrow)));
        EXPECT_FALSE(narrowFirst.Insert(wide)) << k.toStdString();
        EXPECT_EQ(narrowFirst.IndexOf(wide), wideFirst.IndexOf(narrow, TKeySet::Hash(narrow)));
    }
    // A one-byte key never meets a key with a character past Latin-1, nor a
    // prefix of itself.
    wideFirst.Insert(QString::fromUtf8("\xE7\x8E\x8B@ex.cn"));
    EXPECT_FALSE(wideFirst.Contains(QLatin1StringView("\xE7\x8E\x8B@ex.cn")));
    EXPECT_FALSE(narrowFirst.Contains(QLatin1StringView("abcdefghij")));
    EXPECT_FALSE(narrowFirst.Contains(QLatin1StringView("jos\xE9@ex.co")));
}

TEST(CellBlock, CellsStayAsDecodedWhileTheBlockGrowsAndIsReused) {
    // ASCII, two-, three- and four-byte UTF-8 (and ASCII after them), an
    // empty and a null cell, and one cell larger than a piece of the block.
    const QByteArray big(300000, 'b');
    const std::vector<QByteArray> samples = {"ann@ex.com", "jos\xC3\xA9@ex.com", "\xE7\x8E\x8B@ex.cn",
                                             "\xF0\x9F\x98\x80 smile", ""};
    TCellBlock block;
    for (int round = 0; round < 2; ++round) {
        block.Clear();
        std::vector<QString> expected;
        std::vector<QStringView> views;
        for (int i = 0; i < 20000; ++i) {
            const QByteArray &cell = samples[size_t(i) % samples.size()];
            if (i % 1000 == 999) {
                block.Append(nullptr, 0);
                expected.push_back(QString());
            } else if (i == 5000) {
                block.Append(big.constData(), int(big.size()));
                expected.push_back(QString::fromLatin1(big));
            } else {
                block.Append(cell.constData(), int(cell.size()));
                expected.push_back(QString::fromUtf8(cell));
            }
            views.push_back(block.View(block.Size() - 1));
        }
        ASSERT_EQ(block.Size(), expected.size());
        // Views taken early still read right after everything appended since.
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(views[i], expected[i]) << "round " << round << " cell " << i;
            ASSERT_EQ(block.Shared(i), expected[i]);
        }
    }
}
