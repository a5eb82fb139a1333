// Labelled picture control: caption placing, following and event forwarding.
#include "ui/TxtImage.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>
#include <vector>

namespace {

// Gives each test a picture at a known place with a caption of fixed size. The caption is a
// sibling of the picture rather than its child, so the expected positions are in form coordinates.
// Both are reached through raw pointers and go away with the form.
struct Fixture
{
    QWidget form;
    TTxtImage *image;
    TOwnBoundLabel *label;

    Fixture()
    {
        form.resize(800, 200);
        image = new TTxtImage(&form);
        image->SetName(QStringLiteral("img_Button"));
        label = image->ImageLabel();
        // Automatic sizing would make the caption depend on the font; 64 x 21 keeps the expected
        // positions exact.
        label->SetAutoSize(false);
        label->resize(64, 21);
        // Placement for these bounds gives x = 535 + (100 - 64) / 2 = 553 and y = (57 - 21) / 2 =
        // 18.
        image->SetBounds(535, 0, 100, 57);
    }
};

struct PlaceCase
{
    TLabelPosition position;
    // For lpAbove, 0 centres the caption vertically, while another value sets its top: 5 gives y =
    // 5 instead of 18.
    int lTop;
    int spacing;
    QSize caption;
    QPoint expected;
};

} // namespace

// Despite its name, lpAbove centres the caption over the picture. lpBelow aligns left edges and
// adds the spacing to the bottom: 57 + 3 = 60. lpLeft gives 535 - 64 - 4 = 467 and lpRight 535 +
// 100 + 4 = 639, both centred vertically.
TEST(TxtImage, CaptionPlacingTable)
{
    // Image at (535, 0), 100 x 57.
    const std::vector<PlaceCase> cases = {
        {lpAbove, 0, 3, {64, 21}, {553, 18}},
        {lpAbove, 0, 9, {64, 21}, {553, 18}},    // spacing does not affect lpAbove
        {lpAbove, 5, 3, {64, 21}, {553, 5}},
        {lpAbove, 0, 3, {105, 21}, {533, 18}},   // (100 - 105) / 2 = -2, toward zero
        {lpAbove, 0, 3, {64, 60}, {553, -1}},    // (57 - 60) / 2 = -1
        {lpBelow, 7, 3, {64, 21}, {535, 60}},    // LTop affects only lpAbove
        {lpLeft, 0, 4, {64, 21}, {467, 18}},
        {lpRight, 0, 4, {64, 21}, {639, 18}},
    };
    for (const PlaceCase &c : cases) {
        // A new fixture for each row keeps the spacing, offset or position of one case from
        // reaching the next.
        Fixture f;
        // The size is set ahead of the setters so that they place the caption from this row's
        // dimensions.
        f.label->resize(c.caption);
        f.image->SetLabelSpacing(c.spacing);
        f.image->SetLTop(c.lTop);
        f.image->SetLabelPosition(c.position);
        EXPECT_EQ(f.label->pos(), c.expected)
            << "position " << c.position << " LTop " << c.lTop << " caption " << c.caption.width()
            << "x" << c.caption.height();
        EXPECT_EQ(f.label->size(), c.caption) << "placing never resizes the caption";
    }
}

TEST(TxtImage, DefaultsAndCaption)
{
    TTxtImage image;
    EXPECT_EQ(image.LabelPosition(), lpAbove);
    EXPECT_EQ(image.LabelSpacing(), 3);
    EXPECT_EQ(image.LTop(), 0);
    ASSERT_NE(image.ImageLabel(), nullptr);
    EXPECT_EQ(image.ImageLabel()->objectName(), QStringLiteral("ImageLabel"));
    // The caption follows the name while it shows the name.
    image.SetName(QStringLiteral("img_A"));
    EXPECT_EQ(image.ImageLabel()->Caption(), QStringLiteral("img_A"));
    image.SetName(QStringLiteral("IMG_B"));
    EXPECT_EQ(image.ImageLabel()->Caption(), QStringLiteral("IMG_B"));
    // From here the caption differs from the name IMG_B, so the next SetName leaves the text
    // alone.
    image.ImageLabel()->SetCaption(QStringLiteral("操作记录"));
    image.SetName(QStringLiteral("img_C"));
    EXPECT_EQ(image.ImageLabel()->Caption(), QStringLiteral("操作记录"));
}

TEST(TxtImage, BoundsAndPictureChangesPlaceCaptionAgain)
{
    Fixture f;
    EXPECT_EQ(f.label->pos(), QPoint(553, 18));
    f.image->ClearPicture();   // size unchanged
    EXPECT_EQ(f.label->pos(), QPoint(553, 18));
    f.image->SetBounds(10, 10, 200, 41);
    // The offsets are (200 - 64) / 2 = 68 and (41 - 21) / 2 = 10.
    EXPECT_EQ(f.label->pos(), QPoint(10 + 68, 10 + 10));
    f.image->move(20, 20);   // plain geometry changes are followed as well
    // Qt holds back move events for a hidden widget until it is shown, so the form is shown and
    // the check waits for the caption to follow.
    f.form.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.label->pos() == QPoint(20 + 68, 20 + 10); }))
        << "caption at " << f.label->x() << "," << f.label->y();

    // An auto-sized image takes its picture's size and places the caption again.
    QPixmap picture(100, 57);
    picture.fill(Qt::blue);
    // Starting at 10 x 10 proves that the later 100 x 57 comes from the picture.
    f.image->SetBounds(535, 0, 10, 10);
    f.image->SetAutoSize(true);
    f.image->SetPicture(picture);
    EXPECT_EQ(f.image->size(), QSize(100, 57));
    EXPECT_EQ(f.label->pos(), QPoint(553, 18));
}

TEST(TxtImage, CaptionTextChangeRemeasuresAndCentres)
{
    Fixture f;
    f.label->SetAutoSize(true);
    f.label->SetCaption(QStringLiteral("W"));
    const int narrow = f.label->width();
    f.label->SetCaption(QStringLiteral("WWWWWWWWWW"));
    EXPECT_GT(f.label->width(), narrow);
    // The width depends on the font, so the expected position is computed from the measured size.
    // Integer division rounds toward zero, as in the placing table.
    EXPECT_EQ(f.label->x(), 535 + (100 - f.label->width()) / 2);
    EXPECT_EQ(f.label->y(), 0 + (57 - f.label->height()) / 2);
}

TEST(TxtImage, ParentVisibilityAndEnabledAreFollowed)
{
    QWidget a, b;
    // Created without a parent; SetParent hands it over, and b finally destroys it.
    auto *image = new TTxtImage;
    image->SetParent(&a);
    ASSERT_EQ(image->ImageLabel()->parentWidget(), &a);
    image->SetParent(&b);
    EXPECT_EQ(image->ImageLabel()->parentWidget(), &b);
    b.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return image->ImageLabel()->isVisible(); }));
    image->hide();
    EXPECT_FALSE(image->ImageLabel()->isVisible());
    image->show();
    EXPECT_TRUE(image->ImageLabel()->isVisible());
    image->setEnabled(false);
    EXPECT_FALSE(image->ImageLabel()->isEnabled());
    image->setEnabled(true);
    EXPECT_TRUE(image->ImageLabel()->isEnabled());
    image->setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(image->ImageLabel()->layoutDirection(), Qt::RightToLeft);
}

// On shown windows the picture keeps its visibility through SetParent and is drawn in its new
// parent; SetParent to the same parent still makes the caption visible; a hidden picture stays
// hidden.
TEST(TxtImage, SetParentOnShownWindowsKeepsThePictureShown)
{
    QWidget a, b;
    a.resize(300, 200);
    b.resize(300, 200);
    auto *image = new TTxtImage(&a);
    QPixmap picture(100, 57);
    picture.fill(Qt::blue);
    image->SetPicture(picture);
    image->SetBounds(10, 10, 100, 57);
    image->ImageLabel()->SetCaption(QStringLiteral("操作记录"));
    a.show();
    b.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&a));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b));
    ASSERT_TRUE(image->isVisible());

    // Reparenting a widget in Qt hides it, so SetParent has to show the picture again if it was
    // visible before.
    image->SetParent(&b);
    EXPECT_EQ(image->parentWidget(), &b);
    EXPECT_TRUE(image->isVisible());
    EXPECT_TRUE(image->ImageLabel()->isVisible());
    EXPECT_EQ(image->ImageLabel()->parentWidget(), &b);
    // The picture starts at (10, 10), so this pixel lies just inside its corner, clear of the
    // centred caption.
    EXPECT_EQ(b.grab().toImage().pixelColor(12, 12), QColor(Qt::blue)) << "the picture is drawn in its new parent";

    image->ImageLabel()->hide();
    image->SetParent(&b);
    EXPECT_TRUE(image->ImageLabel()->isVisible());
    EXPECT_TRUE(image->isVisible());

    // Hiding the picture hides the caption too, yet SetParent makes the caption visible again
    // while the picture stays hidden.
    image->hide();
    image->SetParent(&a);
    EXPECT_FALSE(image->isVisible());
    EXPECT_EQ(image->ImageLabel()->parentWidget(), &a);
    EXPECT_TRUE(image->ImageLabel()->isVisible());
}

TEST(TxtImage, CaptionClickRaisesImageClickOnceAfterOwn)
{
    Fixture f;
    f.form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.form));
    QStringList order;
    QObject *imageSender = nullptr;
    f.label->OnClick = [&](QObject *) { order << QStringLiteral("label"); };
    // The forwarded click must name the picture as sender, not the caption that was hit.
    f.image->OnClick = [&](QObject *s) {
        order << QStringLiteral("image");
        imageSender = s;
    };
    QTest::mouseClick(f.label, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(order, QStringList({QStringLiteral("label"), QStringLiteral("image")}));
    EXPECT_EQ(imageSender, f.image);

    order.clear();
    // Here the point is relative to the picture, whose caption starts at (18, 18), so only the
    // picture's handler runs.
    QTest::mouseClick(f.image, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(order, QStringList({QStringLiteral("image")}));
}

TEST(TxtImage, MovingFromPictureToCaptionRaisesLeaveThenEnter)
{
    Fixture f;
    f.form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.form));
    QStringList events;
    QList<QObject *> senders;
    f.image->OnMouseEnter = [&](QObject *s) { events << QStringLiteral("enter"); senders << s; };
    f.image->OnMouseLeave = [&](QObject *s) { events << QStringLiteral("leave"); senders << s; };
    // Starts outside both widgets so that the next move really enters the picture.
    QTest::mouseMove(&f.form, QPoint(700, 150));
    QTest::mouseMove(&f.form, QPoint(537, 2));     // picture, outside the caption
    EXPECT_TRUE(QTest::qWaitFor([&] { return events == QStringList({QStringLiteral("enter")}); }))
        << events.join(u',').toStdString();
    // The caption covers x 553 to 616 and y 18 to 38. As a separate widget it takes the mouse from
    // the picture, and its own enter is then reported as the picture's.
    QTest::mouseMove(&f.form, QPoint(580, 28));    // onto the caption
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return events == QStringList({QStringLiteral("enter"), QStringLiteral("leave"), QStringLiteral("enter")});
    })) << events.join(u',').toStdString();
    for (QObject *s : senders)
        EXPECT_EQ(s, f.image);
}

TEST(TxtImage, RemovedCaptionIsForgotten)
{
    Fixture f;
    // The picture has to notice that its caption was destroyed from outside; otherwise later
    // placing would use a dangling pointer.
    delete f.image->ImageLabel();
    EXPECT_EQ(f.image->ImageLabel(), nullptr);
    f.image->SetLabelPosition(lpBelow);
    EXPECT_EQ(f.image->LabelPosition(), lpAbove) << "no caption: the position is not stored";
    f.image->SetBounds(0, 0, 10, 10);   // placing without a caption does nothing
    // Unlike the label position, LTop is stored even without a caption.
    f.image->SetLTop(4);
    EXPECT_EQ(f.image->LTop(), 4);
}
