// AnalyzeDBPath on arbitrary text; any parts built into a connection string come back whole.
#include "common/Public_U.h"
#include "connection/ConnectionSettings.h"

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
    // Each part is a piece of the text, or a quoted piece of it read back unquoted.
    const auto appears = [&text](const QString &part) {
        if (text.contains(part))
            return true;
        for (const QChar quote : {QChar(u'"'), QChar(u'\''), QChar(u'}')}) {
            QString doubled = part;
            doubled.replace(quote, QString(2, quote));
            if (text.contains(doubled))
                return true;
        }
        return false;
    };
    for (const QString *part : {&server, &database, &user, &password}) {
        if (!text.isEmpty() && !part->isEmpty() && !appears(*part))
            std::abort();
    }

    // Any four parts (";", "=", quotes and blanks included) built into a string come back.
    QStringList parts = text.split(QLatin1Char('|'));
    while (parts.size() < 4)
        parts << QString();
    const QString built = ConnectionSettings::connectionString(parts[0], parts[1], parts[2], parts[3]);
    tool.AnalyzeDBPath(built, server, database, user, password);
    if (password != parts[0] || user != parts[1] || database != parts[2] || !server.isEmpty())
        std::abort();
    return 0;
}
