// Spreadsheet export: 300,000 operation-log rows of 10 fields written in every format (the
// .xls as many as it holds), each against the time of the query that reads those rows, which
// the operator has just waited for; the .xlsx also against libxlsxwriter writing the same
// cells from memory alone. Then the export's peak memory as the rows grow.
//
// `bench_export ROWS` runs at a smaller size.
//
// `bench_export --repeat ROWS .ext TIMES` runs one format's export TIMES times and prints each
// time, for a profiler.
#include "BenchUtil.h"
#include "export/CellFormatter.h"
#include "export/DBGridEhToExcel.h"
#include "runtime/data/ADODB.h"
#include "runtime/data/RecordReader.h"
#include "runtime/os/LocaleFormats.h"
#include "runtime/strings/SuiteString.h"
#include "runtime/vcl/DBGrid.h"
#include "runtime/vcl/Forms.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sqlite3.h>

#include <xlsxwriter.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

const int kRuns = benchSize(7, 1);

void runSql(const QString &file, const QByteArray &sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open(file.toUtf8().constData(), &db);
    char *err = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", err);
        std::exit(1);
    }
    sqlite3_close(db);
}

// Ten fields per row: integers, a date-time, Chinese and ASCII texts, a float, some nulls.
QString makeDatabase(int rows)
{
    const QString file = QDir::current().filePath(QStringLiteral("bench-export-%1.db").arg(rows));
    if (QFileInfo::exists(file))
        return file;
    const QString tmp = file + QStringLiteral(".tmp");
    QFile::remove(tmp);
    runSql(tmp, QByteArray("create table log(id INT, user_no VARCHAR(10), terminal_no VARCHAR(10),"
                           " at DATETIME, kind NVARCHAR(20), content NVARCHAR(200), ip VARCHAR(20),"
                           " host NVARCHAR(30), amount FLOAT, note NVARCHAR(50));"
                           "with recursive n(i) as (select 1 union all select i + 1 from n where i < ")
                    + QByteArray::number(rows)
                    + ") insert into log select i, printf('%04d', i % 60), printf('T%03d', i % 150),"
                      " datetime('2024-01-01', '+' || (i * 37) || ' seconds'),"
                      " case i % 4 when 0 then '登录' when 1 then '售票' when 2 then '退票' else '退出' end,"
                      " '操作员 ' || (i % 60) || ' 在终端 ' || (i % 150) || ' 完成了第 ' || i || ' 笔业务',"
                      " '192.168.' || (i % 250) || '.' || (i % 200), 'STATION-' || (i % 150),"
                      " (i % 1000) * 1.25, case when i % 7 = 0 then null else '备注' || i end from n;");
    QFile::rename(tmp, file);
    return file;
}

struct Source
{
    std::unique_ptr<TADOConnection> connection;
    std::unique_ptr<TADOQuery> query;
    std::unique_ptr<TDataSource> source;
    std::unique_ptr<TcxGridDBTableView> view;
};

std::unique_ptr<Source> openSource(const QString &file)
{
    auto s = std::make_unique<Source>();
    s->connection = std::make_unique<TADOConnection>();
    s->connection->SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + file);
    s->connection->Open();
    s->query = std::make_unique<TADOQuery>();
    s->query->SetConnection(s->connection.get());
    s->query->SQL() << QStringLiteral("select * from log order by id");
    s->query->Open();
    s->source = std::make_unique<TDataSource>();
    s->source->SetDataSet(s->query.get());
    s->view = std::make_unique<TcxGridDBTableView>();
    const char *const fields[] = {"id", "user_no", "terminal_no", "at", "kind", "content", "ip", "host", "amount", "note"};
    const char *const captions[] = {"序号", "操作用户", "操作终端", "操作时间", "操作类型", "操作内容", "计算机IP地址",
                                    "计算机名称", "金额", "备注"};
    for (int i = 0; i < 10; ++i) {
        TcxGridDBColumn *c = s->view->CreateColumn(QStringLiteral("Column%1").arg(i + 1));
        c->SetFieldName(QString::fromLatin1(fields[i]));
        c->SetCaption(QString::fromUtf8(captions[i]));
    }
    s->view->SetDataSource(s->source.get());
    return s;
}

// Before a timed run: no old file to replace, and no dirty pages of earlier runs being written
// back meanwhile.
void settle(const QString &out)
{
    QFile::remove(out);
    ::sync();
}

double exportOnce(Source &s, const QString &out, bool progress, ExportFormat format = ExportFormat::Xls)
{
    settle(out);
    TDBGridEhToExcel e;
    e.SetFormat(format);
    e.SetDBGridEh(s.view.get());
    e.SetFileName(out);
    e.SetTitleName(QStringLiteral("操作记录"));
    e.SetUserName(QStringLiteral("0001"));
    e.SetShowProgress(progress);
    QElapsedTimer t;
    t.start();
    if (!e.ExportToExcel()) {
        std::fprintf(stderr, "export failed: %s\n", e.LastError().toUtf8().constData());
        std::exit(1);
    }
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// ---------------------------------------------------------------- .xlsx and .csv

// The title block and header the exporter writes (its clock fixed), and the data cells as
// the exporter's formatter gives them: what a writer of either format needs at the least.
struct Prepared
{
    SheetCell::Kind kind = SheetCell::Kind::Blank;
    double number = 0;
    std::string text;   // UTF-8
};

const char *const kCaptions[] = {"序号", "操作用户", "操作终端", "操作时间", "操作类型", "操作内容", "计算机IP地址",
                                 "计算机名称", "金额", "备注"};

std::vector<Prepared> prepareCells(TDataSet *d)
{
    const RecordReader reader(d);
    std::vector<CellRule> rules;
    std::vector<TFieldType> types;
    for (int i = 0; i < reader.count(); ++i) {
        rules.push_back(cellRuleFor(reader.field(i)));
        types.push_back(reader.field(i)->DataType());
    }
    CellFormatter formatter(rules, types);
    std::vector<Prepared> cells;
    cells.reserve(static_cast<size_t>(d->RecordCount()) * static_cast<size_t>(reader.count()));
    std::vector<CellValue> values(static_cast<size_t>(reader.count()));
    for (d->First(); !d->Eof(); d->Next()) {
        reader.read(values.data());
        for (int i = 0; i < reader.count(); ++i) {
            const SheetCell c = formatter.cell(i, values[static_cast<size_t>(i)], reader.field(i));
            Prepared p;
            p.kind = c.kind;
            p.number = c.kind == SheetCell::Kind::Integer ? static_cast<double>(c.integer) : c.real;
            if (c.kind == SheetCell::Kind::Text)
                p.text.assign(c.text, static_cast<size_t>(c.size));
            cells.push_back(std::move(p));
        }
    }
    d->First();
    return cells;
}

// libxlsxwriter in constant-memory mode writing the exporter's cells, prepared in memory.
void xlsxFromMemory(const std::vector<Prepared> &cells, int fieldCount, const QString &out)
{
    settle(out);
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    lxw_workbook *book = workbook_new_opt(out.toUtf8().constData(), &options);
    lxw_worksheet *sheet = workbook_add_worksheet(book, nullptr);
    worksheet_write_string(sheet, 0, 3, "操作记录", nullptr);
    worksheet_write_string(sheet, 1, 0, "制表人：0001", nullptr);
    worksheet_write_string(sheet, 1, 5, "制表时间：2024-05-06 07:08:09", nullptr);
    for (int c = 0; c < fieldCount; ++c)
        worksheet_write_string(sheet, 2, static_cast<lxw_col_t>(c), kCaptions[c], nullptr);
    lxw_row_t row = 3;
    lxw_col_t col = 0;
    for (const Prepared &c : cells) {
        if (c.kind == SheetCell::Kind::Integer || c.kind == SheetCell::Kind::Float)
            worksheet_write_number(sheet, row, col, c.number, nullptr);
        else if (c.kind == SheetCell::Kind::Text && !c.text.empty())
            worksheet_write_string(sheet, row, col, c.text.c_str(), nullptr);
        if (++col == static_cast<lxw_col_t>(fieldCount)) {
            col = 0;
            ++row;
        }
    }
    workbook_close(book);
}

qint64 procStatusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(static_cast<int>(std::strlen(key))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Peak resident memory the first export of a fresh process adds above what the loaded result
// already holds (run as `bench_export --peak ROWS`, so that every size starts alike).
qint64 exportPeakKb(Source &s, const QString &out, ExportFormat format)
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");   // resets the peak to the current size
        clear.close();
    }
    const qint64 before = procStatusKb("VmRSS:");
    exportOnce(s, out, false, format);
    return procStatusKb("VmHWM:") - before;
}

qint64 peakInFreshProcess(int rows, ExportFormat format = ExportFormat::Xls)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--peak"), QString::number(rows), ExportFormats::extension(format)});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return -1;
    return p.readAllStandardOutput().trimmed().toLongLong();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CodePage::setAnsiCodePage(936);
    TDBGridEhToExcel::setClock([] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)); });
    setMessageBoxResponder([](const MessageBoxRequest &) { return IDYES; });

    if (argc == 4 && QByteArray(argv[1]) == "--peak") {
        const int rows = QByteArray(argv[2]).toInt();
        QString name = QStringLiteral("bench-mem-%1").arg(rows) + QString::fromLatin1(argv[3]);
        const ExportFormat format = ExportFormats::resolve(name, QString());
        auto source = openSource(makeDatabase(rows));
        std::printf("%lld\n", static_cast<long long>(exportPeakKb(*source, QDir::current().filePath(name), format)));
        return 0;
    }

    // One format's export repeated, for a profiler: --repeat ROWS .ext TIMES.
    if (argc == 5 && QByteArray(argv[1]) == "--repeat") {
        const int rows = QByteArray(argv[2]).toInt();
        QString name = QStringLiteral("bench-repeat") + QString::fromLatin1(argv[3]);
        const ExportFormat format = ExportFormats::resolve(name, QString());
        auto source = openSource(makeDatabase(rows));
        for (int i = 0, n = QByteArray(argv[4]).toInt(); i < n; ++i)
            std::printf("%.1f ms\n", exportOnce(*source, QDir::current().filePath(name), false, format));
        return 0;
    }

    // [ROWS]: a smaller size for a quick run.
    const int rows = argc == 2 ? qMax(100, QByteArray(argv[1]).toInt()) : benchSize(300000, 1000);
    const int xlsRows = qMin(rows, 65536 - 3);   // what the .xls holds below the title and header
    std::printf("export benchmark: %d log rows x 10 fields (.xls %d rows, all it holds), best of %d runs\n", rows,
                xlsRows, kRuns);

    // What the operator waits for before the export: the query that reads the rows.
    auto big = openSource(makeDatabase(rows));
    auto small = openSource(makeDatabase(xlsRows));
    const auto queryTime = [&](Source &s) {
        return bestOf(kRuns, [&] { s.query->Open(); }, [&] { s.query->Close(); });
    };
    const double query = queryTime(*big);
    const double xlsQuery = queryTime(*small);

    const std::vector<Prepared> prepared = prepareCells(big->query.get());
    const QString lxwOut = QDir::current().filePath(QStringLiteral("bench-lxw-memory.xlsx"));
    const struct
    {
        ExportFormat format;
        Source *source;
        double query;
    } cases[] = {{ExportFormat::Xls, small.get(), xlsQuery},
                 {ExportFormat::Xlsx, big.get(), query},
                 {ExportFormat::Csv, big.get(), query}};
    double worst = 0, xlsxOurs = 0, xlsxPeer = 1e300;
    std::printf("%-44s %10s %10s %10s %12s\n", "export", "rows", "ms", "query ms", "bytes");
    for (const auto &c : cases) {
        const QString out = QDir::current().filePath(QStringLiteral("bench-export") + ExportFormats::extension(c.format));
        double ours = 1e300;
        for (int i = 0; i < kRuns; ++i) {
            ours = std::min(ours, exportOnce(*c.source, out, false, c.format));
            if (c.format == ExportFormat::Xlsx)   // in turn, so that a busy spell hits both alike
                xlsxPeer = std::min(xlsxPeer, bestOf(1, [&] { xlsxFromMemory(prepared, 10, lxwOut); }));
        }
        const double on = exportOnce(*c.source, out, true, c.format);
        const QByteArray name = "TDBGridEhToExcel " + ExportFormats::extension(c.format).toUtf8();
        std::printf("%-44s %10d %10.1f %10.1f %12lld\n", name.constData(), c.source->query->RecordCount(), ours, c.query,
                    static_cast<long long>(QFileInfo(out).size()));
        std::printf("%-44s %10s %10.1f\n", "  the same, progress window on", "", on);
        worst = std::max(worst, ours / c.query);
        if (c.format == ExportFormat::Xlsx)
            xlsxOurs = ours;
    }
    std::printf("%-44s %10d %10.1f %10s %12lld\n", "libxlsxwriter constant_memory, cells from memory", rows, xlsxPeer,
                "", static_cast<long long>(QFileInfo(lxwOut).size()));

    // Peak memory above the loaded result, as the rows grow.
    std::printf("\n%-44s %12s %12s %12s\n", "export peak memory above the result, KiB", "100,000", "200,000", "300,000");
    for (const ExportFormat format : {ExportFormat::Xlsx, ExportFormat::Csv}) {
        std::printf("%-44s %12lld %12lld %12lld\n", qPrintable(ExportFormats::extension(format)),
                    static_cast<long long>(peakInFreshProcess(benchSize(100000, 100), format)),
                    static_cast<long long>(peakInFreshProcess(benchSize(200000, 200), format)),
                    static_cast<long long>(peakInFreshProcess(benchSize(300000, 300), format)));
    }

    std::printf("\nslowest export over the query it follows: %.2f (goal: well under 1)\n", worst);
    std::printf("export ratio %.2f (target 1.3)\n", xlsxOurs / xlsxPeer);   // .xlsx against libxlsxwriter alone
    setMessageBoxResponder({});
    return 0;
}
