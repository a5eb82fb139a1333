#pragma once
// What a database backend provides to the data layer. A backend runs statements and pushes
// result rows into a sink (the static cursor's compact store); it never keeps rows itself.

#include "runtime/data/DB.h"
#include "runtime/strings/RuntimeExport.h"

#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

struct ColumnInfo
{
    QString name;
    TFieldType type = ftUnknown;
    int size = 0;              // declared length for texts and binaries, else 0
    bool autoIncrement = false;
    QString baseTable;         // table the column comes from, when known (editing)
    QString baseColumn;        // its name in that table (the result may alias it)
    bool keyColumn = false;    // part of the base table's primary key
};

// Receives one result set: the columns once, then values row by row, column by column.
// A column announced as ftUnknown takes its type from its first non-null value (integer ->
// ftInteger or ftLargeint, float -> ftFloat, text -> ftWideString, bytes -> ftBlob, date-time ->
// ftDateTime). Text given for a date/time column is parsed ("YYYY-MM-DD HH:MM:SS[.fff]").
class ResultSink
{
public:
    virtual ~ResultSink() = default;
    virtual void setColumns(std::vector<ColumnInfo> columns) = 0;
    virtual void addNull() = 0;
    virtual void addInteger(qint64 value) = 0;
    virtual void addFloat(double value) = 0;
    virtual void addText(QStringView value) = 0;
    virtual void addUtf8(const char *data, int size) = 0;   // text given as UTF-8
    virtual void addBytes(const char *data, int size) = 0;
    virtual void addDateTime(const QDateTime &value) = 0;
    virtual void endRow() = 0;
};

// The rows of a statement's result read a slice at a time, so that the caller can let its
// window live between the slices. Releasing it drops what is unread (the statement ends).
class DataCursor
{
public:
    virtual ~DataCursor() = default;
    // Reads up to maxRows more rows into the sink, which gets the columns with the first
    // call; true once the last row is in. Raises EDatabaseError.
    virtual bool fetch(ResultSink &sink, int maxRows) = 0;
};

class SUITE_RUNTIME_EXPORT DataBackend
{
public:
    virtual ~DataBackend() = default;
    // All of these raise EDatabaseError with the backend's message.
    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Runs a statement or batch and delivers its first result set with columns.
    // Raises when the statement yields none.
    virtual void query(const QString &sql, ResultSink &sink) = 0;
    // The same result to be read a slice at a time. Without a backend's own cursor the whole
    // result is read at the first fetch.
    virtual std::unique_ptr<DataCursor> openQuery(const QString &sql);
    // Runs a statement or batch without reading results; returns the rows affected.
    virtual int execute(const QString &sql) = 0;
    // Runs a stored procedure by name without arguments and delivers its first result set.
    virtual void callProcedure(const QString &name, ResultSink &sink) = 0;
    // Runs a statement with positional parameters (edits of single-table results).
    virtual int executeWithParams(const QString &sql, const std::vector<QVariant> &params) = 0;
    // Longest wait, in milliseconds, for a lock another connection holds, for the statements
    // run from now on; negative: the backend's own wait. A backend without such a wait
    // ignores it.
    virtual void setLockTimeout(int milliseconds) { Q_UNUSED(milliseconds); }
    // Longest time, in seconds, a statement run from now on may take before it fails;
    // 0: no limit.
    virtual void setStatementTimeout(int seconds) { Q_UNUSED(seconds); }
    // Ends the statement running now (called from another thread than the one running it):
    // it fails with an error whose state() is "HY008". A cancel that comes before the
    // statement reaches the server ends it as soon as it starts, until clearCancel().
    virtual void cancel() {}
    virtual void clearCancel() {}
    // Longest time, in seconds, open() may wait for the server; 0: no limit of its own.
    virtual int connectTimeout() const { return 0; }
};

// How long the client waits for a statement or connect limited to `limitSeconds` before it
// gives up on the server (0: no limit, never). Beyond what a driver does after its own
// limit: FreeTDS sends a cancel then and waits up to the limit again for its answer.
constexpr int giveUpAfterMs(int limitSeconds)
{
    return limitSeconds > 0 ? limitSeconds * 2000 + 3000 : 0;
}

// Picks the backend from a connection string (see TADOConnection). Raises EDatabaseError
// naming a provider that is not available.
std::unique_ptr<DataBackend> createBackend(const QString &connectionString);
