#pragma once
// Reads the current record of a data set straight from the cursor's result, without variants
// or strings: for writers that walk every record of a large result (exports).

#include "runtime/data/DB.h"
#include "runtime/strings/RuntimeExport.h"

#include <vector>

struct CellValue
{
    enum class Kind : quint8 {
        Null,
        Integer,    // integer
        Float,      // real
        DateTime,   // integer: msecs of the local wall clock since 1970-01-01 (no time zone)
        Text,       // data/size: UTF-8
        Bytes,      // data/size
        Field       // a value being edited: read it through its TField
    };
    Kind kind = Kind::Field;
    qint64 integer = 0;
    double real = 0;
    const char *data = nullptr;
    qsizetype size = 0;
};

class SUITE_RUNTIME_EXPORT RecordReader final
{
public:
    // The fields of `dataSet` in their field-list order now; the data set must be open.
    explicit RecordReader(TDataSet *dataSet);

    int count() const { return static_cast<int>(m_fields.size()); }
    TField *field(int index) const { return m_fields[static_cast<size_t>(index)]; }

    // The current record's values, one per field (count() entries). Raises EDatabaseError as a
    // field does on a closed or empty data set, and when the data set was reopened, or its
    // records sorted, filtered or deleted, since.
    void read(CellValue *cells) const;
    // Raises as read() does, without reading.
    void verify() const;

    // The values of the record at a 0-based position in cursor order, without moving the
    // cursor. Unchecked: the data set must be open and in browse state, and `index` in range.
    // Other threads may call it while nothing changes the data set (moving its cursor aside).
    void readAt(int index, CellValue *cells) const;
    // How a field's values are held (Null: no value in the whole result so far).
    CellValue::Kind kindOf(int index) const;

    // Date and time of a DateTime value.
    static void split(qint64 msecs, QDate *date, QTime *time);

private:
    TDataSet *m_dataSet;
    std::vector<TField *> m_fields;
    std::vector<int> m_columns;
    quint32 m_generation;
    quint32 m_order;
};
