// JudeInteger against an independent reading of plain decimal texts.
#include "common/Public_U.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// Compares JudeInteger with a separate 32-bit range check, aborting where the two disagree on a
// plain decimal text. For other texts it aborts only if an empty one or one ending in a blank is
// accepted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    TPublicClass tool;
    const bool integer = tool.JudeInteger(QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())));

    // Plain decimal: optional blanks, optional sign, digits only.
    size_t i = 0;
    while (i < bytes.size() && bytes[i] == ' ')
        ++i;
    size_t j = i;
    if (j < bytes.size() && (bytes[j] == '+' || bytes[j] == '-'))
        ++j;
    if (j < bytes.size() && bytes.find_first_not_of("0123456789", j) == std::string::npos) {
        const bool negative = i < j && bytes[i] == '-';
        // Leading zeros go so that the length reflects the magnitude; a text of zeros alone keeps
        // its last one, so "000" becomes "0" and stoull still has a digit to read.
        const std::string digits = bytes.substr(bytes.find_first_not_of('0', j) == std::string::npos
                                                    ? bytes.size() - 1
                                                    : bytes.find_first_not_of('0', j));
        // The length test comes first because stoull throws on values too large for it.
        bool fits = digits.size() <= 10;
        if (fits) {
            const unsigned long long magnitude = std::stoull(digits);
            // The negative side reaches one further: "-2147483648" fits, "2147483648" does not.
            fits = negative ? magnitude <= 2147483648ULL : magnitude <= 2147483647ULL;
        }
        if (integer != fits)
            std::abort();
    }
    // Anything after a digit but a digit makes it no integer.
    if (integer && (bytes.empty() || bytes.back() == ' '))
        std::abort();
    return 0;
}
