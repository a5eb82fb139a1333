/*
 * Remembers the variable's earlier value, or that it was unset, and restores that state on
 * destruction.
 */
#include "EnvGuard.h"

#include <QtGlobal>

EnvGuard::EnvGuard(const char *name, const char *value)
    : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
{
    if (value)
        qputenv(name, value);
    else
        qunsetenv(name);
}

EnvGuard::~EnvGuard()
{
    if (m_had)
        qputenv(m_name, m_old);
    else
        qunsetenv(m_name);
}
