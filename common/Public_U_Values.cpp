// Value utilities: base 36, identity-number check, weekday names, rounding to two decimals,
// integer texts and grid titles.

#include "common/Public_U.h"
#include "common/Public_U_Internal.h"

#include "common/ModuleState.h"
#include "runtime/data/DB.h"
#include "runtime/vcl/DBGrid.h"
#include "runtime/vcl/Forms.h"

#include <array>
#include <cfenv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// The position of a character is its digit value, so 'A' at index 10 stands for 10.
const char kBase36Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

int hexValue(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

// Accepts ASCII digits only, unlike QChar::isDigit(), because callers subtract '0' to get the
// value.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Integer value of an identity-number field; raises for a text that is no integer.
int32_t toInteger(const QString &text)
{
    int32_t value = 0;
    if (!PublicInternal::parseIntegerText(text, value))
        throw std::invalid_argument(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    return value;
}

// Returns false after showing the message, so that ValidatePID can report and leave in one
// statement.
bool pidFault(const QString &text)
{
    ModuleState::messageBox(text, QStringLiteral("提示"), MB::OK | MB::ICONWARNING);
    return false;
}

} // namespace

namespace PublicInternal {

// Reads leading spaces, one optional sign, an optional hex mark and then digits up to the end of
// the text; " -$10" gives -16. Anything after the digits fails, even a space. `value` is written
// only on success.
bool parseIntegerText(const QString &text, int32_t &value)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i) == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    bool hex = false;
    // "$1F", "x1F" and "0x1F" all give 31. The two-character mark is tested with a bound on i + 1,
    // so a lone "0" goes on to the decimal branch.
    if (i < n && (text.at(i) == QLatin1Char('$') || text.at(i) == QLatin1Char('x') || text.at(i) == QLatin1Char('X'))) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text.at(i) == QLatin1Char('0')
               && (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X'))) {
        hex = true;
        i += 2;
    }
    if (i >= n)
        return false;   // sign or mark without digits, or nothing at all

    uint64_t magnitude = 0;
    if (hex) {
        for (; i < n; ++i) {
            const int digit = hexValue(text.at(i));
            if (digit < 0)
                return false;
            magnitude = magnitude * 16 + static_cast<uint64_t>(digit);
            // Checking after each digit keeps the magnitude under 2^36, so the 64-bit accumulator
            // cannot overflow however long the text is.
            if (magnitude > 0xFFFFFFFFu)
                return false;
        }
        // The 32 bits read as a signed number; a minus sign negates it (modulo 2^32).
        uint32_t bits = static_cast<uint32_t>(magnitude);
        // "$FFFFFFFF" gives -1 and "-$FFFFFFFF" gives 1. Negating as unsigned keeps the
        // wrap-around well defined.
        if (negative)
            bits = 0u - bits;
        value = static_cast<int32_t>(bits);
        return true;
    }
    for (; i < n; ++i) {
        if (!isDigit(text.at(i)))
            return false;
        magnitude = magnitude * 10 + static_cast<uint64_t>(text.at(i).unicode() - '0');
        // The limit in the loop is 2^31 so that "-2147483648" passes; the same magnitude without a
        // minus sign is turned down after the loop.
        if (magnitude > 2147483648u)
            return false;
    }
    if (!negative && magnitude > 2147483647u)
        return false;
    // Negated in 64 bits because 2147483648 does not fit an int32_t before the sign is applied.
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    return true;
}

// Strips every code unit up to 0x20 at both ends, so tabs and line breaks go as well as spaces.
// Text made only of these becomes empty, and the inside is left alone.
QString trimControls(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start).unicode() <= 0x20)
        ++start;
    while (end > start && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(start, end - start);
}


} // namespace PublicInternal

// Collects digits from the lowest up, putting each in front: 35 gives "Z", 36 gives "10" and -37
// gives "-11".
QString TPublicClass::DecimalToThirtySix(int64_t TenDataType)
{
    // Negative values: a minus sign and the digits of the magnitude.
    const bool negative = TenDataType < 0;
    // Subtracting as unsigned also covers the smallest int64_t, whose magnitude has no signed
    // counterpart.
    uint64_t value = negative ? 0u - static_cast<uint64_t>(TenDataType) : static_cast<uint64_t>(TenDataType);
    QString digits;
    // The loop body runs at least once, so zero yields "0" and not an empty text.
    do {
        digits.prepend(QLatin1Char(kBase36Digits[value % 36]));
        value /= 36;
    } while (value > 0);
    if (negative)
        digits.prepend(QLatin1Char('-'));
    return digits;
}

// Adds digit times power of 36 from the last character backwards: "ZZ" is 35 + 35 * 36 = 1295.
// Only 0-9 and capital A-Z count; any other character, a minus sign included, gives -1. Empty
// input gives 0.
int64_t TPublicClass::ThirtySixToDecimal(const QByteArray &ThirtySixData)
{
    // Two's-complement wrap-around, computed without signed overflow.
    uint64_t sum = 0;
    uint64_t power = 1;
    for (qsizetype i = ThirtySixData.size() - 1; i >= 0; --i) {
        const char c = ThirtySixData.at(i);
        uint64_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint64_t>(c - '0');
        else if (c >= 'A' && c <= 'Z')
            digit = static_cast<uint64_t>(c - 'A' + 10);
        else
            return -1;
        sum += digit * power;
        power *= 36;
    }
    return static_cast<int64_t>(sum);
}

// Weights the first 17 digits, sums them and picks the check character by the remainder modulo 11.
// A 1 followed by sixteen zeros sums to 7, and index 7 of the table is '5'. Shorter text gives a
// null QChar.
QChar CalcPIDCheckChar(const QString &pid)
{
    static constexpr std::array<int, 17> kWeights = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static const char kCheckChars[] = "10X98765432";
    if (pid.size() < 17)
        return QChar();
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        if (!isDigit(pid.at(i)))
            return QChar();   // never equal to a check character
        sum += (pid.at(i).unicode() - '0') * kWeights[static_cast<size_t>(i)];
    }
    return QLatin1Char(kCheckChars[sum % 11]);
}

// The checks run from length through date to check character, and the first one that fails shows
// its message and returns false. A year that is no integer leaves as an exception from toInteger
// instead.
bool TPublicClass::ValidatePID(const QString &APID)
{
    const qsizetype length = APID.size();
    if (length != 15 && length != 18)
        return pidFault(QStringLiteral("身份证号不是15位或18位(%1, 实际位数:%2)").arg(APID, QString::number(length)));

    // The 15-character form carries a two-digit year, so its century is fixed at 19 and month and
    // day sit two places earlier than in the 18-character form.
    QString century = QStringLiteral("19");
    QString yearInCentury;
    QString month;
    QString day;
    int32_t value = 0;
    if (length == 18) {
        century = APID.mid(6, 2);
        if (!PublicInternal::parseIntegerText(century, value))
            return pidFault(QStringLiteral("身份证号码无效:18位证号的年份前两位必须是整数(%1)").arg(century));
        if (value < 18 || value > 20)
            return pidFault(QStringLiteral("身份证号码无效:18位证号的年份前两位必须在18-20之间(%1)").arg(century));
        yearInCentury = APID.mid(8, 2);
        month = APID.mid(10, 2);
        day = APID.mid(12, 2);
    } else {
        yearInCentury = APID.mid(6, 2);
        month = APID.mid(8, 2);
        day = APID.mid(10, 2);
    }

    int32_t monthValue = 0;
    int32_t dayValue = 0;
    if (!PublicInternal::parseIntegerText(month, monthValue))
        return pidFault(QStringLiteral("身份证号码无效:18位证号的月份必须是整数(%1)").arg(month));
    if (!PublicInternal::parseIntegerText(day, dayValue))
        return pidFault(QStringLiteral("身份证号码无效:18位证号的日期必须是整数(%1)").arg(day));
    if (monthValue < 1 || monthValue > 12)
        return pidFault(QStringLiteral("身份证号码无效:月份必须在01-12之间(%1)").arg(month));

    // Built ahead because three separate day checks share it.
    const QString dayFault = QStringLiteral("身份证号码无效:日期无效,不能为零或超出当月最大值(%1)").arg(day);
    switch (monthValue) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
        if (dayValue < 1 || dayValue > 31)
            return pidFault(dayFault);
        break;
    case 4: case 6: case 9: case 11:
        if (dayValue < 1 || dayValue > 30)
            return pidFault(dayFault);
        break;
    // February has to wait until the year is known.
    default:
        break;
    }

    // Evaluated for every month, so a bad year raises even when the day needs no leap-year test.
    const int32_t year = toInteger(century + yearInCentury);   // raises to the caller
    // 2000 is a leap year, 1900 is not.
    const bool leap = (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
    if (monthValue == 2 && (dayValue < 1 || dayValue > (leap ? 29 : 28)))
        return pidFault(dayFault);

    // The comparison is exact: a remainder of 2 calls for a capital 'X', and a small 'x' is
    // rejected.
    if (length == 18 && APID.at(17) != CalcPIDCheckChar(APID))
        return pidFault(QStringLiteral("身份证号码无效:校验位(第18位)错:(%1)").arg(APID));
    return true;
}

// Takes a day count whose fraction is the time of day and returns the weekday name. Values that
// are not finite or exceed 1e15 in size give an empty text, which also keeps the cast to int64_t
// in range.
QString TPublicClass::ShowWeek(double DateData)
{
    static const char16_t *const kNames[] = {u"星期天", u"星期一", u"星期二", u"星期三",
                                             u"星期四", u"星期五", u"星期六"};
    // Day 0 (30 December 1899) is a Saturday; days before year 1 continue the cycle.
    if (!std::isfinite(DateData) || std::fabs(DateData) > 1e15)
        return QString();
    const auto day = static_cast<int64_t>(std::trunc(DateData));
    // The second modulo brings negative remainders back into 0 to 6. Day 1 gives index 0 (Sunday);
    // day -10 gives -4, then 3 (Wednesday).
    const int64_t index = ((day + 6) % 7 + 7) % 7;
    return QString::fromUtf16(kNames[index]);
}

// Exact halves go to the even neighbour: 0.125 scales to 12.5 and gives 0.12, while 0.375 scales
// to 37.5 and gives 0.38.
double TPublicClass::FloatRoundTwo(double Float)
{
    // Every step rounds to nearest, whatever mode the caller has set: the rounding to an
    // integer, the multiplication by 0.01 and the narrowing to double all depend on the mode
    // (the scaling by 100 is exact in extended precision). The volatile accesses keep the
    // compiler from moving the arithmetic out from between the two mode switches.
    const int previous = std::fegetround();
    std::fesetround(FE_TONEAREST);
    volatile long double value = Float;
    const long double rounded = std::nearbyintl(value * 100.0L);
    volatile double result = static_cast<double>(rounded * 0.01L);
    const double out = result;
    // The caller's rounding mode is put back before returning.
    std::fesetround(previous);
    return out == 0 ? 0.0 : out;   // zero is +0.0, also for small negative values
}

// Follows the rules of parseIntegerText: "$1F" and " 5" pass, while "5 " and "3000000000" do not.
bool TPublicClass::JudeInteger(const QString &sText)
{
    int32_t value = 0;
    return PublicInternal::parseIntegerText(sText, value);
}

// Returns the index of the first column whose visible title equals FTitleName exactly, case
// included, or -1 when none does or the grid is null.
int TPublicClass::GetFieldNameFromTitleName(TDBGridEh *FSortGrid, const QString &FTitleName)
{
    if (!FSortGrid)
        return -1;
    for (int i = 0; i < FSortGrid->ColumnCount(); ++i) {
        const TColumnEh *column = FSortGrid->Columns(i);
        QString caption = column->Title.Caption;
        if (caption.isEmpty()) {
            // The default title: the field's label, else the field name.
            caption = column->FieldName;
            // Source, data set and field may each be absent; the field name set above then remains
            // the title.
            if (TDataSource *source = FSortGrid->DataSource()) {
                if (TDataSet *dataSet = source->DataSet()) {
                    if (TField *field = dataSet->FindField(column->FieldName))
                        caption = field->DisplayLabel();
                }
            }
        }
        if (caption == FTitleName)
            return i;
    }
    return -1;
}
