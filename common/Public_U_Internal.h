#pragma once
// Helpers shared by the toolbox's own units (not part of the toolbox's interface).

#include <QString>

#include <cstdint>

namespace PublicInternal {

// Full path of the running program.
QString executablePath();
// Parent of the executable's folder with a trailing "/" ("/" for a root-level program: "//").
QString basePathOf(const QString &executable);

// The integer-text rule: leading blanks, one sign, decimal digits in the 32-bit range or a
// hexadecimal mark ("$", "x", "X", "0x", "0X") and digits fitting 32 bits, nothing after.
bool parseIntegerText(const QString &text, int32_t &value);

// Blanks and control characters removed from both ends (everything up to U+0020).
QString trimControls(const QString &text);

} // namespace PublicInternal
