#include "export/CellFormatter.h"

#include <charconv>

CellRule cellRuleFor(const TField *field)
{
    if (!field->Visible())
        return CellRule::Blank;
    switch (field->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc: return CellRule::Integer;
    case ftBytes: return CellRule::Bytes;
    case ftFloat:
    case ftCurrency:
    case ftBCD: return CellRule::Float;
    default: return field->IsBlob() ? CellRule::Blob : CellRule::Text;
    }
}

CellFormatter::CellFormatter(std::vector<CellRule> rules, std::vector<TFieldType> types)
    : m_rules(std::move(rules)), m_types(std::move(types))
{
}

bool CellFormatter::direct(int field, TCellValue::Kind kind) const
{
    using Kind = TCellValue::Kind;
    const TFieldType type = m_types[static_cast<size_t>(field)];
    if (kind == Kind::Field)
        return false;
    if (kind == Kind::Null)
        return true;
    switch (rule(field)) {
    case CellRule::Blank:
    case CellRule::Blob: return true;
    case CellRule::Integer: return kind == Kind::Integer;
    case CellRule::Float: return kind == Kind::Float;
    case CellRule::Bytes: return kind == Kind::Bytes;
    case CellRule::Text:
        // Booleans, times and numbers with decimals read through their fields.
        return kind == Kind::Text || (kind == Kind::Integer && type != ftBoolean)
               || (kind == Kind::DateTime && type != ftTime);
    }
    return false;
}

bool CellFormatter::append(Biff::RecordBuffer &out, int row, int col, int field, const TCellValue &v)
{
    using Kind = TCellValue::Kind;
    if (!direct(field, v.kind))
        return false;
    if (v.kind == Kind::Null) {
        out.blank(row, col);
        return true;
    }
    switch (rule(field)) {
    case CellRule::Blank: out.blank(row, col); break;
    case CellRule::Blob: out.label(row, col, QByteArray()); break;
    case CellRule::Integer: out.integer(row, col, v.integer); break;
    case CellRule::Float: out.number(row, col, v.real); break;
    case CellRule::Bytes: out.label(row, col, Biff::hexText(QByteArrayView(v.data, v.size))); break;
    case CellRule::Text:
        switch (v.kind) {
        case Kind::Text:
            if (!out.labelUtf8(row, col, v.data, v.size, m_encoder))
                out.label(row, col, Biff::labelText(QString::fromUtf8(v.data, v.size)));
            break;
        case Kind::Integer: {
            char digits[24];
            const char *end = std::to_chars(digits, digits + sizeof digits, v.integer).ptr;
            out.label(row, col, digits, end - digits);
            break;
        }
        default: {   // DateTime
            QDate date;
            QTime time;
            TRecordReader::split(v.integer, &date, &time);
            m_scratch.resize(0);
            if (m_types[static_cast<size_t>(field)] == ftDate)
                m_dates.appendDate(m_scratch, date);
            else
                m_dates.appendDateTime(m_scratch, date, time);
            if (!out.labelUtf8(row, col, m_scratch.constData(), m_scratch.size(), m_encoder))
                out.label(row, col, Biff::labelText(QString::fromUtf8(m_scratch)));
            break;
        }
        }
        break;
    }
    return true;
}
