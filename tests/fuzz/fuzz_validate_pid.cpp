// ValidatePID on arbitrary text: at most one message box per call, answered by a responder;
// the only error that may leave it is the year conversion.
#include "common/Public_U.h"
#include "runtime/vcl/Forms.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

static int boxes = 0;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setMessageBoxResponder([](const MessageBoxRequest &request) {
        ++boxes;
        if (request.caption != QStringLiteral("提示") || request.flags != 0x30)
            std::abort();
        return IDOK;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString pid = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    TPublicClass tool;
    boxes = 0;
    try {
        const bool valid = tool.ValidatePID(pid);
        if (valid != (boxes == 0) || boxes > 1)
            std::abort();
        if (valid && pid.size() != 15 && pid.size() != 18)
            std::abort();
        if (valid && pid.size() == 18 && pid.at(17) != CalcPIDCheckChar(pid))
            std::abort();
    } catch (const std::invalid_argument &) {
        if (boxes != 0)
            std::abort();
    }
    return 0;
}
