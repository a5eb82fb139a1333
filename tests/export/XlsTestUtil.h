/*
 * Drives an export end to end and supplies two ways to check the result. A fixture test runs
 * createDb, then bind, then exporter, since each step uses the objects of the one before. The
 * bytes written can be compared with records composed from the little-endian helpers, cut up again
 * by split, or handed to Python or LibreOffice as separate processes. Clock, code page, locale and
 * message-box answers are shared by the whole process, so SetUp sets them for each test.
 */
#pragma once
// Helpers of the spreadsheet-export tests: a real SQLite file behind a grid view, an
// independent encoder of the expected BIFF records and a record splitter.

#include "export/BiffRecords.h"
#include "export/DBGridEhToExcel.h"
#include "runtime/data/ADODB.h"
#include "runtime/os/LocaleFormats.h"
#include "runtime/strings/SuiteString.h"
#include "runtime/vcl/DBGrid.h"
#include "runtime/vcl/Forms.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtEndian>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <vector>

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace xls {

// An ASSERT in a void helper leaves only that helper: the calling test runs on after a failure
// unless it checks for one itself.
inline void runScript(const QString &file, const QByteArray &script)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    char *err = nullptr;
    const int rc = sqlite3_exec(db, script.constData(), nullptr, nullptr, &err);
    // The message is copied here because sqlite3_free releases the buffer that err points to.
    const QString msg = err ? QString::fromUtf8(err) : QString();
    sqlite3_free(err);
    // Closing comes before the check of rc, since a failing ASSERT_EQ returns at once and would
    // leave the database open.
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << msg.toStdString();
}

// A file that cannot be opened gives the same empty result as an empty file, and no test failure.
inline QByteArray readAll(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// WriteOnly truncates, so earlier content is replaced; the file is closed when f goes out of
// scope.
inline void writeAll(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// ---------------------------------------------------------------- real readers

// A Python 3 that can import `module` (Debian's python3-* packages live with /usr/bin/python3).
inline QString pythonWith(const QString &module)
{
    QStringList candidates{QStringLiteral("/usr/bin/python3")};
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!onPath.isEmpty())
        candidates << onPath;
    for (const QString &python : candidates) {
        if (!QFileInfo(python).isExecutable())
            continue;
        QProcess p;
        p.start(python, {QStringLiteral("-c"), QStringLiteral("import ") + module});
        // waitForFinished is also false when the program could not start; exitStatus is checked
        // because the exit code means nothing after a crash.
        if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return python;
    }
    return {};
}

// Standard output of a Python script run with `arguments`; fails the test when it fails.
inline QByteArray runPython(const QString &python, const QString &script, const QStringList &arguments)
{
    // The channels stay separate, so warnings on standard error cannot mix with output that
    // callers parse as JSON. The checks are EXPECTs because ASSERT cannot be used in a function
    // that returns a value; after a failure the output so far is still returned.
    QProcess p;
    p.start(python, QStringList{QStringLiteral("-c"), script} + arguments);
    EXPECT_TRUE(p.waitForFinished(300000)) << "python did not finish";
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// Converts `file` with LibreOffice headless (`target` as for --convert-to, e.g. "csv:Text -
// txt - csv (StarCalc):44,34,76"), with a profile of its own below `workDir`; the converted
// file, or empty (with a test failure) when LibreOffice made none.
inline QString convertWithLibreOffice(const QString &soffice, const QString &file, const QString &target,
                                      const QString &workDir, const QStringList &extra = {})
{
    const QString outDir = workDir + QStringLiteral("/converted");
    // With its own profile the run does not get handed to, or blocked by, a LibreOffice that is
    // already open.
    const QString profile = QUrl::fromLocalFile(workDir + QStringLiteral("/lo-profile")).toString();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(soffice, QStringList{QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless")} + extra
                         + QStringList{QStringLiteral("--convert-to"), target, QStringLiteral("--outdir"), outDir, file});
    EXPECT_TRUE(p.waitForFinished(600000)) << "soffice did not finish";
    const QByteArray log = p.readAll();
    // The part before the first colon is the extension: "csv:Text - txt - csv (StarCalc):44,34,76"
    // gives "csv", so large.xlsx is expected as converted/large.csv. Success is judged by that
    // file's existence, so a caller converting the same name twice removes the first result in
    // between.
    const QString extension = target.section(QLatin1Char(':'), 0, 0);
    const QString converted = outDir + QLatin1Char('/') + QFileInfo(file).completeBaseName() + QLatin1Char('.') + extension;
    EXPECT_TRUE(QFileInfo::exists(converted)) << log.toStdString();
    return QFileInfo::exists(converted) ? converted : QString();
}

// ---------------------------------------------------------------- expected bytes

inline QByteArray u16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

inline QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// The length counts the payload without the four header bytes and must fit 16 bits. For example,
// record(0x0042, u16(936)) gives 42 00 02 00 A8 03.
inline QByteArray record(quint16 type, const QByteArray &payload)
{
    return u16(type) + u16(static_cast<quint16>(payload.size())) + payload;
}

inline QByteArray gbk(const QString &text)
{
    return CodePage::fromUnicode(text, 936);
}

inline QByteArray bof() { return record(0x0809, u16(0) + u16(0x10) + u16(0) + u16(0)); }
inline QByteArray codepage936() { return record(0x0042, u16(936)); }
inline QByteArray eof() { return record(0x000A, {}); }
// The length field counts encoded bytes, not characters: four Chinese characters in code page 936
// give 8. The text starts at payload offset 8, after row, column, a zero word and this length.
inline QByteArray label(quint16 r, quint16 c, const QByteArray &text)
{
    return record(0x0204, u16(r) + u16(c) + u16(0) + u16(static_cast<quint16>(text.size())) + text);
}
inline QByteArray label(quint16 r, quint16 c, const QString &text) { return label(r, c, gbk(text)); }
// raw is the encoded word, not the cell's value: readXls shifts it right by two bits, so a raw 30
// reads back as 7.
inline QByteArray rk(quint16 r, quint16 c, quint32 raw) { return record(0x027E, u16(r) + u16(c) + u16(0) + u32(raw)); }
inline QByteArray number(quint16 r, quint16 c, double v)
{
    QByteArray d(8, '\0');
    qToLittleEndian(v, d.data());
    return record(0x0203, u16(r) + u16(c) + u16(0) + d);
}
inline QByteArray blank(quint16 r, quint16 c) { return record(0x0201, u16(r) + u16(c) + u16(0x0017)); }

// ---------------------------------------------------------------- record splitter

struct Record
{
    // row() and col() read the first four payload bytes unchecked, so they suit cell records only;
    // the end record, for one, has an empty payload.
    quint16 type = 0;
    QByteArray payload;
    quint16 row() const { return qFromLittleEndian<quint16>(payload.constData()); }
    quint16 col() const { return qFromLittleEndian<quint16>(payload.constData() + 2); }
};

// Splits a record stream; fails the test on a truncated record.
inline std::vector<Record> split(const QByteArray &bytes)
{
    std::vector<Record> out;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        EXPECT_LE(pos + 4, bytes.size()) << "truncated record header at " << pos;
        // EXPECT_LE reports but does not stop, so this break keeps the header reads below inside
        // the buffer.
        if (pos + 4 > bytes.size())
            break;
        Record r;
        r.type = qFromLittleEndian<quint16>(bytes.constData() + pos);
        const quint16 len = qFromLittleEndian<quint16>(bytes.constData() + pos + 2);
        EXPECT_LE(pos + 4 + len, bytes.size()) << "truncated record at " << pos;
        // mid() clamps to the bytes present, so a truncated last record is kept with a short
        // payload; pos then passes the end and the loop stops.
        r.payload = bytes.mid(pos + 4, len);
        out.push_back(r);
        pos += 4 + len;
    }
    return out;
}

// ---------------------------------------------------------------- fixture

struct ColumnDef
{
    // A '|' separates header levels: "s|小" puts 小 in the second header row of a sheet, while the
    // CSV joins the levels with a space.
    QString caption;
    QString field;
    bool visible = true;
};

// A SQLite file in a temporary folder, a query over it and a grid view bound to it.
class ExportFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_db = m_dir.filePath(QStringLiteral("export.db"));
        CodePage::setAnsiCodePage(936);
        LocaleFormats::instance().resetToDefaults();
        TDBGridEhToExcel::setClock([] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)); });
        // Each request is recorded before it is answered, and m_answer is looked up at that
        // moment, so a test can change its answer between exports. Without one, the reply is IDOK.
        setMessageBoxResponder([this](const MessageBoxRequest &request) {
            m_boxes.push_back(request);
            return m_answer ? m_answer(request) : IDOK;
        });
    }

    void TearDown() override
    {
        // The responder captures this, so it must be gone before the fixture is. The objects below
        // then go in reverse order of creation, because view, source and query were each given a
        // raw pointer to the next; resetting one never created does nothing.
        setMessageBoxResponder({});
        TDBGridEhToExcel::setClock({});
        m_view.reset();
        m_source.reset();
        m_query.reset();
        m_conn.reset();
    }

    void createDb(const QByteArray &script)
    {
        // The script runs over a SQLite handle of its own, closed again before the connection
        // under test opens the file.
        runScript(m_db, script);
        m_conn = std::make_unique<TADOConnection>();
        m_conn->SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + m_db);
        m_conn->Open();
    }

    // Opens `select` and binds a view with the given columns to it.
    void bind(const QString &select, const std::vector<ColumnDef> &columns)
    {
        m_query = std::make_unique<TADOQuery>();
        m_query->SetConnection(m_conn.get());
        m_query->SQL() << select;
        m_query->Open();
        m_source = std::make_unique<TDataSource>();
        m_source->SetDataSet(m_query.get());
        m_view = std::make_unique<TcxGridDBTableView>();
        int n = 1;
        for (const ColumnDef &def : columns) {
            // Names count from 1 in the order of the definitions: Column1, Column2 and so on.
            TcxGridDBColumn *c = m_view->CreateColumn(QStringLiteral("Column%1").arg(n++));
            c->SetCaption(def.caption);
            c->SetFieldName(def.field);
            c->SetVisible(def.visible);
        }
        m_view->SetDataSource(m_source.get());
    }

    // An exporter over the view, with the progress window off unless asked.
    std::unique_ptr<TDBGridEhToExcel> exporter(const QString &file, bool progress = false)
    {
        // The exporter gets a raw pointer to the view, so bind comes first. Title and user must
        // match what titleBlock expects; the format is left to the caller.
        auto e = std::make_unique<TDBGridEhToExcel>();
        e->SetDBGridEh(m_view.get());
        e->SetFileName(file);
        e->SetTitleName(QStringLiteral("操作记录"));
        e->SetUserName(QStringLiteral("0001"));
        e->SetShowProgress(progress);
        return e;
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Title block as written with the fixed clock, no date line.
    static QByteArray titleBlock(const QString &user = QStringLiteral("0001"))
    {
        // The time is the one SetUp gives the clock; changing either alone breaks the byte
        // comparison.
        return bof() + codepage936() + label(0, 3, QStringLiteral("操作记录"))
               + label(1, 0, QStringLiteral("制表人：") + user)
               + label(1, 5, QStringLiteral("制表时间：2024-05-06 07:08:09"));
    }

    // Declared first and so destroyed last: the folder is removed only after the members using the
    // database in it.
    QTemporaryDir m_dir;
    QString m_db;
    std::unique_ptr<TADOConnection> m_conn;
    std::unique_ptr<TADOQuery> m_query;
    std::unique_ptr<TDataSource> m_source;
    std::unique_ptr<TcxGridDBTableView> m_view;
    // Requests pile up over a test; clear this between exports to count the boxes of one.
    std::vector<MessageBoxRequest> m_boxes;
    std::function<int(const MessageBoxRequest &)> m_answer;
};

} // namespace xls
