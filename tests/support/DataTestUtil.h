#pragma once
// Small helpers for the data-layer tests: SQLite files in a temporary folder.

#include "runtime/data/ADODB.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

// Runs a script on a file with the plain SQLite API (creating the file).
inline void runScript(const QString &file, const char *script)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    char *err = nullptr;
    const int rc = sqlite3_exec(db, script, nullptr, nullptr, &err);
    const QString msg = err ? QString::fromUtf8(err) : QString();
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << msg.toStdString();
}

inline QString sqliteConnectionString(const QString &file)
{
    return QStringLiteral("Provider=SQLite;Data Source=") + file;
}

// A temporary database with a connected connection.
class SqliteFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("test.db"));
    }
    void createDb(const char *script)
    {
        runScript(m_file, script);
        m_conn = std::make_unique<TADOConnection>();
        m_conn->SetConnectionString(sqliteConnectionString(m_file));
        m_conn->Open();
    }
    // A query on the connection with the given lines, opened.
    std::unique_ptr<TADOQuery> open(const QStringList &lines)
    {
        auto q = std::make_unique<TADOQuery>();
        q->SetConnection(m_conn.get());
        q->SQL() = lines;
        q->Open();
        return q;
    }

    QTemporaryDir m_dir;
    QString m_file;
    std::unique_ptr<TADOConnection> m_conn;
};
