// Spreadsheet export: 60,000 operation-log rows of 10 fields written as .xls by the exporter
// (progress window off and on), by a plain buffered writer of the same bytes (the limit), and
// by the peers Debian ships: libxlsxwriter in constant-memory mode and python3-xlwt. Then
// 300,000 rows as .xlsx against libxlsxwriter writing the same cells from memory alone, and as
// .csv against a plain buffered writer of the same bytes. Then the export's peak memory as the
// rows grow, for each format.
//
// `bench_export --repeat ROWS .ext TIMES` runs one format's export TIMES times and prints each
// time, for a profiler.
#include "BenchUtil.h"
#include "export/BiffRecords.h"
#include "export/CellFormatter.h"
#include "export/DBGridEhToExcel.h"
#include "runtime/data/ADODB.h"
#include "runtime/data/RecordReader.h"
#include "runtime/os/LocaleFormats.h"
#include "runtime/os/ReplaceFile.h"
#include "runtime/strings/SuiteString.h"
#include "runtime/vcl/DBGrid.h"
#include "runtime/vcl/Forms.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

#include <sqlite3.h>

#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>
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

double exportOnce(Source &s, const QString &out, bool progress, TExportFormat format = TExportFormat::Xls)
{
    settle(out);
    TDBGridEhToExcel e;
    e.SetExportFormat(format);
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

// The cells of the data rows, already converted: what a writer needs at the least.
struct Cell
{
    quint16 type;    // 0x0204 label, 0x0203 number, 0x027E rk, 0x0201 blank
    QByteArray text;
    double number = 0;
    qint32 rk = 0;
};

std::vector<Cell> extractCells(TDataSet *d)
{
    std::vector<Cell> cells;
    cells.reserve(static_cast<size_t>(d->RecordCount()) * static_cast<size_t>(d->FieldCount()));
    for (d->First(); !d->Eof(); d->Next())
        for (int i = 0; i < d->FieldCount(); ++i) {
            TField *f = d->Fields(i);
            Cell c{};
            if (f->IsNull()) {
                c.type = 0x0201;
            } else if (f->DataType() == ftInteger) {
                c.type = 0x027E;
                c.rk = f->AsInteger();
            } else if (f->DataType() == ftFloat) {
                c.type = 0x0203;
                c.number = f->AsFloat();
            } else {
                c.type = 0x0204;
                c.text = Biff::labelText(f->DataType() == ftDateTime ? LocaleFormats::formatDateTime(f->AsDateTime())
                                                                     : f->AsString());
            }
            cells.push_back(std::move(c));
        }
    d->First();
    return cells;
}

// The file a plain writer writes: straight, or (`replace`) the way the exporter replaces a
// file, into a temporary file beside the target that is synced and renamed over it once
// complete.
class PlainFile final
{
public:
    PlainFile(const QString &out, bool replace) : m_plain(out), m_replacing(out), m_replace(replace)
    {
        if (replace)
            m_replacing.open();
        else
            m_plain.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    void write(const char *data, size_t size)
    {
        if (m_replace)
            m_replacing.write(data, static_cast<qsizetype>(size));
        else
            m_plain.write(data, static_cast<qint64>(size));
    }
    void close()
    {
        if (m_replace)
            m_replacing.commit(true);
        else
            m_plain.close();
    }

private:
    QFile m_plain;
    ReplaceFile m_replacing;
    bool m_replace;
};

// Writes the same bytes as the exporter from prepared cells through a 64 KiB buffer. With
// `replace`, the way the exporter replaces a file: into a temporary file beside the target that
// is renamed over it once complete.
double plainWriter(const QByteArray &head, const std::vector<Cell> &cells, int fieldCount, int firstRow,
                   const QString &out, bool replace = false)
{
    settle(out);
    QElapsedTimer t;
    t.start();
    PlainFile file(out, replace);
    auto write = [&](const char *p, size_t n) { file.write(p, n); };
    std::vector<char> buffer(64 * 1024);
    size_t used = 0;
    auto put = [&](const char *p, size_t n) {
        if (used + n > buffer.size()) {
            write(buffer.data(), used);
            used = 0;
        }
        std::memcpy(buffer.data() + used, p, n);
        used += n;
    };
    put(head.constData(), static_cast<size_t>(head.size()));
    int row = firstRow;
    int col = 0;
    char fixed[12];
    for (const Cell &c : cells) {
        qToLittleEndian<quint16>(c.type, fixed);
        qToLittleEndian<quint16>(static_cast<quint16>(row), fixed + 4);
        qToLittleEndian<quint16>(static_cast<quint16>(col), fixed + 6);
        qToLittleEndian<quint16>(c.type == 0x0201 ? 0x17 : 0, fixed + 8);
        switch (c.type) {
        case 0x0201:
            qToLittleEndian<quint16>(6, fixed + 2);
            put(fixed, 10);
            break;
        case 0x027E: {
            qToLittleEndian<quint16>(10, fixed + 2);
            char v[4];
            qToLittleEndian<quint32>(static_cast<quint32>(c.rk) * 4u + 2u, v);
            put(fixed, 10);
            put(v, 4);
            break;
        }
        case 0x0203: {
            qToLittleEndian<quint16>(14, fixed + 2);
            char v[8];
            qToLittleEndian<double>(c.number, v);
            put(fixed, 10);
            put(v, 8);
            break;
        }
        default:
            qToLittleEndian<quint16>(static_cast<quint16>(c.text.size() + 8), fixed + 2);
            qToLittleEndian<quint16>(static_cast<quint16>(c.text.size()), fixed + 10);
            put(fixed, 12);
            put(c.text.constData(), static_cast<size_t>(c.text.size()));
            break;
        }
        if (++col == fieldCount) {
            col = 0;
            ++row;
        }
    }
    const char eof[4] = {0x0A, 0, 0, 0};
    put(eof, 4);
    write(buffer.data(), used);
    file.close();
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

// A CSV field of a prepared cell: RFC 4180 quoting, the formula guard on texts.
std::string csvField(const Prepared &c)
{
    char digits[32];
    switch (c.kind) {
    case SheetCell::Kind::Blank: return {};
    case SheetCell::Kind::Integer:
    case SheetCell::Kind::Float: {
        const auto r = c.kind == SheetCell::Kind::Integer
                           ? std::to_chars(digits, digits + sizeof digits, static_cast<qint64>(c.number))
                           : std::to_chars(digits, digits + sizeof digits, c.number, std::chars_format::general, 15);
        return std::string(digits, r.ptr);
    }
    case SheetCell::Kind::Text: break;
    }
    std::string text = c.text;
    if (!text.empty() && text[0] != '\0' && std::strchr("=+-@\t\r", text[0]))
        text.insert(0, 1, '\'');
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char ch : text) {
        if (ch == '"')
            quoted += '"';
        quoted += ch;
    }
    return quoted + '"';
}

// The same bytes as the exporter's CSV from fields prepared in memory, through a 64 KiB
// buffer, into a temporary file beside the target renamed over it once complete and synced
// (as the exporter does) or straight into the file.
double csvPlainWriter(const std::vector<std::string> &fields, int fieldCount, const QString &out, bool replace)
{
    settle(out);
    QElapsedTimer t;
    t.start();
    PlainFile file(out, replace);
    std::string buffer;
    buffer.reserve(64 * 1024 + 4096);
    auto flush = [&] {
        file.write(buffer.data(), buffer.size());
        buffer.clear();
    };
    buffer += "\xEF\xBB\xBF";
    for (int c = 0; c < fieldCount; ++c)
        buffer += std::string(c ? "," : "") + kCaptions[c];
    buffer += "\r\n";
    int col = 0;
    for (const std::string &f : fields) {
        buffer += f;
        if (++col == fieldCount) {
            buffer += "\r\n";
            col = 0;
            if (buffer.size() >= 64 * 1024)
                flush();
        } else {
            buffer += ',';
        }
    }
    flush();
    file.close();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

void xlsxWriter(const std::vector<Cell> &cells, int fieldCount, const QString &out)
{
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    lxw_workbook *book = workbook_new_opt(out.toUtf8().constData(), &options);
    lxw_worksheet *sheet = workbook_add_worksheet(book, nullptr);
    int row = 3;
    int col = 0;
    for (const Cell &c : cells) {
        switch (c.type) {
        case 0x0201: break;
        case 0x027E: worksheet_write_number(sheet, row, static_cast<lxw_col_t>(col), c.rk, nullptr); break;
        case 0x0203: worksheet_write_number(sheet, row, static_cast<lxw_col_t>(col), c.number, nullptr); break;
        default: {
            const QByteArray utf8 = CodePage::toUnicode(c.text, 936).toUtf8();
            worksheet_write_string(sheet, row, static_cast<lxw_col_t>(col), utf8.constData(), nullptr);
        }
        }
        if (++col == fieldCount) {
            col = 0;
            ++row;
        }
    }
    workbook_close(book);
}

// Runs python3-xlwt over the same cells (handed over as a tab-separated file); the script
// reports its own writing time.
double xlwtWriter(const std::vector<Cell> &cells, int fieldCount, const QString &out, QString *why)
{
    QString python = QStringLiteral("/usr/bin/python3");
    if (!QFileInfo(python).isExecutable())
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    const QString tsv = out + QStringLiteral(".tsv");
    {
        QFile f(tsv);
        f.open(QIODevice::WriteOnly);
        QByteArray line;
        int col = 0;
        for (const Cell &c : cells) {
            switch (c.type) {
            case 0x0201: line += "b:"; break;
            case 0x027E: line += "n:" + QByteArray::number(c.rk); break;
            case 0x0203: line += "n:" + QByteArray::number(c.number, 'g', 17); break;
            default: line += "s:" + CodePage::toUnicode(c.text, 936).toUtf8().replace('\t', ' ').replace('\n', ' ');
            }
            line += ++col == fieldCount ? '\n' : '\t';
            if (col == fieldCount) {
                col = 0;
                f.write(line);
                line.clear();
            }
        }
    }
    const QString script = QStringLiteral(
        "import sys, time, xlwt\n"
        "rows = [l.rstrip('\\n').split('\\t') for l in open(sys.argv[1], encoding='utf-8')]\n"
        "t = time.perf_counter()\n"
        "book = xlwt.Workbook(encoding='utf-8')\n"
        "sheet = book.add_sheet('Sheet1')\n"
        "for r, cells in enumerate(rows):\n"
        "    row = sheet.row(r + 3)\n"
        "    for c, cell in enumerate(cells):\n"
        "        k, v = cell[0], cell[2:]\n"
        "        if k == 'n': row.write(c, float(v))\n"
        "        elif k == 's': row.write(c, v)\n"
        "    if r % 1000 == 0: sheet.flush_row_data()\n"
        "book.save(sys.argv[2])\n"
        "print((time.perf_counter() - t) * 1000)\n");
    QProcess p;
    p.start(python, {QStringLiteral("-c"), script, tsv, out});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        *why = QString::fromUtf8(p.readAllStandardError()).trimmed().section(QLatin1Char('\n'), -1);
        QFile::remove(tsv);
        return -1;
    }
    QFile::remove(tsv);
    return p.readAllStandardOutput().trimmed().toDouble();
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
qint64 exportPeakKb(Source &s, const QString &out, TExportFormat format)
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

qint64 peakInFreshProcess(int rows, TExportFormat format = TExportFormat::Xls)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--peak"), QString::number(rows), ExportFormat::extension(format)});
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
        const TExportFormat format = ExportFormat::resolve(name, QString());
        auto source = openSource(makeDatabase(rows));
        std::printf("%lld\n", static_cast<long long>(exportPeakKb(*source, QDir::current().filePath(name), format)));
        return 0;
    }

    // One format's export repeated, for a profiler: --repeat ROWS .ext TIMES.
    if (argc == 5 && QByteArray(argv[1]) == "--repeat") {
        const int rows = QByteArray(argv[2]).toInt();
        QString name = QStringLiteral("bench-repeat") + QString::fromLatin1(argv[3]);
        const TExportFormat format = ExportFormat::resolve(name, QString());
        auto source = openSource(makeDatabase(rows));
        for (int i = 0, n = QByteArray(argv[4]).toInt(); i < n; ++i)
            std::printf("%.1f ms\n", exportOnce(*source, QDir::current().filePath(name), false, format));
        return 0;
    }

    const int kRows = benchSize(60000, 500);
    std::printf("export benchmark: %d log rows x 10 fields, best of %d runs\n", kRows, kRuns);
    auto source = openSource(makeDatabase(kRows));
    const QString out = QDir::current().filePath(QStringLiteral("bench-export.xls"));

    exportOnce(*source, out, false);
    QFile ours(out);
    ours.open(QIODevice::ReadOnly);
    const QByteArray written = ours.readAll();
    ours.close();

    // The title block and header as written, then the data rows from prepared cells.
    const std::vector<Cell> cells = extractCells(source->query.get());
    qsizetype headLength = 0;
    {
        // Data cells start after BOF, CODEPAGE, 3 title labels and 10 header labels.
        qsizetype pos = 0;
        for (int i = 0; i < 15; ++i)
            pos += 4 + qFromLittleEndian<quint16>(written.constData() + pos + 2);
        headLength = pos;
    }
    const QByteArray head = written.left(headLength);
    const QString plainOut = QDir::current().filePath(QStringLiteral("bench-plain.xls"));
    plainWriter(head, cells, 10, 3, plainOut);
    QFile plainFile(plainOut);
    plainFile.open(QIODevice::ReadOnly);
    const bool same = plainFile.readAll() == written;

    // The four are timed in turn, so that a busy spell of the machine hits them alike.
    double off = 1e300, on = 1e300, plain = 1e300, replaced = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        off = std::min(off, exportOnce(*source, out, false));
        on = std::min(on, exportOnce(*source, out, true));
        plain = std::min(plain, plainWriter(head, cells, 10, 3, plainOut));
        replaced = std::min(replaced, plainWriter(head, cells, 10, 3, plainOut, true));
    }

    std::printf("%-44s %10s %10s\n", "writer", "ms", "x plain");
    std::printf("%-44s %10.1f %10.2f\n", "plain buffered writer (same bytes, limit)", plain, 1.0);
    std::printf("%-44s %10.1f %10.2f\n", "plain writer + replace (as the exporter)", replaced, replaced / plain);
    std::printf("%-44s %10.1f %10.2f   target <= 2 x the synced replace\n", "TDBGridEhToExcel, progress window off", off, off / plain);
    std::printf("%-44s %10.1f %10.2f   target <= 4 x the synced replace\n", "TDBGridEhToExcel, progress window on", on, on / plain);
    const double lxw = bestOf(kRuns, [&] { xlsxWriter(cells, 10, QDir::current().filePath(QStringLiteral("bench-lxw.xlsx"))); });
    std::printf("%-44s %10.1f %10.2f\n", "libxlsxwriter constant_memory (.xlsx)", lxw, lxw / plain);
    QString why;
    const double xlwt = xlwtWriter(cells, 10, QDir::current().filePath(QStringLiteral("bench-xlwt.xls")), &why);
    if (xlwt >= 0)
        std::printf("%-44s %10.1f %10.2f\n", "python3-xlwt (.xls, writing only)", xlwt, xlwt / plain);
    else
        std::printf("%-44s %10s   skipped: %s\n", "python3-xlwt", "-", why.toUtf8().constData());
    std::printf("same bytes as the exporter: %s; file %lld bytes\n", same ? "yes" : "NO", static_cast<long long>(written.size()));
    std::printf("faster than libxlsxwriter: %s\n", off < lxw ? "yes" : "no");
    if (xlwt >= 0)
        std::printf("faster than python3-xlwt: %s\n", off < xlwt ? "yes" : "no");

    // Peak memory: the export's own working set must not grow with the rows.
    const qint64 peakSmall = peakInFreshProcess(10000);
    const qint64 peakLarge = peakInFreshProcess(kRows);
    std::printf("export peak memory above the loaded result: 10,000 rows %lld KiB, 60,000 rows %lld KiB\n",
                static_cast<long long>(peakSmall), static_cast<long long>(peakLarge));
    std::printf("exporter over the plain writer with the same replace: off %.2f, on %.2f\n", off / replaced,
                on / replaced);

    // .xlsx and .csv at a size the .xls cannot hold.
    const int kBigRows = benchSize(300000, 1000);
    const int kBigRuns = benchSize(3, 1);
    std::printf("\n.xlsx and .csv: %d log rows x 10 fields, best of %d runs\n", kBigRows, kBigRuns);
    auto big = openSource(makeDatabase(kBigRows));
    const std::vector<Prepared> prepared = prepareCells(big->query.get());
    std::vector<std::string> csvFields;
    csvFields.reserve(prepared.size());
    for (const Prepared &c : prepared)
        csvFields.push_back(csvField(c));
    const QString xlsxOut = QDir::current().filePath(QStringLiteral("bench-export.xlsx"));
    const QString lxwOut = QDir::current().filePath(QStringLiteral("bench-lxw-memory.xlsx"));
    const QString csvOut = QDir::current().filePath(QStringLiteral("bench-export.csv"));
    const QString csvPlainOut = QDir::current().filePath(QStringLiteral("bench-plain.csv"));
    exportOnce(*big, csvOut, false, TExportFormat::Csv);
    csvPlainWriter(csvFields, 10, csvPlainOut, false);
    const bool sameCsv = [&] {
        QFile a(csvOut), b(csvPlainOut);
        return a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.readAll() == b.readAll();
    }();
    double xlsxOurs = 1e300, xlsxPeer = 1e300, csvOurs = 1e300, csvPlain = 1e300, csvReplaced = 1e300;
    for (int i = 0; i < kBigRuns; ++i) {
        xlsxOurs = std::min(xlsxOurs, exportOnce(*big, xlsxOut, false, TExportFormat::Xlsx));
        xlsxPeer = std::min(xlsxPeer, bestOf(1, [&] { xlsxFromMemory(prepared, 10, lxwOut); }));
        csvOurs = std::min(csvOurs, exportOnce(*big, csvOut, false, TExportFormat::Csv));
        csvPlain = std::min(csvPlain, csvPlainWriter(csvFields, 10, csvPlainOut, false));
        csvReplaced = std::min(csvReplaced, csvPlainWriter(csvFields, 10, csvPlainOut, true));
    }
    const double csvOn = exportOnce(*big, csvOut, true, TExportFormat::Csv);
    const double xlsxOn = exportOnce(*big, xlsxOut, true, TExportFormat::Xlsx);
    std::printf("%-52s %10s %10s %12s\n", "writer", "ms", "x peer", "bytes");
    std::printf("%-52s %10.1f %10.2f %12lld\n", "libxlsxwriter constant_memory, cells from memory", xlsxPeer, 1.0,
                static_cast<long long>(QFileInfo(lxwOut).size()));
    std::printf("%-52s %10.1f %10.2f %12lld   target <= 1.3\n", "TDBGridEhToExcel .xlsx, progress window off", xlsxOurs,
                xlsxOurs / xlsxPeer, static_cast<long long>(QFileInfo(xlsxOut).size()));
    std::printf("%-52s %10.1f %10.2f\n", "TDBGridEhToExcel .xlsx, progress window on", xlsxOn, xlsxOn / xlsxPeer);
    std::printf("%-52s %10.1f %10.2f %12lld\n", "plain buffered writer, same .csv bytes", csvPlain, 1.0,
                static_cast<long long>(QFileInfo(csvPlainOut).size()));
    std::printf("%-52s %10.1f %10.2f\n", "plain writer + replace and sync (as the exporter)", csvReplaced,
                csvReplaced / csvPlain);
    std::printf("%-52s %10.1f %10.2f %12lld\n", "TDBGridEhToExcel .csv, progress window off", csvOurs,
                csvOurs / csvPlain, static_cast<long long>(QFileInfo(csvOut).size()));
    std::printf("%-52s %10.1f %10.2f\n", "TDBGridEhToExcel .csv, progress window on", csvOn, csvOn / csvPlain);
    std::printf("%-52s %10.2f   target <= 2\n", ".csv exporter over the plain buffered writer", csvOurs / csvPlain);
    std::printf("%-52s %10.2f\n", ".csv exporter over the plain writer that replaces alike", csvOurs / csvReplaced);
    std::printf("same .csv bytes as the plain writer: %s\n", sameCsv ? "yes" : "NO");

    // Peak memory above the loaded result, as the rows grow.
    std::printf("\n%-44s %12s %12s %12s\n", "export peak memory above the result, KiB", "100,000", "200,000", "300,000");
    for (const TExportFormat format : {TExportFormat::Xls, TExportFormat::Xlsx, TExportFormat::Csv}) {
        if (format == TExportFormat::Xls) {
            std::printf("%-44s %12s %12s %12s   (.xls holds 65,536 rows)\n", ".xls", "-", "-", "-");
            continue;
        }
        std::printf("%-44s %12lld %12lld %12lld\n", qPrintable(ExportFormat::extension(format)),
                    static_cast<long long>(peakInFreshProcess(100000, format)),
                    static_cast<long long>(peakInFreshProcess(200000, format)),
                    static_cast<long long>(peakInFreshProcess(kBigRows, format)));
    }

    // The exporter always writes a temporary file that it syncs and renames over the target;
    // the .csv's figure is against the plain writer straight into the file all the same.
    std::printf("\nxlsx ratio %.2f (target 1.3)\n", xlsxOurs / xlsxPeer);
    std::printf("csv ratio %.2f (target 2; %.2f against the writer that replaces alike)\n", csvOurs / csvPlain,
                csvOurs / csvReplaced);
    std::printf("export ratio %.2f (target 2)\n", off / replaced);   // against the synced replace, as the exporter writes
    setMessageBoxResponder({});
    return same && sameCsv ? 0 : 1;
}
