/*
 * Turns a component name into a new function frame: create looks in the table of substitutes
 * first, then at the two built-in names, and throws for any other.
 */
#include "ui/FrameFactory.h"

#include "common/ModuleState.h"
#include "ui/SysMonit_U.h"
#include "ui/SystemRecord_U.h"

#include <QHash>

#include <stdexcept>

namespace {
// The table is built on first use, so it exists whenever substitute or create is called.
QHash<QString, FrameCreator> &substitutes()
{
    static QHash<QString, FrameCreator> creators;
    return creators;
}
} // namespace

namespace FrameFactory {

QWidget *create(const QString &name, QWidget *owner)
{
    if (const auto it = substitutes().constFind(name); it != substitutes().constEnd())
        return (*it)(owner);
    if (name == QLatin1String("SystemRecord_Frm"))
        return new TSystemRecord_Frm(owner);
    if (name == QLatin1String("SysMonit_F"))
        return new TSysMonit_F(owner, ModuleState::timeline());
    throw std::invalid_argument("no function frame named " + name.toStdString());
}

void substitute(const QString &name, FrameCreator creator)
{
    if (creator)
        substitutes().insert(name, std::move(creator));
    else
        substitutes().remove(name);
}

} // namespace FrameFactory
