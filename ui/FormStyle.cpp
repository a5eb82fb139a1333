/*
 * Builds the forms' fonts and recolours their widgets; the shorter font overload hands its fixed
 * family to the longer one.
 */
#include "ui/FormStyle.h"

#include "runtime/vcl/FontAliases.h"

#include <QWidget>

namespace FormStyle {

QFont font(QStringView family, int pixels, bool bold)
{
    QFont font = SuiteFonts::formFont({family});
    font.setPixelSize(pixels);
    if (bold)
        font.setBold(true);
    return font;
}

QFont font(int pixels, bool bold)
{
    return font(u"微软雅黑", pixels, bold);
}

void setColors(QWidget *widget, std::initializer_list<std::pair<QPalette::ColorRole, QColor>> colors)
{
    // Works on a copy; the widget changes only at setPalette, once for all colours.
    QPalette palette = widget->palette();
    for (const auto &[role, color] : colors)
        palette.setColor(role, color);
    widget->setPalette(palette);
}

} // namespace FormStyle
