// Reading a data set's rows without moving its cursor (bound views) and record by record
// straight from the result (bulk writers).
#include "runtime/data/DataSetPrivate.h"

// Looks a record up by its position in the filtered and sorted order: with rows {4, 7, 9}, row 1
// reads store row 7. The value comes from the store and not from the edit buffer, so a record
// being edited still gives its stored value. A closed store or an index out of range gives an
// invalid QVariant.
QVariant TDataSet::valueAt(int row, int fieldIndex) const
{
    const Private *p = d();
    if (!p || !p->store || row < 0 || row >= static_cast<int>(p->rows.size()) || fieldIndex < 0
        || fieldIndex >= static_cast<int>(p->fields.size()))
        return {};
    const TField *field = p->fields[static_cast<size_t>(fieldIndex)].get();
    return p->store->value(p->rows[static_cast<size_t>(row)], field->m_column);
}

QString TDataSet::DisplayText(int row, int fieldIndex) const
{
    const Private *p = d();
    if (!p || !p->store || row < 0 || row >= static_cast<int>(p->rows.size()) || fieldIndex < 0
        || fieldIndex >= static_cast<int>(p->fields.size()))
        return {};
    const TField *field = p->fields[static_cast<size_t>(fieldIndex)].get();
    return p->store->displayText(p->rows[static_cast<size_t>(row)], field->m_column);
}

// Borrows the field pointers, which stay owned by the data set, and notes its generation and order
// so that verify() can tell when either has moved on.
RecordReader::RecordReader(TDataSet *dataSet)
    : m_dataSet(dataSet), m_generation(dataSet->d()->generation), m_order(dataSet->d()->order)
{
    for (const auto &field : dataSet->d()->fields) {
        m_fields.push_back(field.get());
        m_columns.push_back(field->m_column);
    }
}

// The generation is compared before the order, so a reopened data set is reported as reopened even
// if its rows changed too. The empty check comes last because storeRow() means something only for
// an open data set.
void RecordReader::verify() const
{
    const TDataSet::Private *p = m_dataSet->d();
    if (p->state == TDataSetState::dsInactive)
        throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(m_dataSet->Name()));
    if (p->generation != m_generation)
        throw EDatabaseError(QStringLiteral("%1: The dataset was reopened while it was being read").arg(m_dataSet->Name()));
    if (p->order != m_order)
        throw EDatabaseError(QStringLiteral("%1: The dataset's records were sorted, filtered or deleted while they were being read")
                                 .arg(m_dataSet->Name()));
    if (p->storeRow() < 0)
        throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on an empty dataset").arg(m_dataSet->Name()));
}

void RecordReader::read(CellValue *cells) const
{
    verify();
    const TDataSet::Private *p = m_dataSet->d();
    p->store->readCells(p->storeRow(), m_columns.data(), count(), cells);
    // modified is indexed by store column, not by field, hence the step through m_columns. Only
    // the kind is replaced; the other members still hold the stored value.
    if (p->state == TDataSetState::dsEdit)
        for (int k = 0; k < count(); ++k)
            if (p->modified[static_cast<size_t>(m_columns[static_cast<size_t>(k)])])
                cells[k].kind = CellValue::Kind::Field;
}

void RecordReader::readAt(int index, CellValue *cells) const
{
    const TDataSet::Private *p = m_dataSet->d();
    p->store->readCells(p->rows[static_cast<size_t>(index)], m_columns.data(), count(), cells);
}

// Both integer widths give Integer, as readCells() does. A column can widen while rows are still
// being added, so an answer taken then may go out of date.
CellValue::Kind RecordReader::kindOf(int index) const
{
    switch (m_dataSet->d()->store->kind(m_columns[static_cast<size_t>(index)])) {
    case ResultStore::Kind::Undecided: return CellValue::Kind::Null;
    case ResultStore::Kind::Int32:
    case ResultStore::Kind::Int64: return CellValue::Kind::Integer;
    case ResultStore::Kind::Float: return CellValue::Kind::Float;
    case ResultStore::Kind::DateTime: return CellValue::Kind::DateTime;
    case ResultStore::Kind::Text: return CellValue::Kind::Text;
    case ResultStore::Kind::Bytes: return CellValue::Kind::Bytes;
    }
    return CellValue::Kind::Field;
}

void RecordReader::split(qint64 msecs, QDate *date, QTime *time)
{
    ResultStore::splitMSecs(msecs, date, time);
}
