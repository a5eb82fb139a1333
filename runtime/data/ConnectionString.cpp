/*
 * Splits a connection string into key and value parts, finds values among them, and writes values
 * back in quoted form or with secrets masked. The list that parse returns is what value searches,
 * and redacted uses the raw offsets kept in each part to cut a value out of the original text
 * exactly as it was written. The functions share no state. A malformed string raises
 * EDatabaseError in parse, which redacted catches so that it can return a fixed text instead.
 */
#include "runtime/data/ConnectionString.h"

#include "runtime/data/DB.h"

namespace ConnectionString {

QList<Part> parse(const QString &text)
{
    QList<Part> parts;
    const qsizetype n = text.size();
    qsizetype i = 0;
    QString previousKey;
    while (i < n) {
        // Separators and white space before a key are skipped together, so empty parts, as in
        // "a=1;;b=2;", add nothing.
        while (i < n && (text[i] == u';' || text[i].isSpace()))
            ++i;
        if (i >= n)
            break;
        // The key runs to the first "=" of this part; a ";" before it means there is none.
        qsizetype eq = i;
        while (eq < n && text[eq] != u'=' && text[eq] != u';')
            ++eq;
        if (eq >= n || text[eq] != u'=') {
            throw EDatabaseError(
                previousKey.isEmpty()
                    ? QStringLiteral("The connection string is malformed: it does not start with a key and \"=\"")
                    : QStringLiteral("The connection string is malformed: a part without \"=\" follows \"%1\" (a value "
                                     "holding \";\" must be quoted)")
                          .arg(previousKey),
                DbErrorKind::BadConnectionString);
        }
        Part part;
        part.key = text.mid(i, eq - i).trimmed();
        i = eq + 1;
        while (i < n && text[i] == u' ')
            ++i;
        // rawStart is at the opening quote, if there is one, so that the raw range covers both
        // marks: for a="x" rawStart is 2 and rawLength 3.
        part.rawStart = i;
        const QChar open = i < n ? text[i] : QChar();
        if (open == u'"' || open == u'\'' || open == u'{') {
            const QChar close = open == u'{' ? QChar(u'}') : open;
            part.quoted = true;
            ++i;
            bool closed = false;
            while (i < n) {
                if (text[i] == close) {
                    // A doubled closing mark stands for one such character and does not end the
                    // value: "a""b" gives a"b.
                    if (i + 1 < n && text[i + 1] == close) {
                        part.value += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                part.value += text[i++];
            }
            part.rawLength = i - part.rawStart;
            while (i < n && text[i] == u' ')
                ++i;
            // Only blanks may stand between the closing mark and the next ";" or the end of the
            // text. The test also catches a value whose mark never closes.
            if (!closed || (i < n && text[i] != u';'))
                throw EDatabaseError(QStringLiteral("The connection string is malformed: the quoted value of \"%1\" "
                                                    "does not end where its part ends")
                                         .arg(part.key),
                                     DbErrorKind::BadConnectionString);
        } else {
            // An unquoted value runs to the next ";" and may itself hold "=": a=b=c gives the
            // value b=c.
            qsizetype end = text.indexOf(u';', i);
            if (end < 0)
                end = n;
            part.value = text.mid(i, end - i).trimmed();
            part.rawLength = end - i;
            i = end;
        }
        previousKey = part.key;
        parts.append(part);
    }
    return parts;
}

QString value(const QList<Part> &parts, std::initializer_list<const char *> keys, bool *present)
{
    // The parts form the outer loop, so when several keys match, the part written first in the
    // string wins, whatever the order of keys.
    for (const Part &part : parts)
        for (const char *key : keys)
            if (part.key.compare(QLatin1String(key), Qt::CaseInsensitive) == 0) {
                if (present)
                    *present = true;
                return part.value;
            }
    if (present)
        *present = false;
    return {};
}

QString quoted(const QString &value)
{
    // Without quotes parse would trim blanks at the ends away and would take a leading "{" for an
    // opening mark.
    bool needsQuotes = !value.isEmpty()
                       && (value.front() <= u' ' || value.back() <= u' ' || value.front() == u'{');
    for (QChar c : value)
        needsQuotes = needsQuotes || c == u';' || c == u'=' || c == u'"' || c == u'\'';
    if (!needsQuotes)
        return value;
    // For example x"y becomes "x""y", which parse turns back into x"y.
    QString inner = value;
    inner.replace(u'"', QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

bool isPasswordKey(QStringView key)
{
    return key.compare(u"Password", Qt::CaseInsensitive) == 0 || key.compare(u"Pwd", Qt::CaseInsensitive) == 0;
}

bool looksLikePassword(QStringView key)
{
    // Misspelled or foreign names too ("Pasword", "Passwort", "PWD2", "Secret"): a key that is
    // wrongly taken for a password only hides its value.
    QString letters;
    // Only letters are compared, in lower case, so digits and separators cannot break up a mark:
    // "P_W-D2" is tested as "pwd".
    for (QChar c : key)
        if (c.isLetter())
            letters += c.toLower();
    for (const char *mark : {"pw", "pass", "pasw", "word", "secret", "token", "credential", "kennwort", "mima"})
        if (letters.contains(QLatin1String(mark)))
            return true;
    return isPasswordKey(key);
}

QString redacted(const QString &text)
{
    QList<Part> parts;
    try {
        parts = parse(text);
    } catch (const EDatabaseError &) {
        return QStringLiteral("(a malformed connection string)");
    }
    QStringList shown;
    for (const Part &part : parts) {
        const QString written = text.mid(part.rawStart, part.rawLength).trimmed();
        shown << part.key + u'=' + (looksLikePassword(part.key) ? QStringLiteral("***") : written);
    }
    return shown.join(u';');
}

} // namespace ConnectionString
