#pragma once
// Data cells of a worksheet from the values of a result read straight from its store: the
// rule of each field and the text each value is written with.

#include "export/BiffRecords.h"
#include "runtime/data/RecordReader.h"
#include "runtime/os/LocaleFormats.h"
#include "runtime/strings/SuiteString.h"

#include <vector>

// How a field's values are written: blank (hidden), RK or NUMBER, hexadecimal text, NUMBER, an
// empty text (memos and other blobs), text.
enum class CellRule { Blank, Integer, Bytes, Float, Blob, Text };

CellRule cellRuleFor(const TField *field);

// One per thread: it keeps the thread's code-page table and the last date's text.
class CellFormatter final
{
public:
    CellFormatter(std::vector<CellRule> rules, std::vector<TFieldType> types);

    CellRule rule(int field) const { return m_rules[static_cast<size_t>(field)]; }
    // Whether values held as `kind` in `field` are written here, without their field.
    bool direct(int field, TCellValue::Kind kind) const
    {
        return (m_directKinds[static_cast<size_t>(field)] >> static_cast<int>(kind)) & 1u;
    }
    // Appends the cell of one value of `field` (the sheet column of the same number); false
    // (nothing appended) where only its TField can give it.
    bool append(Biff::RecordBuffer &out, int row, int field, const TCellValue &value);

private:
    std::vector<CellRule> m_rules;
    std::vector<TFieldType> m_types;
    std::vector<quint8> m_directKinds;   // per field, a bit per kind written here
    CodePage::Utf8Encoder m_encoder;
    LocaleFormats::Utf8Writer m_dates;
    QByteArray m_scratch;
};
