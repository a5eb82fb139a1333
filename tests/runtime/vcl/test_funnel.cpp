// The records grid's funnel: what it lists, and that ticking a value shows exactly the records
// whose cell shows that text, whatever the column's type.
#include "support/DataTestUtil.h"

#include "runtime/os/LocaleFormats.h"
#include "runtime/vcl/DBGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <map>

namespace {

// Opens a table of seven records and wires query, data source and grid together with one column
// for each field. The tests work as a user does: they open the funnel with a click in the header,
// tick or type in the popup, and compare the cells then shown.
class FunnelTest : public SqliteFixture
{
protected:
    void SetUp() override
    {
        SqliteFixture::SetUp();
        // The formats are one shared object and decide how dates and numbers read in the cells, so
        // changes left by an earlier test are undone first.
        LocaleFormats::instance().resetToDefaults();
        // Times within one second apart by their milliseconds, floats that show alike, texts
        // apart only by letter case, empty and missing values.
        createDb("create table t(id INTEGER primary key, n INT, big BIGINT, f FLOAT, at DATETIME, d DATE, tm TIME,"
                 " flag BIT, name NVARCHAR(20), bin VARBINARY(4));"
                 "insert into t values(1, 9, 9007199254740993, 0.1, '2024-05-01 08:00:00.123', '2024-05-01',"
                 " '08:00:00', 1, 'Alpha', X'0A');"
                 "insert into t values(2, 10, -5, 0.1 + 0.2, '2024-05-01 08:00:00.456', NULL, '08:00:00.5', 0,"
                 " 'alpha', X'0A0B');"
                 "insert into t values(3, 100, NULL, 0.3, '2024-05-01 08:00:01', '2024-05-02', NULL, NULL, '', NULL);"
                 "insert into t values(4, NULL, 9007199254740993, 1e20, NULL, '2024-05-01', '23:59:59.999', 1,"
                 " 'ALPHA', X'0A');"
                 "insert into t values(5, 9, 0, -2.5, '2024-05-01 00:00:00', '2024-05-03', '00:00:00', 0, '张三', X'');"
                 "insert into t values(6, -1, 7, NULL, '2024-12-31 23:59:59.999', '2024-05-03', '08:00:00', 1,"
                 " '李四', X'0B');"
                 "insert into t values(7, 10, 7, 0.30000000000000004, '2024-05-01 08:00:00', NULL, NULL, NULL,"
                 " NULL, X'0B');");
        m_query = open({QStringLiteral("select * from t order by id")});
        m_source.SetDataSet(m_query.get());
        m_view.SetDataSource(&m_source);
        m_view.SetColumnFiltering(true);
        // Columns are made in the order of the fields, so a column's index is also that of its
        // field: 0 is id, 1 is n, 8 is name.
        for (int i = 0; i < m_query->FieldCount(); ++i) {
            TcxGridDBColumn *column = m_view.CreateColumn(QStringLiteral("col_") + m_query->Fields(i)->FieldName());
            column->SetFieldName(m_query->Fields(i)->FieldName());
            column->SetCaption(m_query->Fields(i)->FieldName());
            // Ten columns of 90 make 900 pixels, which fit in the width of 1000 set below, so
            // openFunnel can reach each header without scrolling.
            column->SetWidth(90);
        }
        m_view.resize(1000, 400);
        m_view.show();
    }

    // A column's texts as shown, by the record's id: "id:text id:text ...".
    std::map<QString, QString> shown(int column) const
    {
        // Keyed by the id in column 0, so two results compare equal whatever the order of the
        // rows.
        std::map<QString, QString> texts;
        for (int r = 0; r < m_view.model()->rowCount(); ++r)
            texts[m_view.CellText(r, 0)] = m_view.CellText(r, column);
        return texts;
    }

    static std::string str(const std::map<QString, QString> &texts)
    {
        QStringList out;
        for (const auto &[id, text] : texts)
            out << id + QLatin1Char(':') + text;
        return out.join(QLatin1Char(' ')).toStdString();
    }

    // Clicks 10 pixels inside the right edge of the header section, then looks for the popup. With
    // widths of 90 and no scrolling, column 2 starts at 180 and the click lands at 260. Gives null
    // if no popup came up.
    QWidget *openFunnel(int column)
    {
        QHeaderView *header = m_view.horizontalHeader();
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) - 10;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        // The popup is a top-level window with no link back to the grid, so it is found by its
        // name. A closed one may still exist, hence the test for visibility.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("FilterPopup") && w->isVisible())
                return w;
        return nullptr;
    }

    static QListWidget *values(QWidget *popup) { return popup->findChild<QListWidget *>(QStringLiteral("FilterValues")); }

    // The values listed, joined with "|".
    static QString listed(QWidget *popup, bool shownOnly = false)
    {
        // Typing in the popup hides items and does not remove them. By default hidden ones are
        // listed too; shownOnly leaves them out.
        QStringList texts;
        QListWidget *list = values(popup);
        for (int i = 0; i < list->count(); ++i)
            if (!shownOnly || !list->item(i)->isHidden())
                texts << list->item(i)->text();
        return texts.join(QLatin1Char('|'));
    }

    // Members are destroyed in reverse order: the grid goes first, then the data source, then the
    // query, so none of them is left pointing at one already gone.
    std::unique_ptr<TADOQuery> m_query;
    TDataSource m_source;
    TcxGridDBTableView m_view;
};

TEST_F(FunnelTest, TickingAValueShowsExactlyTheRecordsShowingIt)
{
    for (int column = 0; column < m_view.VisibleColumnCount(); ++column) {
        const std::map<QString, QString> all = shown(column);
        QWidget *popup = openFunnel(column);
        ASSERT_NE(popup, nullptr) << column;
        // Splitting at the bar works because none of the values in the table contains one.
        const QStringList items = listed(popup).split(QLatin1Char('|')).mid(1);   // after "(全选)"
        popup->close();
        // Every text shown is listed once, the empty one as "(空白)".
        QStringList expectedItems;
        for (const auto &[id, text] : all)
            expectedItems << (text.isEmpty() ? QStringLiteral("(空白)") : text);
        // Column n, for example, holds 9, 10, 100, nothing, -1, 9 and 10 for the seven records,
        // which leaves five entries.
        expectedItems.removeDuplicates();
        // Equal size together with each expected text being found means the same set without
        // repeats. The order is left to the other test.
        EXPECT_EQ(items.size(), expectedItems.size()) << column;
        for (const QString &item : expectedItems)
            EXPECT_TRUE(items.contains(item)) << column << " " << item.toStdString();

        // From the second round on, the funnel opens on a column already filtered by the round
        // before. Its list must still be whole, or the index i + 1 would hit another value.
        for (int i = 0; i < items.size(); ++i) {
            popup = openFunnel(column);
            ASSERT_NE(popup, nullptr);
            QListWidget *list = values(popup);
            // Unticking \"(全选)\" at index 0 clears all values, and only then is the single one
            // ticked. That entry is also why the value i sits at i + 1.
            list->item(0)->setCheckState(Qt::Unchecked);
            list->item(i + 1)->setCheckState(Qt::Checked);
            popup->findChild<QPushButton *>(QStringLiteral("FilterOk"))->click();
            const QString text = items.at(i) == QStringLiteral("(空白)") ? QString() : items.at(i);
            std::map<QString, QString> expected;
            for (const auto &[id, cell] : all)
                if (cell == text)
                    expected[id] = cell;
            EXPECT_EQ(str(shown(column)), str(expected))
                << m_view.VisibleColumns(column)->FieldName().toStdString() << " ticked " << items.at(i).toStdString();
            EXPECT_TRUE(m_view.ColumnFilter(m_view.VisibleColumns(column)).active());
        }
        // Without this the filter of one column would carry over, and the next column would start
        // with fewer records.
        m_view.ClearFilters();
        EXPECT_EQ(str(shown(column)), str(all));
    }
}

TEST_F(FunnelTest, ListNarrowsAsYouTypeAndFollowsTheOtherFilters)
{
    const int name = 8;
    const int n = 1;
    QWidget *popup = openFunnel(name);
    ASSERT_NE(popup, nullptr);
    // Chinese by pinyin (li, zhang), letter case apart, the empty ones last.
    EXPECT_EQ(listed(popup).toStdString(), "(全选)|李四|张三|alpha|Alpha|ALPHA|(空白)");
    auto *text = popup->findChild<QLineEdit *>(QStringLiteral("FilterText"));
    // Mixed case on purpose: \"aL\" has to find all three spellings.
    QTest::keyClicks(text, QStringLiteral("aL"));
    EXPECT_EQ(listed(popup, true).toStdString(), "(全选)|alpha|Alpha|ALPHA");
    // "(全选)" acts on the values listed: untick them all, tick one back.
    QListWidget *list = values(popup);
    // Hidden items keep their index, so the numbers below count the full list: 1 is 李四, 3 to 5 are
    // the three spellings of alpha, 6 is the empty one.
    list->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);   // 李四, not listed
    list->item(4)->setCheckState(Qt::Checked);             // Alpha
    EXPECT_EQ(list->item(0)->checkState(), Qt::PartiallyChecked);
    QTest::keyClick(text, Qt::Key_Return);
    // 李四 is still ticked but does not appear, so the typed text limits the result as well as the
    // ticks do.
    EXPECT_EQ(str(shown(name)), "1:Alpha");

    // Another column lists only the values of the records shown, numbers by value.
    m_view.ClearFilters();
    popup = openFunnel(name);
    text = popup->findChild<QLineEdit *>(QStringLiteral("FilterText"));
    // Text alone this time, with the ticks untouched: records 1, 2 and 4 remain.
    text->setText(QStringLiteral("alpha"));
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_EQ(m_view.model()->rowCount(), 3);
    popup = openFunnel(n);
    ASSERT_NE(popup, nullptr);
    // Those three records hold 9, 10 and no number. Sorted as text, 10 would come before 9.
    EXPECT_EQ(listed(popup).toStdString(), "(全选)|9|10|(空白)");
    popup->close();
    // The column's own filter aside: its list stays whole, with the text typed.
    popup = openFunnel(name);
    // Six bars mean seven entries, the whole list again, although a filter on this very column is
    // active.
    EXPECT_EQ(listed(popup).count(QLatin1Char('|')), 6);
    EXPECT_EQ(popup->findChild<QLineEdit *>(QStringLiteral("FilterText"))->text(), QStringLiteral("alpha"));
    EXPECT_EQ(listed(popup, true).toStdString(), "(全选)|alpha|Alpha|ALPHA");
    popup->close();
}

} // namespace
