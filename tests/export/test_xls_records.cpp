// Byte-exact sheets of the spreadsheet writer and its failure paths.
#include "XlsTestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>

using namespace xls;

namespace {

// An RK cell holds an integer in the upper 30 bits of its 32-bit value, as a two's-complement
// number (bit 1 set: an integer; bit 0 clear: not divided by 100): -2^29 up to 2^29 - 1.
// Integers outside that range are written as a NUMBER cell (an IEEE double).
constexpr bool rkHoldsInteger(qint64 v)
{
    // The range is half open: 536870911 fits and 536870912 does not, while -536870912 still does.
    // The test works this out itself instead of asking Biff::fitsRk, so the expected bytes do not
    // depend on the writer's own decision.
    constexpr qint64 kHalfRange = qint64(1) << 29;
    return v >= -kHalfRange && v < kHalfRange;
}

// Adds to the fixture what the progress and cancel tests need: a way to act in the middle of an
// export, which otherwise does not return before it has ended.
class XlsRecords : public ExportFixture
{
protected:
    void oneIntColumn()
    {
        // The smallest sheet with data: one record holding 1, whose RK value is 1 * 4 + 2 = 6.
        // That is the rk(3, 0, 6) in the tests built on it.
        createDb("create table t(id INT); insert into t values(1);");
        bind(QStringLiteral("select id from t"), {{QStringLiteral("编号"), QStringLiteral("id")}});
    }

    // Runs `action` once, at the first chance the export lets events through with its progress
    // window up.
    void whenProgressShows(TDBGridEhToExcel *e, std::function<void(QWidget *form)> action)
    {
        // Drops the connection of an earlier call, whose captured exporter may be gone by now.
        m_watch.disconnect();
        // With interval 0 the timer is due whenever events are processed, so it fires as soon as
        // the running export handles events.
        m_watch.setInterval(0);
        // The exporter is captured as a bare pointer and must live until the action has run. While
        // there is no progress form yet, the timer simply keeps ticking.
        QObject::connect(&m_watch, &QTimer::timeout, [this, e, action] {
            if (QWidget *form = e->ProgressForm()) {
                // Stopped before the action runs, because the action may process events itself and
                // would otherwise be started a second time.
                m_watch.stop();
                action(form);
            }
        });
        m_watch.start();
    }

    // click() emits its signal before it returns, so slots connected directly to it, and any
    // question they ask, run inside this call. The button is found by its object name, which has
    // to match the form's.
    static void clickCancel(QWidget *form)
    {
        auto *button = form->findChild<QPushButton *>(QStringLiteral("FCancle"));
        ASSERT_NE(button, nullptr);
        button->click();
    }

    // A member, so that the watch lives on after whenProgressShows has returned and is still there
    // when the export runs.
    QTimer m_watch;
};

TEST_F(XlsRecords, TitleOnlySheetIsByteExact)
{
    oneIntColumn();
    // No file of this name exists yet, so the export has no overwrite question to ask; the empty
    // list of boxes at the end relies on that.
    const QString file = path(QStringLiteral("title.xls"));
    auto e = exporter(file);
    ASSERT_TRUE(e->ExportToExcel()) << e->LastError().toStdString();
    EXPECT_EQ(e->LastOutcome(), TDBGridEhToExcel::Outcome::Written);
    // The title block takes rows 0 and 1, so the header stands in row 2 and the only record in row
    // 3.
    const QByteArray expected = titleBlock() + label(2, 0, QStringLiteral("编号")) + rk(3, 0, 6) + eof();
    // Comparing as hex text makes a failure print readable bytes instead of raw binary.
    EXPECT_EQ(readAll(file).toHex().toStdString(), expected.toHex().toStdString());
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(XlsRecords, DateLineMovesMakerAndHeaderDown)
{
    // One pair of dates and the labels that must appear in row 1 for it.
    struct Case
    {
        QString begin, end;
        QByteArray dateLine;
    };
    // Begin and end are independent: each has its own fixed column, 0 or 5, and a missing one
    // leaves no record behind. Spaces around a text are kept as they are.
    const std::vector<Case> cases = {
        {QStringLiteral("2024-01-01"), QStringLiteral("2024-01-31"),
         label(1, 0, QStringLiteral("2024-01-01")) + label(1, 5, QStringLiteral("2024-01-31"))},
        {QStringLiteral(" 起 "), QString(), label(1, 0, QStringLiteral(" 起 "))},   // untrimmed text
        {QString(), QStringLiteral("止"), label(1, 5, QStringLiteral("止"))},
    };
    oneIntColumn();
    for (const Case &c : cases) {
        const QString file = path(QStringLiteral("dates.xls"));
        // The cases share one file name; without the removal the second case would meet the first
        // one's file and the overwrite question.
        QFile::remove(file);
        auto e = exporter(file);
        e->SetBeginDate(c.begin);
        e->SetEndDate(c.end);
        ASSERT_TRUE(e->ExportToExcel());
        // With a date line in row 1 everything below the title moves down by one: maker line to
        // row 2, header to row 3, record to row 4.
        const QByteArray expected = bof() + codepage936() + label(0, 3, QStringLiteral("操作记录")) + c.dateLine
                                    + label(2, 0, QStringLiteral("制表人：0001"))
                                    + label(2, 5, QStringLiteral("制表时间：2024-05-06 07:08:09"))
                                    + label(3, 0, QStringLiteral("编号")) + rk(4, 0, 6) + eof();
        EXPECT_EQ(readAll(file).toHex().toStdString(), expected.toHex().toStdString()) << c.begin.toStdString();
    }
}

TEST_F(XlsRecords, BlankDatesGiveNoDateLine)
{
    oneIntColumn();
    const QString file = path(QStringLiteral("blankdates.xls"));
    auto e = exporter(file);
    // Text made up of spaces alone counts as no date, although spaces around a real text are kept.
    // The sheet has to equal one without dates, with its header in row 2.
    e->SetBeginDate(QStringLiteral("   "));
    e->SetEndDate(QStringLiteral(" "));
    ASSERT_TRUE(e->ExportToExcel());
    EXPECT_EQ(readAll(file), titleBlock() + label(2, 0, QStringLiteral("编号")) + rk(3, 0, 6) + eof());
}

TEST_F(XlsRecords, MakerLineWithoutUserAndAtMidnight)
{
    oneIntColumn();
    // The clock is set through the class, not the exporter object, and must be replaced before the
    // export that is to read it. Midnight is chosen because the time of day is then left out of
    // the maker line.
    TDBGridEhToExcel::setClock([] { return QDateTime(QDate(2024, 12, 31), QTime(0, 0)); });
    const QString file = path(QStringLiteral("maker.xls"));
    auto e = exporter(file);
    // Without a user the label keeps its prefix and ends after the colon; the cell is not dropped.
    e->SetUserName(QString());
    ASSERT_TRUE(e->ExportToExcel());
    const QByteArray expected = bof() + codepage936() + label(0, 3, QStringLiteral("操作记录"))
                                + label(1, 0, QStringLiteral("制表人：")) + label(1, 5, QStringLiteral("制表时间：2024-12-31"))
                                + label(2, 0, QStringLiteral("编号")) + rk(3, 0, 6) + eof();
    EXPECT_EQ(readAll(file), expected);
}

TEST_F(XlsRecords, CaptionWithOneBarGivesTwoHeaderRows)
{
    createDb("create table t(a INT, b INT, c INT); insert into t values(1, 2, 3);");
    bind(QStringLiteral("select a, b, c from t"),
         {{QStringLiteral("甲"), QStringLiteral("a")},
          {QStringLiteral("金额|合计"), QStringLiteral("b")},
          {QStringLiteral("丙"), QStringLiteral("c")}});
    const QString file = path(QStringLiteral("bars.xls"));
    ASSERT_TRUE(exporter(file)->ExportToExcel());
    // Captions without a bar still get a cell in the second header row, and it is a label with
    // empty text, not a BLANK record. The values 1, 2 and 3 appear as RK 6, 10 and 14 (v * 4 + 2).
    const QByteArray expected = titleBlock() + label(2, 0, QStringLiteral("甲")) + label(2, 1, QStringLiteral("金额"))
                                + label(2, 2, QStringLiteral("丙")) + label(3, 0, QByteArray())
                                + label(3, 1, QStringLiteral("合计")) + label(3, 2, QByteArray()) + rk(4, 0, 6)
                                + rk(4, 1, 10) + rk(4, 2, 14) + eof();
    EXPECT_EQ(readAll(file).toHex().toStdString(), expected.toHex().toStdString());
}

TEST_F(XlsRecords, TitleCellsSplitAtEveryBar)
{
    // The hidden caption has the most parts, four, so it sets the number of rows although its
    // column does not appear among the cells.
    createDb("create table t(a INT, b INT, c INT); insert into t values(1, 2, 3);");
    bind(QStringLiteral("select a, b, c from t"),
         {{QStringLiteral("x||z"), QStringLiteral("a")},
          {QStringLiteral("hidden|1|2|3"), QStringLiteral("b"), false},
          {QStringLiteral("y"), QStringLiteral("c")}});
    // Works on the grid alone: the captions are split without running an export.
    TDBGridEhTitle title;
    title.SetDBGridEh(m_view.get());
    TTitleCell cells;
    title.GetTitleData(cells);
    EXPECT_EQ(title.ColumnCount(), 2);
    EXPECT_EQ(title.RowCount(), 4);   // the invisible column's caption counts too
    ASSERT_EQ(cells.size(), 2u);
    // The empty part between two bars keeps its place, so "z" stays in the third row. Shorter
    // captions are filled with empty texts up to the four rows.
    EXPECT_EQ(cells[0], (std::vector<QString>{QStringLiteral("x"), QString(), QStringLiteral("z"), QString()}));
    EXPECT_EQ(cells[1], (std::vector<QString>{QStringLiteral("y"), QString(), QString(), QString()}));
}

TEST_F(XlsRecords, DataCellsFollowTheFirstMatchingRule)
{
    // One record in which each column meets a different rule. 536870912 and -536870913 are the
    // first integers beyond either end of the RK range.
    createDb("create table t(n INT, s SMALLINT, big INT, neg INT, f FLOAT, memo TEXT, name NVARCHAR(20),"
             " secret NVARCHAR(20), big64 BIGINT, dt DATETIME, d0 DATETIME, bin BINARY(2), flag BIT);"
             "insert into t values(NULL, -1, 536870912, -536870913, 2.5, 'long memo text', 'aกb', 'pw',"
             " 12345678901, '2024-05-06 13:14:15', '2024-05-06 00:00:00', x'01AB', 1);");
    bind(QStringLiteral("select * from t"),
         {{QStringLiteral("n"), QStringLiteral("n")},
          {QStringLiteral("s"), QStringLiteral("s")},
          {QStringLiteral("big"), QStringLiteral("big")},
          {QStringLiteral("neg"), QStringLiteral("neg")},
          {QStringLiteral("f"), QStringLiteral("f")},
          {QStringLiteral("memo"), QStringLiteral("memo")},
          {QStringLiteral("name"), QStringLiteral("name")},
          {QStringLiteral("口令*****"), QStringLiteral("secret")},
          {QStringLiteral("big64"), QStringLiteral("big64")},
          {QStringLiteral("dt"), QStringLiteral("dt")},
          {QStringLiteral("d0"), QStringLiteral("d0")},
          {QStringLiteral("bin"), QStringLiteral("bin")},
          {QStringLiteral("flag"), QStringLiteral("flag")}});
    const QString file = path(QStringLiteral("cells.xls"));
    ASSERT_TRUE(exporter(file)->ExportToExcel());
    // The sheet is taken apart into records so that the data cells can be compared without
    // spelling out the head again.
    const std::vector<Record> records = split(readAll(file));
    // BOF, CODEPAGE, 3 title labels, 13 header labels, 13 data cells, EOF.
    ASSERT_EQ(records.size(), 2u + 3u + 13u + 13u + 1u);
    // The head is 2 + 3 + 13 = 18 records, numbers 0 to 17, so the thirteen data cells are numbers
    // 18 to 30. They are put back together as bytes to compare them in one go.
    const QByteArray data = [&] {
        QByteArray all;
        for (size_t i = 18; i < 31; ++i)
            all += record(records[i].type, records[i].payload);
        return all;
    }();
    // -1 becomes -1 * 4 + 2 = -2, which is 0xFFFFFFFE as an unsigned value. The BIGINT is written
    // as text, unlike an INT beyond the RK range, which becomes a NUMBER. The masked column gives
    // a BLANK record, so nothing of its value reaches the file.
    const QByteArray expected = blank(3, 0)                            // null
                                + rk(3, 1, 0xFFFFFFFE)                 // -1
                                + number(3, 2, 536870912.0)            // outside the RK range
                                + number(3, 3, -536870913.0)
                                + number(3, 4, 2.5)
                                + label(3, 5, QByteArray())            // memo: empty text
                                + label(3, 6, QByteArray("a?b"))       // Thai letter not in GBK
                                + blank(3, 7)                          // "*****" caption
                                + label(3, 8, QByteArray("12345678901"))
                                + label(3, 9, QByteArray("2024-05-06 13:14:15"))
                                + label(3, 10, QByteArray("2024-05-06"))   // midnight: date only
                                + label(3, 11, QByteArray("01AB"))         // fixed binary as hex
                                + label(3, 12, QByteArray("True"));
    EXPECT_EQ(data.toHex().toStdString(), expected.toHex().toStdString());
    EXPECT_EQ(records.back().type, 0x000A);
    // The caption's field stays hidden afterwards; labels and order follow the columns.
    EXPECT_FALSE(m_query->FieldByName(QStringLiteral("secret"))->Visible());
    EXPECT_EQ(m_query->FieldByName(QStringLiteral("secret"))->DisplayLabel(), QStringLiteral("口令*****"));
}

// Large results are formatted on two threads; the bytes are those of the rules all the same, with
// the rare cells (cut, malformed or beyond the code page) in place. A field only its TField can
// give (a flag shown as "True"/"False") keeps the export on one thread.
TEST_F(XlsRecords, LargeSheetsAreByteExact)
{
    // The same number stands in the SQL text below as the limit of the recursion; change both
    // together.
    constexpr int kRows = 9000;
    // The first matching branch decides the note: row 7000 can be divided by both 7 and 1000 and
    // is null, not a long text. The ids grow past the RK range on the way, so one column holds
    // both record types.
    createDb("create table t(id INT, name NVARCHAR(40), at DATETIME, amount FLOAT, note NVARCHAR(50000), flag BIT);"
             "with recursive n(i) as (select 1 union all select i + 1 from n where i < 9000)"
             " insert into t select i * 100003, '名' || i, datetime('2024-01-01', '+' || (i * 3600) || ' seconds'),"
             " i * 0.25, case when i % 7 = 0 then null"
             " when i % 1000 = 0 then replace(hex(zeroblob(40000)), '00', '汉')"
             " when i % 1001 = 0 then cast(x'ff41' as text)"
             " when i % 1003 = 0 then 'x' || char(128512) else 'a' || i end, i % 2 from n;");
    // Half of the 65,527 bytes, rounded down, is 32,763 characters of two bytes each: what is left
    // of the 40,000 in the table.
    const QString cutHan(Biff::MaxLabelBytes / 2, QChar(0x6C49));
    // Builds the sheet from the row number alone, without reading the table, so an error in
    // reading the data shows up as well as one in writing it.
    auto expectedSheet = [&](bool withFlag) {
        QByteArray sheet = titleBlock();
        const char *const captions[] = {"id", "name", "at", "amount", "note", "flag"};
        const int columns = withFlag ? 6 : 5;
        for (int c = 0; c < columns; ++c)
            sheet += label(2, static_cast<quint16>(c), QString::fromLatin1(captions[c]));
        for (int i = 1; i <= kRows; ++i) {
            const auto r = static_cast<quint16>(2 + i);
            const qint64 id = static_cast<qint64>(i) * 100003;
            // Id 100003 gives the RK value 400014. The last id that fits is that of row 5368,
            // 536816104; from row 5369 (536916107) on, a NUMBER record is expected.
            sheet += rkHoldsInteger(id) ? rk(r, 0, static_cast<quint32>(id) * 4u + 2u) : number(r, 0, static_cast<double>(id));
            sheet += label(r, 1, QStringLiteral("名%1").arg(i));
            // One hour per row reaches midnight at every 24th: row 24 is "2024-01-02" without a
            // time, row 25 is "2024-01-02 01:00:00".
            const QDateTime at = QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(i * 3600LL);
            sheet += label(r, 2, at.toString(at.time() == QTime(0, 0) ? QStringLiteral("yyyy-MM-dd")
                                                                       : QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            sheet += number(r, 3, i * 0.25);
            // The branches have to stay in the order of the SQL case expression, as several
            // conditions can hold for one row.
            if (i % 7 == 0)
                sheet += blank(r, 4);
            else if (i % 1000 == 0)
                sheet += label(r, 4, cutHan);
            else if (i % 1001 == 0)
                sheet += label(r, 4, QByteArray("?A"));
            else if (i % 1003 == 0)
                sheet += label(r, 4, QByteArray("x?"));
            else
                sheet += label(r, 4, QStringLiteral("a%1").arg(i));
            if (withFlag)
                sheet += label(r, 5, QString::fromLatin1(i % 2 ? "True" : "False"));
        }
        return sheet + eof();
    };
    // The first round leaves the flag out, the second adds it, so both ways of formatting have to
    // produce the same bytes for the five shared columns.
    for (const bool withFlag : {false, true}) {
        std::vector<ColumnDef> columns = {{QStringLiteral("id"), QStringLiteral("id")},
                                          {QStringLiteral("name"), QStringLiteral("name")},
                                          {QStringLiteral("at"), QStringLiteral("at")},
                                          {QStringLiteral("amount"), QStringLiteral("amount")},
                                          {QStringLiteral("note"), QStringLiteral("note")}};
        if (withFlag)
            columns.push_back({QStringLiteral("flag"), QStringLiteral("flag")});
        bind(QStringLiteral("select %1 from t order by id").arg(withFlag ? "*" : "id, name, at, amount, note"), columns);
        // Puts the data set on a record in the middle, so that the check after the export can tell
        // a restored position from one left at either end.
        m_query->SetRecNo(1234);
        const QString file = path(QStringLiteral("large.xls"));
        QFile::remove(file);
        auto e = exporter(file);
        ASSERT_TRUE(e->ExportToExcel()) << e->LastError().toStdString();
        const QByteArray written = readAll(file);
        const QByteArray expected = expectedSheet(withFlag);
        // Looks for the first byte that differs, because printing two sheets of this size on a
        // failure would be of no use.
        qsizetype at = 0;
        while (at < written.size() && at < expected.size() && written[at] == expected[at])
            ++at;
        // Reaching the end of the expected bytes only proves that the file begins with them; the
        // size check that follows rules out extra bytes behind them.
        EXPECT_EQ(at, expected.size()) << "flag " << withFlag << ": first difference at byte " << at << " of "
                                       << expected.size() << " (file " << written.size() << ")";
        EXPECT_EQ(written.size(), expected.size());
        EXPECT_EQ(m_query->RecNo(), 1234);
        EXPECT_FALSE(m_query->ControlsDisabled());
    }
}

// Closing the data set while the export lets events through ends it with a reason, no file.
TEST_F(XlsRecords, DataSetClosedDuringExportFails)
{
    for (const int rows : {300, 3000}) {   // formatted on one thread and on two
        // The second round builds the table anew, since the first has already created it in the
        // same database.
        createDb(QByteArray("drop table if exists t; create table t(a INT, b NVARCHAR(10));"
                            "with recursive n(i) as (select 1 union all select i + 1 from n where i < ")
                 + QByteArray::number(rows) + ") insert into t select i, '行' || i from n;");
        bind(QStringLiteral("select a, b from t"),
             {{QStringLiteral("a"), QStringLiteral("a")}, {QStringLiteral("b"), QStringLiteral("b")}});
        const QString file = path(QStringLiteral("closed.xls"));
        // The second argument is needed here: whenProgressShows acts only once the exporter has a
        // progress form.
        auto e = exporter(file, true);
        // Closes the data set from inside the export's own event processing, while rows are still
        // being fetched from it.
        whenProgressShows(e.get(), [this](QWidget *) { m_query->Close(); });
        EXPECT_FALSE(e->ExportToExcel()) << rows;
        EXPECT_EQ(e->LastOutcome(), TDBGridEhToExcel::Outcome::Failed);
        EXPECT_FALSE(e->LastError().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(file));
        // Hidden files are listed too, so a temporary file left in the folder would be counted.
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);   // the database alone
    }
}

TEST_F(XlsRecords, RkBytesOfOneAndMinusOne)
{
    // The value is the last four bytes of the record, lowest byte first: 6 reads 06000000, and -2,
    // which stands for -1, reads feffffff.
    EXPECT_EQ(Biff::rk(0, 0, 1).right(4).toHex(), QByteArray("06000000"));
    EXPECT_EQ(Biff::rk(0, 0, -1).right(4).toHex(), QByteArray("feffffff"));
    // The last integer inside and the first one outside, at both ends of the range.
    EXPECT_TRUE(Biff::fitsRk(536870911));
    EXPECT_TRUE(Biff::fitsRk(-536870912));
    EXPECT_FALSE(Biff::fitsRk(536870912));
    EXPECT_FALSE(Biff::fitsRk(-536870913));
}

TEST_F(XlsRecords, FieldsAreReorderedAndUnshownFieldsFollow)
{
    // Column order (c, a) differs from field order, b has no grid column, and d has no column and
    // is invisible as well.
    createDb("create table t(a INT, b INT, c INT, d INT); insert into t values(1, 2, 3, 4);");
    bind(QStringLiteral("select a, b, c, d from t"),
         {{QStringLiteral("丙"), QStringLiteral("c")}, {QStringLiteral("甲"), QStringLiteral("a")}});
    m_query->FieldByName(QStringLiteral("d"))->SetVisible(false);
    const QString file = path(QStringLiteral("order.xls"));
    ASSERT_TRUE(exporter(file)->ExportToExcel());
    // The bound fields come first, in column order. Then b follows with its value 2 (RK 10) but
    // without a header label, and the invisible d follows as a blank cell.
    const QByteArray expected = titleBlock() + label(2, 0, QStringLiteral("丙")) + label(2, 1, QStringLiteral("甲"))
                                + rk(3, 0, 14) + rk(3, 1, 6) + rk(3, 2, 10) + blank(3, 3) + eof();
    EXPECT_EQ(readAll(file).toHex().toStdString(), expected.toHex().toStdString());
    // The new order is left in the data set itself and not only in the file, so code that reaches
    // fields by index sees it after an export.
    EXPECT_EQ(m_query->Fields(0)->FieldName(), QStringLiteral("c"));
    EXPECT_EQ(m_query->Fields(1)->FieldName(), QStringLiteral("a"));
    EXPECT_EQ(m_query->Fields(2)->FieldName(), QStringLiteral("b"));
    EXPECT_EQ(m_query->Fields(3)->FieldName(), QStringLiteral("d"));
}

TEST_F(XlsRecords, CursorWrapsAfterTheLastFieldAndPositionIsRestored)
{
    createDb("create table t(a INT, b NVARCHAR(10));"
             "insert into t values(1, '一'); insert into t values(2, '二'); insert into t values(3, '三');");
    bind(QStringLiteral("select a, b from t order by a"),
         {{QStringLiteral("a"), QStringLiteral("a")}, {QStringLiteral("b"), QStringLiteral("b")}});
    // Moves to the second record. The export must still write all three, beginning with the first,
    // and then come back to this one.
    m_query->First();
    m_query->Next();
    const QString file = path(QStringLiteral("rows.xls"));
    ASSERT_TRUE(exporter(file)->ExportToExcel());
    EXPECT_EQ(m_query->RecNo(), 2);
    EXPECT_FALSE(m_query->ControlsDisabled());
    const QByteArray expected = titleBlock() + label(2, 0, QStringLiteral("a")) + label(2, 1, QStringLiteral("b"))
                                + rk(3, 0, 6) + label(3, 1, QStringLiteral("一")) + rk(4, 0, 10)
                                + label(4, 1, QStringLiteral("二")) + rk(5, 0, 14) + label(5, 1, QStringLiteral("三"))
                                + eof();
    EXPECT_EQ(readAll(file).toHex().toStdString(), expected.toHex().toStdString());
}

TEST_F(XlsRecords, NothingIsWrittenWithoutDataOrFileName)
{
    // The three cases share one exporter and run in turn, each with a different thing missing.
    createDb("create table t(a INT);");
    bind(QStringLiteral("select a from t"), {{QStringLiteral("a"), QStringLiteral("a")}});
    const QString file = path(QStringLiteral("empty.xls"));
    auto e = exporter(file);
    EXPECT_FALSE(e->ExportToExcel());   // empty data set
    EXPECT_EQ(e->LastOutcome(), TDBGridEhToExcel::Outcome::NotStarted);
    EXPECT_FALSE(QFileInfo::exists(file));

    // Adds a record so that emptiness can no longer be the reason: next the data set is closed,
    // and after it is opened again only the blank file name is left to stop the export.
    m_conn->Execute(QStringLiteral("insert into t values(1)"));
    m_query->Close();
    EXPECT_FALSE(e->ExportToExcel());   // closed data set
    m_query->Open();
    e->SetFileName(QStringLiteral("   "));
    EXPECT_FALSE(e->ExportToExcel());   // blank name
    EXPECT_EQ(e->LastOutcome(), TDBGridEhToExcel::Outcome::NotStarted);
    EXPECT_TRUE(QDir(m_dir.path()).entryList({QStringLiteral("*.xls")}).isEmpty());
    // Having nothing to export is reported through the return value and the outcome alone; no
    // message box appears.
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(XlsRecords, ColumnBoundToMissingFieldRaisesBeforeWriting)
{
    createDb("create table t(a INT); insert into t values(1);");
    // A column without its field is reported by an exception, not by a false return, so callers
    // have to be ready for both.
    bind(QStringLiteral("select a from t"), {{QStringLiteral("x"), QStringLiteral("nosuch")}});
    const QString file = path(QStringLiteral("missing.xls"));
    EXPECT_THROW(exporter(file)->ExportToExcel(), std::exception);
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST_F(XlsRecords, OverwriteQuestionDeclinedLeavesTheOldFile)
{
    oneIntColumn();
    const QString file = path(QStringLiteral("old.xls"));
    const QByteArray old("old contents that must survive");
    writeAll(file, old);
    // Stands in for the user: message boxes are answered by this function and recorded in m_boxes,
    // so no real dialog holds up the test.
    m_answer = [](const MessageBoxRequest &) { return IDNO; };
    auto e = exporter(file);
    EXPECT_FALSE(e->ExportToExcel());
    EXPECT_EQ(e->LastOutcome(), TDBGridEhToExcel::Outcome::Declined);
    EXPECT_EQ(readAll(file), old);
    // Asserted, not just expected, because the lines below index the first box.
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("已存在文件（") + file + QStringLiteral("），是否覆盖？"));
    EXPECT_EQ(m_boxes[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(m_boxes[0].flags, 0x124);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);   // the database and old.xls
    // Declining is an early way out, and it too must leave no wait cursor behind.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(XlsRecords, OverwriteAcceptedReplacesTheFile)
{
    oneIntColumn();
    const QString file = path(QStringLiteral("old.xls"));
    // The old contents are longer than the new sheet, so if they were merely written over, a tail
    // of "x" would remain and the comparison would fail.
    writeAll(file, QByteArray(5000, 'x'));
    m_answer = [](const MessageBoxRequest &) { return IDYES; };
    ASSERT_TRUE(exporter(file)->ExportToExcel());
    EXPECT_EQ(readAll(file), titleBlock() + label(2, 0, QStringLiteral("编号")) + rk(3, 0, 6) + eof());
}

TEST_F(XlsRecords, UnwritableFolderFailsWithReasonAndNoFile)
{
    oneIntColumn();
    // The parent folders do not exist, and the exporter has to fail rather than create them.
    const QString file = path(QStringLiteral("no/such/folder/out.xls"));
    auto e = exporter(file);
    EXPECT_FALSE(e->ExportToExcel());
    EXPECT_EQ(e->LastOutcome(), TDBGridEhToExcel::Outcome::Failed);
    EXPECT_FALSE(e->LastError().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(m_boxes.empty());   // the exporter itself tells nobody
}

TEST_F(XlsRecords, RowLimitIsRefusedBeforeAnythingIsWritten)
{
    // Title block (2 rows) + header (1 row) + records: 65,536 rows fit, 65,537 do not.
    createDb("create table t(a INT);"
             "with recursive n(i) as (select 1 union all select i + 1 from n where i < 65533)"
             " insert into t select i from n;");
    // 65,533 records and three head rows make exactly 65,536 rows, so this sheet must still be
    // written.
    bind(QStringLiteral("select a from t"), {{QStringLiteral("a"), QStringLiteral("a")}});
    const QString fits = path(QStringLiteral("fits.xls"));
    auto e = exporter(fits);
    ASSERT_TRUE(e->ExportToExcel());
    const std::vector<Record> records = split(readAll(fits));
    ASSERT_GE(records.size(), 2u);
    // The last record is the end mark, so the one before it is the last cell. Rows count from 0,
    // which makes 65535 the last one.
    EXPECT_EQ(records[records.size() - 2].row(), 65535);
    EXPECT_TRUE(m_boxes.empty());

    m_conn->Execute(QStringLiteral("insert into t values(65534)"));
    // Bound again after the insert, so that the export meets 65,534 records: with the head that is
    // 65,537 rows, one too many.
    bind(QStringLiteral("select a from t"), {{QStringLiteral("a"), QStringLiteral("a")}});
    const QString tooMany = path(QStringLiteral("toomany.xls"));
    auto refused = exporter(tooMany);
    EXPECT_FALSE(refused->ExportToExcel());
    EXPECT_EQ(refused->LastOutcome(), TDBGridEhToExcel::Outcome::TooLarge);
    EXPECT_FALSE(QFileInfo::exists(tooMany));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(m_boxes[0].flags, 0x30);
    // The message must give both the rows needed and the rows allowed, with commas between the
    // thousands; the digits alone would not match.
    EXPECT_TRUE(m_boxes[0].text.contains(QStringLiteral("65,537"))) << m_boxes[0].text.toStdString();
    EXPECT_TRUE(m_boxes[0].text.contains(QStringLiteral("65,536")));
    // The refusal names the format that takes the sheet.
    EXPECT_TRUE(m_boxes[0].text.contains(QStringLiteral("Excel 工作簿 (*.xlsx)")));
    EXPECT_TRUE(m_boxes[0].text.contains(QStringLiteral("1,048,576")));
}

TEST_F(XlsRecords, LongTextIsCutAtACharacterBoundary)
{
    // A text and the number of bytes that may be left of it.
    struct Case
    {
        QString text;
        int expectedBytes;
    };
    const QString han(40000, QChar(0x6C49));   // 汉: two bytes each
    // With the one-byte "a" in front, 32,763 Chinese characters fill the limit exactly: 1 + 65,526
    // = 65,527. The last text is as long as the limit and must come through uncut.
    const std::vector<Case> cases = {
        {han, 65526},                                        // an odd limit leaves one byte unused
        {QStringLiteral("a") + han, 65527},
        {QString(70000, QLatin1Char('x')), 65527},
        {QString(65527, QLatin1Char('y')), 65527},
    };
    for (const Case &c : cases) {
        const QByteArray bytes = Biff::labelText(c.text);
        EXPECT_EQ(bytes.size(), c.expectedBytes);
        // Every byte pair of the cut text is still a whole character.
        const QString back = CodePage::toUnicode(bytes, 936);
        EXPECT_FALSE(back.contains(QChar::ReplacementCharacter));
        EXPECT_TRUE(c.text.startsWith(back));
    }
}

// Characters the code page lacks become "?" and are counted once each, whichever way the text
// goes: straight from UTF-8, through UTF-16 (beyond the basic plane), cut to fit, or in the
// title block. The count is the sheet's, for the caller to tell.
TEST_F(XlsRecords, CharactersTheCodePageLacksAreCounted)
{
    // Only what is written counts: the "ñ" behind 40,000 characters falls to the cut and is not
    // counted, while the one in front is.
    createDb("create table t(id INT, v NVARCHAR(40000));"
             "insert into t values(1, 'aกb');"                                          // 1
             "insert into t values(2, '한국 ok');"                                      // 2
             "insert into t values(3, '😀x');"                                          // 1
             "insert into t values(4, replace(hex(zeroblob(40000)), '00', '汉') || 'ñ');"   // 0: ñ is cut off
             "insert into t values(5, 'ñ' || replace(hex(zeroblob(40000)), '00', '汉'));"   // 1, cut
             "insert into t values(6, '汉字 plain');");                                  // 0
    bind(QStringLiteral("select id, v from t order by id"),
         {{QStringLiteral("id"), QStringLiteral("id")}, {QStringLiteral("v"), QStringLiteral("v")}});
    const QString file = path(QStringLiteral("lost.xls"));
    auto e = exporter(file);
    e->SetUserName(QStringLiteral("©0001"));   // 1, in the maker line
    ASSERT_TRUE(e->ExportToExcel());
    // The rows give 1 + 2 + 1 + 0 + 1 + 0 = 5, and the sign in the user name makes 6. Rows 4 and 5
    // are the two cut texts.
    EXPECT_EQ(e->Losses().lostCharacters, 6);
    EXPECT_EQ(e->Losses().cutTexts, 2);

    // Keyed by row and column. The first eight bytes of a LABEL payload are row, column,
    // attributes and text length, so the text starts at byte 8.
    std::map<std::pair<int, int>, QByteArray> labels;
    for (const Record &r : split(readAll(file)))
        if (r.type == 0x0204)
            labels[{r.row(), r.col()}] = r.payload.mid(8);
    EXPECT_EQ(labels.at({1, 0}), CodePage::fromUnicode(QStringLiteral("制表人：?0001"), 936));
    // The record with id n stands in row 2 + n, so id 1 is in row 3 and id 5 in row 7. Asking for
    // a cell that has no label throws and thereby fails the test.
    EXPECT_EQ(labels.at({3, 1}), QByteArray("a?b"));
    EXPECT_EQ(labels.at({4, 1}), QByteArray("?? ok"));
    // The emoji takes two UTF-16 units but is one character, so it must become a single "?".
    EXPECT_EQ(labels.at({5, 1}), QByteArray("?x"));
    EXPECT_TRUE(labels.at({7, 1}).startsWith('?'));

    // The same rows in a sheet that keeps every character: nothing is lost.
    auto kept = exporter(path(QStringLiteral("kept.xlsx")));
    kept->SetFormat(ExportFormat::Xlsx);
    ASSERT_TRUE(kept->ExportToExcel());
    EXPECT_EQ(kept->Losses().lostCharacters, 0);
}

TEST_F(XlsRecords, ConfirmedCancelStopsBehindTheCellAndKeepsTheOldFile)
{
    createDb("create table t(a INT, b INT);"
             "with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000)"
             " insert into t select i, i from n;");
    bind(QStringLiteral("select a, b from t"),
         {{QStringLiteral("a"), QStringLiteral("a")}, {QStringLiteral("b"), QStringLiteral("b")}});
    const QString file = path(QStringLiteral("cancel.xls"));
    const QByteArray old("previous export");
    writeAll(file, old);
    int questions = 0;
    // Two boxes come up, the overwrite question and then the one about stopping. They are told
    // apart by their caption, and only the second is counted.
    m_answer = [&](const MessageBoxRequest &request) {
        if (request.caption == QStringLiteral("确认")) {
            ++questions;
            EXPECT_EQ(request.text, QStringLiteral("真的要中止数据的导出吗？"));
            EXPECT_EQ(request.flags, 0x24);
            return IDYES;
        }
        return IDYES;   // overwrite
    };
    auto e = exporter(file, true);
    whenProgressShows(e.get(), clickCancel);
    EXPECT_FALSE(e->ExportToExcel());
    EXPECT_EQ(e->LastOutcome(), TDBGridEhToExcel::Outcome::Cancelled);
    // One click must lead to one question; a second would mean that the cancel was handled twice.
    EXPECT_EQ(questions, 1);
    // The old file survives although overwriting was agreed to, so it must not be touched before
    // the new sheet is complete.
    EXPECT_EQ(readAll(file), old);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);   // no temporary left
    // The form and the disabled controls have to be cleared away after a cancel just as after a
    // finished export.
    EXPECT_EQ(e->ProgressForm(), nullptr);
    EXPECT_FALSE(m_query->ControlsDisabled());
}

TEST_F(XlsRecords, DeclinedCancelEndsNormally)
{
    createDb("create table t(a INT);"
             "with recursive n(i) as (select 1 union all select i + 1 from n where i < 500)"
             " insert into t select i from n;");
    bind(QStringLiteral("select a from t"), {{QStringLiteral("a"), QStringLiteral("a")}});
    const QString file = path(QStringLiteral("goon.xls"));
    // The file does not exist yet, so the only question this has to answer is the one about
    // stopping, and the export goes on.
    m_answer = [](const MessageBoxRequest &) { return IDNO; };
    auto e = exporter(file, true);
    // Without this flag the test would also pass if the button had never been pressed.
    bool clicked = false;
    whenProgressShows(e.get(), [&clicked](QWidget *form) {
        clicked = true;
        clickCancel(form);
    });
    ASSERT_TRUE(e->ExportToExcel());
    EXPECT_TRUE(clicked);
    const std::vector<Record> records = split(readAll(file));
    // BOF and CODEPAGE, three title labels, one header label, 500 cells and the end mark: 507
    // records, so no row was lost or written twice around the question.
    EXPECT_EQ(records.size(), 2u + 3u + 1u + 500u + 1u);
    EXPECT_EQ(records.back().type, 0x000A);
}

TEST_F(XlsRecords, ProgressWindowLayout)
{
    oneIntColumn();
    const QString file = path(QStringLiteral("progress.xls"));
    auto e = exporter(file, true);
    bool seen = false;
    // Runs the first time the export processes events, and by then the window must already be up.
    // An assertion that fails in here leaves only the lambda, so `seen` is what tells the test
    // that the form was found.
    QTimer::singleShot(0, [&] {
        QWidget *form = e->ProgressForm();
        ASSERT_NE(form, nullptr);
        seen = true;
        EXPECT_EQ(form->size(), QSize(300, 110));
        EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
        auto *button = form->findChild<QPushButton *>(QStringLiteral("FCancle"));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QStringLiteral("取消"));
        EXPECT_EQ(button->geometry(), QRect(120, 75, 50, 20));
        auto *gauge = form->findChild<QProgressBar *>(QStringLiteral("FGauge"));
        ASSERT_NE(gauge, nullptr);
        EXPECT_EQ(gauge->geometry(), QRect(20, 50, 260, 13));
        EXPECT_EQ(gauge->maximum(), 1);
        auto *label = form->findChild<QLabel *>(QStringLiteral("Label"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QStringLiteral("正在导出数据，请稍候......"));
        EXPECT_EQ(label->pos(), QPoint(25, 25));
        // Without an override cursor the arrow shape is compared instead, so the check fails
        // without reading through a null pointer.
        EXPECT_EQ(QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape() : Qt::ArrowCursor,
                  Qt::WaitCursor);
    });
    ASSERT_TRUE(e->ExportToExcel());
    EXPECT_TRUE(seen);
    EXPECT_EQ(e->ProgressForm(), nullptr);
    // The wait cursor seen during the export has to be taken back, or it would stay on for the
    // whole application.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

} // namespace
