#include "ui/FrameFactory.h"

#include <QHash>

namespace {
QHash<QString, FrameCreator> &registry()
{
    static QHash<QString, FrameCreator> frames;
    return frames;
}
} // namespace

namespace FrameFactory {

void registerFrame(const QString &name, FrameCreator creator)
{
    registry().insert(name, std::move(creator));
}

bool has(const QString &name)
{
    return registry().contains(name);
}

QWidget *create(const QString &name, QWidget *owner)
{
    const auto it = registry().constFind(name);
    if (it == registry().constEnd() || !*it)
        return nullptr;
    return (*it)(owner);
}

} // namespace FrameFactory

FrameRegistration::FrameRegistration(const QString &name, FrameCreator creator)
{
    FrameFactory::registerFrame(name, std::move(creator));
}
