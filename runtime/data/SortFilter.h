#pragma once
// The order and the filters of a data set's records (its Sort, Filter and field filters), over
// the rows of the cursor's result.
//
// Sort: "Field [ASC|DESC], Field [ASC|DESC], ..."; texts in letter-case-insensitive order of
// their characters, numbers and dates by value, empty values first when ascending; records
// that compare equal keep their order.
//
// Filter, ADO's syntax: conditions on fields joined with AND and OR (AND binds first) and
// grouped in parentheses, at most kMaxDepth deep:
//   Field = value      also <>, <, >, <=, >=; "= NULL" and "<> NULL" test for an empty value
//   Field LIKE 'text'  "*" or "%" stand for any run of characters
// A field is named as it stands or in brackets ([Field Name]); a value is a text in single
// quotes ('' for a quote), a number, a date in # signs (#2024-05-01 08:00:00#) or NULL.
// Texts compare without regard to letter case. A number field compares by value with a
// number, or with a text that reads as one; a date field with a date, or a text that reads as
// one; otherwise the field's text as a grid shows it is compared (LIKE always does so). An
// empty value satisfies no condition but "= NULL".
//
// Field filters (FieldTextFilter) compare the text a grid shows for the cell, as it is.

#include "runtime/data/DB.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ResultStore;

namespace SortFilter {

struct SortKey
{
    int column = 0;            // of the store
    bool descending = false;
};

// Resolves a field name to its store column, raising EDatabaseError when the result lacks it.
using ColumnOf = std::function<int(const QString &name)>;

// Raises EDatabaseError on bad syntax.
std::vector<SortKey> parseSort(const QString &sort, const ColumnOf &columnOf);
// Orders `rows` (store rows) by the keys.
void sortRows(std::vector<int> &rows, const ResultStore &store, const std::vector<SortKey> &keys);
// The distinct texts a grid shows for a column over `rows`, the first `limit` of them in the
// column's order (`more` tells whether there were more): texts as Chinese readers sort them
// (pinyin), numbers and times by value; empty ones left out (`hasEmpty` tells whether there
// were any).
QStringList distinctTexts(const std::vector<int> &rows, const ResultStore &store, int column, int limit, bool *hasEmpty,
                          bool *more);

// Parentheses nested deeper than this are refused.
constexpr int kMaxDepth = 100;

class Filter final
{
public:
    // Raises EDatabaseError on bad syntax or an unknown field.
    Filter(const QString &expression, const ColumnOf &columnOf, const ResultStore &store);
    ~Filter();
    Filter(const Filter &) = delete;
    Filter &operator=(const Filter &) = delete;

    bool matches(int row) const;

    struct Node;

private:
    std::unique_ptr<Node> m_root;
};

// A field filter over its store column.
class TextFilter final
{
public:
    TextFilter(const ResultStore &store, int column, const FieldTextFilter &filter);

    bool matches(int row) const;

private:
    const ResultStore &m_store;
    int m_column;
    std::optional<QSet<QString>> m_texts;
    QString m_contains;
};

} // namespace SortFilter
