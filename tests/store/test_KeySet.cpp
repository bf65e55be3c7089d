// The compact key set: exact matches only, keys of either width, and no key
// lost while the table and the blocks grow.
#include "store/KeySet.h"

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
