// Draws the module's pictures (original artwork) into resources/ and, when a second folder is
// given, the application icon of the desktop entry in its sizes into that folder.
//   cmake --build <build> --target draw-pictures
//   QT_QPA_PLATFORM=offscreen <build>/bin/draw-pictures <source>/resources <source>/packaging/icons
// Every picture is an 8-bit RGBA PNG.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// Output root of the module's pictures. main sets it from the first argument before any drawing,
// because the shorter save overload reads it for each picture.
QString g_root;

// Sizes are in pixels of the 1× grid, so text keeps its proportion to the picture whatever the
// screen's DPI. The families are tried in order; the first one installed is used.
QFont uiFont(int pixelSize, bool bold = false)
{
    QFont f;
    f.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
                   QStringLiteral("Noto Sans")});
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    // Hinting would snap glyph outlines to whole pixels and could set the text differently at 1×
    // and 2×; without it both sizes keep the same shapes.
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// Draws a w × h picture at `scale` times its size (the drawing itself uses the 1× grid).
void save(const QString &root, const QString &folder, const QString &name, int w, int h,
          const std::function<void(QPainter &)> &draw, int scale = 1)
{
    // The image has real pixels for the scale: 100 × 57 at scale 2 gives 200 × 114.
    QImage img(w * scale, h * scale, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so whatever the drawing leaves uncovered must be
    // cleared first.
    img.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is converted and written.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // From here one unit is one pixel of the 1× picture, so the callbacks need not know the
        // scale.
        p.scale(scale, scale);
        draw(p);
    }
    QDir().mkpath(root + QLatin1Char('/') + folder);
    const QString path = root + QLatin1Char('/') + folder + QLatin1Char('/') + name + ".png";
    // When the folder could not be made, the write fails and is reported here; the run then goes
    // on with the next picture. The size printed on success is in real pixels, so an @2x picture
    // shows doubled numbers.
    if (!img.convertToFormat(QImage::Format_RGBA8888).save(path, "PNG"))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("%s %dx%d\n", qPrintable(path), img.width(), img.height());
}

// The module's pictures: each at its size and, for high-density screens, at twice the size
// as "<NAME>@2x", which the resource lookup takes at a device pixel ratio above 1.
void save(const QString &folder, const QString &name, int w, int h,
          const std::function<void(QPainter &)> &draw)
{
    // The callback runs twice, each time on a fresh painter, so it must not keep state between
    // runs. The second run redraws the shapes at double scale rather than enlarging the first
    // bitmap.
    save(g_root, folder, name, w, h, draw);
    save(g_root, folder, name + QStringLiteral("@2x"), w, h, draw, 2);
}

// Title band: deep blue to teal, a faint diagonal weave, a soft light at the left.
void titleBackground(QPainter &p, int w, int h)
{
    // The stop at 0.55 falls at x = 704 in a band 1280 wide.
    QLinearGradient g(0, 0, w, 0);
    g.setColorAt(0.0, QColor(18, 64, 122));
    g.setColorAt(0.55, QColor(22, 96, 160));
    g.setColorAt(1.0, QColor(16, 118, 150));
    p.fillRect(0, 0, w, h, g);
    // Shading over the base colour: white fades out towards the middle, then black fades in
    // towards the bottom. It is translucent and so has to come after the opaque fill.
    QLinearGradient v(0, 0, 0, h);
    v.setColorAt(0.0, QColor(255, 255, 255, 40));
    v.setColorAt(0.5, QColor(255, 255, 255, 0));
    v.setColorAt(1.0, QColor(0, 0, 0, 40));
    p.fillRect(0, 0, w, h, v);
    p.setPen(QPen(QColor(255, 255, 255, 12), 1));
    // Each line climbs at 45° from (x, h) to (x + h, 0). Starting at -h fills the upper left
    // corner: with h = 118 the first line ends exactly at (0, 0).
    for (int x = -h; x < w; x += 14)
        p.drawLine(x, h, x + h, 0);
    // Beyond the radius of 320 the last stop continues, and it is fully transparent, so filling
    // the whole band lightens only the area around (180, 20).
    QRadialGradient glow(QPointF(180, 20), 320);
    glow.setColorAt(0.0, QColor(120, 200, 255, 70));
    glow.setColorAt(1.0, QColor(120, 200, 255, 0));
    p.fillRect(0, 0, w, h, glow);
    // Fine arcs on the right: a quiet product mark.
    p.setPen(QPen(QColor(255, 255, 255, 22), 2));
    // The common centre lies 40 below the band, so only the upper parts of the circles show. With
    // h = 118 the smallest reaches up to y = 98, and the largest would peak at -82 and is cut by
    // the picture's edge.
    for (int r = 60; r <= 240; r += 30)
        p.drawEllipse(QPointF(w - 120, h + 40), r, r);
    p.setPen(QPen(QColor(90, 190, 240), 2));
    // A pen 2 wide centred on h - 1 covers exactly the last two rows.
    p.drawLine(0, h - 1, w, h - 1);
}

void filterBar(QPainter &p, int w, int h)
{
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0.0, QColor(252, 253, 255));
    g.setColorAt(1.0, QColor(232, 238, 246));
    QPainterPath path;
    // The half-pixel inset puts a pen 1 wide on whole pixels: a stroke centred on 0.5 covers 0 to
    // 1. On the plain edge, half of it would fall outside the picture.
    path.addRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 6, 6);
    p.fillPath(path, g);
    p.setPen(QPen(QColor(190, 204, 222), 1));
    p.drawPath(path);
    p.setPen(QPen(QColor(60, 130, 200), 3));
    p.drawLine(QPointF(10, 12), QPointF(10, h - 12));
}

void activeTab(QPainter &p, int w, int h)
{
    QPainterPath path;
    // The rectangle ends at h + 6, below the picture, so the lower rounded corners are cut off and
    // the tab looks open at the bottom.
    path.addRoundedRect(QRectF(4, 8, w - 8, h - 8 + 6), 6, 6);
    QLinearGradient g(0, 8, 0, h);
    g.setColorAt(0.0, QColor(255, 255, 255, 90));
    g.setColorAt(1.0, QColor(255, 255, 255, 25));
    p.setClipRect(0, 0, w, h);
    p.fillPath(path, g);
    p.setPen(QPen(QColor(255, 255, 255, 110), 1));
    p.drawPath(path);
    // With w = 100 this bar runs from x = 14 to 86 along the last four rows.
    p.fillRect(QRectF(14, h - 4, w - 28, 4), QColor(110, 210, 255));
    QPolygonF tri;
    // A small triangle standing on the lower edge, its tip 6 above. Its grey, 239 in each channel,
    // is the window's panel colour, so the panel below seems to point into the tab.
    tri << QPointF(w / 2.0 - 6, h) << QPointF(w / 2.0 + 6, h) << QPointF(w / 2.0, h - 6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(239, 239, 239));
    p.drawPolygon(tri);
}

// 20 × 20 frame buttons; `hover` adds a filled disc behind the glyph.
void frameButton(QPainter &p, bool close, bool hover)
{
    // The fill has no pen and may use the full 20 × 20. The outline is inset by half a pixel so
    // that its stroke stays inside the picture.
    if (hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(close ? QColor(222, 66, 58) : QColor(255, 255, 255, 70));
        p.drawRoundedRect(QRectF(0, 0, 20, 20), 4, 4);
    } else {
        p.setPen(QPen(QColor(255, 255, 255, 90), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(0.5, 0.5, 19, 19), 4, 4);
    }
    // Both branches above leave their own pen behind, so the glyph's pen is set after them.
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    if (close) {
        p.drawLine(QPointF(6, 6), QPointF(14, 14));
        p.drawLine(QPointF(14, 6), QPointF(6, 14));
    } else {
        p.drawLine(QPointF(5.5, 12.5), QPointF(14.5, 12.5));
    }
}

void textButton(QPainter &p, int w, int h, const QString &text, bool hover, int pixelSize)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 4, 4);
    QLinearGradient g(0, 0, 0, h);
    // Only colours depend on `hover`; border and text keep their place, so swapping the two
    // pictures does not make the caption jump.
    if (hover) {
        g.setColorAt(0.0, QColor(92, 178, 246));
        g.setColorAt(1.0, QColor(40, 128, 214));
    } else {
        g.setColorAt(0.0, QColor(58, 140, 214));
        g.setColorAt(1.0, QColor(26, 94, 170));
    }
    p.fillPath(path, g);
    p.setPen(QPen(hover ? QColor(30, 110, 190) : QColor(20, 76, 140), 1));
    p.drawPath(path);
    p.setPen(QPen(QColor(255, 255, 255, hover ? 120 : 70), 1));
    // A highlight just under the border, on the row from 1 to 2, shortened by the corner radius of
    // 4 at both ends.
    p.drawLine(QPointF(4, 1.5), QPointF(w - 4, 1.5));
    p.setFont(uiFont(pixelSize, true));
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, w, h), Qt::AlignCenter, text);
}

// 50 × 70 launcher icons: a coloured tile with a glyph, a short name below.
void launcherIcon(QPainter &p, const QColor &color, const QString &name,
                  const std::function<void(QPainter &)> &glyph)
{
    QPainterPath tile;
    // The tile spans y = 2 to 46, which the gradient below matches; the name's box starts at 50.
    tile.addRoundedRect(QRectF(3, 2, 44, 44), 9, 9);
    QLinearGradient g(0, 2, 0, 46);
    g.setColorAt(0.0, color.lighter(125));
    g.setColorAt(1.0, color.darker(115));
    p.fillPath(tile, g);
    p.setPen(QPen(QColor(255, 255, 255, 60), 1));
    p.drawPath(tile);
    // Glyphs may change the pen and work in tile coordinates, 0 to 44 with the middle at (22, 22).
    // Restoring afterwards lets the name be placed in picture coordinates again.
    p.save();
    p.translate(3, 2);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    glyph(p);
    p.restore();
    p.setFont(uiFont(11));
    p.setPen(QColor(50, 60, 75));
    p.drawText(QRectF(0, 50, 50, 18), Qt::AlignCenter, name);
}

// Application icon, drawn on a 256 × 256 grid: an admission ticket with mountains on the
// suite's blue tile, and a green on-line light on the ticket's stub.
void applicationIcon(QPainter &p, int size)
{
    // At size 16 the factor is 0.0625, so the tile's margin of 12 becomes 0.75 of a pixel.
    p.scale(size / 256.0, size / 256.0);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(12, 12, 232, 232), 48, 48);
    QLinearGradient g(0, 12, 256, 244);
    g.setColorAt(0.0, QColor(22, 96, 160));
    g.setColorAt(1.0, QColor(16, 64, 122));
    p.fillPath(tile, g);

    QPainterPath ticket;
    ticket.addRoundedRect(QRectF(32, 72, 192, 112), 12, 12);
    QPainterPath notches;
    notches.addEllipse(QPointF(32, 128), 16, 16);
    notches.addEllipse(QPointF(224, 128), 16, 16);
    // Both circles are centred on the ticket's short sides at half height (72 + 112 / 2 = 128).
    // Subtracting them leaves half-round notches through which the tile shows.
    p.fillPath(ticket.subtracted(notches), QColor(250, 252, 255));

    QPainterPath mountains;
    mountains.moveTo(54, 166);
    mountains.lineTo(94, 104);
    mountains.lineTo(114, 132);
    mountains.lineTo(136, 98);
    mountains.lineTo(170, 166);
    mountains.closeSubpath();
    // The gradient spans exactly the mountains' height, from the highest peak at 98 to the foot at
    // 166.
    QLinearGradient m(0, 98, 0, 166);
    m.setColorAt(0.0, QColor(30, 150, 170));
    m.setColorAt(1.0, QColor(18, 96, 150));
    p.fillPath(mountains, m);
    // Without this the painter's default black pen would outline the disc.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 170, 40));
    p.drawEllipse(QPointF(74, 96), 11, 11);

    // Dash lengths count in pen widths, and the flat cap keeps the dashes from growing into the
    // gaps. The line at 184 leaves a stub 40 wide, with the light near its middle.
    p.setPen(QPen(QColor(150, 170, 195), 4, Qt::DashLine, Qt::FlatCap));
    p.drawLine(QPointF(184, 80), QPointF(184, 176));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(46, 184, 92));
    p.drawEllipse(QPointF(205, 128), 11, 11);
}

} // namespace

int main(int argc, char **argv)
{
    // Fonts and text drawing need the application object, so it comes before any picture.
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: draw-pictures <resources folder> [<icons folder>]\n");
        return 2;
    }
    g_root = QString::fromLocal8Bit(argv[1]);
    // The window loads its pictures by these same folder and picture names; a change here has to
    // be made there too.
    const QString T = QStringLiteral("PNGTYPE");
    const QString F = QStringLiteral("Form");

    // The drawing function does not see the image's size, so the size given to save and the one in
    // the lambda must agree.
    save(F, "TITLEBG", 1280, 118, [](QPainter &p) { titleBackground(p, 1280, 118); });
    save(F, "FILTERBAR", 1221, 91, [](QPainter &p) { filterBar(p, 1221, 91); });
    save(T, "TOPACTIVE", 100, 57, [](QPainter &p) { activeTab(p, 100, 57); });
    // MOVE names the picture with the pointer over the button, UNACTIVE the one at rest.
    save(T, "SYSMINMOVE", 20, 20, [](QPainter &p) { frameButton(p, false, true); });
    save(T, "SYSMINUNACTIVE", 20, 20, [](QPainter &p) { frameButton(p, false, false); });
    save(T, "SYSCLOSEMOVE", 20, 20, [](QPainter &p) { frameButton(p, true, true); });
    save(T, "SYSCLOSEUNACTIVE", 20, 20, [](QPainter &p) { frameButton(p, true, false); });
    save(T, "OPERATESELECTBUTTONMOVE", 80, 28,
         [](QPainter &p) { textButton(p, 80, 28, QStringLiteral("查询"), true, 14); });
    save(T, "OPERATESELECTBUTTONUNACTIVE", 80, 28,
         [](QPainter &p) { textButton(p, 80, 28, QStringLiteral("查询"), false, 14); });
    save(T, "OPERATEEXPORTBUTTONMOVE", 120, 34,
         [](QPainter &p) { textButton(p, 120, 34, QStringLiteral("导出Excel"), true, 15); });
    save(T, "OPERATEEXPORTBUTTONUNACTIVE", 120, 34,
         [](QPainter &p) { textButton(p, 120, 34, QStringLiteral("导出Excel"), false, 15); });

    // The inner lambda gets the same painter, already moved to the tile's corner, with a white
    // round-capped pen and no brush; shapes are therefore outlines.
    save(T, "CARDMANAGE", 50, 70, [](QPainter &p) {
        launcherIcon(p, QColor(46, 134, 222), QStringLiteral("卡务"), [](QPainter &q) {
            q.drawRoundedRect(QRectF(8, 12, 28, 20), 3, 3);
            q.drawLine(QPointF(8, 18), QPointF(36, 18));
            q.drawLine(QPointF(12, 27), QPointF(20, 27));
        });
    });
    save(T, "CHECKSYSTEM", 50, 70, [](QPainter &p) {
        launcherIcon(p, QColor(38, 166, 120), QStringLiteral("检票"), [](QPainter &q) {
            q.drawRoundedRect(QRectF(10, 8, 24, 28), 3, 3);
            q.drawPolyline(QPolygonF({QPointF(15, 22), QPointF(20, 27), QPointF(29, 16)}));
        });
    });
    save(T, "FINANCESYSTEM", 50, 70, [](QPainter &p) {
        launcherIcon(p, QColor(224, 150, 32), QStringLiteral("财务"), [](QPainter &q) {
            q.drawEllipse(QPointF(22, 22), 13, 13);
            q.drawLine(QPointF(17, 15), QPointF(22, 21));
            q.drawLine(QPointF(27, 15), QPointF(22, 21));
            q.drawLine(QPointF(22, 21), QPointF(22, 30));
            q.drawLine(QPointF(17, 23), QPointF(27, 23));
        });
    });
    save(T, "MANAGESYSTEM", 50, 70, [](QPainter &p) {
        launcherIcon(p, QColor(110, 98, 210), QStringLiteral("管理"), [](QPainter &q) {
            q.drawEllipse(QPointF(22, 22), 5, 5);
            for (int i = 0; i < 8; ++i) {
                // Eight strokes 45° apart, from radius 8 to 12. For i = 0 the stroke runs from
                // (30, 22) to (34, 22), for i = 2 from (22, 30) to (22, 34).
                const double a = i * M_PI / 4;
                q.drawLine(QPointF(22 + 8 * std::cos(a), 22 + 8 * std::sin(a)),
                           QPointF(22 + 12 * std::cos(a), 22 + 12 * std::sin(a)));
            }
        });
    });
    save(T, "SALESYSTEM", 50, 70, [](QPainter &p) {
        launcherIcon(p, QColor(220, 78, 78), QStringLiteral("售票"), [](QPainter &q) {
            QPainterPath t;
            t.moveTo(8, 14);
            t.lineTo(36, 14);
            t.lineTo(36, 19);
            // Angles count counter-clockwise from three o'clock. This arc goes from the top of its
            // ellipse, (36, 19), through (32, 22) to (36, 25), biting into the right side; the
            // second arc does the same on the left, from (8, 25) through (12, 22) up to (8, 19).
            t.arcTo(QRectF(32, 19, 8, 6), 90, 180);
            t.lineTo(36, 30);
            t.lineTo(8, 30);
            t.lineTo(8, 25);
            t.arcTo(QRectF(4, 19, 8, 6), 270, 180);
            t.closeSubpath();
            q.drawPath(t);
            // This pen replaces the one launcherIcon set, which its restore brings back.
            q.setPen(QPen(Qt::white, 1.2, Qt::DashLine));
            q.drawLine(QPointF(27, 15), QPointF(27, 29));
        });
    });
    save(T, "SCENICSPOTS", 50, 70, [](QPainter &p) {
        launcherIcon(p, QColor(30, 150, 170), QStringLiteral("景点"), [](QPainter &q) {
            q.drawPolyline(QPolygonF({QPointF(6, 34), QPointF(17, 16), QPointF(23, 25),
                                      QPointF(29, 18), QPointF(38, 34)}));
            q.drawEllipse(QPointF(32, 11), 3, 3);
        });
    });
    save(T, "SERVER", 50, 70, [](QPainter &p) {
        launcherIcon(p, QColor(84, 100, 124), QStringLiteral("服务器"), [](QPainter &q) {
            for (int i = 0; i < 3; ++i) {
                q.drawRoundedRect(QRectF(10, 8 + i * 10, 24, 8), 2, 2);
                // A point drawn with the round cap is a dot as wide as the pen, 2.2, at half the
                // height of its box.
                q.drawPoint(QPointF(29, 12 + i * 10));
            }
        });
    });

    if (argc > 2) {
        const QString icons = QString::fromLocal8Bit(argv[2]);
        // `%1` is replaced in both places, so 48 gives 48x48/apps/suite-host.png. This overload of
        // save writes one file per size, without an @2x twin.
        for (const int size : {16, 24, 32, 48, 64, 128, 256})
            save(icons, QStringLiteral("%1x%1/apps").arg(size), QStringLiteral("suite-host"), size, size,
                 [size](QPainter &p) { applicationIcon(p, size); });
    }
    return 0;
}
