/*
 * Records what an import posts and gives its tests a database to look into afterwards.
 * TRecordingSink appends messages under a mutex, and its readers work on a copy taken by Msgs, so
 * they may run while another thread still posts. TImportTest opens the database before a test body
 * runs; NewList then creates the lists, and the static helpers read or change their tables through
 * a TDbTurn of their own.
 */
#pragma once
// Shared pieces of the import tests: a database with one list, a recording
// sink and a source over a table of rows.
#include "contacts/import/ImportEngine.h"
#include "store/ContactLists.h"
#include "store/DbTurn.h"
#include "support/TestData.h"

#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace qvnt::test {

struct TMsg {
    int Id;
    int Pct;
    QString Text;
};

class TRecordingSink final : public IImportSink {
public:
    void Post(int msgId, const TDataImportProgressMsg &msg) override {
        std::lock_guard<std::mutex> lock(FMutex);
        FMsgs.push_back({msgId, msg.FProgressPct, msg.FProgressMsg});
    }
    // Returns a copy so that callers can loop without holding the lock. Texts and Finished rely on
    // this and must not lock FMutex themselves, as it is not recursive.
    std::vector<TMsg> Msgs() const {
        std::lock_guard<std::mutex> lock(FMutex);
        return FMsgs;
    }
    // The non-empty texts in order.
    QStringList Texts() const {
        QStringList t;
        for (const TMsg &m : Msgs())
            if (!m.Text.isEmpty()) t << m.Text;
        return t;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(FMutex);
        FMsgs.clear();
    }
    int Finished() const {
        int n = 0;
        // The comparison adds 1 for a finishing message and 0 otherwise, so a test can tell one
        // finish from a repeated one.
        for (const TMsg &m : Msgs()) n += m.Id == kImportMsgFinished;
        return n;
    }

private:
    mutable std::mutex FMutex;
    std::vector<TMsg> FMsgs;
};

inline TDataImportWizardColList ColsOf(const QStringList &names) {
    TDataImportWizardColList cols;
    for (const QString &n : names) cols.append({true, n, QString()});
    return cols;
}

class TImportTest : public ::testing::Test {
protected:
    void SetUp() override { FData.OpenDatabase(); }
    QString NewList(const QStringList &cols = {QStringLiteral("Email"), QStringLiteral("Name")}) {
        // Counts up before use, so the lists of one test are named L1, L2 and so on.
        return CreateContactList(QStringLiteral("L%1").arg(++FLists), cols);
    }
    static int Exec(const QString &sql) {
        TDbTurn turn;
        return turn.Query(sql).Exec();
    }
    static QStringList Column(const QString &listId, const QString &col) {
        TDbTurn turn;
        auto q = turn.Query(QStringLiteral("SELECT \"%1\" FROM list_%2 ORDER BY id").arg(col, listId));
        QStringList out;
        while (q.Next()) out << q.Text(0);
        return out;
    }
    static int Rows(const QString &listId) {
        TDbTurn turn;
        auto q = turn.Query(QStringLiteral("SELECT COUNT(*) FROM list_%1").arg(listId));
        // -1 means that the query gave no row, which keeps it apart from an empty list's 0.
        return q.Next() ? q.Int(0) : -1;
    }
    TTestData FData;
    int FLists = 0;
};

} // namespace qvnt::test
