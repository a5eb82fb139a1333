// Written sheets opened by real readers: xlrd for small sheets, LibreOffice for a large one.
// Neither reader is told a locale or code page: the file's own CODEPAGE record must suffice.
#include "XlsTestUtil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

#include <iostream>

using namespace xls;

namespace {

// The sheet as rows of [type, value] pairs, read by xlrd.
QJsonArray readWithXlrd(const QString &python, const QString &file)
{
    // The rows travel as JSON on standard output, and the cell type goes with each value because
    // an empty cell and an empty text would otherwise look alike.
    const QString script = QStringLiteral(
        "import sys, json, xlrd\n"
        "book = xlrd.open_workbook(sys.argv[1])\n"
        "sheet = book.sheet_by_index(0)\n"
        "rows = [[[sheet.cell_type(r, c), sheet.cell_value(r, c)] for c in range(sheet.ncols)]"
        " for r in range(sheet.nrows)]\n"
        "print(json.dumps(rows))\n");
    // Output that is not JSON gives an empty array here, so the caller's check of the row count is
    // what reports a broken run.
    return QJsonDocument::fromJson(runPython(python, script, {file})).array();
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class XlsReaders : public ExportFixture
{
};

// Compares cell by cell rather than byte by byte: what counts here is the type and value an
// independent reader finds at each row and column.
TEST_F(XlsReaders, XlrdReadsEveryCellWithTheChineseIntact)
{
    const QString python = pythonWith(QStringLiteral("xlrd"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 with xlrd not installed (Debian package python3-xlrd)";

    // The two records carry the special cases between them: a null, negative numbers, a time at
    // midnight, and 600000000, which is above 2^29 - 1 = 536870911 and so does not fit an RK
    // integer.
    createDb("create table t(id INT, name NVARCHAR(20), amount FLOAT, at DATETIME, note NVARCHAR(20),"
             " big INT);"
             "insert into t values(1, '张三', 12.5, '2024-05-06 13:14:15', NULL, 600000000);"
             "insert into t values(-7, '李四 ok', -0.25, '2024-05-07 00:00:00', '备注', 3);");
    // Descending order puts id 1 before id -7, so they land in rows 4 and 5. The bar in the third
    // caption makes a second header row, which is why data starts at row 4 and not 3.
    bind(QStringLiteral("select * from t order by id desc"),
         {{QStringLiteral("编号"), QStringLiteral("id")},
          {QStringLiteral("姓名"), QStringLiteral("name")},
          {QStringLiteral("金额|元"), QStringLiteral("amount")},
          {QStringLiteral("时间"), QStringLiteral("at")},
          {QStringLiteral("备注"), QStringLiteral("note")},
          {QStringLiteral("大数"), QStringLiteral("big")}});
    const QString file = path(QStringLiteral("small.xls"));
    ASSERT_TRUE(exporter(file)->ExportToExcel());

    const QJsonArray rows = readWithXlrd(python, file);
    ASSERT_EQ(rows.size(), 6);   // title, maker, two header rows, two records
    // An index outside the array gives an undefined JSON value, which turns into an empty array,
    // an empty text or 0. A missing cell therefore fails its comparison instead of crashing the
    // test.
    auto cell = [&](int r, int c) { return rows.at(r).toArray().at(c).toArray(); };
    auto text = [&](int r, int c) { return cell(r, c).at(1).toString(); };
    auto num = [&](int r, int c) { return cell(r, c).at(1).toDouble(); };
    auto type = [&](int r, int c) { return cell(r, c).at(0).toInt(); };   // 0 empty, 1 text, 2 number

    EXPECT_EQ(text(0, 3), QStringLiteral("操作记录"));
    EXPECT_EQ(text(1, 0), QStringLiteral("制表人：0001"));
    // The time is a constant, so this holds only while the exporter's clock is pinned to that
    // moment.
    EXPECT_EQ(text(1, 5), QStringLiteral("制表时间：2024-05-06 07:08:09"));
    const QStringList header{QStringLiteral("编号"), QStringLiteral("姓名"), QStringLiteral("金额"),
                             QStringLiteral("时间"), QStringLiteral("备注"), QStringLiteral("大数")};
    for (int c = 0; c < header.size(); ++c)
        EXPECT_EQ(text(2, c), header.at(c));
    // The part of the caption behind the bar goes in the second header row, below the part in
    // front of it.
    EXPECT_EQ(text(3, 2), QStringLiteral("元"));

    // The type is checked as well as the value, since a number stored as text would show the same
    // digits to a user.
    EXPECT_EQ(type(4, 0), 2);
    EXPECT_EQ(num(4, 0), 1.0);
    EXPECT_EQ(text(4, 1), QStringLiteral("张三"));
    EXPECT_EQ(num(4, 2), 12.5);
    EXPECT_EQ(text(4, 3), QStringLiteral("2024-05-06 13:14:15"));
    EXPECT_EQ(type(4, 4), 0);   // null: blank
    EXPECT_EQ(num(4, 5), 600000000.0);

    EXPECT_EQ(num(5, 0), -7.0);
    EXPECT_EQ(text(5, 1), QStringLiteral("李四 ok"));
    EXPECT_EQ(num(5, 2), -0.25);
    // A time of exactly midnight is written as the date alone, while the record above keeps its
    // 13:14:15.
    EXPECT_EQ(text(5, 3), QStringLiteral("2024-05-07"));
    EXPECT_EQ(text(5, 4), QStringLiteral("备注"));
    EXPECT_EQ(num(5, 5), 3.0);
}

TEST_F(XlsReaders, LibreOfficeReadsALargeSheet)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) not installed";

    // With the three head rows this makes 30,003 rows, within the 65,536 that the format can hold.
    constexpr int kRows = 30000;
    // The recursive query counts i from 1 to kRows and derives each column from it, so any line of
    // the converted file can be predicted from its number alone.
    createDb(QByteArray("create table t(id INT, name NVARCHAR(20), amount FLOAT);"
                        "with recursive n(i) as (select 1 union all select i + 1 from n where i < ")
             + QByteArray::number(kRows)
             + ") insert into t select i, '终端' || i, i * 0.5 from n;");
    bind(QStringLiteral("select * from t order by id"),
         {{QStringLiteral("编号"), QStringLiteral("id")},
          {QStringLiteral("名称"), QStringLiteral("name")},
          {QStringLiteral("金额"), QStringLiteral("amount")}});
    const QString file = path(QStringLiteral("large.xls"));
    ASSERT_TRUE(exporter(file)->ExportToExcel());

    // The code below splits at commas and decodes UTF-8, so these filter options and that parsing
    // have to change together.
    const QString converted = convertWithLibreOffice(soffice, file, QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"),
                                                     m_dir.path());
    QFile csv(converted);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Empty parts are skipped when splitting, so the newline at the end of the file does not count
    // as a line. That leaves title, maker line, header and kRows records.
    ASSERT_EQ(lines.size(), 3 + kRows);
    EXPECT_EQ(lines.at(0).section(QLatin1Char(','), 3, 3), QStringLiteral("操作记录"));
    // The sheet is six columns wide (the maker time stands in column 5): data rows end in blanks.
    auto firstThree = [&](int line) { return lines.at(line).trimmed().section(QLatin1Char(','), 0, 2); };
    EXPECT_EQ(firstThree(2), QStringLiteral("编号,名称,金额"));
    for (int i : {1, 2, 12345, kRows}) {
        const QString expected = QStringLiteral("%1,终端%1,%2").arg(i).arg(QString::number(i * 0.5));
        EXPECT_EQ(firstThree(2 + i), expected);
        // Columns 3 to 5 are empty in a record, so its line ends in three commas, as in
        // "1,终端1,0.5,,,".
        EXPECT_TRUE(lines.at(2 + i).trimmed().endsWith(QStringLiteral(",,,")));
    }
}

// Texts cut to the longest LABEL (65,527 bytes: 32,763 Chinese characters, or 65,527 letters)
// read whole, as cut, in each reader, and the cells after them are in place.
TEST_F(XlsReaders, TextsCutToTheLongestLabelReadInEveryReader)
{
    // hex(zeroblob(n)) is 2n zeros, and replacing each "00" gives n characters. Row 1 needs 80,000
    // bytes and row 2 needs 70,000, so both are cut; row 3 needs 65,526 and just fits. Row 4 shows
    // whether a reader is still in step after the long records.
    createDb("create table t(id INT, v NVARCHAR(80000));"
             "insert into t values(1, replace(hex(zeroblob(40000)), '00', '汉'));"
             "insert into t values(2, replace(hex(zeroblob(70000)), '00', 'x'));"
             "insert into t values(3, replace(hex(zeroblob(32763)), '00', '汉'));"
             "insert into t values(4, 'after');");
    bind(QStringLiteral("select id, v from t order by id"),
         {{QStringLiteral("编号"), QStringLiteral("id")}, {QStringLiteral("内容"), QStringLiteral("v")}});
    const QString file = path(QStringLiteral("cut.xls"));
    auto e = exporter(file);
    ASSERT_TRUE(e->ExportToExcel());
    // Only rows 1 and 2 are over the limit; row 3 has the same length as the cut row 1 but loses
    // nothing.
    EXPECT_EQ(e->Losses().cutTexts, 2);
    // Characters per data row as each reader sees column 1, and the last row's text.
    const QList<qsizetype> lengths{32763, 65527, 32763, 5};
    // The size is asserted first because the indexing below relies on four cells. The assertion
    // leaves only this lambda, so the other readers are still checked.
    const auto check = [&](const char *reader, const QStringList &cells) {
        SCOPED_TRACE(reader);
        ASSERT_EQ(cells.size(), lengths.size());
        for (qsizetype i = 0; i < lengths.size(); ++i)
            EXPECT_EQ(cells.at(i).size(), lengths.at(i)) << "row " << i;
        EXPECT_TRUE(cells.at(0).startsWith(QStringLiteral("汉汉")));
        EXPECT_EQ(cells.at(3), QStringLiteral("after"));
    };
    // The test is skipped only if no reader at all could check the sheet; one is enough for it to
    // count.
    bool anyReader = false;

    if (const QString python = pythonWith(QStringLiteral("xlrd")); !python.isEmpty()) {
        anyReader = true;
        // Reading starts at row 3, behind title, maker line and the single header row.
        const QByteArray out = runPython(python, QStringLiteral(
            "import sys, json, xlrd\n"
            "sheet = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
            "print(json.dumps([sheet.cell_value(r, 1) for r in range(3, sheet.nrows)]))\n"), {file});
        QStringList cells;
        for (const QJsonValue &v : QJsonDocument::fromJson(out).array())
            cells << v.toString();
        check("xlrd", cells);
    }
    // LibreOffice and gnumeric convert to CSV in UTF-8; the data rows follow the three head rows.
    const auto csvColumn = [](const QString &csvFile) {
        // A file that cannot be opened gives an empty list, which then fails the size check in
        // `check`.
        QFile csv(csvFile);
        QStringList cells;
        if (!csv.open(QIODevice::ReadOnly))
            return cells;
        const QStringList lines = QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Splitting at commas is enough because none of the test texts contains a comma or a quote
        // of its own; quotes that the converter adds are removed.
        for (qsizetype i = 3; i < lines.size(); ++i)
            cells << lines.at(i).trimmed().section(QLatin1Char(','), 1, 1).remove(QLatin1Char('"'));
        return cells;
    };
    if (const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice")); !soffice.isEmpty()) {
        anyReader = true;
        check("LibreOffice", csvColumn(convertWithLibreOffice(soffice, file, QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"),
                                                              m_dir.path())));
    }
    // gnumeric reads no sheet of this record set (it wants the cell formats, XF records, that
    // the sheet does not carry), cut or not; the cut one is checked where it reads a plain one.
    if (const QString ssconvert = QStandardPaths::findExecutable(QStringLiteral("ssconvert")); !ssconvert.isEmpty()) {
        // Converts one sheet and returns its second column. A conversion that takes longer than
        // five minutes (300,000 ms) is recorded as a failure, but the code still goes on to read
        // the CSV.
        const auto gnumeric = [&](const QString &xls) {
            const QString csv = xls + QStringLiteral(".csv");
            QProcess convert;
            convert.setProcessChannelMode(QProcess::MergedChannels);
            convert.start(ssconvert, {QStringLiteral("--export-type=Gnumeric_stf:stf_csv"), xls, csv});
            EXPECT_TRUE(convert.waitForFinished(300000));
            return csvColumn(csv);
        };
        // The cut sheet is already on disk, so binding the grid to another query does not affect
        // it. This one-row sheet is a probe with nothing long in it.
        bind(QStringLiteral("select id, v from t where id = 4"),
             {{QStringLiteral("编号"), QStringLiteral("id")}, {QStringLiteral("内容"), QStringLiteral("v")}});
        const QString plain = path(QStringLiteral("plain.xls"));
        ASSERT_TRUE(exporter(plain)->ExportToExcel());
        // Only if the probe comes back as exactly "after" does the result for the cut sheet say
        // anything about the cutting.
        if (gnumeric(plain) == QStringList{QStringLiteral("after")}) {
            anyReader = true;
            check("gnumeric", gnumeric(file));
        } else {
            std::cout << "gnumeric reads no sheet of this record set: the cut one is not checked there\n";
        }
    }
    if (!anyReader)
        GTEST_SKIP() << "no spreadsheet reader installed (python3-xlrd, libreoffice-calc-nogui, gnumeric)";
}

} // namespace
