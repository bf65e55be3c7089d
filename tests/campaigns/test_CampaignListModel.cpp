// The campaigns grid's model over a real database, and the button rules.
#include "campaigns/CampaignListModel.h"

#include "store/SendJobs.h"
#include "store/SendLog.h"
#include "store/StoreTest.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace qvnt;

// Checks the campaigns grid's model against a real database and, apart from it, which commands a
// selection allows. The test changes the database directly, then calls Reload for added or deleted
// rows, or RefreshProgress for the figures of rows already there. RefreshProgress signals
// dataChanged only when something moved. Rows are looked up by campaign id, since their order is
// not that of insertion.
class CampaignListModelTest : public test::TStoreTest {};

TEST_F(CampaignListModelTest, RowsByNameSelectionKeptAndProgressFollowed) {
    TCampaignListModel model;
    model.Reload();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.RowToKeep(0), -1); // the empty state
    int ids[3];
    const char *names[] = {"Winter", "autumn", "Spring"};
    for (int i = 0; i < 3; ++i) {
        TCampaign c;
        c.CampaignName = names[i];
        // Keeps the ids in the order of names, so ids[0] is Winter and ids[2] is Spring wherever
        // their rows land.
        ids[i] = InsertCampaign(c);
    }
    model.Reload();
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.columnCount(), int(ccColumnCount));
    EXPECT_EQ(model.headerData(ccProgress, Qt::Horizontal, Qt::DisplayRole).toString(), "Sending progress");
    const int winter = model.RowOfCampaign(ids[0]);
    EXPECT_EQ(model.data(model.index(winter, ccName), Qt::DisplayRole).toString(), "Winter");
    EXPECT_EQ(model.data(model.index(winter, ccProgress), Qt::DisplayRole).toString(), "Draft");
    EXPECT_EQ(model.data(model.index(winter, ccOpened), Qt::TextAlignmentRole).toInt(),
              int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(model.RowToKeep(ids[0]), winter);
    DeleteCampaign(ids[0]);
    model.Reload();
    EXPECT_EQ(model.RowToKeep(ids[0]), 0); // gone: the first row

    const int spring = model.RowOfCampaign(ids[2]);
    EnqueueCampaignSend(ids[2], false, 0, 100);
    SetCampaignStatus(ids[2], kStatusSending);
    // Stands in for a sender's progress. The total of 100 comes from the enqueue call, so the cell
    // must read 25/100.
    Exec("UPDATE qvnt_campaign SET sent_count = 25");
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.RefreshProgress();
    EXPECT_GE(changed.size(), 1);
    EXPECT_EQ(model.data(model.index(spring, ccProgress), Qt::DisplayRole).toString(), "Sending  25/100");
    changed.clear();
    model.RefreshProgress(); // nothing moved: no repaint
    EXPECT_EQ(changed.size(), 0);
}

TEST(CampaignActions, WhatASelectionAllows) {
    TCampaign withMessage;
    withMessage.HTMLEmail.EmailFileName = "/m/a.htm";
    // Has no message file: it can still be edited and deleted, but there is nothing to check, send
    // or test.
    TCampaign noMessage;
    const struct {
        const TCampaign *Selected;
        bool Active;
        bool Edit, Delete, Check, Send, Test;
    } cases[] = {
        {nullptr, false, false, false, false, false, false},
        {&withMessage, false, true, true, true, true, true},
        {&withMessage, true, true, false, true, false, true}, // being sent: no delete, no second send
        {&noMessage, false, true, true, false, false, false},
    };
    for (const auto &c : cases) {
        const TCampaignActions a = CampaignActionsFor(c.Selected, c.Active);
        // All five flags are bool, so both tuples must list them in the same order; a swap would
        // still compile.
        EXPECT_EQ(std::tuple(a.Edit, a.Delete, a.Check, a.Send, a.SendTest),
                  std::tuple(c.Edit, c.Delete, c.Check, c.Send, c.Test));
    }
}
