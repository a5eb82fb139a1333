#pragma once
// Pictures compiled into a module as Qt resources under the module's own prefix:
//   :/<module>/<TYPE>/<NAME>.<ext>
// Looked up by (type, name) without regard to case, only below that one prefix.

#include "runtime/strings/RuntimeExport.h"

#include <QByteArray>
#include <QPixmap>
#include <QString>

#include <stdexcept>

// The named resource does not exist.
class SUITE_RUNTIME_EXPORT EResNotFound : public std::runtime_error
{
public:
    explicit EResNotFound(const QString &name);
};

// The resource's data does not decode as a picture of the requested format.
class SUITE_RUNTIME_EXPORT EInvalidGraphic : public std::runtime_error
{
public:
    explicit EInvalidGraphic(const QString &message);
};

namespace Resources {
// Path of the resource, e.g. ":/SysMonitor/PNGTYPE/SYSMINMOVE.png"; empty when missing.
SUITE_RUNTIME_EXPORT QString find(const QString &modulePrefix, const QString &type, const QString &name);
// The resource's bytes; raises EResNotFound.
SUITE_RUNTIME_EXPORT QByteArray load(const QString &modulePrefix, const QString &type, const QString &name);
// Decodes the resource with the decoder of `format` ("PNG", "GIF"); raises EResNotFound or
// EInvalidGraphic. At a device pixel ratio above 1 (by default the application's) the
// picture drawn at twice the size, "<NAME>@2x", is taken where the module has one: the
// pixmap then has ratio 2 and the same size in device-independent pixels.
SUITE_RUNTIME_EXPORT QPixmap loadPicture(const QString &modulePrefix, const QString &type, const QString &name,
                                         const char *format);
SUITE_RUNTIME_EXPORT QPixmap loadPicture(const QString &modulePrefix, const QString &type, const QString &name,
                                         const char *format, qreal devicePixelRatio);
}
