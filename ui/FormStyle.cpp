#include "ui/FormStyle.h"

#include <QWidget>

namespace FormStyle {

QFont font(const QString &family, int pixels, bool bold)
{
    QFont font(family);
    font.setPixelSize(pixels);
    if (bold)
        font.setBold(true);
    return font;
}

QFont font(int pixels, bool bold)
{
    return font(QStringLiteral("微软雅黑"), pixels, bold);
}

void setColors(QWidget *widget, std::initializer_list<std::pair<QPalette::ColorRole, QColor>> colors)
{
    QPalette palette = widget->palette();
    for (const auto &[role, color] : colors)
        palette.setColor(role, color);
    widget->setPalette(palette);
}

} // namespace FormStyle
