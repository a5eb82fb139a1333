#pragma once
// The fonts and colours the module's forms give their widgets.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QStringView>

#include <initializer_list>
#include <utility>

class QWidget;

namespace FormStyle {
// A font of `family` at `pixels` (the forms are designed in pixels), bold when asked; its
// family on the heap, as SuiteFonts::formFont gives it, so that it outlives the module.
QFont font(QStringView family, int pixels, bool bold = false);
// The same in the forms' type face, 微软雅黑.
QFont font(int pixels, bool bold = false);

// Gives these roles of the widget's palette these colours; the other roles stay as they are.
void setColors(QWidget *widget, std::initializer_list<std::pair<QPalette::ColorRole, QColor>> colors);
} // namespace FormStyle
