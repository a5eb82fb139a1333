/*
 * Turns field values into the cells that the sheet formats write, by one of two routes that follow
 * the same rule per field. cell() works from the raw value, and fieldCell() reads the TField at
 * the data set's current record. The constructor works out in advance which kinds of value the
 * first route can handle; for the rest cell() returns false and the caller takes the second. Texts
 * that have to be built share one scratch buffer, so a cell's text must be used before the next
 * cell is made.
 */
#include "export/CellFormatter.h"

#include <charconv>

// Visibility is tested before the type, so a hidden field gives blank cells whatever it holds. The
// rule is a snapshot: hiding a field afterwards does not change a rule already taken.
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

bool formattedDirectly(CellRule rule, TFieldType type, CellValue::Kind kind)
{
    using Kind = CellValue::Kind;
    if (kind == Kind::Field)
        return false;
    // A null gives a blank cell under every rule, so it needs neither the rule nor the field.
    if (kind == Kind::Null)
        return true;
    switch (rule) {
    // These two rules ignore the value itself, so its kind does not matter.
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

// The bytes are cut before they are converted, so a huge value costs no more than its kept part:
// 32763 bytes give 65526 digits, just within the 65527 bytes of a LABEL.
QByteArray hexOf(QByteArrayView bytes)
{
    return bytes.first(qMin(bytes.size(), kMaxHexBytes)).toByteArray().toHex().toUpper();
}

} // namespace

// `rules` has been moved from by the time the bits are sized, so the size comes from the member,
// which relies on m_rules being declared before m_directKinds. Both vectors need one entry per
// field, and the kinds must fit the eight bits of a mask.
CellFormatter::CellFormatter(std::vector<CellRule> rules, std::vector<TFieldType> types)
    : m_rules(std::move(rules)), m_types(std::move(types)), m_directKinds(m_rules.size(), 0)
{
    for (size_t i = 0; i < m_rules.size(); ++i)
        for (int k = 0; k <= static_cast<int>(CellValue::Kind::Field); ++k)
            if (formattedDirectly(m_rules[i], m_types[i], static_cast<CellValue::Kind>(k)))
                m_directKinds[i] |= static_cast<quint8>(1u << k);
}

SheetCell CellFormatter::text(const QByteArray &bytes)
{
    // The scratch member keeps the bytes alive once the caller's temporary is gone.
    m_scratch = bytes;
    SheetCell c;
    c.kind = SheetCell::Kind::Text;
    c.text = m_scratch.constData();
    c.size = m_scratch.size();
    return c;
}

bool CellFormatter::cell(int field, const CellValue &v, SheetCell &out)
{
    using Kind = CellValue::Kind;
    if (!direct(field, v.kind))
        return false;
    out = SheetCell();
    if (v.kind == Kind::Null)
        return true;
    switch (rule(field)) {
    case CellRule::Blank: break;
    // A blob becomes an empty text rather than a blank: size 0 and a null pointer.
    case CellRule::Blob: out.kind = SheetCell::Kind::Text; break;
    case CellRule::Integer:
        out.kind = SheetCell::Kind::Integer;
        out.integer = v.integer;
        break;
    case CellRule::Float:
        out.kind = SheetCell::Kind::Float;
        out.real = v.real;
        break;
    case CellRule::Bytes: out = text(hexOf(QByteArrayView(v.data, v.size))); break;
    case CellRule::Text:
        out.kind = SheetCell::Kind::Text;
        switch (v.kind) {
        case Kind::Text:
            // No copy is made: the cell points into the value's own bytes and is good only as long
            // as they are.
            out.text = v.data;
            out.size = v.size;
            break;
        case Kind::Integer: {
            // A 64-bit integer needs at most 20 characters with its sign, so to_chars cannot run
            // out of room. The size is tested on each call because text() may have left a shorter
            // buffer.
            if (m_scratch.size() < 24)
                m_scratch.resize(24);
            char *digits = m_scratch.data();
            out.text = digits;
            out.size = std::to_chars(digits, digits + 24, v.integer).ptr - digits;
            break;
        }
        // The value's integer carries date and time together, and split() takes them apart.
        // Time-only fields do not get here, since direct() has already refused them; ftDate fields
        // drop the time part.
        default: {   // DateTime
            QDate date;
            QTime time;
            RecordReader::split(v.integer, &date, &time);
            if (m_scratch.size() < m_dates.maxSize())
                m_scratch.resize(m_dates.maxSize());
            char *text = m_scratch.data();
            out.text = text;
            out.size = m_types[static_cast<size_t>(field)] == ftDate ? m_dates.writeDate(text, date)
                                                                     : m_dates.writeDateTime(text, date, time);
            break;
        }
        }
        break;
    }
    return true;
}

// Reads whatever record the data set stands on, so it must be called before the data set moves. A
// null field returns the default cell, which is blank.
SheetCell CellFormatter::fieldCell(int field, const TField *f)
{
    SheetCell c;
    if (f->IsNull())
        return c;
    switch (rule(field)) {
    case CellRule::Blank: break;
    case CellRule::Integer:
        c.kind = SheetCell::Kind::Integer;
        c.integer = f->AsLargeInt();
        break;
    case CellRule::Bytes: c = text(hexOf(f->AsBytes())); break;
    case CellRule::Float:
        c.kind = SheetCell::Kind::Float;
        c.real = f->AsFloat();
        break;
    case CellRule::Blob: c.kind = SheetCell::Kind::Text; break;
    case CellRule::Text: c = text(f->AsString().toUtf8()); break;
    }
    return c;
}
