/*
 * Looks up resources in two case-insensitive steps, first the type's directory and then the file's
 * base name, and reads or decodes what it finds. The loaders all go through find(), which reports
 * a missing entry as an empty path; load() turns that into EResNotFound. Data that does not decode
 * ends in EInvalidGraphic.
 */
#include "runtime/vcl/Resources.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

EResNotFound::EResNotFound(const QString &name)
    : std::runtime_error(QStringLiteral("resource %1 not found").arg(name).toStdString())
{
}

EInvalidGraphic::EInvalidGraphic(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

namespace {

// Entry of `dir` whose name (or base name, without extension) equals `name` ignoring case.
QString findEntry(const QString &dir, const QString &name, bool baseName)
{
    const QDir d(dir);
    if (!d.exists())
        return {};
    const QFileInfoList entries = d.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QFileInfo &fi : entries) {
        const QString candidate = baseName ? fi.completeBaseName() : fi.fileName();
        if (candidate.compare(name, Qt::CaseInsensitive) == 0)
            return fi.filePath();
    }
    return {};
}

} // namespace

namespace Resources {

QString find(const QString &modulePrefix, const QString &type, const QString &name)
{
    // An empty prefix would make the root ":/" and so search outside the module's own resources.
    if (modulePrefix.isEmpty() || type.isEmpty())
        return {};
    const QString root = QStringLiteral(":/") + modulePrefix;
    const QString typeDir = findEntry(root, type, false);
    if (typeDir.isEmpty())
        return {};
    const QString file = findEntry(typeDir, name, true);
    if (file.isEmpty() || QFileInfo(file).isDir())
        return {};
    return file;
}

QByteArray load(const QString &modulePrefix, const QString &type, const QString &name)
{
    const QString path = find(modulePrefix, type, name);
    if (path.isEmpty())
        throw EResNotFound(name);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw EResNotFound(name);
    return f.readAll();
}

QPixmap loadPicture(const QString &modulePrefix, const QString &type, const QString &name,
                    const char *format)
{
    // Without an application object there is no screen ratio to ask for, so 1.0 selects the normal
    // picture.
    return loadPicture(modulePrefix, type, name, format, qApp ? qApp->devicePixelRatio() : 1.0);
}

QPixmap loadPicture(const QString &modulePrefix, const QString &type, const QString &name,
                    const char *format, qreal devicePixelRatio)
{
    if (devicePixelRatio > 1.0) {
        const QString dense = name + QStringLiteral("@2x");
        if (!find(modulePrefix, type, dense).isEmpty()) {
            // Passing 1.0 stops the recursion after one level; otherwise it would look for
            // "@2x@2x". The ratio set afterwards is 2 even on a 1.5 screen: 32 pixels then count
            // as 16 units.
            QPixmap picture = loadPicture(modulePrefix, type, dense, format, 1.0);
            picture.setDevicePixelRatio(2.0);
            return picture;
        }
    }
    QByteArray data = load(modulePrefix, type, name);
    // The buffer refers to `data` without copying it, so `data` must outlive the reader.
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    const QImage image = reader.read();
    // read() reports failure through a null image; the reader's own error text goes into the
    // exception.
    if (image.isNull())
        throw EInvalidGraphic(QStringLiteral("%1 image %2: %3")
                                  .arg(QString::fromLatin1(format), name, reader.errorString()));
    return QPixmap::fromImage(image);
}

} // namespace Resources
