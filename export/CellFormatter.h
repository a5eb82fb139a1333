#pragma once
// Data cells of a sheet from the values of a result read straight from its store: the rule of
// each field and the cell each value is written as, the same for every format.

#include "runtime/data/RecordReader.h"
#include "runtime/os/LocaleFormats.h"

#include <QByteArray>

#include <vector>

// How a field's values are written: blank (hidden), an integer, hexadecimal text, a number, an
// empty text (memos and other blobs), text.
enum class CellRule { Blank, Integer, Bytes, Float, Blob, Text };

CellRule cellRuleFor(const TField *field);

// One data cell as the formats write it.
struct SheetCell
{
    enum class Kind : quint8 { Blank, Integer, Float, Text };
    Kind kind = Kind::Blank;
    qint64 integer = 0;
    double real = 0;
    const char *text = nullptr;   // UTF-8, not terminated; valid until the formatter's next cell
    qsizetype size = 0;
};

// Hexadecimal text of binary values is cut to this many bytes (the longest text of a
// worksheet cell of the .xls).
constexpr qsizetype kMaxHexBytes = 65527 / 2;

// One per thread: it keeps the last date's text.
class CellFormatter final
{
public:
    CellFormatter(std::vector<CellRule> rules, std::vector<TFieldType> types);

    int count() const { return static_cast<int>(m_rules.size()); }
    CellRule rule(int field) const { return m_rules[static_cast<size_t>(field)]; }
    // Whether values held as `kind` in `field` are formatted here, without their field.
    bool direct(int field, CellValue::Kind kind) const
    {
        return (m_directKinds[static_cast<size_t>(field)] >> static_cast<int>(kind)) & 1u;
    }
    // The cell of one value of `field`; false where only its TField can give it (fieldCell).
    bool cell(int field, const CellValue &value, SheetCell &out);
    // The cell of `field` read through the TField (the data set's current record).
    SheetCell fieldCell(int field, const TField *source);
    // The cell of a value, through its field where needed.
    SheetCell cell(int field, const CellValue &value, const TField *source)
    {
        SheetCell c;
        if (!cell(field, value, c))
            c = fieldCell(field, source);
        return c;
    }

private:
    SheetCell text(const QByteArray &bytes);

    std::vector<CellRule> m_rules;
    std::vector<TFieldType> m_types;
    std::vector<quint8> m_directKinds;   // per field, a bit per kind formatted here
    LocaleFormats::Utf8Writer m_dates;
    QByteArray m_scratch;
};
