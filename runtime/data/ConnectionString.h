#pragma once
// Connection strings "key=value;key=value": their parts, the quoting of values, and the form
// shown in messages.
//
// A value may be enclosed in double or single quotes (the OLE DB form) or in braces (ODBC);
// inside, the closing mark is written twice. Blanks around an unquoted value do not count. A
// part without "=" makes the string malformed: where a value holding ";" ends cannot be told,
// so nothing of it is used, and nothing of it is shown.

#include "runtime/strings/RuntimeExport.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <initializer_list>

namespace ConnectionString {

struct Part
{
    QString key;
    QString value;             // unquoted
    qsizetype rawStart = 0;    // the value as written (quotes included): its place in the text
    qsizetype rawLength = 0;
    bool quoted = false;
};

// The parts in order. Raises EDatabaseError, naming the key before the fault but no value,
// for a malformed string.
SUITE_RUNTIME_EXPORT QList<Part> parse(const QString &text);

// The value of the first part whose key is one of `keys` (letter case ignored); empty, and
// `present` false, when there is none.
SUITE_RUNTIME_EXPORT QString value(const QList<Part> &parts, std::initializer_list<const char *> keys, bool *present = nullptr);

// `value` as it is written into a string of the OLE DB form: unchanged when it can stand
// alone, else in double quotes with the double quotes inside written twice. It is quoted when
// it holds ";", "=" or a quote, starts with "{", or has blanks or control characters at an end.
SUITE_RUNTIME_EXPORT QString quoted(const QString &value);

bool isPasswordKey(QStringView key);
// A key whose value is hidden wherever the string is shown: the password keys above and any key
// that looks like one.
bool looksLikePassword(QStringView key);

// The string with the value of every key that looks like a password replaced by "***"; a malformed string is not shown.
SUITE_RUNTIME_EXPORT QString redacted(const QString &text);

} // namespace ConnectionString
