#pragma once
// Data sets, fields and data sources of the runtime's data-access layer.

#include "runtime/strings/RuntimeExport.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

enum TFieldType {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency,
    ftBCD, ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo,
    ftGraphic, ftLargeint, ftWideString, ftWideMemo, ftFMTBcd, ftGuid
};

const char *fieldTypeName(TFieldType type);

// What caused a data-access failure, set by the layer that saw the cause (an SQLSTATE of the
// ODBC driver, SQLite's result code, the backend's own checks), so that callers choose what to
// tell and do by it, never by the message's text.
enum class DbErrorKind {
    Other,
    CannotConnect,        // the server did not accept the connection (down, address, port, firewall)
    ConnectTimeout,       // the server did not answer the login in time
    NoDataSource,         // the ODBC data source or driver is not configured on this machine
    NoDatabase,           // the server has no database of the name
    CannotOpenFile,       // the SQLite file is missing or cannot be opened
    BadConnectionString,  // the connection string cannot be read
    LoginDenied,          // wrong user or password
    ConnectionLost,       // the session ended, or the client gave up on a silent server
    LockTimeout,          // data locked by another session beyond the lock wait
    StatementTimeout,     // the statement's own time limit ran out
    Cancelled,
    MissingObject,        // a table the statement names is not in the database
    FileMoved,            // the SQLite file was deleted, moved or replaced while open
    Corrupt,              // the file is damaged or no database
    Denied,               // the login lacks the right to do it
    ResultTooLarge,       // the result exceeds the memory the client may hold
};

SUITE_RUNTIME_EXPORT const char *dbErrorKindName(DbErrorKind kind);

// Every data-access failure: carries the backend's message, its kind and, where the backend
// gives one, the five-character SQLSTATE of its cause ("08S01", "HYT00", "42S02", ...).
class SUITE_RUNTIME_EXPORT EDatabaseError : public std::runtime_error
{
public:
    explicit EDatabaseError(const QString &message, DbErrorKind kind = DbErrorKind::Other, QString state = {});
    QString message() const { return m_message; }
    DbErrorKind kind() const { return m_kind; }
    QString state() const { return m_state; }

private:
    QString m_message;
    DbErrorKind m_kind;
    QString m_state;
};

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

struct TLocateOptions
{
    bool caseInsensitive = false;
    bool partialKey = false;
};

// Opaque position of a record; empty means none.
using TBookmark = QByteArray;

// A filter on one field by the text a grid shows for its value (TDataSet::DisplayText), as a
// grid's column filter sets it: a record passes when that text is one of `texts` (any text
// when unset; an empty value shows the empty text) and contains `contains`, letter case aside.
struct FieldTextFilter
{
    QString fieldName;
    std::optional<QSet<QString>> texts;
    QString contains;

    bool active() const { return texts.has_value() || !contains.isEmpty(); }
};

class TDataSet;
class TADOConnection;
class DataCursor;

class SUITE_RUNTIME_EXPORT TField final
{
public:
    QString FieldName() const { return m_name; }
    TFieldType DataType() const { return m_type; }
    int Size() const { return m_size; }
    TDataSet *DataSet() const { return m_dataSet; }

    bool Visible() const { return m_visible; }
    void SetVisible(bool visible);
    // The field name until a label is set.
    QString DisplayLabel() const;
    void SetDisplayLabel(const QString &label);
    // Position in the data set's field list; setting it moves the field (the ones between shift).
    int Index() const;
    void SetIndex(int index);
    bool IsBlob() const;

    // Value of the current record. Reading a field of a closed or empty data set raises.
    bool IsNull() const;
    QVariant Value() const;
    QString AsString() const;       // dates and numbers through the locale-format store
    // The text AsString gives for a value of a field of the type; bytes as upper-case hex.
    static QString TextOf(const QVariant &value, TFieldType type);
    int AsInteger() const;          // raises when the value is no integer
    qint64 AsLargeInt() const;
    double AsFloat() const;
    bool AsBoolean() const;
    QDateTime AsDateTime() const;
    QByteArray AsBytes() const;

    // Changes the current record's value; the data set must be in edit or insert state.
    void SetValue(const QVariant &value);
    void SetAsString(const QString &value) { SetValue(value); }

private:
    friend class TDataSet;
    friend class RecordReader;
    TField(TDataSet *owner, int column, QString name, TFieldType type, int size);

    TDataSet *m_dataSet;
    int m_column;              // column of the cursor's result
    QString m_name;
    TFieldType m_type;
    int m_size;
    bool m_visible = true;
    QString m_label;
};

// Backend-independent cursor; the ADO classes add the connection and statement.
class SUITE_RUNTIME_EXPORT TDataSet : public QObject
{
    Q_OBJECT
public:
    explicit TDataSet(QObject *owner = nullptr);
    ~TDataSet() override;

    // Component name is the objectName().
    QString Name() const { return objectName(); }

    bool Active() const;
    void SetActive(bool active);
    void Open();
    void Close();
    TDataSetState State() const;

    // Opening in steps, for a window that stays alive while a large result is read (ADO's
    // asynchronous fetch): BeginOpen runs the statement, each ContinueOpen reads rows for
    // about `msecs` milliseconds (all of them when negative) and returns true once the last
    // one is in and the data set is open, just as Open leaves it. CancelOpen drops what was
    // read (so does Close). Errors raise as from Open and end the opening. A data set that
    // cannot read in steps reads everything in BeginOpen.
    void BeginOpen();
    bool ContinueOpen(int msecs);
    void CancelOpen();
    bool Opening() const;
    // Rows read so far while opening.
    int RowsRead() const;

    int RecordCount() const;
    int RecNo() const;                 // 1-based; 0 when there is no current record
    void SetRecNo(int recNo);
    bool IsEmpty() const;
    bool Eof() const;
    bool Bof() const;
    void First();
    void Next();
    void Prior();
    void Last();
    int MoveBy(int distance);

    int FieldCount() const;
    TField *Fields(int index) const;   // in field-list order
    TField *FieldByName(const QString &name) const;   // case-insensitive; raises when missing
    TField *FindField(const QString &name) const;     // case-insensitive; null when missing

    // Whole-value match on one field; moves to the first match.
    bool Locate(const QString &fieldName, const QVariant &value, TLocateOptions options = {});

    // Random access without moving the cursor (bound views): the value of record `row`
    // (0-based, cursor order) in the field at field-list position `fieldIndex`; a null
    // variant outside the ranges or while closed.
    QVariant valueAt(int row, int fieldIndex) const;
    // The same value as a grid shows it (dates and numbers in the locale formats, Booleans
    // "True"/"False", fixed binaries in hexadecimal); empty outside the ranges.
    QString DisplayText(int row, int fieldIndex) const;

    // ADO-style order and filter of the records, kept by the data set (client side) and
    // applied again when it opens; setting one moves to the first record. Syntax in
    // SortFilter.h. Sort: "Field [ASC|DESC], ..."; empty for the order read. Filter: conditions
    // joined with AND and OR; it applies while Filtered is set. A name the result lacks or a
    // syntax error raises EDatabaseError and leaves the setting as it was.
    QString Sort() const;
    void SetSort(const QString &sort);
    QString Filter() const;
    void SetFilter(const QString &filter);
    bool Filtered() const;
    void SetFiltered(bool filtered);
    // Field filters (FieldTextFilter), at most one per field, applied together with Filter
    // whatever Filtered says; kept across Close and Open like Sort. Setting one replaces the
    // field's, an inactive one takes it out; a field the result lacks raises EDatabaseError.
    std::vector<FieldTextFilter> FieldFilters() const;
    FieldTextFilter FieldFilter(const QString &fieldName) const;   // inactive when there is none
    void SetFieldFilter(const FieldTextFilter &filter);
    void ClearFieldFilters();
    // Some filter is in force: Filter while Filtered, or a field filter.
    bool FilterInForce() const;
    // Records of the result whatever the filters (RecordCount counts those they let through).
    int UnfilteredRecordCount() const;
    // The distinct values of the field at `fieldIndex` as a grid shows them, over the records
    // that every filter but the field's own field filter lets through, in the field's order
    // (texts as Chinese readers sort them, numbers and times by value), at most `limit` of
    // them (`more` tells whether there were more); empty values are left out (`hasEmpty`).
    QStringList DistinctDisplayTexts(int fieldIndex, int limit, bool *hasEmpty, bool *more) const;

    TBookmark GetBookmark() const;
    bool BookmarkValid(const TBookmark &bookmark) const;
    void GotoBookmark(const TBookmark &bookmark);

    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const;

    // Editing of single-table results with a key.
    void Edit();
    void Post();
    void Cancel();
    void Delete();

    // Memory of the open result: bytes the cursor holds, and bytes of the values themselves.
    qint64 bytesHeld() const;
    qint64 dataBytes() const;

signals:
    // Open, close, field order, labels or visibility changed (bound views reset).
    void layoutChanged();
    // The current record or its values changed (bound views refresh). Not sent while
    // controls are disabled; EnableControls sends one.
    void recordChanged();

protected:
    // Implemented by the concrete data set.
    virtual void openCursor() = 0;
    // The statement's rows to be read in steps; null when the data set cannot (Open then).
    virtual std::unique_ptr<DataCursor> openStepwise();
    virtual void closeCursor();
    // Runs a step of the statement's reading (a fetch while opening in steps); the ADO data
    // sets run it on their connection.
    virtual void runStatement(const std::function<void()> &statement);
    virtual void postRecord(int row, const std::vector<QVariant> &values, bool inserted);
    virtual void deleteRecord(int row);
    // Makes `store`, read whole by a statement, the open data set's records (as Open does).
    void openWithStore(std::unique_ptr<class ResultStore> store);

public:
    struct Private;
    Private *d() const { return m_d.get(); }

private:
    friend class TField;
    void notifyLayout();
    void notifyRecord();
    void checkActive() const;
    void checkBrowseMove();
    // Makes the result in `store` the open data set's records.
    void installStore();
    // Rebuilds the records' order from the filters and sort; raises for a bad one.
    void applyOrder();
    // Store rows not deleted that the filters let through, leaving out the field filter on
    // store column `exceptColumn`; raises for a bad filter.
    std::vector<int> filteredRows(int exceptColumn = -1) const;
    void setFieldFilters(std::vector<FieldTextFilter> filters);
    // Position of a store row among the records, -1 when none.
    int positionOf(int storeRow) const;
    std::unique_ptr<Private> m_d;
};

class SUITE_RUNTIME_EXPORT TDataSource final : public QObject
{
    Q_OBJECT
public:
    explicit TDataSource(QObject *owner = nullptr);
    TDataSet *DataSet() const { return m_dataSet; }
    void SetDataSet(TDataSet *dataSet);

signals:
    void dataSetChanged(TDataSet *dataSet);

private:
    TDataSet *m_dataSet = nullptr;
};
