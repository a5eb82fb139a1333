/*
 * Keeps one replaceable callback, built on first use so registrations can run during static
 * initialization.
 */
#include "common/ScreenMask.h"

namespace ScreenMask {
namespace {
Provider &provider()
{
    static Provider p;
    return p;
}
} // namespace

void setProvider(Provider p)
{
    provider() = std::move(p);
}

QWidget *window()
{
    return provider() ? provider()() : nullptr;
}

} // namespace ScreenMask
