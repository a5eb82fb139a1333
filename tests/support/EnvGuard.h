#pragma once
// Sets (or, with a null value, removes) an environment variable for the life of the object.

#include <QByteArray>

class EnvGuard final
{
public:
    EnvGuard(const char *name, const char *value);
    EnvGuard(const char *name, const QByteArray &value) : EnvGuard(name, value.constData()) {}
    ~EnvGuard();
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};
