// Toolbox value utilities: base 36, identity numbers, weekdays, rounding, integer texts and
// grid titles.
#include "common/Public_U.h"
#include "runtime/data/DB.h"
#include "runtime/vcl/DBGrid.h"
#include "runtime/vcl/Forms.h"

#include <gtest/gtest.h>

#include <QString>

#include <cfenv>
#include <bit>
#include <climits>
#include <cstdint>
#include <iomanip>
#include <cmath>
#include <random>
#include <vector>

namespace {

struct RecordedBox
{
    QString text;
    QString caption;
    int flags;
};

// Records every message box and answers OK.
class BoxRecorder final
{
public:
    BoxRecorder()
    {
        // The responder captures `this`, so the recorder must stay in place while it is installed.
        // A second recorder created meanwhile would replace it.
        setMessageBoxResponder([this](const MessageBoxRequest &request) {
            boxes.push_back({request.text, request.caption, request.flags});
            return IDOK;
        });
    }
    // Removes the responder, as a later message box would otherwise write into the destroyed
    // vector.
    ~BoxRecorder() { setMessageBoxResponder({}); }
    std::vector<RecordedBox> boxes;
};

TEST(Base36, DecimalToThirtySixGivesShortestUpperCaseDigits)
{
    TPublicClass tool;
    // 1295 is 35 * 36 + 35, hence ZZ, and 1296 is 36 * 36, hence 100. The magnitude of INT64_MIN
    // does not fit in int64_t, so negating the value first would overflow; its last digit is one
    // above that of INT64_MAX.
    const struct { int64_t value; const char *text; } cases[] = {
        {0, "0"}, {35, "Z"}, {36, "10"}, {1295, "ZZ"}, {1296, "100"}, {10, "A"},
        {INT64_MAX, "1Y2P0IJ32E8E7"},
        // Negative values: a minus sign and the magnitude's digits.
        {-1, "-1"}, {-36, "-10"}, {INT64_MIN, "-1Y2P0IJ32E8E8"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tool.DecimalToThirtySix(c.value), QString::fromLatin1(c.text)) << c.value;
}

TEST(Base36, ThirtySixToDecimalReadsDigitsAndRefusesOthers)
{
    TPublicClass tool;
    // Refused text gives -1, so "-1" yields -1 because the minus sign is no digit, not because it
    // was read as a number. Lower case and blanks are refused too, while empty text counts as 0. A
    // 1 with 13 zeros is 36 to the 13th, or 170581728179578208256; taking away nine times 2 to the
    // 64th leaves 4561031516192243712.
    const struct { const char *text; int64_t value; } cases[] = {
        {"", 0}, {"Z", 35}, {"10", 36}, {"00A", 10}, {"zz", -1}, {" 1", -1}, {"1 ", -1},
        {"-1", -1}, {"+1", -1}, {"ZZ", 1295}, {"100", 1296},
        {"1Y2P0IJ32E8E7", INT64_MAX},
        // Beyond the largest value the sum wraps around in two's complement.
        {"1Y2P0IJ32E8E8", INT64_MIN},
        {"10000000000000", 4561031516192243712LL},
        {"ZZZZZZZZZZZZZZZZ", -2153214848064815105LL},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tool.ThirtySixToDecimal(QByteArray(c.text)), c.value) << c.text;
    // A byte of a multi-byte character is no digit.
    EXPECT_EQ(tool.ThirtySixToDecimal(QStringLiteral("1中").toUtf8()), -1);
}

TEST(Base36, RoundTripOverTheWholeNonNegativeRange)
{
    TPublicClass tool;
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 random(20240601);
    std::vector<int64_t> values = {0, 1, 35, 36, 1295, 1296, 46655, 46656, INT64_MAX, INT64_MAX - 1};
    // The shift is 1 to 63 bits: at least one clears the sign bit and keeps the value
    // non-negative, and the varying width yields short numbers as well as long ones.
    for (int i = 0; i < 20000; ++i)
        values.push_back(static_cast<int64_t>(random() >> (random() % 63 + 1)));
    for (int64_t value : values) {
        const QString text = tool.DecimalToThirtySix(value);
        EXPECT_EQ(tool.ThirtySixToDecimal(text.toLatin1()), value) << value;
        if (value > 0) {
            // Zero is left out because its only digit is 0.
            EXPECT_NE(text.at(0), QLatin1Char('0'));
        }
    }
}

// An identity number and the message it draws (check characters computed independently).
struct PidCase
{
    const char *pid;
    const char16_t *message;   // null: valid
};

// Each faulty number draws exactly one message, so the first check that fails decides the text.
// 110105174912310021 is reported for its year prefix 17, before its check character matters.
TEST(ValidatePID, EachFaultShowsItsMessageWithItsArguments)
{
    // In the 18-character form the year is at characters 7-10, the month at 11-12 and the day at
    // 13-14. The entry with %1 in the number guards the message formatting: that text must come
    // out unchanged and not be taken for a placeholder. A lower-case x is refused as check
    // character.
    const PidCase cases[] = {
        {"11010519491231002", u"身份证号不是15位或18位(11010519491231002, 实际位数:17)"},
        {"", u"身份证号不是15位或18位(, 实际位数:0)"},
        {"1101051949123100%1", u"身份证号码无效:校验位(第18位)错:(1101051949123100%1)"},
        {"110105174912310021", u"身份证号码无效:18位证号的年份前两位必须在18-20之间(17)"},
        {"1101051A4912310021", u"身份证号码无效:18位证号的年份前两位必须是整数(1A)"},
        {"110105194913310021", u"身份证号码无效:月份必须在01-12之间(13)"},
        {"110105194912000021", u"身份证号码无效:日期无效,不能为零或超出当月最大值(00)"},
        {"110105194904310021", u"身份证号码无效:日期无效,不能为零或超出当月最大值(31)"},
        {"1101051949AB010021", u"身份证号码无效:18位证号的月份必须是整数(AB)"},
        {"110105194912+-0021", u"身份证号码无效:18位证号的日期必须是整数(+-)"},
        {"110105190002290017", u"身份证号码无效:日期无效,不能为零或超出当月最大值(29)"},
        {"11010519491231002x", u"身份证号码无效:校验位(第18位)错:(11010519491231002x)"},
        {"110105194912310021", u"身份证号码无效:校验位(第18位)错:(110105194912310021)"},
        // The 15-character form: date fields at 9-10 and 11-12, the same texts.
        {"110105801302123", u"身份证号码无效:月份必须在01-12之间(13)"},
        {"110105810229123", u"身份证号码无效:日期无效,不能为零或超出当月最大值(29)"},
        {"1101058002$Z123", u"身份证号码无效:18位证号的日期必须是整数($Z)"},
        // Valid numbers.
        {"11010519491231002X", nullptr},
        {"110105200002290013", nullptr},
        {"110105198002291235", nullptr},
        {"110105800229123", nullptr},
        {"11010580 5+5123", nullptr},
        {"1101058005$A123", nullptr},
    };
    for (const PidCase &c : cases) {
        // A new recorder for each case starts with no boxes, so the count below belongs to this
        // number alone.
        BoxRecorder recorder;
        TPublicClass tool;
        const bool valid = tool.ValidatePID(QString::fromUtf8(c.pid));
        if (!c.message) {
            EXPECT_TRUE(valid) << c.pid;
            EXPECT_TRUE(recorder.boxes.empty()) << c.pid;
            continue;
        }
        EXPECT_FALSE(valid) << c.pid;
        // This must be an ASSERT, since the next lines read boxes[0], which does not exist if
        // nothing was shown.
        ASSERT_EQ(recorder.boxes.size(), 1u) << c.pid;
        EXPECT_EQ(recorder.boxes[0].text, QString::fromUtf16(c.message)) << c.pid;
        EXPECT_EQ(recorder.boxes[0].caption, QStringLiteral("提示"));
        EXPECT_EQ(recorder.boxes[0].flags, 0x30);
    }
}

TEST(ValidatePID, FieldsInEveryIntegerTextForm)
{
    // 15-character numbers; month and day in the integer-text forms.
    const struct { const char *month; const char *day; bool valid; } cases[] = {
        {" 5", "+5", true}, {"+5", " 5", true}, {"$A", "$A", true}, {"05", "$1", true},
        {"x2", "x1", true}, {"02", "$U", false}, {"5 ", "05", false}, {"02", "-1", false},
    };
    for (const auto &c : cases) {
        BoxRecorder recorder;
        TPublicClass tool;
        const QString pid = QStringLiteral("11010580") + QLatin1String(c.month) + QLatin1String(c.day) + QStringLiteral("123");
        // Guards the table: a month or day of another width would shift the fields and test the
        // length check instead.
        ASSERT_EQ(pid.size(), 15);
        EXPECT_EQ(tool.ValidatePID(pid), c.valid) << pid.toStdString();
        EXPECT_EQ(recorder.boxes.size(), c.valid ? 0u : 1u) << pid.toStdString();
    }
}

TEST(ValidatePID, LeapYearsFollowTheGregorianRule)
{
    // 1900 is divisible by 100 but not by 400, so it has no 29 February; 2000 is divisible by 400.
    // In the short form 80 stands for 1980, which has 29 days in February, so the 30th fails even
    // there.
    const struct { const char *pid; bool valid; } cases[] = {
        {"110105190002290017", false},   // 1900: no leap year
        {"110105200002290013", true},    // 2000: leap year
        {"110105800229123", true},       // 15 characters: 29 February 1980
        {"110105810229123", false},
        {"110105800230123", false},
    };
    for (const auto &c : cases) {
        BoxRecorder recorder;
        TPublicClass tool;
        EXPECT_EQ(tool.ValidatePID(QString::fromLatin1(c.pid)), c.valid) << c.pid;
    }
}

TEST(ValidatePID, YearThatIsNoIntegerRaisesToTheCaller)
{
    BoxRecorder recorder;
    TPublicClass tool;
    // 15 characters with " 1" as year in century: "19 1" is no integer text.
    EXPECT_THROW(tool.ValidatePID(QStringLiteral("110105 10101123")), std::exception);
    EXPECT_TRUE(recorder.boxes.empty());
}

TEST(ValidatePID, CheckCharacter)
{
    // The result is computed from the first 17 digits. With the standard weights they sum to 167
    // here, and 167 mod 11 is 2, which maps to X. The next number sums to 223, remainder 3, which
    // maps to 9.
    EXPECT_EQ(CalcPIDCheckChar(QStringLiteral("11010519491231002X")), QLatin1Char('X'));
    EXPECT_EQ(CalcPIDCheckChar(QStringLiteral("440304199901011239")), QLatin1Char('9'));
    EXPECT_EQ(CalcPIDCheckChar(QStringLiteral("110105200002290013")), QLatin1Char('3'));
    // A non-digit among the first 17 characters matches no check character.
    EXPECT_EQ(CalcPIDCheckChar(QStringLiteral("1101051949123100A1")), QChar());
    // Text that is too short also gives the null character.
    EXPECT_EQ(CalcPIDCheckChar(QStringLiteral("123")), QChar());
}

TEST(ShowWeek, WeekdayOfTheDatePart)
{
    TPublicClass tool;
    // Day 0 is 30 December 1899, a Saturday, so the day number modulo 7 counts on from Saturday:
    // 36585 leaves 3, a Tuesday. The fraction is cut off towards zero, so -0.5 is still day 0 and
    // a Saturday, where rounding down would give Friday. For -693593 the remainder is -5, the same
    // as 2, a Monday.
    const struct { double date; const char16_t *name; } cases[] = {
        {0.0, u"星期六"}, {40544.0, u"星期六"}, {36585.0, u"星期二"},
        {40544.0 + 23.0 / 24 + 59.0 / 1440, u"星期六"}, {36585.999, u"星期二"},
        {1.0, u"星期天"}, {2.0, u"星期一"}, {-1.0, u"星期五"}, {-0.5, u"星期六"},
        {-7.0, u"星期六"}, {-693593.0, u"星期一"},   // 1 January of the year 1
    };
    for (const auto &c : cases)
        EXPECT_EQ(tool.ShowWeek(c.date), QString::fromUtf16(c.name)) << c.date;
    // NaN and infinity have no day number, so the name stays empty.
    EXPECT_TRUE(tool.ShowWeek(std::nan("")).isEmpty());
    EXPECT_TRUE(tool.ShowWeek(HUGE_VAL).isEmpty());
}

TEST(FloatRoundTwo, TiesGoToEvenAndBinaryValuesStayBinary)
{
    TPublicClass tool;
    // 0.125 and 0.375 are exact in binary and so are true ties: 12.5 goes to the even 12 and 37.5
    // to the even 38. 1.005 is stored slightly below its decimal value, so it is no tie and gives
    // 1.0.
    const struct { double in, out; } cases[] = {
        {0.125, 0.12}, {0.375, 0.38}, {-0.125, -0.12}, {2.5, 2.5}, {1.005, 1.0},
        {0.0, 0.0}, {1.234, 1.23}, {1.235, 1.24}, {-1.239, -1.24}, {100.0, 100.0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(tool.FloatRoundTwo(c.in), c.out) << c.in;
}

TEST(FloatRoundTwo, IgnoresAndKeepsTheCallersRoundingMode)
{
    TPublicClass tool;
    std::fesetround(FE_UPWARD);
    // Rounding upward would take 12.5 to 13 and give 0.13.
    EXPECT_DOUBLE_EQ(tool.FloatRoundTwo(0.125), 0.12);
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    // The mode outlives the test body, so leaving it set would affect later tests on this thread.
    std::fesetround(FE_TONEAREST);
}

// The same double, bit for bit, whatever rounding mode the caller left set, and +0.0 for a
// result of zero; the caller's mode is left as it was.
TEST(FloatRoundTwo, SameBitsInEveryRoundingModeAndPositiveZero)
{
    TPublicClass tool;
    // Small negative inputs such as -0.001 round to zero and would naturally keep their sign; the
    // expected result is +0.0. 2.675 is stored just below its decimal value, so 2.67 is right
    // although the literal looks like a tie.
    const struct { double in, out; } cases[] = {
        {0.125, 0.12}, {0.375, 0.38}, {-0.125, -0.12}, {2.5, 2.5}, {1.005, 1.0}, {2.675, 2.67},
        {1.234, 1.23}, {1.235, 1.24}, {-1.239, -1.24}, {100.0, 100.0}, {19.995, 20.0}, {-7.777, -7.78},
        {0.0, 0.0}, {-0.0, 0.0}, {-0.001, 0.0}, {-0.004999, 0.0}, {0.004, 0.0}, {123456789.015, 123456789.02},
    };
    const struct { int mode; const char *name; } modes[] = {
        {FE_TONEAREST, "to nearest"}, {FE_DOWNWARD, "downward"}, {FE_UPWARD, "upward"}, {FE_TOWARDZERO, "toward zero"}};
    for (const auto &m : modes) {
        for (const auto &c : cases) {
            std::fesetround(m.mode);
            const double result = tool.FloatRoundTwo(c.in);
            // The mode is read before the reset below, which would hide a change made by the call.
            // The reset comes before the checks so that comparing and printing run in the usual
            // mode.
            const int after = std::fegetround();
            std::fesetround(FE_TONEAREST);
            // Bits are compared because == treats -0.0 and +0.0 as equal.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(result), std::bit_cast<std::uint64_t>(c.out))
                << m.name << ": " << c.in << " gave " << std::setprecision(17) << result;
            EXPECT_EQ(after, m.mode) << "the caller's rounding mode changed";
        }
    }
}

TEST(JudeInteger, IntegerTextRule)
{
    TPublicClass tool;
    // Leading blanks are skipped, but trailing blanks and tabs are not accepted. One sign may come
    // before the digits or before a $, 0x or x prefix. Decimal text must fit a signed 32-bit
    // integer, while hexadecimal may fill all 32 bits: $FFFFFFFF passes and $100000000 does not.
    // Leading zeros do not count towards the size.
    const struct { const char *text; bool integer; } cases[] = {
        {"", false}, {"   ", false}, {" 12", true}, {"12 ", false}, {"+7", true}, {"-7", true},
        {"-2147483648", true}, {"2147483647", true}, {"2147483648", false}, {"-2147483649", false},
        {"00000000000012", true}, {"$FF", true}, {"$ff", true}, {"0x1F", true}, {"0X1f", true},
        {"x1F", true}, {"X1F", true}, {"-$FF", true}, {"$FFFFFFFF", true}, {"$100000000", false},
        {"$000000000FF", true}, {"x", false}, {"$", false}, {"0x", false}, {"-", false}, {"+", false},
        {"1.0", false}, {"--1", false}, {"+-1", false}, {"+ 5", false}, {"$ A", false}, {"1e3", false},
        {"\t1", false}, {"12a", false}, {"99999999999999999999", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tool.JudeInteger(QString::fromLatin1(c.text)), c.integer) << '"' << c.text << '"';
    // Stands apart from the table because fromLatin1() cannot produce these characters.
    EXPECT_FALSE(tool.JudeInteger(QStringLiteral("１２")));   // full-width digits
}

TEST(GetFieldNameFromTitleName, FirstColumnWithThatTitle)
{
    TPublicClass tool;
    TDBGridEh grid;
    EXPECT_EQ(tool.GetFieldNameFromTitleName(&grid, QStringLiteral("名称")), -1);
    grid.AddColumn(QStringLiteral("NO"), QStringLiteral("编号"));
    grid.AddColumn(QStringLiteral("Name"), QStringLiteral("名称"));
    // Repeats the title of column 1, so the lookup below shows that the first match wins.
    grid.AddColumn(QStringLiteral("Name2"), QStringLiteral("名称"));
    TColumnEh *hidden = grid.AddColumn(QStringLiteral("Code"), QStringLiteral("Code"));
    // Hidden columns still count: this one is found at index 3, and the column after it at 4.
    hidden->Visible = false;
    grid.AddColumn(QStringLiteral("Remark"), QString());
    EXPECT_EQ(tool.GetFieldNameFromTitleName(&grid, QStringLiteral("名称")), 1);
    EXPECT_EQ(tool.GetFieldNameFromTitleName(&grid, QStringLiteral("编号")), 0);
    EXPECT_EQ(tool.GetFieldNameFromTitleName(&grid, QStringLiteral("Code")), 3);
    // Titles are compared with case, so this does not match "Code".
    EXPECT_EQ(tool.GetFieldNameFromTitleName(&grid, QStringLiteral("code")), -1);
    // The column was added with an empty title and is found by its field name, which then serves
    // as the title.
    EXPECT_EQ(tool.GetFieldNameFromTitleName(&grid, QStringLiteral("Remark")), 4);   // default title
    EXPECT_EQ(tool.GetFieldNameFromTitleName(nullptr, QStringLiteral("编号")), -1);
}

} // namespace
