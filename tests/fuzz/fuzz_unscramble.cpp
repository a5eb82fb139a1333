// ADOUnEncrypt on arbitrary text, and the round trip for texts whose scrambled units stay
// below 256.
#include "common/Public_U.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Decodes arbitrary text, checking only the result's length, then encodes the same bytes read as
// Latin-1 and expects them back from decoding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TPublicClass tool;
    const QString raw = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString plain = tool.ADOUnEncrypt(raw);
    if (plain.size() > raw.size() / 2)
        std::abort();

    const QString latin = QString::fromLatin1(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString scrambled = tool.ADOEncrypt(latin);
    bool small = true;
    // With i counted from 0, the first unit may be at most 249 (249 + 1 + 5 = 255), and a text
    // longer than 250 units never qualifies.
    for (qsizetype i = 0; i < latin.size(); ++i)
        small = small && latin.at(i).unicode() + (i + 1) + 5 < 256;
    if (small && (scrambled.size() != latin.size() * 2 || tool.ADOUnEncrypt(scrambled) != latin))
        std::abort();
    return 0;
}
