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

namespace {

bool writtenDirectly(CellRule rule, TFieldType type, TCellValue::Kind kind)
{
    using Kind = TCellValue::Kind;
    if (kind == Kind::Field)
        return false;
    if (kind == Kind::Null)
        return true;
    switch (rule) {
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

} // namespace

CellFormatter::CellFormatter(std::vector<CellRule> rules, std::vector<TFieldType> types)
    : m_rules(std::move(rules)), m_types(std::move(types)), m_directKinds(m_rules.size(), 0)
{
    for (size_t i = 0; i < m_rules.size(); ++i)
        for (int k = 0; k <= static_cast<int>(TCellValue::Kind::Field); ++k)
            if (writtenDirectly(m_rules[i], m_types[i], static_cast<TCellValue::Kind>(k)))
                m_directKinds[i] |= static_cast<quint8>(1u << k);
}

bool CellFormatter::append(Biff::RecordBuffer &out, int row, int field, const TCellValue &v)
{
    using Kind = TCellValue::Kind;
    const int col = field;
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
            if (m_scratch.size() < m_dates.maxSize())
                m_scratch.resize(m_dates.maxSize());
            char *text = m_scratch.data();
            const qsizetype n = m_types[static_cast<size_t>(field)] == ftDate ? m_dates.writeDate(text, date)
                                                                             : m_dates.writeDateTime(text, date, time);
            if (!out.labelUtf8(row, col, text, n, m_encoder))
                out.label(row, col, Biff::labelText(QString::fromUtf8(text, n)));
            break;
        }
        }
        break;
    }
    return true;
}
