#pragma once
// The order and the filter of a data set's records (its Sort and Filter), over the rows of the
// cursor's result.
//
// Sort: "Field [ASC|DESC], Field [ASC|DESC], ..."; texts in letter-case-insensitive order of
// their characters, numbers and dates by value, empty values first when ascending; records
// that compare equal keep their order.
//
// Filter: conditions on fields joined with AND, OR, NOT and parentheses (AND binds first):
//   Field = value      also <>, <, >, <=, >=; "= NULL" and "<> NULL" test for an empty value
//   Field LIKE 'text'  "*" or "%" stand for any run of characters ("[*]" for a star itself)
//   Field IS [NOT] NULL
//   Field [NOT] IN (value, value, ...)
// A field is named as it stands or in brackets ([Field Name]); a value is a text in single
// quotes ('' for a quote), a number, a date in # signs (#2024-05-01 08:00:00#) or NULL.
// Texts compare without regard to letter case. A number field compares by value with a
// number, or with a text that reads as one; a date field with a date, or a text that reads as
// one; otherwise the field's text as a grid shows it is compared (LIKE always does so). An
// empty value satisfies no condition but IS NULL.

#include "runtime/data/DB.h"

#include <functional>
#include <memory>
#include <string>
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
// One of `rows` for each distinct value of a column, in ascending order of the values (empty
// values left out; `hasNull` tells whether there were any).
std::vector<int> distinctRows(const std::vector<int> &rows, const ResultStore &store, int column, bool *hasNull);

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

// Folds a UTF-8 text for comparing without regard to letter case (into `out`).
void fold(QByteArrayView utf8, std::string &out);

} // namespace SortFilter
