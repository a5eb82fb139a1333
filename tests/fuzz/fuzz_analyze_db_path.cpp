// AnalyzeDBPath on arbitrary text; parts built into a connection string come back.
#include "common/Public_U.h"
#include "common/Public_U_Internal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TPublicClass tool;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QString server = QStringLiteral("s"), database = QStringLiteral("d"), user = QStringLiteral("u"),
            password = QStringLiteral("p");
    tool.AnalyzeDBPath(text, server, database, user, password);
    for (const QString *part : {&server, &database, &user, &password}) {
        if (!text.isEmpty() && !part->isEmpty() && !text.contains(*part))
            std::abort();
    }

    // Split the input into four parts free of the markers' characters and build a string.
    QStringList parts = text.split(QLatin1Char('|'));
    while (parts.size() < 4)
        parts << QString();
    for (QString &part : parts)
        part.remove(QLatin1Char(';')).remove(QLatin1Char('='));
    const QString built = PublicInternal::connectionString(parts[0], parts[1], parts[2], parts[3]);
    tool.AnalyzeDBPath(built, server, database, user, password);
    if (password != parts[0] || user != parts[1] || database != parts[2] || !server.isEmpty())
        std::abort();
    return 0;
}
