// Picture-button styling: state pictures named after the image component, swapped on
// hover and on selection within a group. Class-level; needs no toolbox object.
#include "common/Public_U.h"

#include "common/ModuleState.h"
#include "runtime/vcl/Image.h"
#include "runtime/vcl/Resources.h"
#include "runtime/vcl/RzPageControl.h"

#include <QWidget>

namespace {

// Decoder selected by the style, or null when the style changes no picture.
const char *decoderFor(const QString &style)
{
    if (style.compare(QLatin1String("GIF"), Qt::CaseInsensitive) == 0)
        return "GIF";
    if (style.compare(QLatin1String("PNGTYPE"), Qt::CaseInsensitive) == 0)
        return "PNG";
    return nullptr;
}

// Component name without the four-character kind prefix ("img_").
QString baseName(const QObject *component)
{
    return component->objectName().mid(4);
}

// Loads the picture `base name + suffix` of the style's resource type into the image.
// A missing or undecodable resource raises and leaves the image's picture as it was.
void loadStatePicture(TImage *image, const QString &style, const char *suffix)
{
    const char *format = decoderFor(style);
    if (!format)
        return;
    const QString name = baseName(image) + QLatin1String(suffix);
    image->SetPicture(Resources::loadPicture(ModuleState::resourcePrefix(), style, name, format));
}

// Component of `form` with that name (any depth, case-insensitive), or null.
QObject *findComponent(QWidget *form, const QString &name)
{
    if (!form)
        return nullptr;
    const QList<QObject *> all = form->findChildren<QObject *>();
    for (QObject *o : all)
        if (o->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return o;
    return nullptr;
}

} // namespace

void TPublicClass::MouseEnterEventStyle(QObject *Sender, const QString &ImageStyle)
{
    if (auto *image = qobject_cast<TImage *>(Sender))
        loadStatePicture(image, ImageStyle, "Move");
}

void TPublicClass::MouseLeaveEventStyle(QObject *Sender, const QString &ImageStyle)
{
    if (auto *image = qobject_cast<TImage *>(Sender))
        loadStatePicture(image, ImageStyle, "UnActive");
}

void TPublicClass::StatusMouseEnterEventStyle(QObject *Sender, TImage *Image,
                                              const QString &ImageStyle)
{
    auto *image = qobject_cast<TImage *>(Sender);
    if (image && image != Image)
        loadStatePicture(image, ImageStyle, "Move");
}

void TPublicClass::StatusMouseLeaveEventStyle(QObject *Sender, TImage *Image,
                                              const QString &ImageStyle)
{
    auto *image = qobject_cast<TImage *>(Sender);
    if (image && image != Image)
        loadStatePicture(image, ImageStyle, "UnActive");
}

void TPublicClass::MouseClickEventStyle(QObject *Sender, TRzPageControl *ActivePageControl,
                                        TImage *&Image, QWidget *FForm, const QString &ImageStyle)
{
    auto *sender = qobject_cast<TImage *>(Sender);
    if (!sender)
        return;
    const QString base = baseName(sender);
    QObject *named = findComponent(FForm, QStringLiteral("img_") + base);
    if (!Image || named == Image)
        return;
    loadStatePicture(Image, ImageStyle, "UnActive");
    loadStatePicture(sender, ImageStyle, "Active");
    Image = sender;
    if (!ActivePageControl)
        return;
    QObject *page = findComponent(FForm, QStringLiteral("rztbsht_") + base);
    if (!page)
        ActivePageControl->SetActivePage(nullptr);
    else if (auto *w = qobject_cast<QWidget *>(page); w && ActivePageControl->indexOf(w) >= 0)
        ActivePageControl->SetActivePage(w);
}
