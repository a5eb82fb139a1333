// Shared string blocks, the C++ owners and code-page conversion.
#include "runtime/strings/SuiteString.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Covers reference-counted string blocks with a C interface, the C++ classes that own them, and
// conversion between Unicode and code pages. The fixture notes the number of live blocks before a
// test and compares it afterwards, so every test must give up each reference it takes. The aliases
// of this fixture only give the groups their names. A null handle stands for empty text
// throughout. Conversion tests change a process-wide code page, mostly through a scope object that
// puts it back.
class LiveBlocks : public ::testing::Test
{
protected:
    void SetUp() override { m_before = suite_str_live_blocks(); }
    void TearDown() override { EXPECT_EQ(suite_str_live_blocks(), m_before) << "string blocks leaked"; }
    int64_t m_before = 0;
};

// Sets the process-wide code page for one block. The old page is read in the initializer list,
// before the new one is set, and the destructor restores it even when a failed ASSERT leaves the
// test early.
class CodePageScope
{
public:
    explicit CodePageScope(int cp) : m_saved(CodePage::ansiCodePage()) { CodePage::setAnsiCodePage(cp); }
    ~CodePageScope() { CodePage::setAnsiCodePage(m_saved); }

private:
    int m_saved;
};

} // namespace

using CStrings = LiveBlocks;

TEST_F(CStrings, BlockLayoutAndTerminator)
{
    const char16_t text[] = u"景区票务";
    SuiteUStr s = suite_ustr_new(text, 4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(suite_str_live_blocks(), m_before + 1);
    int32_t header[2];
    // The handle points at the first character and the header lies in the 8 bytes before it. The
    // cast makes the offset count bytes; on char16_t units, 8 would go back 16 bytes.
    std::memcpy(header, reinterpret_cast<char *>(s) - 8, sizeof header);
    EXPECT_EQ(header[0], 1);   // reference count
    EXPECT_EQ(header[1], 4);   // length in units
    EXPECT_EQ(s[4], u'\0');
    // Four units of two bytes each.
    EXPECT_EQ(std::memcmp(s, text, 8), 0);

    SuiteAStr a = suite_astr_new("abc", 3);
    std::memcpy(header, a - 8, sizeof header);
    EXPECT_EQ(header[0], 1);
    EXPECT_EQ(header[1], 3);
    EXPECT_EQ(a[3], '\0');
    EXPECT_STREQ(a, "abc");

    suite_ustr_release(s);
    suite_astr_release(a);
}

TEST_F(CStrings, EmptyIsNullAndNullIsIgnored)
{
    // Length zero allocates nothing, so empty text has a single form. The calls below accept that
    // null handle, which spares callers a check.
    EXPECT_EQ(suite_ustr_new(u"x", 0), nullptr);
    EXPECT_EQ(suite_astr_new("x", 0), nullptr);
    EXPECT_EQ(suite_ustr_length(nullptr), 0u);
    EXPECT_EQ(suite_astr_refcount(nullptr), 0);
    EXPECT_EQ(suite_ustr_addref(nullptr), nullptr);
    suite_ustr_release(nullptr);
    suite_astr_release(nullptr);
    EXPECT_EQ(suite_str_live_blocks(), m_before);
}

TEST_F(CStrings, AddRefReleaseAndAssign)
{
    SuiteUStr s = suite_ustr_new(u"ab", 2);
    EXPECT_EQ(suite_ustr_addref(s), s);
    EXPECT_EQ(suite_ustr_refcount(s), 2);

    SuiteUStr target = nullptr;
    // Assigning takes a reference for the target and drops the one it held before: s goes from 2
    // to 3 here, and back to 2 when other takes its place.
    suite_ustr_assign(&target, s);
    EXPECT_EQ(target, s);
    EXPECT_EQ(suite_ustr_refcount(s), 3);
    suite_ustr_assign(&target, target);   // self-assignment keeps the block alive
    EXPECT_EQ(suite_ustr_refcount(s), 3);

    SuiteUStr other = suite_ustr_new(u"cd", 2);
    suite_ustr_assign(&target, other);
    EXPECT_EQ(suite_ustr_refcount(s), 2);
    EXPECT_EQ(suite_ustr_refcount(other), 2);
    suite_ustr_assign(&target, nullptr);
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(suite_ustr_refcount(other), 1);

    // At this point other has one reference and s has two. The first release of s leaves its block
    // alive, hence one block above the start, and the second frees it.
    suite_ustr_release(other);
    suite_ustr_release(s);
    EXPECT_EQ(suite_str_live_blocks(), m_before + 1);
    suite_ustr_release(s);
}

using Owners = LiveBlocks;

TEST_F(Owners, CopiesShareOneBlock)
{
    {
        UnicodeString a(QStringLiteral("操作记录"));
        EXPECT_EQ(suite_ustr_refcount(a.handle()), 1);
        UnicodeString b = a;
        EXPECT_EQ(b.handle(), a.handle());
        EXPECT_EQ(suite_ustr_refcount(a.handle()), 2);
        {
            UnicodeString c;
            c = b;
            EXPECT_EQ(suite_ustr_refcount(a.handle()), 3);
            // A move hands over the reference, so c becomes null and the count stays at 3. At the
            // end of this scope only d gives one back.
            UnicodeString d = std::move(c);
            EXPECT_EQ(c.handle(), nullptr);
            EXPECT_EQ(suite_ustr_refcount(a.handle()), 3);
        }
        EXPECT_EQ(suite_ustr_refcount(a.handle()), 2);
        // Giving a new text drops its share of the old block, and b remains the sole owner. Two
        // blocks are now alive, one for each text.
        a = UnicodeString(QStringLiteral("other"));
        EXPECT_EQ(suite_ustr_refcount(b.handle()), 1);
        EXPECT_EQ(b.toQString(), QStringLiteral("操作记录"));
        EXPECT_EQ(a.toQString(), QStringLiteral("other"));
        EXPECT_EQ(suite_str_live_blocks(), m_before + 2);
    }
    EXPECT_EQ(suite_str_live_blocks(), m_before);
}

TEST_F(Owners, EmptyTextIsTheNullHandle)
{
    // Braces are needed: with parentheses, QString() in this place would declare a function.
    UnicodeString u{QString()};
    UnicodeString u2{QStringLiteral("")};
    AnsiString a{QString()};
    EXPECT_TRUE(u.isEmpty());
    EXPECT_EQ(u2.handle(), nullptr);
    EXPECT_EQ(a.handle(), nullptr);
    EXPECT_EQ(u.length(), 0);
    EXPECT_TRUE(u.toQString().isEmpty());
    EXPECT_TRUE(a.bytes().isEmpty());
    EXPECT_EQ(suite_str_live_blocks(), m_before);
}

TEST_F(Owners, AdoptFromHandleAndRelease)
{
    SuiteUStr raw = suite_ustr_new(u"xyz", 3);
    {
        // fromHandle adds a reference of its own, from 1 to 2, whereas adopt below takes over the
        // one the test holds and leaves the count at 2.
        UnicodeString shared = UnicodeString::fromHandle(raw);
        EXPECT_EQ(suite_ustr_refcount(raw), 2);
        UnicodeString owned = UnicodeString::adopt(raw);   // takes over our reference
        EXPECT_EQ(suite_ustr_refcount(raw), 2);
        // release gives the reference to the caller without dropping it, so given must be released
        // by hand. The last reference then goes with owned.
        SuiteUStr given = shared.release();
        EXPECT_EQ(shared.handle(), nullptr);
        EXPECT_EQ(suite_ustr_refcount(raw), 2);
        suite_ustr_release(given);
    }
    EXPECT_EQ(suite_str_live_blocks(), m_before);

    SuiteAStr rawA = suite_astr_new("pq", 2);
    {
        AnsiString a = AnsiString::adopt(rawA);
        AnsiString b = AnsiString::fromHandle(rawA);
        AnsiString c = std::move(a);
        // One reference was adopted and one added. The move from a to c changes nothing.
        EXPECT_EQ(suite_astr_refcount(rawA), 2);
        EXPECT_EQ(c.bytes(), QByteArray("pq"));
    }
    EXPECT_EQ(suite_str_live_blocks(), m_before);
}

TEST_F(Owners, Char16Constructor)
{
    UnicodeString s(u"系统监控");
    EXPECT_EQ(s.length(), 4);
    EXPECT_EQ(QString(s), QStringLiteral("系统监控"));
    // The cast selects the char16_t constructor, which takes null as empty text.
    UnicodeString n(static_cast<const char16_t *>(nullptr));
    EXPECT_TRUE(n.isEmpty());
}

using CodePages = LiveBlocks;

TEST_F(CodePages, GbkRoundTripOfChineseText)
{
    CodePageScope scope(936);
    const QString text = QStringLiteral("系统监控 abc 123 操作记录");
    const QByteArray gbk = CodePage::fromUnicode(text);
    // "系" is CF B5 in GBK
    EXPECT_EQ(gbk.left(2), QByteArray("\xCF\xB5"));
    // Four Chinese characters of two bytes, nine ASCII bytes with the spaces, and four more
    // Chinese characters make 25.
    EXPECT_EQ(gbk.size(), 8 + 9 + 8);
    EXPECT_EQ(CodePage::toUnicode(gbk), text);

    AnsiString a(text);
    EXPECT_EQ(a.bytes(), gbk);
    EXPECT_EQ(a.toQString(), text);
}

TEST_F(CodePages, MissingCharacterBecomesQuestionMark)
{
    CodePageScope scope(936);
    struct Case
    {
        QString text;
        QByteArray expected;
    };
    // The replacement counts characters, not UTF-16 units: the emoji takes two units but gives one
    // "?". Characters around it must keep their own bytes.
    const Case cases[] = {
        {QStringLiteral("a😀b"), QByteArray("a?b")},                 // astral: one "?" per character
        {QStringLiteral("x\u0E01y"), QByteArray("x?y")},             // Thai
        {QStringLiteral("中\u0E01文"), QByteArray("\xD6\xD0?\xCE\xC4")},
        {QString(QChar(0xD800)) + QStringLiteral("z"), QByteArray("?z")},   // lone surrogate
        {QStringLiteral("end") + QChar(0xD83D), QByteArray("end?")},       // cut-off pair
    };
    for (const Case &c : cases)
        EXPECT_EQ(CodePage::fromUnicode(c.text), c.expected) << c.text.toStdString();
}

TEST_F(CodePages, InvalidBytesWidenToQuestionMark)
{
    CodePageScope scope(936);
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(CodePage::toUnicode(QByteArray("a\xFF" "b")), QStringLiteral("a?b"));
    EXPECT_EQ(CodePage::toUnicode(QByteArray("ok\xD6")), QStringLiteral("ok?"));   // truncated pair
}

TEST_F(CodePages, SwitchingTheCodePage)
{
    const QString euro = QStringLiteral("€1");
    {
        CodePageScope scope(1252);
        EXPECT_EQ(CodePage::ansiCodePage(), 1252);
        // In code page 1252 the euro sign is the single byte 80. Chinese text has no place there
        // and becomes "?".
        EXPECT_EQ(CodePage::fromUnicode(euro), QByteArray("\x80" "1"));
        EXPECT_EQ(CodePage::fromUnicode(QStringLiteral("中")), QByteArray("?"));
        EXPECT_EQ(AnsiString(QStringLiteral("é")).bytes(), QByteArray("\xE9"));
    }
    {
        // 65001 is UTF-8, so 中 takes three bytes and nothing is lost on the way back.
        CodePageScope scope(65001);
        EXPECT_EQ(CodePage::fromUnicode(QStringLiteral("中")), QByteArray("\xE4\xB8\xAD"));
        EXPECT_EQ(CodePage::toUnicode(QByteArray("\xE4\xB8\xAD")), QStringLiteral("中"));
    }
    // explicit code page argument wins over the setting
    EXPECT_EQ(CodePage::fromUnicode(QStringLiteral("中"), 65001), QByteArray("\xE4\xB8\xAD"));
    EXPECT_EQ(CodePage::toUnicode(QByteArray("\xD6\xD0"), 936), QStringLiteral("中"));
}

TEST_F(CodePages, DefaultComesFromTheEnvironment)
{
    // ctest runs with SUITE_ANSI_CODEPAGE=936; unset, the default is 936 too.
    CodePage::setAnsiCodePage(0);
    // Setting 0 drops the chosen page and makes the next query depend on the environment variable.
    EXPECT_EQ(CodePage::ansiCodePage(), 936);
    qputenv("SUITE_ANSI_CODEPAGE", "1252");
    CodePage::setAnsiCodePage(0);   // read again
    EXPECT_EQ(CodePage::ansiCodePage(), 1252);
    qputenv("SUITE_ANSI_CODEPAGE", "bogus");
    CodePage::setAnsiCodePage(0);
    // A value that is no number falls back to the default and not to the 1252 read before.
    EXPECT_EQ(CodePage::ansiCodePage(), 936);
    qunsetenv("SUITE_ANSI_CODEPAGE");
    // Sets the page explicitly again, so that later tests do not depend on the changed
    // environment.
    CodePage::setAnsiCodePage(936);
}

TEST_F(CodePages, UnknownCodePageKeepsAscii)
{
    // A page number that is not known still passes ASCII through, and anything else becomes "?" in
    // both directions.
    EXPECT_EQ(CodePage::fromUnicode(QStringLiteral("ab中"), 99999), QByteArray("ab?"));
    EXPECT_EQ(CodePage::toUnicode(QByteArray("ab\xC0"), 99999), QStringLiteral("ab?"));
}

TEST_F(CodePages, LongTextGrowsTheBuffer)
{
    CodePageScope scope(936);
    QString text;
    for (int i = 0; i < 5000; ++i)
        text += QStringLiteral("监😀");
    const QByteArray out = CodePage::fromUnicode(text);
    // Each round gives two bytes for 监 and one "?" for the emoji, 15000 in all. The way back
    // cannot restore the emoji.
    EXPECT_EQ(out.size(), 5000 * 3);
    EXPECT_EQ(CodePage::toUnicode(out), QString(QStringLiteral("监?")).repeated(5000));
}

// UTF-8 straight to the code page gives what the UTF-16 route gives, or refuses (-1) the texts
// only that route takes.
TEST_F(CodePages, Utf8ConversionMatchesTheGeneralOne)
{
    CodePageScope scope(936);
    const QByteArray direct[] = {
        QByteArray(),
        QByteArray("plain ASCII, longer than eight bytes: 0123456789"),
        QStringLiteral("系统监控 abc 123 操作记录").toUtf8(),
        QStringLiteral("x\u0E01y \u00FF").toUtf8(),   // two- and three-byte forms GBK lacks
        QStringLiteral("\u00B7\u00D7\u0401").toUtf8(),   // two-byte forms GBK has
    };
    const CodePage::Utf8Encoder encoder;
    for (const QByteArray &utf8 : direct) {
        // The UTF-8 length is enough room: a three-byte form shrinks to two GBK bytes, a two-byte
        // form stays at two, and a character GBK lacks becomes one "?".
        QByteArray out(utf8.size(), '\0');
        const qsizetype n = encoder.convert(utf8.constData(), utf8.size(), out.data());
        ASSERT_GE(n, 0) << utf8.toStdString();
        EXPECT_EQ(out.left(n), CodePage::fromUnicode(QString::fromUtf8(utf8))) << utf8.toStdString();
        // The free function must return the same length as the reusable encoder for the same text.
        EXPECT_EQ(CodePage::fromUtf8(utf8.constData(), utf8.size(), out.data()), n);
    }
    // For these the result is -1 and not a "?", which tells the caller to take the UTF-16 route.
    const QByteArray refused[] = {
        QStringLiteral("a😀b").toUtf8(),   // beyond the basic plane
        QByteArray("a\xFF" "b"),          // not UTF-8
        QByteArray("\xC0\x80"),          // overlong
        QByteArray("\xED\xA0\x80"),     // an encoded surrogate
        QByteArray("ok\xE4\xB8"),        // cut-off sequence
    };
    for (const QByteArray &utf8 : refused) {
        char out[16];
        EXPECT_EQ(encoder.convert(utf8.constData(), utf8.size(), out), -1) << utf8.toHex().toStdString();
    }
    // Code pages without a table take the general route only.
    char out[8];
    // Even plain ASCII is refused for 65001, so the page decides here and not the text.
    EXPECT_EQ(CodePage::fromUtf8("abc", 3, out, 65001), -1);
    // The page given to the encoder wins over the 936 of the scope: the two UTF-8 bytes of é
    // become the single byte E9.
    EXPECT_EQ(CodePage::Utf8Encoder(1252).convert("\xC3\xA9", 2, out), 1);   // é
    EXPECT_EQ(out[0], '\xE9');
}
