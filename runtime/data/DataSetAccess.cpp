// Random access to a data set's rows for bound views.
#include "DataSetPrivate.h"

QVariant TDataSet::valueAt(int row, int fieldIndex) const
{
    const Private *p = d();
    if (!p || !p->store || row < 0 || row >= static_cast<int>(p->rows.size()) || fieldIndex < 0
        || fieldIndex >= static_cast<int>(p->fields.size()))
        return {};
    const TField *field = p->fields[static_cast<size_t>(fieldIndex)].get();
    return p->store->value(p->rows[static_cast<size_t>(row)], field->m_column);
}
