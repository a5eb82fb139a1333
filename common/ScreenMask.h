#pragma once
// The screen mask behind a masked modal form is a window of the user-interface layer above
// the toolbox; that layer registers how the module's one mask window is found or made.
//   static const ScreenMask::Registration registration([] { return theMask(); });

#include <functional>

class QWidget;

namespace ScreenMask {

using Provider = std::function<QWidget *()>;

void setProvider(Provider provider);
// The module's mask window, made on first use; null when none is registered.
QWidget *window();

struct Registration
{
    explicit Registration(Provider provider) { setProvider(std::move(provider)); }
};

} // namespace ScreenMask
