// ThirtySixToDecimal on arbitrary bytes; digit-only texts read back through DecimalToThirtySix.
#include "common/Public_U.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    TPublicClass tool;
    const int64_t value = tool.ThirtySixToDecimal(text);
    bool digits = true;
    for (char c : text)
        digits = digits && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'));
    if (!digits) {
        if (value != -1)
            std::abort();
        return 0;
    }
    // Twelve digits or fewer never wrap: the text without leading zeros comes back.
    if (text.size() <= 12) {
        QByteArray trimmed = text;
        while (trimmed.size() > 1 && trimmed.at(0) == '0')
            trimmed.remove(0, 1);
        if (trimmed.isEmpty())
            trimmed = "0";
        if (value < 0 || tool.DecimalToThirtySix(value).toLatin1() != trimmed)
            std::abort();
    }
    if (tool.ThirtySixToDecimal(tool.DecimalToThirtySix(value).toLatin1().replace('-', "")) !=
        (value == INT64_MIN ? INT64_MIN : (value < 0 ? -value : value)))
        std::abort();
    return 0;
}
