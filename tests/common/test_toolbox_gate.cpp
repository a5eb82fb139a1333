// Gate tree: V_CardGateView of a real SQLite database in a check tree.
#include "common/ModuleState.h"
#include "common/Public_U.h"
#include "runtime/data/ADODB.h"
#include "runtime/vcl/RzCheckTree.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sqlite3.h>

namespace {

// Rows of the view: code, level (null: NULL), name. Stored out of order; the statement sorts.
struct GateRow
{
    const char *no;
    const char *level;
    const char *name;
};

// The odd rows matter to the expected trees: one code has trailing blanks, one name has blanks at
// both ends that the dump keeps, and the rows with level NULL, 0 and 5 appear in none of the
// trees.
const GateRow kRows[] = {
    {"0201", "2", "S-A"},       {"01", "1", "North"},      {"0101", "2", "N-A"},
    {"010101", "3", "N-A-1"},   {"01010101", "4", "N-A-1-x"}, {"0102", "2", "N-B"},
    {"010201  ", "3", " N-B-1 "}, {"02", "1", "South"},    {"020101", "3", "S-A-1"},
    {"10", "1", "Ten"},         {"03", nullptr, "NullLevel"}, {"04", "0", "Zero"}, {"05", "5", "Five"},
};

// Gives each test its own database file, an open connection to it and a tree. AddGateCheckTree
// takes only the tree and the list, so the connection reaches it through the record held by
// ModuleState.
class GateTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        file = dir.filePath(QStringLiteral("gates.db"));
        // This must come before the connection is opened: sqlite3_open inside exec creates the
        // file, and the view has to exist for the toolbox's statement.
        exec(QStringLiteral("CREATE TABLE Tbl_Gate (NO TEXT, Level INTEGER, Name TEXT);"
                            "CREATE VIEW V_CardGateView AS SELECT NO, Level, Name FROM Tbl_Gate;"));
        // The values are pasted into the SQL as they are, so a row added to kRows must not hold a
        // single quote. A null level becomes the bare word NULL, not a quoted text.
        for (const GateRow &row : kRows)
            exec(QStringLiteral("INSERT INTO Tbl_Gate VALUES ('%1', %2, '%3');")
                     .arg(QLatin1String(row.no), row.level ? QLatin1String(row.level) : QLatin1String("NULL"),
                          QLatin1String(row.name)));
        connection.SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + file);
        connection.Open();
        TDllInterface record{};
        record.MainADOC = &connection;
        ModuleState::setHeld(record);
        // With cascading off, each node keeps exactly the state the toolbox gave it. The cascading
        // test turns it back on.
        tree.SetCascadeChecks(false);
        treeRef = &tree;
    }
    void TearDown() override
    {
        // The held record points at this fixture's connection, which is destroyed after the test.
        // The empty record takes its place, so the next test does not find a dangling pointer.
        TDllInterface record{};
        ModuleState::setHeld(record);
    }

    // Changes the database through a handle of its own, opened and closed on each call, so the
    // change is committed before the toolbox reads through the other connection. A failed open
    // ends only this method, not the test that called it.
    void exec(const QString &sql)
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
        char *error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    // The tree as lines "<indent>text=state".
    QStringList dump() const
    {
        QStringList lines;
        // The lambda calls itself, so it needs a named std::function captured by reference. Two
        // blanks are added per depth: N-A-1-x at depth 3 gets six.
        std::function<void(QTreeWidgetItem *, int)> walk = [&](QTreeWidgetItem *node, int depth) {
            lines << QString(depth * 2, QLatin1Char(' ')) + node->text(0) + QLatin1Char('=')
                         + QString::number(tree.StateIndex(node));
            for (int i = 0; i < node->childCount(); ++i)
                walk(node->child(i), depth + 1);
        };
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            walk(tree.topLevelItem(i), 0);
        return lines;
    }

    // Declared first and therefore destroyed last: the folder with the database file outlives the
    // connection that has it open.
    QTemporaryDir dir;
    QString file;
    TADOConnection connection;
    TRzCheckTree tree;
    TRzCheckTree *treeRef = nullptr;
    TPublicClass tool;
};

// State image indexes: 1 unchecked, 2 checked.
TEST_F(GateTree, StatesSetForEachListWithoutCascading)
{
    // A name's own blanks stay in its line: " N-B-1 " at depth 2 gives four blanks of indent, one
    // blank of the name, then the trailing blank before "=". Blanks and line ends around the whole
    // list make no difference, as the " -1\r\n" case shows.
    const struct { const char *list; QStringList expected; } cases[] = {
        {"-1", {"North=2", "  N-A=2", "    N-A-1=2", "      N-A-1-x=2", "  N-B=2", "     N-B-1 =2",
                "South=2", "  S-A=2", "    S-A-1=2", "Ten=2"}},
        {"", {"North=1", "  N-A=1", "    N-A-1=1", "      N-A-1-x=1", "  N-B=1", "     N-B-1 =1",
              "South=1", "  S-A=1", "    S-A-1=1", "Ten=1"}},
        {" \t\r\n ", {"North=1", "  N-A=1", "    N-A-1=1", "      N-A-1-x=1", "  N-B=1", "     N-B-1 =1",
                      "South=1", "  S-A=1", "    S-A-1=1", "Ten=1"}},
        {" -1\r\n", {"North=2", "  N-A=2", "    N-A-1=2", "      N-A-1-x=2", "  N-B=2", "     N-B-1 =2",
                     "South=2", "  S-A=2", "    S-A-1=2", "Ten=2"}},
        // A level-1 code with "-1": the group.
        {"01-1", {"North=2", "  N-A=2", "    N-A-1=2", "      N-A-1-x=2", "  N-B=2", "     N-B-1 =2",
                  "South=1", "  S-A=1", "    S-A-1=1", "Ten=1"}},
        // A level-2 code alone; substrings "01", "10" and "02" mark those level-1 nodes.
        {"0102", {"North=2", "  N-A=1", "    N-A-1=1", "      N-A-1-x=1", "  N-B=2", "     N-B-1 =1",
                  "South=2", "  S-A=1", "    S-A-1=1", "Ten=2"}},
        // A level-2 code with "-1": it and its children.
        // Searched, not split: "0101-1" also holds "01-1" and "10"; ",0201" holds "02".
        {"0101-1,0201", {"North=2", "  N-A=2", "    N-A-1=2", "      N-A-1-x=2", "  N-B=2", "     N-B-1 =2",
                         "South=2", "  S-A=2", "    S-A-1=1", "Ten=2"}},
        // Lower case and other codes do not match.
        {"x-2", {"North=1", "  N-A=1", "    N-A-1=1", "      N-A-1-x=1", "  N-B=1", "     N-B-1 =1",
                 "South=1", "  S-A=1", "    S-A-1=1", "Ten=1"}},
    };
    for (const auto &c : cases) {
        // The same tree is filled again for each case. An exact match of the whole dump therefore
        // also shows that the nodes and states of the previous case are gone.
        tool.AddGateCheckTree(treeRef, QString::fromLatin1(c.list));
        EXPECT_EQ(dump(), c.expected) << '"' << c.list << '"';
        ASSERT_NE(tree.topLevelItem(0), nullptr);
        // After a complete fill only the first top-level node is open: North is expanded, while
        // South and North's own child N-A stay closed.
        EXPECT_TRUE(tree.topLevelItem(0)->isExpanded());
        EXPECT_FALSE(tree.topLevelItem(1)->isExpanded());
        EXPECT_FALSE(tree.topLevelItem(0)->child(0)->isExpanded());
    }
}

TEST_F(GateTree, CascadingTreeEndsInTheStatesTheChildrenImply)
{
    tree.SetCascadeChecks(true);
    // State 3 is partially checked. In the last case "0102-1" also holds "02-1", which selects the
    // whole South group, and "10", which marks Ten. North gets 3 because N-A ends unchecked and
    // N-B checked. With "0102" South is marked through "02", but its unchecked children turn it
    // back to 1.
    const struct { const char *list; QStringList expected; } cases[] = {
        {"-1", {"North=2", "  N-A=2", "    N-A-1=2", "      N-A-1-x=2", "  N-B=2", "     N-B-1 =2",
                "South=2", "  S-A=2", "    S-A-1=2", "Ten=2"}},
        {"01-1", {"North=2", "  N-A=2", "    N-A-1=2", "      N-A-1-x=2", "  N-B=2", "     N-B-1 =2",
                  "South=1", "  S-A=1", "    S-A-1=1", "Ten=1"}},
        // N-B is set checked, then its child unchecked: it ends unchecked, North with it.
        {"0102", {"North=1", "  N-A=1", "    N-A-1=1", "      N-A-1-x=1", "  N-B=1", "     N-B-1 =1",
                  "South=1", "  S-A=1", "    S-A-1=1", "Ten=2"}},
        {"0102-1", {"North=3", "  N-A=1", "    N-A-1=1", "      N-A-1-x=1", "  N-B=2", "     N-B-1 =2",
                    "South=2", "  S-A=2", "    S-A-1=2", "Ten=2"}},
    };
    for (const auto &c : cases) {
        tool.AddGateCheckTree(treeRef, QString::fromLatin1(c.list));
        EXPECT_EQ(dump(), c.expected) << '"' << c.list << '"';
    }
}

// A row's parent is the last node met one level up, not the node its code points to. Orphan comes
// before any level-1 row and becomes a top-level node; Early has code 02 but hangs under N-B, the
// latest level-2 node.
TEST_F(GateTree, ParentsByPositionAndSkippedLevels)
{
    // A level-2 row before any level-1 row, and a level-3 row right after a new level-1 row.
    exec(QStringLiteral("INSERT INTO Tbl_Gate VALUES ('0', 2, 'Orphan');"
                        "INSERT INTO Tbl_Gate VALUES ('02', 3, 'Early');"));
    tool.AddGateCheckTree(treeRef, QStringLiteral("-1"));
    EXPECT_EQ(dump(), (QStringList{"Orphan=2", "North=2", "  N-A=2", "    N-A-1=2", "      N-A-1-x=2", "  N-B=2",
                                   "     N-B-1 =2", "    Early=2", "South=2", "  S-A=2", "    S-A-1=2", "Ten=2"}));
    // A short code gets the bare "-1" pattern: a list selecting any group selects it.
    tool.AddGateCheckTree(treeRef, QStringLiteral("77-1"));
    // value() gives an empty text for an index past the end, so a tree that came out too short
    // fails the comparison instead of crashing. Index 0 is Orphan and index 7 is Early.
    EXPECT_EQ(dump().value(0), QStringLiteral("Orphan=2"));
    EXPECT_EQ(dump().value(7), QStringLiteral("    Early=2"));
    // N-A has a full level-2 code, so its pattern holds that code and is not found in "77-1".
    EXPECT_EQ(dump().value(2), QStringLiteral("  N-A=1"));
}

TEST_F(GateTree, EmptyViewEmptiesTheTree)
{
    // The tree is filled first, so the zero counts below prove that old nodes are removed and not
    // merely that none were added.
    tool.AddGateCheckTree(treeRef, QStringLiteral("-1"));
    ASSERT_GT(tree.topLevelItemCount(), 0);
    exec(QStringLiteral("DELETE FROM Tbl_Gate;"));
    tool.AddGateCheckTree(treeRef, QStringLiteral("-1"));
    EXPECT_EQ(tree.topLevelItemCount(), 0);
    EXPECT_EQ(tree.Items().Count(), 0);
}

TEST_F(GateTree, ErrorsLeaveThePreviousContent)
{
    tool.AddGateCheckTree(treeRef, QStringLiteral("-1"));
    // The tree is all checked at this point. The calls below pass an empty list, which would
    // uncheck every node if it were applied, so an equal dump means that neither nodes nor states
    // were touched.
    const QStringList before = dump();
    // The statement cannot be opened: no view.
    exec(QStringLiteral("DROP VIEW V_CardGateView;"));
    tool.AddGateCheckTree(treeRef, QString());
    EXPECT_EQ(dump(), before);
    // No host connection.
    TDllInterface record{};
    // The empty record has no MainADOC, so the toolbox has no connection to read through.
    ModuleState::setHeld(record);
    tool.AddGateCheckTree(treeRef, QString());
    EXPECT_EQ(dump(), before);
    // No tree: nothing happens.
    TRzCheckTree *none = nullptr;
    tool.AddGateCheckTree(none, QStringLiteral("-1"));
}

// SQLite keeps 'abc' as text even in an INTEGER column, so the insert works and the error comes
// only when the level is read. Code 0199 sorts after 010201 and before 02, so the North group is
// complete while South and Ten are missing.
TEST_F(GateTree, ErrorWhileReadingKeepsRowsSoFar)
{
    // A level that is no integer, sorted after "01"'s rows.
    exec(QStringLiteral("INSERT INTO Tbl_Gate VALUES ('0199', 'abc', 'Bad');"));
    tool.AddGateCheckTree(treeRef, QStringLiteral("-1"));
    EXPECT_EQ(dump(), (QStringList{"North=2", "  N-A=2", "    N-A-1=2", "      N-A-1-x=2", "  N-B=2", "     N-B-1 =2"}));
    // A complete fill opens the first node; after a read error that step is not reached.
    EXPECT_FALSE(tree.topLevelItem(0)->isExpanded());
}

// Cascading is on in a new tree without a call to SetCascadeChecks. The tree is r with children a
// and b, and a has the one child a1.
TEST(RzCheckTree, ChangeNodeCheckStateCascades)
{
    TRzCheckTree tree;
    TTreeNode *root = tree.Items().Add(nullptr, QStringLiteral("r"));
    TTreeNode *a = tree.Items().AddChild(root, QStringLiteral("a"));
    TTreeNode *b = tree.Items().AddChild(root, QStringLiteral("b"));
    TTreeNode *a1 = tree.Items().AddChild(a, QStringLiteral("a1"));
    EXPECT_EQ(tree.ItemState(a1), csUnchecked);
    // The change goes upwards: a has only a1 below it and becomes checked, while r has a checked
    // and b unchecked and becomes partially checked.
    tree.ChangeNodeCheckState(a1, csChecked);
    EXPECT_EQ(tree.ItemState(a), csChecked);
    EXPECT_EQ(tree.ItemState(root), csPartiallyChecked);
    tree.ChangeNodeCheckState(root, csChecked);
    EXPECT_EQ(tree.ItemState(b), csChecked);
    EXPECT_EQ(tree.ItemState(a1), csChecked);
    // This goes both ways: a1 follows its parent down, and r becomes partially checked because b
    // is still checked.
    tree.ChangeNodeCheckState(a, csUnchecked);
    EXPECT_EQ(tree.ItemState(a1), csUnchecked);
    EXPECT_EQ(tree.ItemState(root), csPartiallyChecked);
    EXPECT_EQ(root->checkState(0), Qt::PartiallyChecked);
    // StateIndex changes the one node only.
    tree.SetStateIndex(b, csUnchecked);
    EXPECT_EQ(tree.ItemState(root), csPartiallyChecked);
    // A click on the box (Qt's check state) cascades like ChangeNodeCheckState.
    root->setCheckState(0, Qt::Checked);
    EXPECT_EQ(tree.ItemState(a1), csChecked);
    EXPECT_EQ(tree.ItemState(b), csChecked);
    // The count covers nodes at all depths: r, a, b and a1.
    EXPECT_EQ(tree.Items().Count(), 4);
    tree.Items().Clear();
    EXPECT_EQ(tree.Items().GetFirstNode(), nullptr);
}

} // namespace
