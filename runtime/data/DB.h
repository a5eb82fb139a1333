#pragma once
// Data sets, fields and data sources of the runtime's data-access layer.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <stdexcept>
#include <vector>

enum TFieldType {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency,
    ftBCD, ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo,
    ftGraphic, ftLargeint, ftWideString, ftWideMemo, ftFMTBcd, ftGuid
};

const char *fieldTypeName(TFieldType type);

// Every data-access failure: carries the backend's message.
class EDatabaseError : public std::runtime_error
{
public:
    explicit EDatabaseError(const QString &message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

struct TLocateOptions
{
    bool caseInsensitive = false;
    bool partialKey = false;
};

// Opaque position of a record; empty means none.
using TBookmark = QByteArray;

class TDataSet;
class TADOConnection;
class DataCursor;

class TField final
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
class TDataSet : public QObject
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
    // Identifies the records the data set holds, 0 while closed: an open that finds the records
    // of the open before it keeps their number (a query run again whose result had not changed;
    // a closed data set holds a small result for that); other results get a new one, and so do
    // records posted, deleted, sorted or filtered.
    quint64 ResultId() const;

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
    // joined with AND, OR, NOT; it applies while Filtered is set. A name the result lacks or a
    // syntax error raises EDatabaseError and leaves the setting as it was.
    QString Sort() const;
    void SetSort(const QString &sort);
    QString Filter() const;
    void SetFilter(const QString &filter);
    bool Filtered() const;
    void SetFiltered(bool filtered);
    // Records of the result whatever the filter (RecordCount counts those it lets through).
    int UnfilteredRecordCount() const;
    // The distinct values of the field at `fieldIndex` over every record whatever the
    // filter, as a grid shows them, in the field's ascending order, at most `limit` of them
    // (`more` tells whether there were more); empty values are left out (`hasEmpty`).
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
    virtual void postRecord(int row, const std::vector<QVariant> &values, bool inserted);
    virtual void deleteRecord(int row);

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
    // Rebuilds the records' order from the filter and sort; raises for a bad one.
    void applyOrder();
    // Position of a store row among the records, -1 when none.
    int positionOf(int storeRow) const;
    std::unique_ptr<Private> m_d;
};

class TDataSource final : public QObject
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
