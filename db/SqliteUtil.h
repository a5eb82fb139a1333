#pragma once
// Thin RAII holders over the sqlite3 C API, used by the suite database code only.

#include <QString>

#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace SuiteDb::detail {

class Statement;

class Database final
{
public:
    // Opens (creating when `create`) the file; raises std::runtime_error with SQLite's text.
    Database(const QString &file, bool create);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    sqlite3 *handle() const { return m_db.get(); }
    void exec(const char *sql);
    void exec(const QString &sql) { exec(sql.toUtf8().constData()); }
    // First column of the first row as an integer; 0 when there is no row.
    qint64 scalar(const QString &sql);
    [[noreturn]] void fail(const char *what) const;

private:
    struct Closer { void operator()(sqlite3 *db) const; };
    std::unique_ptr<sqlite3, Closer> m_db;
    QString m_file;
};

class Statement final
{
public:
    Statement(Database &db, const QString &sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int index, qint64 value);
    Statement &bind(int index, std::string_view utf8);
    Statement &bind(int index, const QString &text);
    Statement &bindNull(int index);
    // Steps once: true when a row is available.
    bool step();
    // Runs to completion and resets for the next use.
    void run();
    void reset();

    int columnCount() const;
    int parameterCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    qint64 integer(int column) const;
    QString text(int column) const;

private:
    Database &m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

} // namespace SuiteDb::detail
