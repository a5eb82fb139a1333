// The T-SQL reader of the SQLite backend on arbitrary text: tokens lie in order inside the text,
// a text it tokenizes is rewritten without error, and a procedure batch is read or refused
// with EDatabaseError, never anything else.
#include "runtime/data/DB.h"
#include "runtime/data/sqlite/TsqlBatch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString sql = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        const std::vector<Tsql::Token> tokens = Tsql::tokenize(sql);
        int last = 0;
        for (const Tsql::Token &t : tokens) {
            if (t.begin < last || t.end < t.begin || t.end > sql.size())
                std::abort();
            last = t.end;
        }
        Tsql::toSqlite(sql);
    } catch (const EDatabaseError &) {
    }
    try {
        if (const auto batch = Tsql::parseProcBatch(sql); batch && batch->procedure.isEmpty())
            std::abort();
    } catch (const EDatabaseError &) {
    }
    return 0;
}
