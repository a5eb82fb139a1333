// Picture-button styling and the module's resource lookup.
#include "common/Public_U.h"
#include "runtime/vcl/Image.h"
#include "runtime/vcl/Resources.h"
#include "runtime/vcl/RzPageControl.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <malloc.h>

namespace {

// First segment of the resource paths, as in :/SysMonitor/PNGTYPE/SYSMINMOVE.png.
const QString kPrefix = QStringLiteral("SysMonitor");

// Loads the expected picture at ratio 1, to be compared with what a styled image shows.
QImage resourceImage(const QString &name)
{
    return Resources::loadPicture(kPrefix, QStringLiteral("PNGTYPE"), name, "PNG", 1.0).toImage();
}

// Converted to QImage because that type compares by content, which QPixmap does not offer.
QImage pictureOf(const TImage *image)
{
    return image->Picture().toImage();
}

// The object name is what selects the pictures: the style methods take the part after "img_" and
// append the state, so img_SysMin leads to SysMinMove and, the lookup ignoring case, to
// SYSMINMOVE. The form is the parent and deletes the image.
TImage *makeImage(QWidget *form, const QString &name)
{
    auto *image = new TImage(form);
    image->setObjectName(name);
    image->SetAutoSize(true);
    return image;
}

} // namespace

TEST(Resources, LookupIgnoresCaseAndStaysInPrefix)
{
    // The path comes back in the stored spelling, whatever case was asked for.
    EXPECT_EQ(Resources::find(kPrefix, QStringLiteral("pngtype"), QStringLiteral("sysminmove")),
              QStringLiteral(":/SysMonitor/PNGTYPE/SYSMINMOVE.png"));
    EXPECT_TRUE(Resources::find(kPrefix, QStringLiteral("PngType"), QStringLiteral("TopActive"))
                    .endsWith(QStringLiteral("TOPACTIVE.png")));
    // find reports a miss with an empty string, while load raises EResNotFound for a missing type
    // or name.
    EXPECT_TRUE(Resources::find(QStringLiteral("OtherModule"), QStringLiteral("PNGTYPE"),
                                QStringLiteral("SYSMINMOVE")).isEmpty());
    EXPECT_THROW(Resources::load(kPrefix, QStringLiteral("GIF"), QStringLiteral("SYSMINMOVE")),
                 EResNotFound);
    EXPECT_THROW(Resources::load(kPrefix, QStringLiteral("PNGTYPE"), QStringLiteral("NOSUCH")),
                 EResNotFound);
    // A PNG given to the GIF decoder does not decode.
    EXPECT_THROW(Resources::loadPicture(kPrefix, QStringLiteral("PNGTYPE"),
                                        QStringLiteral("SYSMINMOVE"), "GIF"),
                 EInvalidGraphic);
}

TEST(Resources, PicturesHaveTheirListedSizes)
{
    const struct { const char *name; QSize size; } pictures[] = {
        {"SYSMINMOVE", {20, 20}}, {"SYSMINUNACTIVE", {20, 20}}, {"SYSCLOSEMOVE", {20, 20}},
        {"SYSCLOSEUNACTIVE", {20, 20}}, {"OPERATESELECTBUTTONMOVE", {80, 28}},
        {"OPERATESELECTBUTTONUNACTIVE", {80, 28}}, {"OPERATEEXPORTBUTTONMOVE", {120, 34}},
        {"OPERATEEXPORTBUTTONUNACTIVE", {120, 34}}, {"TOPACTIVE", {100, 57}},
        {"CARDMANAGE", {50, 70}}, {"CHECKSYSTEM", {50, 70}}, {"FINANCESYSTEM", {50, 70}},
        {"MANAGESYSTEM", {50, 70}}, {"SALESYSTEM", {50, 70}}, {"SCENICSPOTS", {50, 70}},
        {"SERVER", {50, 70}},
    };
    for (const auto &p : pictures) {
        const QImage img = resourceImage(QString::fromLatin1(p.name));
        EXPECT_EQ(img.size(), p.size) << p.name;
        // The pictures are drawn over a background, so losing the alpha channel while decoding
        // would show.
        EXPECT_TRUE(img.hasAlphaChannel()) << p.name;
        // On a high-density screen (ratio 1.25 or 2) the picture drawn at twice the size: the
        // same size in device-independent pixels, not the 1× one blown up.
        for (const qreal ratio : {1.25, 2.0}) {
            const QPixmap dense = Resources::loadPicture(kPrefix, QStringLiteral("PNGTYPE"),
                                                         QString::fromLatin1(p.name), "PNG", ratio);
            // Both ratios pick the same double-size drawing: SYSMINMOVE has 40×40 pixels at 1.25
            // as well as at 2, and still takes up 20×20 in the layout.
            EXPECT_EQ(dense.size(), p.size * 2) << p.name << " at " << ratio;
            EXPECT_EQ(dense.deviceIndependentSize().toSize(), p.size) << p.name << " at " << ratio;
        }
    }
    // The hover tests tell the states apart by their pictures; if two states looked alike, those
    // tests could pass without any swap.
    EXPECT_NE(resourceImage(QStringLiteral("SYSMINMOVE")),
              resourceImage(QStringLiteral("SYSMINUNACTIVE")));
    EXPECT_NE(resourceImage(QStringLiteral("SYSCLOSEMOVE")),
              resourceImage(QStringLiteral("SYSCLOSEUNACTIVE")));
}

TEST(PictureStyle, HoverSwapsStatePictures)
{
    QWidget form;
    TImage *min = makeImage(&form, QStringLiteral("img_SysMin"));
    // The style name is matched without regard to case. The second round starts from the resting
    // picture the first one left, so entering has to change it again.
    for (const QString &style : {QStringLiteral("PNGTYPE"), QStringLiteral("pngtype")}) {
        TPublicClass::MouseEnterEventStyle(min, style);
        EXPECT_EQ(pictureOf(min), resourceImage(QStringLiteral("SYSMINMOVE"))) << qPrintable(style);
        // With auto-size on, the widget takes the size of the picture it was given.
        EXPECT_EQ(min->size(), QSize(20, 20));
        TPublicClass::MouseLeaveEventStyle(min, style);
        EXPECT_EQ(pictureOf(min), resourceImage(QStringLiteral("SYSMINUNACTIVE")));
    }
}

TEST(PictureStyle, OtherStylesAndSendersChangeNothing)
{
    QWidget form;
    TImage *close = makeImage(&form, QStringLiteral("img_SysClose"));
    // Gives the image a picture first, so that "nothing changed" is checked against real content
    // and not against an empty picture.
    TPublicClass::MouseLeaveEventStyle(close, QStringLiteral("PNGTYPE"));
    const QImage resting = pictureOf(close);
    // A style without a decoder is ignored silently, unlike "gif" in the next test, which is a
    // known style whose resource is missing and therefore raises.
    EXPECT_NO_THROW(TPublicClass::MouseEnterEventStyle(close, QStringLiteral("BMP")));
    EXPECT_EQ(pictureOf(close), resting);
    // Carries a name that would match a picture but is no TImage, so the sender's type has to
    // decide. A null sender is ignored too.
    QWidget notAnImage;
    notAnImage.setObjectName(QStringLiteral("img_SysClose"));
    EXPECT_NO_THROW(TPublicClass::MouseEnterEventStyle(&notAnImage, QStringLiteral("PNGTYPE")));
    EXPECT_NO_THROW(TPublicClass::MouseEnterEventStyle(nullptr, QStringLiteral("PNGTYPE")));
}

TEST(PictureStyle, MissingResourceRaisesAndKeepsPicture)
{
    QWidget form;
    TImage *min = makeImage(&form, QStringLiteral("img_SysMin"));
    TPublicClass::MouseEnterEventStyle(min, QStringLiteral("PNGTYPE"));
    const QImage before = pictureOf(min);
    // The file holds no GIF resources.
    EXPECT_THROW(TPublicClass::MouseLeaveEventStyle(min, QStringLiteral("gif")), EResNotFound);
    // The load fails before the image is touched, so the hover picture stays.
    EXPECT_EQ(pictureOf(min), before);
    // "img_" alone: base name empty, resource "Move" does not exist.
    TImage *bare = makeImage(&form, QStringLiteral("img_"));
    EXPECT_THROW(TPublicClass::MouseEnterEventStyle(bare, QStringLiteral("PNGTYPE")),
                 EResNotFound);
    EXPECT_TRUE(bare->Picture().isNull());
}

TEST(PictureStyle, SelectionAwareHoverLeavesSelectedImageAlone)
{
    QWidget form;
    TImage *a = makeImage(&form, QStringLiteral("img_SysMin"));
    TImage *b = makeImage(&form, QStringLiteral("img_SysClose"));
    // The sender comes first, the selected image second. When both are the same, entering and
    // leaving do nothing, and the picture stays null because none was ever set.
    TPublicClass::StatusMouseEnterEventStyle(a, a, QStringLiteral("PNGTYPE"));
    EXPECT_TRUE(a->Picture().isNull());
    TPublicClass::StatusMouseLeaveEventStyle(a, a, QStringLiteral("PNGTYPE"));
    EXPECT_TRUE(a->Picture().isNull());
    // An image that is not selected behaves as with the plain hover methods.
    TPublicClass::StatusMouseEnterEventStyle(b, a, QStringLiteral("PNGTYPE"));
    EXPECT_EQ(pictureOf(b), resourceImage(QStringLiteral("SYSCLOSEMOVE")));
    TPublicClass::StatusMouseLeaveEventStyle(b, a, QStringLiteral("PNGTYPE"));
    EXPECT_EQ(pictureOf(b), resourceImage(QStringLiteral("SYSCLOSEUNACTIVE")));
}

TEST(PictureStyle, ClickMovesSelectionAndPage)
{
    // Only "Move"/"UnActive" pictures ship, so the style that changes pictures raises at the
    // "Active" load; a style without decoder moves selection and page without pictures.
    QWidget form;
    TImage *a = makeImage(&form, QStringLiteral("img_SysMin"));
    TImage *b = makeImage(&form, QStringLiteral("img_SysClose"));
    TImage *c = makeImage(&form, QStringLiteral("img_Nowhere"));
    auto *pages = new TRzPageControl(&form);
    auto *pageA = new QWidget;
    pageA->setObjectName(QStringLiteral("rztbsht_SysMin"));
    auto *pageB = new QWidget;
    // Written in another case on purpose: the page for img_SysClose is found by "rztbsht_" plus
    // the base name, ignoring case.
    pageB->setObjectName(QStringLiteral("RZTBSHT_sysclose"));
    pages->addTab(pageA, QStringLiteral("A"));
    pages->addTab(pageB, QStringLiteral("B"));
    // A child of the form but not a tab of the control, so a search by name through the form finds
    // it although the control cannot show it.
    auto *stray = new QWidget(&form);
    stray->setObjectName(QStringLiteral("rztbsht_Nowhere"));

    TImage *selected = nullptr;
    TPublicClass::MouseClickEventStyle(b, pages, selected, &form, QStringLiteral("X"));
    EXPECT_EQ(selected, nullptr) << "no selected image yet: nothing changes";
    // The first tab added is the active one, and a click without a selection leaves it so.
    EXPECT_EQ(pages->ActivePage(), pageA);

    selected = a;
    // Clicking the image already selected keeps the selection.
    TPublicClass::MouseClickEventStyle(a, pages, selected, &form, QStringLiteral("X"));
    EXPECT_EQ(selected, a);
    // The selection is passed by reference, so the caller's pointer moves together with the page.
    TPublicClass::MouseClickEventStyle(b, pages, selected, &form, QStringLiteral("X"));
    EXPECT_EQ(selected, b);
    EXPECT_EQ(pages->ActivePage(), pageB);
    EXPECT_TRUE(a->Picture().isNull());

    // A page that is not one of the control's leaves the control as it was.
    TPublicClass::MouseClickEventStyle(c, pages, selected, &form, QStringLiteral("X"));
    EXPECT_EQ(selected, c);
    EXPECT_EQ(pages->ActivePage(), pageB);

    // No page of that name: no active page.
    TImage *d = makeImage(&form, QStringLiteral("img_Unpaged"));
    TPublicClass::MouseClickEventStyle(d, pages, selected, &form, QStringLiteral("X"));
    EXPECT_EQ(selected, d);
    EXPECT_EQ(pages->ActivePage(), nullptr);

    // PNG style: "UnActive" of the old selection loads, then the missing "Active" raises and
    // the selection stays.
    selected = a;
    EXPECT_THROW(TPublicClass::MouseClickEventStyle(b, pages, selected, &form,
                                                    QStringLiteral("PNGTYPE")),
                 EResNotFound);
    // The click is not undone as a whole: the old image already shows its resting picture although
    // it remains selected.
    EXPECT_EQ(pictureOf(a), resourceImage(QStringLiteral("SYSMINUNACTIVE")));
    EXPECT_EQ(selected, a);
}

TEST(PictureStyle, ManyHoversDoNotGrowMemory)
{
    QWidget form;
    TImage *min = makeImage(&form, QStringLiteral("img_SysMin"));
    const auto hover = [&](int times) {
        for (int i = 0; i < times; ++i) {
            TPublicClass::MouseEnterEventStyle(min, QStringLiteral("PNGTYPE"));
            TPublicClass::MouseLeaveEventStyle(min, QStringLiteral("PNGTYPE"));
        }
    };
    hover(200);   // warm up caches
    // Bytes in use in the heap, taken after the warm-up so that what the caches hold is not
    // counted as growth.
    const size_t before = mallinfo2().uordblks;
    hover(5000);
    const size_t after = mallinfo2().uordblks;
    // 5000 rounds are 10000 picture swaps, so the limit of 262144 bytes allows about 26 bytes a
    // swap. Keeping one 20×20 picture of 4 bytes a pixel each time would add 1600 bytes a swap,
    // some 16 MB. The allowance is added to the first figure because the sizes are unsigned and a
    // difference would wrap if the heap shrank.
    EXPECT_LT(after, before + 256 * 1024) << "heap grew from " << before << " to " << after;
    EXPECT_EQ(pictureOf(min), resourceImage(QStringLiteral("SYSMINUNACTIVE")));
}
