// A data set's Filter and Sort texts on arbitrary input, over a small result of every kind of
// column: bad text raises EDatabaseError and nothing else; a filter that parses gives the same
// records when it is repeated with AND and with OR.
#include "runtime/data/ResultStore.h"
#include "runtime/data/SortFilter.h"

#include <QDateTime>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

const ResultStore &store()
{
    static ResultStore *s = [] {
        auto *r = new ResultStore;
        const std::pair<const char *, TFieldType> kinds[] = {
            {"i", ftInteger}, {"f", ftFloat}, {"t", ftWideString}, {"d", ftDateTime}, {"b", ftBoolean}};
        std::vector<ColumnInfo> columns;
        for (const auto &[name, type] : kinds) {
            columns.emplace_back();
            columns.back().name = QString::fromLatin1(name);
            columns.back().type = type;
        }
        r->setColumns(std::move(columns));
        for (int row = 0; row < 6; ++row) {
            if (row == 5) {
                for (int c = 0; c < 5; ++c)
                    r->addNull();
            } else {
                r->addInteger(row * 7 - 10);
                r->addFloat(row * 0.1 + 0.2);
                r->addText(QStringList{"Alpha", "alpha", "张三", "", "it's *"}.at(row));
                r->addDateTime(QDateTime(QDate(2024, 5, row + 1), QTime(8, 0, 0, row * 123)));
                r->addInteger(row % 2);
            }
            r->endRow();
        }
        r->finish();
        return r;
    }();
    return *s;
}

int columnOf(const QString &name)
{
    static const QStringList names{"i", "f", "t", "d", "b"};
    const qsizetype at = names.indexOf(name.toLower());
    if (at < 0)
        throw EDatabaseError(QStringLiteral("no field ") + name);
    return static_cast<int>(at);
}

// The rows a filter lets through, as bits; -1 when the text is refused.
int rowsOf(const QString &text)
{
    try {
        const SortFilter::Filter filter(text, columnOf, store());
        int bits = 0;
        for (int row = 0; row < store().rowCount(); ++row)
            bits |= filter.matches(row) ? 1 << row : 0;
        return bits;
    } catch (const EDatabaseError &) {
        return -1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const int rows = rowsOf(text);
    if (rows >= 0 && !text.trimmed().isEmpty()) {
        const QString twice = QStringLiteral("(%1) %2 (%1)");
        const int both = rowsOf(twice.arg(text, QStringLiteral("AND")));
        const int either = rowsOf(twice.arg(text, QStringLiteral("OR")));
        // Refused only for the one level of parentheses more.
        if ((both >= 0 && both != rows) || (either >= 0 && either != rows) || (both < 0) != (either < 0))
            std::abort();
    }
    try {
        std::vector<int> order{0, 1, 2, 3, 4, 5};
        SortFilter::sortRows(order, store(), SortFilter::parseSort(text, columnOf));
    } catch (const EDatabaseError &) {
    }
    return 0;
}
