/*
 * Builds the literal in one pass: it's becomes 'it''s', and empty text becomes ''.
 */
#include "common/SqlText.h"

QString sqlQuote(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('\'');
    for (QChar c : text) {
        if (c == QLatin1Char('\''))
            out += QLatin1Char('\'');
        out += c;
    }
    out += QLatin1Char('\'');
    return out;
}
