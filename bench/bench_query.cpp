// Opening the operation-log statement through TADOQuery against the plain C-API step loop.
//
// Uses (or creates) bench-query.db in the working folder: the suite demo database with
// 2,000,000 log rows over 120 days. Opens the operation-log statement for one week with every
// operator and terminal listed, and runs the same text through the SQLite C API on a
// connection of its own in this process (prepared, stepped, every column of every row read by
// its type), the two interleaved, 7 runs each, as wall time and as CPU time of the whole
// process (which other work on a shared machine does not inflate), median beside best; the
// ratio is ours over that loop, on CPU time. The sqlite3 shell's time is shown beside them.
// Also opens one million log rows to show the memory the static cursor holds per row against
// the bytes of the values themselves.
#include "runtime/data/ADODB.h"
#include "db/SuiteDb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <sqlite3.h>

#include "BenchUtil.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

namespace {

const int kLogRows = benchSize(2000000, 2000);

QString idList(TADOConnection &conn, const QStringList &lines, const char *field)
{
    TADOQuery q;
    q.SetConnection(&conn);
    q.SQL() = lines;
    q.Open();
    QStringList ids;
    for (q.First(); !q.Eof(); q.Next())
        ids << QString::number(q.FieldByName(QString::fromLatin1(field))->AsInteger());
    return ids.join(QLatin1Char(','));
}

// The statement's rows read the plainest way: every column by its type. Returns the rows.
int stepLoop(sqlite3 *db, const QByteArray &sql, qint64 *checksum)
{
    sqlite3_stmt *stmt = nullptr;
    int rows = 0;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
        return -1;
    const int columns = sqlite3_column_count(stmt);
    qint64 sum = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER: sum += sqlite3_column_int64(stmt, c); break;
            case SQLITE_FLOAT: sum += qint64(sqlite3_column_double(stmt, c)); break;
            case SQLITE_TEXT: sum += *sqlite3_column_text(stmt, c) + sqlite3_column_bytes(stmt, c); break;
            case SQLITE_BLOB: sum += sqlite3_column_bytes(stmt, c); break;
            default: break;
            }
        }
        ++rows;
    }
    sqlite3_finalize(stmt);
    *checksum += sum;
    return rows;
}

int countRows(const QString &file, const QByteArray &sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    int rows = 0;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) == SQLITE_OK)
        while (sqlite3_step(stmt) == SQLITE_ROW)
            ++rows;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString dataDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(dataDir);
    const QString file = QDir(dataDir).filePath(QStringLiteral("bench-query.db"));

    SuiteDb::DemoOptions options;
    options.logRows = kLogRows;
    options.logDays = 120;
    options.now = QDateTime(QDate(2026, 6, 30), QTime(18, 0));
    if (!QFile::exists(file)) {
        std::printf("creating %s with %d log rows...\n", qPrintable(file), kLogRows);
        std::fflush(stdout);
        QElapsedTimer t;
        t.start();
        SuiteDb::createDemo(file, options);
        std::printf("created in %.1f s\n", t.elapsed() / 1000.0);
    }

    TADOConnection conn;
    conn.SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + file);
    conn.Open();
    const QString users = idList(conn, {QStringLiteral("select SYSUser_NO,sysuser_ID"), QStringLiteral("from Tbl_SYSuser "),
                                        QStringLiteral("ORDER BY SYSUser_NO")}, "sysuser_ID");
    const QString terminals = idList(conn, {QStringLiteral("select Distinct Terminal_NO,Terminal_ID,Terminal_Name"),
                                            QStringLiteral("from Tbl_Terminal "), QStringLiteral("ORDER BY Terminal_NO")},
                                     "Terminal_ID");

    // One week ending the day before the demo's `now`.
    const QDate last = options.now.date().addDays(-1);
    const QDate first = last.addDays(-6);
    const QString start = first.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
    const QString stop = last.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 23:59:59");
    const QStringList lines = {
        QStringLiteral("select a.*,b.SYSUser_NO,c.Terminal_NO "),
        QStringLiteral("from Tbl_OperationLog a,Tbl_SYSUser b,Tbl_Terminal c"),
        QStringLiteral("where a.OperationLog_Time >= '%1'and a.OperationLog_Time <= '%2'").arg(start, stop),
        QStringLiteral("and a.SYSUser_ID in( %1) and  a.Terminal_ID in ( %2)").arg(users, terminals),
        QStringLiteral("and a.SYSUser_ID=b.SYSUser_ID and  a.Terminal_ID =c.Terminal_ID")};

    int records = 0;
    qint64 held = 0, data = 0;
    const QByteArray text = lines.join(QStringLiteral("\r\n")).toUtf8();
    sqlite3 *plain = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &plain, SQLITE_OPEN_READONLY, nullptr);
    int loopRows = 0;
    qint64 checksum = 0;
    const int kRuns = benchSize(7, 1);
    // Per run: wall and process CPU of the query through the data layer and of the C API loop.
    std::vector<double> ours, loop, oursCpu, loopCpu;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        double cpu = processCpuMs();
        {
            TADOQuery q;
            q.SetConnection(&conn);
            q.SQL() = lines;
            q.Open();
            records = q.RecordCount();
            held = q.bytesHeld();
            data = q.dataBytes();
            ours.push_back(t.nsecsElapsed() / 1e6);   // the result freed outside the time
            oursCpu.push_back(processCpuMs() - cpu);
        }
        t.restart();
        cpu = processCpuMs();
        loopRows = stepLoop(plain, text, &checksum);
        loop.push_back(t.nsecsElapsed() / 1e6);
        loopCpu.push_back(processCpuMs() - cpu);
    }
    sqlite3_close(plain);

    // The same text through the sqlite3 shell.
    const QString stmtFile = QDir(dataDir).filePath(QStringLiteral("stmt.sql"));
    {
        QFile f(stmtFile);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text + ";\n");
    }
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    double peer = -1;
    if (!shell.isEmpty()) {
        peer = bestOf(benchSize(3, 1), [&] { runSqliteShell(shell, file, stmtFile); });
    }
    const int shellRows = countRows(file, (lines.join(QStringLiteral("\r\n"))).toUtf8());

    // A large result for the memory figures.
    const int bigRows = benchSize(1000000, 1000);
    TADOQuery big;
    big.SetConnection(&conn);
    big.SQL() << QStringLiteral("select a.*,b.SYSUser_NO,c.Terminal_NO from Tbl_OperationLog a,Tbl_SYSUser b,Tbl_Terminal c")
              << QStringLiteral("where a.SYSUser_ID=b.SYSUser_ID and a.Terminal_ID=c.Terminal_ID limit %1").arg(bigRows);
    QElapsedTimer bigTimer;
    bigTimer.start();
    big.Open();
    const double bigMs = bigTimer.elapsed();

    std::printf("\n%-44s %19s %19s %10s\n", "operation-log query, one week", "wall ms", "process CPU ms", "rows");
    std::printf("%-44s %19s %19s\n", "", "median    best", "median    best");
    std::printf("%-44s %9.1f %9.1f %9.1f %9.1f %10d\n", "TADOQuery Open (fetch into the cursor)", median(ours),
                best(ours), median(oursCpu), best(oursCpu), records);
    std::printf("%-44s %9.1f %9.1f %9.1f %9.1f %10d\n", "C-API step loop, every column read", median(loop),
                best(loop), median(loopCpu), best(loopCpu), loopRows);
    if (peer >= 0)
        std::printf("%-44s %9s %9.1f %19s %10d\n", "sqlite3 shell, output to /dev/null (best)", "", peer, "",
                    shellRows);
    else
        std::printf("%-44s %12s\n", "sqlite3 shell", "not found");
    std::printf("\n%-44s %12s %12s\n", "memory", "bytes/row", "total MB");
    std::printf("%-44s %12.1f %12.1f\n", "week: bytes held by the cursor", double(held) / std::max(records, 1), held / 1048576.0);
    std::printf("%-44s %12.1f %12.1f\n", "week: bytes of the data", double(data) / std::max(records, 1), data / 1048576.0);
    std::printf("%-44s %12.1f %12.1f\n", "1M rows: bytes held by the cursor", double(big.bytesHeld()) / std::max(big.RecordCount(), 1),
                big.bytesHeld() / 1048576.0);
    std::printf("%-44s %12.1f %12.1f\n", "1M rows: bytes of the data", double(big.dataBytes()) / std::max(big.RecordCount(), 1),
                big.dataBytes() / 1048576.0);
    std::printf("%-44s %12.2f\n", "1M rows: held / data", double(big.bytesHeld()) / double(std::max<qint64>(big.dataBytes(), 1)));
    std::printf("%-44s %12.0f %10d\n", "1M rows: open time ms", bigMs, big.RecordCount());
    std::printf("\nquery ratio %.2f on the best, %.2f on the medians (process CPU; target 1.15)\n",
                best(oursCpu) / best(loopCpu), median(oursCpu) / median(loopCpu));
    return records == shellRows && loopRows == records ? 0 : 1;
}
