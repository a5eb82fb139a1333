// Connection strings: any text parses or is refused with EDatabaseError, each part's raw value
// lies inside the text, and any value written with `quoted` reads back whole beside others.
#include "runtime/data/ConnectionString.h"
#include "runtime/data/DB.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        for (const ConnectionString::Part &part : ConnectionString::parse(text)) {
            if (part.rawStart < 0 || part.rawLength < 0 || part.rawStart + part.rawLength > text.size())
                std::abort();
        }
        ConnectionString::redacted(text);
    } catch (const EDatabaseError &) {
    }

    const QString built = QStringLiteral("Provider=x;Password=") + ConnectionString::quoted(text)
                          + QStringLiteral(";User ID=") + ConnectionString::quoted(text) + QStringLiteral(";Data Source=s");
    const QList<ConnectionString::Part> parts = ConnectionString::parse(built);
    if (ConnectionString::value(parts, {"Password"}) != text || ConnectionString::value(parts, {"User ID"}) != text
        || ConnectionString::value(parts, {"Data Source"}) != QStringLiteral("s"))
        std::abort();
    // (A password of stars alone reads like the mask itself.)
    if (!text.trimmed().isEmpty() && !QStringLiteral("***").contains(text)
        && ConnectionString::redacted(built).contains(QStringLiteral("Password=") + text))
        std::abort();
    return 0;
}
