#pragma once
// The fixture of the store tests: a temporary data folder with a real
// database of the full schema, and two ways to reach the file directly.
#include "support/TestData.h"
#include "store/DbTurn.h"

#include <gtest/gtest.h>

namespace qvnt::test {

class TStoreTest : public ::testing::Test {
protected:
    void SetUp() override { FData.OpenDatabase(); }

    // Runs one statement; returns the rows changed.
    static int Exec(const QString &sql) {
        TDbTurn turn;
        return turn.Query(sql).Exec();
    }
    // The first column of the first row: "<null>" for NULL, "<none>" for no row.
    static QString One(const QString &sql) {
        TDbTurn turn;
        auto q = turn.Query(sql);
        return q.Next() ? (q.IsNull(0) ? QStringLiteral("<null>") : q.Text(0)) : QStringLiteral("<none>");
    }

    TTestData FData;
};

} // namespace qvnt::test
