// The .xlsx and .csv formats of the export: the cells each holds, as real readers see them
// (python3-openpyxl, Python's csv module, LibreOffice), and the exporter's shared handling of
// limits, questions, cancelling and temporary files for every format.
#include "XlsTestUtil.h"

#include "support/EnvGuard.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <variant>

using namespace xls;

namespace {

// A cell as the readers report it: empty, a number or a text.
using Value = std::variant<std::monostate, double, QString>;

std::string show(const Value &v)
{
    if (std::holds_alternative<double>(v))
        return std::to_string(std::get<double>(v));
    if (std::holds_alternative<QString>(v))
        return '"' + std::get<QString>(v).toStdString() + '"';
    return "(empty)";
}

using Sheet = std::map<std::pair<int, int>, Value>;

Value fromJson(const QJsonValue &v)
{
    if (v.isDouble())
        return v.toDouble();
    if (v.isString())
        return v.toString();
    return {};
}

// Every non-empty cell of the first sheet, read by openpyxl: one JSON array per row.
const char *const kOpenpyxlRows =
    "import sys, json, datetime, openpyxl\n"
    "book = openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
    "out = sys.stdout\n"
    "def cell(v):\n"
    "    if isinstance(v, datetime.datetime):\n"   // a date-time cell: as the grid shows it, marked
    "        return 'DT:' + v.strftime('%Y-%m-%d' if v.time() == datetime.time() else '%Y-%m-%d %H:%M:%S')\n"
    "    return v if v is None or isinstance(v, (int, float, str)) else repr(v)\n"
    "for row in book.worksheets[0].iter_rows(values_only=True):\n"
    "    out.write(json.dumps([cell(v) for v in row], ensure_ascii=False) + '\\n')\n";

// Date-time cells read as the text the grid shows; their places go to `dateTimes`.
Sheet readXlsx(const QString &python, const QString &file, std::set<std::pair<int, int>> *dateTimes = nullptr)
{
    Sheet sheet;
    const QByteArray out = runPython(python, QString::fromLatin1(kOpenpyxlRows), {file});
    int row = 0;
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonArray cells = QJsonDocument::fromJson(line).array();
        for (int c = 0; c < cells.size(); ++c) {
            if (cells.at(c).isNull())
                continue;
            Value value = fromJson(cells.at(c));
            if (const QString *text = std::get_if<QString>(&value); text && text->startsWith(QStringLiteral("DT:"))) {
                value = text->mid(3);
                if (dateTimes)
                    dateTimes->insert({row, c});
            }
            sheet[{row, c}] = value;
        }
        ++row;
    }
    return sheet;
}

// The cells of an .xls: LABEL texts, NUMBER and RK values; BLANK and empty LABELs are empty.
Sheet readXls(const QByteArray &bytes)
{
    Sheet sheet;
    for (const Record &r : split(bytes)) {
        const char *p = r.payload.constData();
        switch (r.type) {
        case 0x0204: {
            const quint16 n = qFromLittleEndian<quint16>(p + 6);
            if (n > 0)
                sheet[{r.row(), r.col()}] = CodePage::toUnicode(r.payload.mid(8, n), 936);
            break;
        }
        case 0x0203: sheet[{r.row(), r.col()}] = qFromLittleEndian<double>(p + 6); break;
        case 0x027E: sheet[{r.row(), r.col()}] = static_cast<double>(qFromLittleEndian<qint32>(p + 6) >> 2); break;
        default: break;
        }
    }
    return sheet;
}

// RFC 4180 fields of a CSV text (a byte-order mark skipped).
QList<QStringList> parseCsv(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
        } else if (c == QLatin1Char('\n')) {
            row << field;
            field.clear();
            rows << row;
            row.clear();
        } else {
            field += c;
        }
    }
    if (!field.isEmpty() || !row.isEmpty())
        rows << (row << field);
    return rows;
}

class SheetFormats : public ExportFixture
{
protected:
    QString exportAs(ExportFormat format, const QString &name, bool progress = false)
    {
        const QString file = path(name);
        QFile::remove(file);
        auto e = exporter(file, progress);
        e->SetFormat(format);
        EXPECT_TRUE(e->ExportToExcel()) << e->LastError().toStdString();
        return file;
    }

    // Everything beside the database in the test folder (temporary files included).
    QStringList leftovers() const
    {
        QStringList names = QDir(m_dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral("export.db"));
        return names;
    }
};

TEST(ExportFormatNames, TypedExtensionOrChosenFilterDecides)
{
    struct Case
    {
        QString typed;
        ExportFormat filter;
        ExportFormat expected;
        QString name;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("/d/log"), ExportFormat::Xls, ExportFormat::Xls, QStringLiteral("/d/log.xls")},
        {QStringLiteral("/d/log"), ExportFormat::Xlsx, ExportFormat::Xlsx, QStringLiteral("/d/log.xlsx")},
        {QStringLiteral("/d/log"), ExportFormat::Csv, ExportFormat::Csv, QStringLiteral("/d/log.csv")},
        {QStringLiteral("/d/log.XLSX"), ExportFormat::Csv, ExportFormat::Xlsx, QStringLiteral("/d/log.XLSX")},
        {QStringLiteral("/d/log.csv"), ExportFormat::Xls, ExportFormat::Csv, QStringLiteral("/d/log.csv")},
        {QStringLiteral("/d/log.xls"), ExportFormat::Xlsx, ExportFormat::Xls, QStringLiteral("/d/log.xls")},
        // An extension of no format: the filter decides and the name stays as typed.
        {QStringLiteral("/d/log.txt"), ExportFormat::Csv, ExportFormat::Csv, QStringLiteral("/d/log.txt")},
        {QStringLiteral("/d.v2/log"), ExportFormat::Xlsx, ExportFormat::Xlsx, QStringLiteral("/d.v2/log.xlsx")},
    };
    for (const Case &c : cases) {
        QString name = c.typed;
        EXPECT_EQ(ExportFormats::resolve(name, ExportFormats::filter(c.filter)), c.expected) << c.typed.toStdString();
        EXPECT_EQ(name, c.name);
    }
    QString unnamed = QStringLiteral("/d/log");
    EXPECT_EQ(ExportFormats::resolve(unnamed, QString()), ExportFormat::Xls);   // no filter said: the first
    EXPECT_EQ(ExportFormats::filters(),
              QStringLiteral("Excel 97-2003 工作簿 (*.xls);;Excel 工作簿 (*.xlsx);;CSV UTF-8 (*.csv)"));
}

// Every cell of the .xls is in the .xlsx at the same place with the same value (texts as
// texts, numbers as numbers), and the .xlsx holds nothing else; where the .xls's code page
// lacks a character, the .xlsx keeps it.
TEST_F(SheetFormats, XlsxHoldsTheCellsOfTheXls)
{
    const QString python = pythonWith(QStringLiteral("openpyxl"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 with openpyxl not installed (Debian package python3-openpyxl)";
    createDb("create table t(n INT, s SMALLINT, big INT, f FLOAT, memo TEXT, name NVARCHAR(20), secret NVARCHAR(20),"
             " big64 BIGINT, dt DATETIME, d0 DATETIME, bin BINARY(2), flag BIT, extra NVARCHAR(10));"
             "insert into t values(NULL, -1, 536870912, 2.5, 'long memo text', '张三 ok', 'pw', 12345678901,"
             " '2024-05-06 13:14:15', '2024-05-06 00:00:00', x'01AB', 1, '附加');"
             "insert into t values(7, 3, -536870913, -0.125, NULL, '=1+1', 'pw', -5, NULL, NULL, NULL, 0, NULL);");
    bind(QStringLiteral("select * from t order by s"),
         {{QStringLiteral("n"), QStringLiteral("n")},
          {QStringLiteral("s|小"), QStringLiteral("s")},
          {QStringLiteral("big"), QStringLiteral("big")},
          {QStringLiteral("f"), QStringLiteral("f")},
          {QStringLiteral("memo"), QStringLiteral("memo")},
          {QStringLiteral("名称"), QStringLiteral("name")},
          {QStringLiteral("口令*****"), QStringLiteral("secret")},
          {QStringLiteral("big64"), QStringLiteral("big64")},
          {QStringLiteral("dt"), QStringLiteral("dt")},
          {QStringLiteral("d0"), QStringLiteral("d0")},
          {QStringLiteral("bin"), QStringLiteral("bin")},
          {QStringLiteral("flag"), QStringLiteral("flag")}});
    const Sheet xls = readXls(readAll(exportAs(ExportFormat::Xls, QStringLiteral("cells.xls"))));
    std::set<std::pair<int, int>> dateTimes;
    const Sheet xlsx = readXlsx(python, exportAs(ExportFormat::Xlsx, QStringLiteral("cells.xlsx")), &dateTimes);
    ASSERT_GT(xls.size(), 30u);
    for (const auto &[at, value] : xls) {
        const auto found = xlsx.find(at);
        ASSERT_NE(found, xlsx.end()) << "row " << at.first << " column " << at.second << " " << show(value);
        EXPECT_EQ(found->second, value) << "row " << at.first << " column " << at.second << ": " << show(found->second)
                                        << " instead of " << show(value);
    }
    EXPECT_EQ(xlsx.size(), xls.size());
    // The places the .xls rules give: header in rows 2 and 3, records from row 4, the field
    // that no column shows after the shown ones.
    EXPECT_EQ(xlsx.at({3, 1}), Value(QStringLiteral("小")));
    EXPECT_EQ(xlsx.at({4, 1}), Value(-1.0));
    EXPECT_EQ(xlsx.at({4, 5}), Value(QStringLiteral("张三 ok")));
    EXPECT_EQ(xlsx.at({4, 8}), Value(QStringLiteral("2024-05-06 13:14:15")));
    EXPECT_EQ(xlsx.at({4, 12}), Value(QStringLiteral("附加")));
    EXPECT_EQ(xlsx.at({5, 5}), Value(QStringLiteral("=1+1")));   // a text, never a formula
    EXPECT_EQ(xlsx.count({4, 6}), 0u);                            // "*****": hidden
    // The date-times are the workbook's date-time cells (the .xls has their texts).
    EXPECT_EQ(dateTimes, (std::set<std::pair<int, int>>{{4, 8}, {4, 9}}));
}

// Counts handed to the exporter become a second sheet of the .xlsx with a chart per table;
// the first sheet stays as it is.
TEST_F(SheetFormats, XlsxSummarySheetWithCharts)
{
    const QString python = pythonWith(QStringLiteral("openpyxl"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 with openpyxl not installed (Debian package python3-openpyxl)";
    createDb("create table t(name NVARCHAR(20)); insert into t values('甲'); insert into t values('乙');");
    bind(QStringLiteral("select * from t"), {{QStringLiteral("名称"), QStringLiteral("name")}});
    const Sheet plain = readXlsx(python, exportAs(ExportFormat::Xlsx, QStringLiteral("plain.xlsx")));

    SheetSummary summary;
    summary.sheetName = QStringLiteral("图表");
    SummaryTable perDay{QStringLiteral("每天操作次数"), QStringLiteral("日期"),
                        {QStringLiteral("2024-05-01"), QStringLiteral("2024-05-02")},
                        {QStringLiteral("售票"), QStringLiteral("检票")}, {{3, 1}, {0, 2}}, true};
    SummaryTable top{QStringLiteral("操作次数最多的操作用户"), QStringLiteral("操作用户"),
                     {QStringLiteral("0001")}, {QStringLiteral("操作次数")}, {{6}}, false};
    summary.tables = {perDay, top};
    const QString file = path(QStringLiteral("summary.xlsx"));
    auto e = exporter(file, false);
    e->SetFormat(ExportFormat::Xlsx);
    e->SetSummary(summary);
    ASSERT_TRUE(e->ExportToExcel()) << e->LastError().toStdString();
    EXPECT_TRUE(readXlsx(python, file) == plain) << "the first sheet changed";

    const QByteArray out = runPython(python, QStringLiteral(
        "import sys, json, zipfile, openpyxl\n"
        "book = openpyxl.load_workbook(sys.argv[1])\n"
        "sheet = book.worksheets[1]\n"
        "charts = [n for n in zipfile.ZipFile(sys.argv[1]).namelist() if n.startswith('xl/charts/chart')]\n"
        "print(json.dumps({'names': book.sheetnames, 'charts': len(charts),\n"
        "  'cells': [[c for c in r] for r in sheet.iter_rows(min_row=1, max_row=5, max_col=3, values_only=True)],\n"
        "  'top': [sheet.cell(row=r, column=1).value for r in range(20, 30)]}, ensure_ascii=False))\n"), {file});
    const QJsonObject o = QJsonDocument::fromJson(out).object();
    EXPECT_EQ(o[QStringLiteral("names")].toArray().size(), 2);
    // The records' sheet is named after its title.
    EXPECT_EQ(o[QStringLiteral("names")].toArray().at(0).toString(), QStringLiteral("操作记录"));
    EXPECT_EQ(o[QStringLiteral("names")].toArray().at(1).toString(), QStringLiteral("图表"));
    EXPECT_EQ(o[QStringLiteral("charts")].toInt(), 2);
    const QJsonArray cells = o[QStringLiteral("cells")].toArray();
    ASSERT_EQ(cells.size(), 5);
    EXPECT_EQ(cells.at(0).toArray().at(0).toString(), QStringLiteral("每天操作次数"));
    EXPECT_EQ(cells.at(1).toArray().at(2).toString(), QStringLiteral("检票"));
    EXPECT_EQ(cells.at(2).toArray().at(0).toString(), QStringLiteral("2024-05-01"));
    EXPECT_EQ(cells.at(2).toArray().at(1).toDouble(), 3);
    EXPECT_EQ(cells.at(3).toArray().at(2).toDouble(), 2);
    EXPECT_TRUE(o[QStringLiteral("top")].toArray().contains(QStringLiteral("操作次数最多的操作用户")));
}

// Texts the workbook's XML cannot hold as they are still open in a reader, as near as it goes.
TEST_F(SheetFormats, XlsxKeepsAwkwardTextsReadable)
{
    const QString python = pythonWith(QStringLiteral("openpyxl"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 with openpyxl not installed (Debian package python3-openpyxl)";
    createDb("create table t(id INT, v NVARCHAR(40000));"
             "insert into t values(1, cast(x'41ff42' as text));"                        // malformed UTF-8
             "insert into t values(2, 'a' || char(1) || 'b' || char(9) || 'c');"        // control characters
             "insert into t values(3, '_x0041_ stays');"                                // looks like an escape
             "insert into t values(4, 'x' || char(0) || 'y');"                          // NUL
             "insert into t values(5, replace(hex(zeroblob(40000)), '00', '汉'));"     // 40,000 characters
             "insert into t values(6, '<a & b>');"
             "insert into t values(7, replace(hex(zeroblob(33000)), '00', 'x'));");    // cut too
    bind(QStringLiteral("select id, v from t order by id"),
         {{QStringLiteral("id"), QStringLiteral("id")}, {QStringLiteral("v"), QStringLiteral("v")}});
    const QString file = path(QStringLiteral("awkward.xlsx"));
    auto e = exporter(file, false);
    e->SetFormat(ExportFormat::Xlsx);
    ASSERT_TRUE(e->ExportToExcel()) << e->LastError().toStdString();
    const Sheet sheet = readXlsx(python, file);
    // The cut texts are counted for the caller to tell; the exporter opens no box of its own.
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(e->Losses().cutTexts, 2);
    EXPECT_EQ(e->Losses().lostCharacters, 0);
    EXPECT_EQ(sheet.at({3, 1}), Value(QStringLiteral("A\uFFFDB")));
    // Control characters and a literal "_xHHHH_" are written as the format's escapes, which
    // openpyxl hands on as written (Excel and LibreOffice turn them back).
    EXPECT_EQ(sheet.at({4, 1}), Value(QStringLiteral("a_x0001_b\tc")));
    EXPECT_EQ(sheet.at({5, 1}), Value(QStringLiteral("_x005F_x0041_ stays")));
    EXPECT_EQ(sheet.at({6, 1}), Value(QStringLiteral("x\uFFFDy")));
    const Value cut = sheet.at({7, 1});
    ASSERT_TRUE(std::holds_alternative<QString>(cut));
    EXPECT_EQ(std::get<QString>(cut).size(), 32767);   // the longest text of a cell
    EXPECT_EQ(std::get<QString>(cut).count(QChar(0x6C49)), 32767);
    EXPECT_EQ(sheet.at({8, 1}), Value(QStringLiteral("<a & b>")));
}

// The CSV, byte for byte: the byte-order mark, the header of the visible columns, then the
// records with the same columns; quoting, the formula guard (texts only: a negative number
// stays a number) and the field that no column shows left out.
TEST_F(SheetFormats, CsvBytes)
{
    createDb("create table t(id INT, name NVARCHAR(20), note NVARCHAR(20), amount FLOAT, at DATETIME,"
             " secret NVARCHAR(9), extra INT);"
             "insert into t values(1, '张三', '=1+1', 2.5, '2024-05-06 13:14:15', 'pw', 9);"
             "insert into t values(-2, 'a,b', 'say \"hi\"', -0.25, '2024-05-07 00:00:00', 'pw', 9);"
             "insert into t values(3, 'line1' || char(10) || 'line2', '+x', NULL, NULL, 'pw', 9);"
             "insert into t values(4, '-5', '@cmd', 1e20, NULL, 'pw', 9);"
             "insert into t values(5, char(9) || 'tab', char(13) || 'cr', 0, NULL, NULL, 9);");
    bind(QStringLiteral("select * from t order by abs(id)"),
         {{QStringLiteral("编号"), QStringLiteral("id")},
          {QStringLiteral("名称"), QStringLiteral("name")},
          {QStringLiteral("备注|说明"), QStringLiteral("note")},
          {QStringLiteral("金额"), QStringLiteral("amount")},
          {QStringLiteral("时间"), QStringLiteral("at")},
          {QStringLiteral("口令*****"), QStringLiteral("secret")}});
    const QByteArray expected = QStringLiteral(
                                    "\uFEFF编号,名称,备注 说明,金额,时间,口令*****\r\n"
                                    "1,张三,'=1+1,2.5,2024-05-06 13:14:15,\r\n"
                                    "-2,\"a,b\",\"say \"\"hi\"\"\",-0.25,2024-05-07,\r\n"
                                    "3,\"line1\nline2\",'+x,,,\r\n"
                                    "4,'-5,'@cmd,1e+20,,\r\n"
                                    "5,'\ttab,\"'\rcr\",0,,\r\n")
                                    .toUtf8();
    const QByteArray written = readAll(exportAs(ExportFormat::Csv, QStringLiteral("t.csv")));
    EXPECT_EQ(written.toStdString(), expected.toStdString());
}

// Texts of every length up to 40 bytes with a byte that needs quotes, a formula start or a
// malformed sequence at each place, and numbers of every kind: each line as the rules give it
// (printf's %.15g for numbers; malformed UTF-8 read as U+FFFD; an apostrophe before a formula
// start at the front and behind a semicolon or tab).
TEST_F(SheetFormats, CsvFieldsOfEveryLengthAndNumber)
{
    std::vector<QByteArray> texts;
    for (int length = 0; length <= 40; ++length) {
        QByteArray plain;
        for (int i = 0; i < length; ++i)
            plain += static_cast<char>('a' + i % 26);
        texts.push_back(plain);
        texts.push_back(QString(length / 3, QChar(0x6C49)).toUtf8() + plain.left(length % 3));
        for (int at = 0; at < length; ++at)
            for (const char *odd : {",", "\"", "\r", "\n", "=", ";=", "\t+", ";x", "\xff", "\xe6\xb1", "\xed\xa0\x80", "\xc0\xaf",
                                     "\xe0\x80\xaf", "\xf0\x80\x80\xaf", "\xf4\x90\x80\x80", "\xf0\x9f\x98\x80"}) {
                QByteArray t = plain;
                t.replace(at, static_cast<int>(std::strlen(odd)), odd);
                texts.push_back(t.left(length));
            }
    }
    const double numbers[] = {0, 0.1, 0.1 + 0.2, 123.75, -0.0001, 0.0001, 0.00009999999999999999, 1e-5, 2.5e-4,
                              999999999.9999, 1e9, 1e9 - 0.5, 12345678.12345, 1e20, -1e15, 1.0 / 3, -7.125,
                              123456789012345678.0, 0.30000000000000004, 5e-324, 1e300};
    QByteArray script = "create table t(id INT, t NVARCHAR(100), f FLOAT); begin;";
    QByteArray expected = QByteArray("\xEF\xBB\xBF") + "编号,文本,数\r\n";
    for (size_t i = 0; i < texts.size(); ++i) {
        const double f = numbers[i % std::size(numbers)] * (i % 2 || i % std::size(numbers) == 0 ? 1 : -1);
        char number[40];
        std::snprintf(number, sizeof number, "%.15g", f);
        script += "insert into t values(" + QByteArray::number(static_cast<qulonglong>(i)) + ", cast(x'"
                  + texts[i].toHex() + "' as text), " + number + ");";
        const QByteArray text = QString::fromUtf8(texts[i]).toUtf8();
        const auto formulaStart = [](char c) { return c != 0 && std::strchr("=+-@\t\r", c); };
        QByteArray field = !text.isEmpty() && formulaStart(text[0]) ? "'" : "";
        for (qsizetype k = 0; k < text.size(); ++k) {
            field += text[k] == '"' ? QByteArray("\"\"") : QByteArray(1, text[k]);
            if ((text[k] == ';' || text[k] == '\t') && k + 1 < text.size() && formulaStart(text[k + 1]))
                field += '\'';
        }
        if (text.contains(',') || text.contains('"') || text.contains('\r') || text.contains('\n'))
            field = '"' + field + '"';
        expected += QByteArray::number(static_cast<qulonglong>(i)) + ',' + field + ',' + number + "\r\n";
    }
    ASSERT_GT(texts.size(), 2000u);
    createDb(script + "commit;");
    bind(QStringLiteral("select * from t order by id"),
         {{QStringLiteral("编号"), QStringLiteral("id")},
          {QStringLiteral("文本"), QStringLiteral("t")},
          {QStringLiteral("数"), QStringLiteral("f")}});
    const QByteArray written = readAll(exportAs(ExportFormat::Csv, QStringLiteral("fields.csv")));
    const QList<QByteArray> want = expected.split('\n'), got = written.split('\n');
    for (qsizetype i = 0; i < qMin(want.size(), got.size()); ++i)
        ASSERT_EQ(got[i].toStdString(), want[i].toStdString()) << "line " << i;
    EXPECT_EQ(got.size(), want.size());
}

// The same CSV read back by Python's csv module and by LibreOffice: Chinese intact, the
// guarded formula a text.
TEST_F(SheetFormats, CsvReadsBackInPythonAndLibreOffice)
{
    createDb("create table t(id INT, name NVARCHAR(20), note NVARCHAR(20));"
             "insert into t values(1, '张三', '=1+1');"
             "insert into t values(2, '李四, \"老\"', '@SUM(A1)');"
             "insert into t values(3, '终端' || char(10) || '二', '-1+2');");
    bind(QStringLiteral("select * from t order by id"),
         {{QStringLiteral("编号"), QStringLiteral("id")},
          {QStringLiteral("名称"), QStringLiteral("name")},
          {QStringLiteral("备注"), QStringLiteral("note")}});
    const QString file = exportAs(ExportFormat::Csv, QStringLiteral("read.csv"));
    const QList<QStringList> expected = {
        {QStringLiteral("编号"), QStringLiteral("名称"), QStringLiteral("备注")},
        {QStringLiteral("1"), QStringLiteral("张三"), QStringLiteral("'=1+1")},
        {QStringLiteral("2"), QStringLiteral("李四, \"老\""), QStringLiteral("'@SUM(A1)")},
        {QStringLiteral("3"), QStringLiteral("终端\n二"), QStringLiteral("'-1+2")},
    };

    const QString python = pythonWith(QStringLiteral("csv"));
    ASSERT_FALSE(python.isEmpty());
    const QByteArray read = runPython(python,
                                      QStringLiteral("import sys, csv, json\n"
                                                     "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                                                     "    print(json.dumps(list(csv.reader(f)), ensure_ascii=False))\n"),
                                      {file});
    const QJsonArray rows = QJsonDocument::fromJson(read).array();
    ASSERT_EQ(rows.size(), expected.size()) << read.toStdString();
    for (int r = 0; r < rows.size(); ++r) {
        QStringList fields;
        for (const QJsonValue &v : rows.at(r).toArray())
            fields << v.toString();
        EXPECT_EQ(fields, expected.at(r)) << "row " << r;
    }

    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) not installed";
    // LibreOffice opens the file as a spreadsheet (UTF-8, comma separated) and saves it again.
    const QString again = convertWithLibreOffice(soffice, file, QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"),
                                                 m_dir.path(), {QStringLiteral("--infilter=CSV:44,34,76,1")});
    ASSERT_FALSE(again.isEmpty());
    const QList<QStringList> office = parseCsv(readAll(again));
    ASSERT_EQ(office.size(), expected.size());
    for (int r = 0; r < expected.size(); ++r)
        EXPECT_EQ(office.at(r), expected.at(r)) << "row " << r;
}

// A formula start behind a semicolon or tab inside a text: LibreOffice told to split on that
// separator (where quotes do not help: it starts a field there all the same) keeps every such
// piece a text; a comma reader reads the text with an apostrophe before the formula start.
TEST_F(SheetFormats, CsvFormulaBehindASemicolonOrTabStaysText)
{
    createDb("create table t(id INT, note NVARCHAR(20));"
             "insert into t values(1, 'a;=1+1');"
             "insert into t values(2, 'b' || char(9) || '=2+2');"
             "insert into t values(3, 'c;@SUM(1;2)');");
    bind(QStringLiteral("select * from t order by id"),
         {{QStringLiteral("编号"), QStringLiteral("id")}, {QStringLiteral("备注"), QStringLiteral("note")}});
    const QString file = exportAs(ExportFormat::Csv, QStringLiteral("separators.csv"));
    const QList<QStringList> comma = parseCsv(readAll(file));
    ASSERT_EQ(comma.size(), 4);
    EXPECT_EQ(comma.at(1).value(1), QStringLiteral("a;'=1+1"));
    EXPECT_EQ(comma.at(2).value(1), QStringLiteral("b\t'=2+2"));
    EXPECT_EQ(comma.at(3).value(1), QStringLiteral("c;'@SUM(1;2)"));

    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) not installed";
    for (const char *separator : {"59", "9"}) {
        SCOPED_TRACE(separator);
        const QString again = convertWithLibreOffice(
            soffice, file, QStringLiteral("csv:Text - txt - csv (StarCalc):124,34,76"), m_dir.path(),
            {QStringLiteral("--infilter=CSV:%1,34,76,1").arg(QLatin1String(separator))});
        ASSERT_FALSE(again.isEmpty());
        const QString cells = QString::fromUtf8(readAll(again));
        // A formula that ran leaves its value or an error in place of its text.
        for (const QString &formula : {QStringLiteral("=1+1"), QStringLiteral("=2+2"), QStringLiteral("@SUM(1")})
            EXPECT_TRUE(cells.contains(formula)) << cells.toStdString();
        EXPECT_FALSE(cells.contains(QStringLiteral("Err:"))) << cells.toStdString();
        EXPECT_FALSE(cells.contains(QStringLiteral("#NAME"))) << cells.toStdString();
        QFile::remove(again);
    }
}

// 150,000 rows in every format, every cell checked as openpyxl, LibreOffice and Python's csv
// module read it.
TEST_F(SheetFormats, LargeSheetsReadBackCellForCell)
{
    const QString python = pythonWith(QStringLiteral("openpyxl"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 with openpyxl not installed (Debian package python3-openpyxl)";
    constexpr int kRows = 150000;
    createDb(QByteArray("create table log(id INT, user_no VARCHAR(10), at DATETIME, kind NVARCHAR(10),"
                        " content NVARCHAR(60), amount FLOAT, note NVARCHAR(20));"
                        "with recursive n(i) as (select 1 union all select i + 1 from n where i < ")
             + QByteArray::number(kRows)
             + ") insert into log select i, printf('%04d', i % 60), datetime('2024-01-01', '+' || (i * 37) || ' seconds'),"
               " case i % 4 when 0 then '登录' when 1 then '售票' when 2 then '退票' else '退出' end,"
               " '操作员 ' || (i % 60) || ', 终端 \"' || (i % 150) || '\"', (i % 1000) * 1.25,"
               " case when i % 7 = 0 then null else '备注' || i end from n;");
    const QStringList captions{QStringLiteral("序号"), QStringLiteral("操作用户"), QStringLiteral("操作时间"),
                               QStringLiteral("操作类型"), QStringLiteral("操作内容"), QStringLiteral("金额"),
                               QStringLiteral("备注")};
    const QStringList fields{QStringLiteral("id"), QStringLiteral("user_no"), QStringLiteral("at"), QStringLiteral("kind"),
                             QStringLiteral("content"), QStringLiteral("amount"), QStringLiteral("note")};
    std::vector<ColumnDef> columns;
    for (int c = 0; c < captions.size(); ++c)
        columns.push_back({captions.at(c), fields.at(c)});
    bind(QStringLiteral("select * from log order by id"), columns);

    static const char *const kinds[] = {"登录", "售票", "退票", "退出"};
    // Record i's cells: numbers for the integer and float fields, texts otherwise.
    auto expectedRow = [&](int i) {
        const QDateTime at = QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(i * 37LL);
        return std::vector<Value>{
            double(i), QStringLiteral("%1").arg(i % 60, 4, 10, QLatin1Char('0')),
            at.toString(at.time() == QTime(0, 0) ? QStringLiteral("yyyy-MM-dd") : QStringLiteral("yyyy-MM-dd HH:mm:ss")),
            QString::fromUtf8(kinds[i % 4]), QStringLiteral("操作员 %1, 终端 \"%2\"").arg(i % 60).arg(i % 150),
            (i % 1000) * 1.25, i % 7 == 0 ? Value() : Value(QStringLiteral("备注%1").arg(i))};
    };
    auto text = [](const Value &v) {
        if (std::holds_alternative<double>(v))
            return QString::number(std::get<double>(v), 'g', 15);
        return std::holds_alternative<QString>(v) ? std::get<QString>(v) : QString();
    };

    // .xlsx in openpyxl: the title block, header and every record.
    const QString xlsx = exportAs(ExportFormat::Xlsx, QStringLiteral("large.xlsx"));
    {
        const Sheet sheet = readXlsx(python, xlsx);
        EXPECT_EQ(sheet.at({0, 3}), Value(QStringLiteral("操作记录")));
        EXPECT_EQ(sheet.at({1, 0}), Value(QStringLiteral("制表人：0001")));
        EXPECT_EQ(sheet.at({1, 5}), Value(QStringLiteral("制表时间：2024-05-06 07:08:09")));
        for (int c = 0; c < captions.size(); ++c)
            EXPECT_EQ(sheet.at({2, c}), Value(captions.at(c)));
        size_t cells = 3 + captions.size();
        int wrong = 0;
        for (int i = 1; i <= kRows && wrong < 5; ++i) {
            const std::vector<Value> row = expectedRow(i);
            for (int c = 0; c < static_cast<int>(row.size()); ++c) {
                const auto found = sheet.find({2 + i, c});
                const Value got = found == sheet.end() ? Value() : found->second;
                if (got != row[static_cast<size_t>(c)]) {
                    ADD_FAILURE() << "record " << i << " field " << c << ": " << show(got) << " instead of "
                                  << show(row[static_cast<size_t>(c)]);
                    ++wrong;
                }
                cells += std::holds_alternative<std::monostate>(row[static_cast<size_t>(c)]) ? 0 : 1;
            }
        }
        EXPECT_EQ(sheet.size(), cells);
    }

    // .csv in Python's csv module: the header and every record, in order.
    const QString csv = exportAs(ExportFormat::Csv, QStringLiteral("large.csv"));
    auto checkCsv = [&](const QList<QStringList> &rows, const char *reader) {
        ASSERT_EQ(rows.size(), kRows + 1) << reader;
        EXPECT_EQ(rows.at(0), captions) << reader;
        int wrong = 0;
        for (int i = 1; i <= kRows && wrong < 5; ++i) {
            QStringList want;
            for (const Value &v : expectedRow(i))
                want << text(v);
            if (rows.at(i) != want) {
                ADD_FAILURE() << reader << " record " << i << ": " << rows.at(i).join(QLatin1Char('|')).toStdString();
                ++wrong;
            }
        }
    };
    {
        const QByteArray read = runPython(python,
                                          QStringLiteral("import sys, csv\n"
                                                         "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                                                         "    for row in csv.reader(f):\n"
                                                         "        sys.stdout.write('\\x1f'.join(row) + '\\x1e')\n"),
                                          {csv});
        QList<QStringList> rows;
        for (const QString &line : QString::fromUtf8(read).split(QChar(0x1e), Qt::SkipEmptyParts))
            rows << line.split(QChar(0x1f));
        checkCsv(rows, "python csv");
    }

    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) not installed";
    // .xlsx in LibreOffice, saved as CSV: the title block's rows, then the same records.
    {
        const QString converted = convertWithLibreOffice(soffice, xlsx, QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"),
                                                         m_dir.path());
        ASSERT_FALSE(converted.isEmpty());
        QList<QStringList> rows = parseCsv(readAll(converted));
        ASSERT_EQ(rows.size(), kRows + 3);
        EXPECT_EQ(rows.at(0).value(3), QStringLiteral("操作记录"));
        EXPECT_EQ(rows.at(1).value(0), QStringLiteral("制表人：0001"));
        rows.remove(0, 2);
        for (QStringList &row : rows)
            row = row.mid(0, captions.size());   // the sheet is as wide as the title block
        checkCsv(rows, "LibreOffice (.xlsx)");
    }
}

class FormatsOfTheExporter : public SheetFormats, public ::testing::WithParamInterface<ExportFormat>
{
protected:
    void clickCancelWhenProgressShows(TDBGridEhToExcel *e)
    {
        m_watch.setInterval(0);
        QObject::connect(&m_watch, &QTimer::timeout, [this, e] {
            if (QWidget *form = e->ProgressForm()) {
                m_watch.stop();
                if (auto *button = form->findChild<QPushButton *>(QStringLiteral("FCancle")))
                    button->click();
            }
        });
        m_watch.start();
    }

    QTimer m_watch;
};

// The questions and the temporary files are the exporter's, the same for every format; the
// .xlsx's scratch folder goes as well.
TEST_P(FormatsOfTheExporter, OverwriteAndCancelKeepTheOldFileAndLeaveNothing)
{
    QTemporaryDir scratch;
    const EnvGuard tmpdir("TMPDIR", QFile::encodeName(scratch.path()));
    createDb("create table t(a INT, b NVARCHAR(10));"
             "with recursive n(i) as (select 1 union all select i + 1 from n where i < 3000)"
             " insert into t select i, '行' || i from n;");
    bind(QStringLiteral("select a, b from t"),
         {{QStringLiteral("a"), QStringLiteral("a")}, {QStringLiteral("b"), QStringLiteral("b")}});
    const QString file = path(QStringLiteral("old") + ExportFormats::extension(GetParam()));
    const QByteArray old("previous export");
    writeAll(file, old);

    // Declined: untouched.
    m_answer = [](const MessageBoxRequest &) { return IDNO; };
    auto declined = exporter(file);
    declined->SetFormat(GetParam());
    EXPECT_FALSE(declined->ExportToExcel());
    EXPECT_EQ(declined->LastOutcome(), TDBGridEhToExcel::Outcome::Declined);
    EXPECT_EQ(readAll(file), old);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("已存在文件（") + file + QStringLiteral("），是否覆盖？"));
    EXPECT_EQ(m_boxes[0].flags, 0x124);

    // Accepted, then the cancel confirmed: still untouched, nothing left behind.
    m_boxes.clear();
    m_answer = [](const MessageBoxRequest &) { return IDYES; };
    auto cancelled = exporter(file, true);
    cancelled->SetFormat(GetParam());
    clickCancelWhenProgressShows(cancelled.get());
    EXPECT_FALSE(cancelled->ExportToExcel());
    EXPECT_EQ(cancelled->LastOutcome(), TDBGridEhToExcel::Outcome::Cancelled);
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(m_boxes[1].text, QStringLiteral("真的要中止数据的导出吗？"));
    EXPECT_EQ(readAll(file), old);
    EXPECT_EQ(leftovers(), QStringList{QFileInfo(file).fileName()});
    EXPECT_TRUE(QDir(scratch.path()).isEmpty()) << QDir(scratch.path()).entryList().join(' ').toStdString();

    // Accepted and written: replaced.
    auto written = exporter(file);
    written->SetFormat(GetParam());
    ASSERT_TRUE(written->ExportToExcel()) << written->LastError().toStdString();
    EXPECT_NE(readAll(file), old);
    EXPECT_GT(readAll(file).size(), 3000);
    EXPECT_EQ(leftovers(), QStringList{QFileInfo(file).fileName()});
    EXPECT_TRUE(QDir(scratch.path()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(AllFormats, FormatsOfTheExporter,
                         ::testing::Values(ExportFormat::Xls, ExportFormat::Xlsx, ExportFormat::Csv),
                         [](const ::testing::TestParamInfo<ExportFormat> &format) {
                             return ExportFormats::extension(format.param).mid(1).toStdString();
                         });

// An .xlsx holds 1,048,576 rows: more are refused before anything is written, pointing to
// the CSV; the CSV has no limit.
TEST_F(SheetFormats, XlsxRowLimitIsRefusedBeforeAnythingIsWritten)
{
    createDb("create table t(a INT);"
             "with recursive n(i) as (select 1 union all select i + 1 from n where i < 1048574)"
             " insert into t select i from n;");
    bind(QStringLiteral("select a from t"), {{QStringLiteral("a"), QStringLiteral("a")}});
    const QString file = path(QStringLiteral("huge.xlsx"));
    auto e = exporter(file);
    e->SetFormat(ExportFormat::Xlsx);
    EXPECT_FALSE(e->ExportToExcel());
    EXPECT_EQ(e->LastOutcome(), TDBGridEhToExcel::Outcome::TooLarge);
    EXPECT_FALSE(QFileInfo::exists(file));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].flags, 0x30);
    EXPECT_TRUE(m_boxes[0].text.contains(QStringLiteral("1,048,577"))) << m_boxes[0].text.toStdString();
    EXPECT_TRUE(m_boxes[0].text.contains(QStringLiteral("CSV UTF-8 (*.csv)")));
}

// No folder for the .xlsx's scratch files: the export fails with the reason, no file (and
// nothing in the working folder, where Qt would put temporary files then).
TEST_F(SheetFormats, XlsxWithoutScratchFolderFailsWithReason)
{
    const EnvGuard tmpdir("TMPDIR", QFile::encodeName(path(QStringLiteral("no/such/folder"))));
    createDb("create table t(a INT); insert into t values(1);");
    bind(QStringLiteral("select a from t"), {{QStringLiteral("a"), QStringLiteral("a")}});
    const QString file = path(QStringLiteral("out.xlsx"));
    auto e = exporter(file);
    e->SetFormat(ExportFormat::Xlsx);
    EXPECT_FALSE(e->ExportToExcel());
    EXPECT_EQ(e->LastOutcome(), TDBGridEhToExcel::Outcome::Failed);
    EXPECT_TRUE(e->LastError().contains(QStringLiteral("TMPDIR"))) << e->LastError().toStdString();
    EXPECT_EQ(leftovers(), QStringList());
    EXPECT_TRUE(QDir::current().entryList({QStringLiteral("sysmonitor-xlsx-*")}, QDir::Dirs).isEmpty());
}

} // namespace
