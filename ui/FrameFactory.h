#pragma once
// The main window's function frames by component name. The two frames are built here
// directly; a name without a frame is a programming error and raises. Tests put stand-ins in
// place of a frame with substitute().

#include <QString>

#include <functional>

class QWidget;

using FrameCreator = std::function<QWidget *(QWidget *owner)>;

namespace FrameFactory {
// A new frame with that owner. Raises std::invalid_argument for an unknown name; errors of
// the frame's constructor propagate.
QWidget *create(const QString &name, QWidget *owner);
// Creates the frame of that name with `creator` from now on; an empty creator restores the
// frame itself.
void substitute(const QString &name, FrameCreator creator);
}
