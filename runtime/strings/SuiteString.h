#pragma once
// Reference-counted strings that cross the host/module boundary.
//
// A handle is the address of the first code unit; the 32-bit reference count and the
// 32-bit length (in code units) sit in the 8 bytes just before it, and a 0 terminator
// follows the text. The null handle is the empty string. Only the runtime allocates and
// frees the blocks, so a string made on one side of the boundary can be released on the
// other.

#include "runtime/strings/RuntimeExport.h"

#include <suite/SuiteStrings.h>

#include <QByteArray>
#include <QString>

#include <memory>

// ---------------------------------------------------------------- C++ owners

// Owning reference to a UTF-16 handle (shares by reference count).
class SUITE_RUNTIME_EXPORT UnicodeString final
{
public:
    UnicodeString() = default;
    UnicodeString(const QString &text);          // NOLINT: implicit on purpose
    UnicodeString(const char16_t *text);         // NOLINT
    UnicodeString(const UnicodeString &other);
    UnicodeString(UnicodeString &&other) noexcept;
    UnicodeString &operator=(const UnicodeString &other);
    UnicodeString &operator=(UnicodeString &&other) noexcept;
    ~UnicodeString();

    // Takes a new reference to an existing handle.
    static UnicodeString fromHandle(SuiteUStr handle);
    // Adopts a handle without adding a reference.
    static UnicodeString adopt(SuiteUStr handle);

    SuiteUStr handle() const { return m_h; }
    // Gives the handle away (the caller now owns one reference).
    SuiteUStr release();

    int length() const;
    bool isEmpty() const { return m_h == nullptr; }
    QString toQString() const;
    operator QString() const { return toQString(); }  // NOLINT

private:
    SuiteUStr m_h = nullptr;
};

// Owning reference to an 8-bit handle in the ANSI code page.
class SUITE_RUNTIME_EXPORT AnsiString final
{
public:
    AnsiString() = default;
    // Converts from UTF-16 to the ANSI code page ("?" for what it lacks).
    AnsiString(const QString &text);             // NOLINT
    AnsiString(const AnsiString &other);
    AnsiString(AnsiString &&other) noexcept;
    AnsiString &operator=(const AnsiString &other);
    AnsiString &operator=(AnsiString &&other) noexcept;
    ~AnsiString();

    static AnsiString fromHandle(SuiteAStr handle);
    static AnsiString adopt(SuiteAStr handle);

    SuiteAStr handle() const { return m_h; }
    SuiteAStr release();

    int length() const;
    bool isEmpty() const { return m_h == nullptr; }
    QByteArray bytes() const;
    // Widens from the ANSI code page.
    QString toQString() const;

private:
    SuiteAStr m_h = nullptr;
};

// ---------------------------------------------------------------- code page

namespace CodePage {
// The system ANSI code page (setting SUITE_ANSI_CODEPAGE, default 936).
SUITE_RUNTIME_EXPORT int ansiCodePage();
SUITE_RUNTIME_EXPORT void setAnsiCodePage(int codePage);
// UTF-16 to the code page; a character it lacks becomes "?" (counted in `lost` when given).
// Never throws.
SUITE_RUNTIME_EXPORT QByteArray fromUnicode(const QString &text, int codePage = 0, qsizetype *lost = nullptr);   // 0: ansiCodePage()
SUITE_RUNTIME_EXPORT QString toUnicode(const QByteArray &bytes, int codePage = 0);
// UTF-8 to the code page as fromUnicode does, into `out` with room for `size` bytes (no
// character needs more). Returns the bytes written, or -1 for a text only fromUnicode takes:
// malformed UTF-8, characters beyond the basic plane, a code page converted without a table
// or one that does not keep ASCII as it is.
qsizetype fromUtf8(const char *utf8, qsizetype size, char *out, int codePage = 0);

class CharTable;

// fromUtf8 for many texts on one thread: the code page's table is looked up once.
class SUITE_RUNTIME_EXPORT Utf8Encoder final
{
public:
    explicit Utf8Encoder(int codePage = 0);   // 0: ansiCodePage()
    ~Utf8Encoder();
    Utf8Encoder(const Utf8Encoder &) = delete;
    Utf8Encoder &operator=(const Utf8Encoder &) = delete;

    // As fromUtf8; the characters written as "?" are added to `lost` when given (and the text
    // was converted).
    qsizetype convert(const char *utf8, qsizetype size, char *out, qsizetype *lost = nullptr) const;

private:
    std::shared_ptr<CharTable> m_table;
};
}
