/*
 * Owns reference-counted string handles in C++ and converts text between UTF-16, UTF-8 and a code
 * page. The string classes leave counting and allocation to the suite_ustr and suite_astr
 * functions. AnsiString goes through CodePage to get from and to QString. Conversion to a code
 * page first tries a per-thread table of unit-to-byte entries, which is filled through iconv as
 * units turn up, and falls back to running iconv over the whole text. The iconv descriptors and
 * the current table are thread-local, and only the chosen code page number is shared between
 * threads.
 */
#include "runtime/strings/SuiteString.h"

#include <QSysInfo>

#include <atomic>
#include <cstring>
#include <cerrno>
#include <iconv.h>
#include <memory>
#include <vector>

// ---------------------------------------------------------------- UnicodeString

UnicodeString::UnicodeString(const QString &text)
    : m_h(suite_ustr_new(reinterpret_cast<const char16_t *>(text.utf16()),
                         static_cast<size_t>(text.size())))
{
}

// Measures up to the first zero unit. A null pointer leaves the handle null, which is the empty
// string.
UnicodeString::UnicodeString(const char16_t *text)
{
    if (!text)
        return;
    size_t n = 0;
    while (text[n])
        ++n;
    m_h = suite_ustr_new(text, n);
}

// Copies share one block: only its count goes up, and no text is copied.
UnicodeString::UnicodeString(const UnicodeString &other) : m_h(suite_ustr_addref(other.m_h)) {}

UnicodeString::UnicodeString(UnicodeString &&other) noexcept : m_h(other.m_h)
{
    other.m_h = nullptr;
}

UnicodeString &UnicodeString::operator=(const UnicodeString &other)
{
    suite_ustr_assign(&m_h, other.m_h);
    return *this;
}

UnicodeString &UnicodeString::operator=(UnicodeString &&other) noexcept
{
    // Without this test, moving a string onto itself would release its block and then leave it
    // empty.
    if (this != &other) {
        suite_ustr_release(m_h);
        m_h = other.m_h;
        other.m_h = nullptr;
    }
    return *this;
}

UnicodeString::~UnicodeString() { suite_ustr_release(m_h); }

UnicodeString UnicodeString::fromHandle(SuiteUStr handle)
{
    return adopt(suite_ustr_addref(handle));
}

// The fresh string holds a null handle, so overwriting it leaks nothing. The reference the caller
// held now belongs to the result and is dropped by its destructor.
UnicodeString UnicodeString::adopt(SuiteUStr handle)
{
    UnicodeString s;
    s.m_h = handle;
    return s;
}

SuiteUStr UnicodeString::release()
{
    // The member is cleared without touching the count, so the destructor does not drop the
    // reference that the caller now owns.
    SuiteUStr h = m_h;
    m_h = nullptr;
    return h;
}

int UnicodeString::length() const { return static_cast<int>(suite_ustr_length(m_h)); }

QString UnicodeString::toQString() const
{
    if (!m_h)
        return QString();
    // The length comes from the block header and not from the terminator, so zeros inside the text
    // survive. The result is a separate copy that outlives the handle.
    return QString(reinterpret_cast<const QChar *>(m_h), length());
}

// ---------------------------------------------------------------- AnsiString

AnsiString::AnsiString(const QString &text)
{
    // Converted with the ANSI code page in force now. The block does not record which one that
    // was, so toQString reads the bytes correctly only while the setting stays the same.
    const QByteArray bytes = CodePage::fromUnicode(text);
    m_h = suite_astr_new(bytes.constData(), static_cast<size_t>(bytes.size()));
}

AnsiString::AnsiString(const AnsiString &other) : m_h(suite_astr_addref(other.m_h)) {}

AnsiString::AnsiString(AnsiString &&other) noexcept : m_h(other.m_h) { other.m_h = nullptr; }

AnsiString &AnsiString::operator=(const AnsiString &other)
{
    suite_astr_assign(&m_h, other.m_h);
    return *this;
}

AnsiString &AnsiString::operator=(AnsiString &&other) noexcept
{
    if (this != &other) {
        suite_astr_release(m_h);
        m_h = other.m_h;
        other.m_h = nullptr;
    }
    return *this;
}

AnsiString::~AnsiString() { suite_astr_release(m_h); }

AnsiString AnsiString::fromHandle(SuiteAStr handle) { return adopt(suite_astr_addref(handle)); }

AnsiString AnsiString::adopt(SuiteAStr handle)
{
    AnsiString s;
    s.m_h = handle;
    return s;
}

SuiteAStr AnsiString::release()
{
    SuiteAStr h = m_h;
    m_h = nullptr;
    return h;
}

// Counts bytes, not characters: one Chinese character in code page 936 has length 2.
int AnsiString::length() const { return static_cast<int>(suite_astr_length(m_h)); }

QByteArray AnsiString::bytes() const
{
    if (!m_h)
        return QByteArray();
    return QByteArray(m_h, length());
}

QString AnsiString::toQString() const { return CodePage::toUnicode(bytes()); }

// ---------------------------------------------------------------- code page

namespace {

constexpr int kDefaultCodePage = 936;
// Shared by all threads. setAnsiCodePage can put it back to 0, which makes the next ansiCodePage
// call read the environment again.
std::atomic<int> g_codePage{0};   // 0: not yet read from the environment

QByteArray iconvName(int codePage)
{
    switch (codePage) {
    case 936: return QByteArrayLiteral("GBK");
    case 1252: return QByteArrayLiteral("CP1252");
    case 65001: return QByteArrayLiteral("UTF-8");
    default: return "CP" + QByteArray::number(codePage);
    }
}

// Names the byte order explicitly, because plain "UTF-16" may make iconv write or expect a byte
// order mark. It must match the host, since the buffers are used as char16_t directly.
const char *utf16Name()
{
    return QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";
}

// One converter per thread and direction, reopened when the code page changes.
class Converter final
{
public:
    ~Converter() { close(); }
    iconv_t get(int codePage, bool toCodePage)
    {
        // Reopening is costly, so a descriptor is kept while the code page stays the same. The
        // reset matters because an earlier conversion may have stopped in the middle of a text.
        if (m_cd != invalid() && m_codePage == codePage) {
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);   // reset shift state
            return m_cd;
        }
        close();
        const QByteArray name = iconvName(codePage);
        // A failed open leaves m_cd invalid, so callers must compare the result with invalid().
        // The failure is not remembered, and the next call tries to open again.
        m_cd = toCodePage ? iconv_open(name.constData(), utf16Name())
                          : iconv_open(utf16Name(), name.constData());
        m_codePage = codePage;
        return m_cd;
    }
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }

private:
    void close()
    {
        if (m_cd != invalid())
            iconv_close(m_cd);
        m_cd = invalid();
    }
    iconv_t m_cd = invalid();
    int m_codePage = 0;
};

// An iconv descriptor carries conversion state and must not be used by two threads at once, hence
// one per thread. CharTable::lookUp and fromUnicode share this one, so each fetches it through
// get() before use.
thread_local Converter t_toCodePage;
thread_local Converter t_fromCodePage;

} // namespace

// Bytes of each UTF-16 code unit in one stateless code page of at most two bytes a character,
// looked up through iconv the first time the unit appears (per thread).
class CodePage::CharTable final
{
public:
    static bool suits(int codePage) { return codePage < 20000 && codePage != 1200 && codePage != 1201; }

    // One 32-bit entry for each possible UTF-16 unit, 256 KiB in all, which is why a thread keeps
    // just one table in its slot.
    explicit CharTable(int codePage) : m_codePage(codePage), m_entries(0x10000, 0) {}
    int codePage() const { return m_codePage; }
    bool usable() const { return m_usable; }
    // Whether every ASCII character is the same single byte in the code page.
    bool keepsAscii()
    {
        // Worked out once, on first request. It also fills the ASCII entries, so later appends of
        // ASCII need no iconv call. A lookup that makes the table unusable counts as not keeping
        // ASCII.
        if (m_keepsAscii < 0) {
            m_keepsAscii = 1;
            for (char16_t c = 0; c < 0x80 && m_keepsAscii == 1; ++c) {
                char bytes[2];
                char *p = bytes;
                if (!append(c, p) || p - bytes != 1 || bytes[0] != static_cast<char>(c))
                    m_keepsAscii = 0;
            }
        }
        return m_keepsAscii == 1;
    }

    // Appends the unit's bytes ("?" when the code page lacks it, counted in `lost`); false
    // when the table cannot stand in for iconv (then nothing is appended).
    bool append(char16_t unit, char *&out, qsizetype &lost)
    {
        // Zero can mark an entry as not looked up because a stored entry has a byte count of at
        // least 1. Even the NUL character is stored as 0x10000.
        quint32 entry = m_entries[unit];
        if (entry == 0) {
            entry = lookUp(unit);
            if (!m_usable)
                return false;
        }
        const auto b = static_cast<quint16>(entry);
        if ((entry >> 16 & 0xFF) == 2) {
            *out++ = static_cast<char>(b >> 8);
            *out++ = static_cast<char>(b & 0xFF);
        } else {
            *out++ = static_cast<char>(b);
        }
        // The top byte is 1 only for a substituted "?", so a real question mark in the text is not
        // counted as lost.
        lost += entry >> 24;
        return true;
    }
    bool append(char16_t unit, char *&out)
    {
        qsizetype lost = 0;
        return append(unit, out, lost);
    }

private:
    // Converts a single unit and packs the result. In GBK, U+4E2D becomes D6 D0 and is stored as
    // 0x0002D6D0, while "A" is stored as 0x00010041. A character the code page lacks gets a "?"
    // entry. Any other failure, or a result that is not one or two bytes long, makes the whole
    // table unusable and stores nothing.
    quint32 lookUp(char16_t unit)
    {
        iconv_t cd = t_toCodePage.get(m_codePage, true);
        if (cd == Converter::invalid()) {
            m_usable = false;
            return 0;
        }
        char16_t in16 = unit;
        char *in = reinterpret_cast<char *>(&in16);
        size_t inLeft = 2;
        char buf[8];
        char *dst = buf;
        size_t outLeft = sizeof buf;
        size_t r = iconv(cd, &in, &inLeft, &dst, &outLeft);
        // Flushing adds whatever bytes are needed to return to the initial shift state. An
        // encoding that wraps a character in escape sequences then exceeds two bytes and is
        // refused below.
        if (r != static_cast<size_t>(-1))
            r = iconv(cd, nullptr, nullptr, &dst, &outLeft);
        const size_t produced = static_cast<size_t>(dst - buf);
        quint32 entry;
        if (r == static_cast<size_t>(-1) && errno == EILSEQ) {
            entry = kLost | (1u << 16) | '?';
        } else if (r == static_cast<size_t>(-1) || produced == 0 || produced > 2) {
            m_usable = false;
            return 0;
        } else {
            entry = produced == 2 ? (2u << 16) | (quint32(quint8(buf[0])) << 8) | quint8(buf[1])
                                  : (1u << 16) | quint8(buf[0]);
        }
        m_entries[unit] = entry;
        return entry;
    }

    static constexpr quint32 kLost = 1u << 24;   // the "?" of a character the code page lacks

    int m_codePage;
    bool m_usable = true;
    int m_keepsAscii = -1;   // not checked yet
    std::vector<quint32> m_entries;   // kLost | byte count << 16 | bytes; 0: not looked up yet
};

namespace {

using CodePage::CharTable;

// Shared ownership lets a Utf8Encoder keep its table after this slot has moved on to another code
// page.
thread_local std::shared_ptr<CharTable> t_charTable;

// The thread's table of a code page (one kept at a time); null where the code page has none.
std::shared_ptr<CharTable> sharedTable(int codePage)
{
    if (!CharTable::suits(codePage))
        return nullptr;
    if (!t_charTable || t_charTable->codePage() != codePage)
        t_charTable = std::make_shared<CharTable>(codePage);
    // An unusable table stays in the slot, so the same code page is not tried again each time.
    // Callers get null and use iconv instead.
    return t_charTable->usable() ? t_charTable : nullptr;
}

CharTable *charTable(int codePage)
{
    // The raw pointer stays valid because t_charTable still owns the table, but only until this
    // thread asks for the table of another code page.
    return sharedTable(codePage).get();
}

// Through the table: false (and `out` untouched) when some unit needs iconv.
bool fromUnicodeByTable(CharTable *table, const char16_t *units, qsizetype count, QByteArray &out, qsizetype &lost)
{
    // Half of a surrogate pair means nothing by itself, and the table works unit by unit, so such
    // a text is refused before anything is looked up.
    for (qsizetype i = 0; i < count; ++i)
        if (QChar::isSurrogate(units[i]))
            return false;
    QByteArray bytes(count * 2, Qt::Uninitialized);
    char *dst = bytes.data();
    // Counted apart and added only on success. Otherwise the caller would count the same
    // characters twice when it starts over with iconv.
    qsizetype missing = 0;
    for (qsizetype i = 0; i < count; ++i)
        if (!table->append(units[i], dst, missing))
            return false;
    bytes.truncate(dst - bytes.constData());
    out = std::move(bytes);
    lost += missing;
    return true;
}

int resolve(int codePage) { return codePage > 0 ? codePage : CodePage::ansiCodePage(); }

} // namespace

int CodePage::ansiCodePage()
{
    int cp = g_codePage.load(std::memory_order_acquire);
    if (cp > 0)
        return cp;
    bool ok = false;
    cp = qEnvironmentVariableIntValue("SUITE_ANSI_CODEPAGE", &ok);
    if (!ok || cp <= 0)
        cp = kDefaultCodePage;
    int expected = 0;
    // Stores the value only if the setting is still unread. If another thread got there first,
    // through this function or setAnsiCodePage, its value stands and is the one loaded below.
    g_codePage.compare_exchange_strong(expected, cp, std::memory_order_acq_rel);
    return g_codePage.load(std::memory_order_acquire);
}

void CodePage::setAnsiCodePage(int codePage)
{
    g_codePage.store(codePage > 0 ? codePage : 0, std::memory_order_release);
}

CodePage::Utf8Encoder::Utf8Encoder(int codePage) : m_table(sharedTable(resolve(codePage)))
{
    // convert copies ASCII runs without consulting the table, which is right only where ASCII
    // bytes are unchanged. Without a table, convert answers -1 to everything.
    if (m_table && !m_table->keepsAscii())
        m_table.reset();
}

CodePage::Utf8Encoder::~Utf8Encoder() = default;

// Decodes each sequence to one UTF-16 unit and appends its table entry. The output never outgrows
// the input: ASCII takes one byte for one, and sequences of two or three bytes give at most two.
// On -1, part of `out` may already be written, but `lost` is unchanged.
qsizetype CodePage::Utf8Encoder::convert(const char *utf8, qsizetype size, char *out, qsizetype *lost) const
{
    CharTable *table = m_table.get();
    if (!table)
        return -1;
    const auto *in = reinterpret_cast<const unsigned char *>(utf8);
    const unsigned char *const end = in + size;
    char *dst = out;
    qsizetype missing = 0;
    auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    while (in < end) {
        const unsigned char c = *in;
        char16_t unit;
        int length;
        if (c < 0x80) {
            // ASCII stays as it is, eight bytes at a time where it runs on.
            quint64 word;
            // The mask picks the top bit of all eight bytes, so zero means they are all ASCII.
            // memcpy reads the word without needing aligned input.
            while (end - in >= 8 && (std::memcpy(&word, in, 8), (word & 0x8080808080808080ULL) == 0)) {
                std::memcpy(dst, in, 8);
                in += 8;
                dst += 8;
            }
            while (in < end && *in < 0x80)
                *dst++ = static_cast<char>(*in++);
            continue;
        }
        // Lead bytes C0 and C1 could only start overlong forms, so the range begins at C2. The
        // length test comes before in[1] is read, which keeps a truncated sequence from being read
        // past its end.
        if (c >= 0xC2 && c <= 0xDF && end - in >= 2 && continuation(in[1])) {
            unit = static_cast<char16_t>(((c & 0x1F) << 6) | (in[1] & 0x3F));
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF && end - in >= 3 && continuation(in[1]) && continuation(in[2])) {
            // For example E4 B8 AD gives 0x4000 | 0x0E00 | 0x2D = 0x4E2D.
            unit = static_cast<char16_t>(((c & 0x0F) << 12) | ((in[1] & 0x3F) << 6) | (in[2] & 0x3F));
            if (unit < 0x800 || QChar::isSurrogate(unit))
                return -1;   // overlong or an encoded surrogate
            length = 3;
        } else {
            return -1;
        }
        if (!table->append(unit, dst, missing))   // at most two bytes
            return -1;
        in += length;
    }
    if (lost)
        *lost += missing;
    return dst - out;
}

qsizetype CodePage::fromUtf8(const char *utf8, qsizetype size, char *out, int codePage)
{
    return Utf8Encoder(codePage).convert(utf8, size, out);
}

// Tries the table first, then iconv over the whole text, and with no converter at all keeps just
// the ASCII. `lost` is added to and not reset, so one counter can serve several calls.
QByteArray CodePage::fromUnicode(const QString &text, int codePage, qsizetype *lost)
{
    QByteArray out;
    if (text.isEmpty())
        return out;
    qsizetype ignored = 0;
    qsizetype &missing = lost ? *lost : ignored;
    const int cp = resolve(codePage);
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype count = text.size();
    if (CharTable *table = charTable(cp))
        if (fromUnicodeByTable(table, units, count, out, missing))
            return out;
    iconv_t cd = t_toCodePage.get(cp, true);
    if (cd == Converter::invalid()) {
        // Unknown code page: keep ASCII, everything else is lost.
        out.reserve(count);
        for (qsizetype i = 0; i < count; ++i) {
            if (units[i] < 0x80)
                out.append(static_cast<char>(units[i]));
            else if (!QChar::isLowSurrogate(units[i]) || i == 0 || !QChar::isHighSurrogate(units[i - 1])) {
                out.append('?');
                ++missing;
            }
        }
        return out;
    }

    out.resize(count * 2 + 16);
    char *in = const_cast<char *>(reinterpret_cast<const char *>(units));
    size_t inLeft = static_cast<size_t>(count) * 2;
    size_t done = 0;
    while (true) {
        // Recomputed from `done` in each round, because resizing may have moved the buffer.
        char *dst = out.data() + done;
        size_t outLeft = static_cast<size_t>(out.size()) - done;
        // When the flush below ran out of room, the loop comes back with no input left. Null
        // pointers then make this call finish the flush.
        const size_t r = iconv(cd, inLeft ? &in : nullptr, inLeft ? &inLeft : nullptr, &dst, &outLeft);
        done = static_cast<size_t>(dst - out.data());
        if (r != static_cast<size_t>(-1)) {
            if (inLeft == 0) {
                // flush any shift state
                dst = out.data() + done;
                outLeft = static_cast<size_t>(out.size()) - done;
                if (iconv(cd, nullptr, nullptr, &dst, &outLeft) != static_cast<size_t>(-1)) {
                    done = static_cast<size_t>(dst - out.data());
                    break;
                }
                if (errno == E2BIG) {
                    out.resize(out.size() * 2);
                    continue;
                }
                break;
            }
            continue;
        }
        // iconv has moved `in` and `inLeft` past what it converted, so after growing the buffer
        // the loop simply carries on from there.
        if (errno == E2BIG) {
            out.resize(out.size() * 2 + 16);
            continue;
        }
        // EILSEQ (character the code page lacks, or a lone surrogate) or EINVAL (a
        // high surrogate at the very end): one "?" for the character, go on after it.
        if (outLeft < 1) {
            out.resize(out.size() * 2 + 16);
            continue;
        }
        out[static_cast<qsizetype>(done++)] = '?';
        ++missing;
        const char16_t *at = reinterpret_cast<const char16_t *>(in);
        size_t skip = 1;
        // A whole pair is one character: it costs four input bytes and yields one "?". A lone
        // surrogate costs two.
        if (inLeft >= 4 && QChar::isHighSurrogate(at[0]) && QChar::isLowSurrogate(at[1]))
            skip = 2;
        in += skip * 2;
        inLeft -= skip * 2;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (inLeft == 0)
            break;
    }
    out.resize(static_cast<qsizetype>(done));
    return out;
}

QString CodePage::toUnicode(const QByteArray &bytes, int codePage)
{
    if (bytes.isEmpty())
        return QString();
    const int cp = resolve(codePage);
    // Uses the descriptor of the opposite direction, so it does not disturb one that fromUnicode
    // is using.
    iconv_t cd = t_fromCodePage.get(cp, false);
    if (cd == Converter::invalid()) {
        QString out;
        out.reserve(bytes.size());
        // With no converter, character boundaries are unknown, so each byte from 0x80 up becomes
        // its own "?".
        for (char c : bytes)
            out.append(static_cast<unsigned char>(c) < 0x80 ? QChar(c) : QChar(u'?'));
        return out;
    }

    QByteArray buf(bytes.size() * 4 + 16, Qt::Uninitialized);
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    size_t done = 0;
    while (inLeft > 0) {
        char *dst = buf.data() + done;
        size_t outLeft = static_cast<size_t>(buf.size()) - done;
        const size_t r = iconv(cd, &in, &inLeft, &dst, &outLeft);
        done = static_cast<size_t>(dst - buf.data());
        if (r != static_cast<size_t>(-1))
            continue;
        // The second test makes room for the two-byte "?" written below. The bad sequence is still
        // unread, so the next round meets it again with space available.
        if (errno == E2BIG || outLeft < 2) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // Invalid or truncated sequence: "?" for the byte, go on after it.
        const char16_t q = u'?';
        memcpy(buf.data() + done, &q, 2);
        done += 2;
        // Skips one byte and not the whole sequence, because the next byte may be valid by itself.
        // In GBK, 81 20 becomes "?" and then a space.
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return QString(reinterpret_cast<const QChar *>(buf.constData()), static_cast<qsizetype>(done / 2));
}
