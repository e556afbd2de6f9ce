// Rounded backgrounds (the glass, a section's card): a tall one drawn band by band
// looks as the whole outline drawn at once, on light and dark palettes, wholly or in part.

#include "ui/Glass.h"
#include "ui/InsetSection.h"

#include <QImage>
#include <QLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

QPalette paletteOf(bool dark)
{
    QPalette palette;
    palette.setColor(QPalette::Base, dark ? QColor(30, 30, 34) : QColor(255, 255, 255));
    palette.setColor(QPalette::Light, dark ? QColor(90, 90, 96) : QColor(255, 255, 255));
    palette.setColor(QPalette::WindowText, dark ? QColor(235, 235, 240) : QColor(20, 20, 24));
    return palette;
}

// What lies behind the glass: a pattern, so that a veil drawn twice or not at all shows.
QImage backdrop(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 3) % 256, ((x + y) * 5) % 256));
    return image;
}

// The largest difference of one channel between two images of one size.
int largestDifference(const QImage &a, const QImage &b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max(
                {largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return largest;
}

}  // namespace

TEST(GlassTest, RoundedRectangleDrawnInBandsMatchesTheWholeOutline)
{
    const struct {
        QSize size;
        qreal radius;
        QRect exposed;  // empty: all of it
    } cases[] = {
        {{300, 1400}, 18, {}},                  // a tall answer
        {{300, 1400}, 18, {0, 300, 300, 517}},  // only rows in the middle exposed
        {{300, 1400}, 18, {40, 0, 120, 60}},    // part of the top end
        {{300, 1400}, 18, {0, 1350, 300, 50}},  // the bottom end
        {{300, 1400}, 18, {0, 5, 300, 1390}},   // both ends cut
        {{240, 120}, 18, {}},                   // short: drawn whole
        {{500, 900}, 6.5, {}},                  // a fractional radius
    };
    for (const bool dark : {false, true}) {
        const QPalette palette = paletteOf(dark);
        for (const auto &c : cases) {
            const QRect rect(QPoint(0, 0), c.size);
            const QRect exposed = c.exposed.isEmpty() ? rect : c.exposed;
            QImage direct = backdrop(c.size);
            {
                QPainter painter(&direct);
                painter.setClipRect(exposed);
                QPainterPath shape;
                shape.addRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), c.radius, c.radius);
                glassBackground(painter, shape, palette);
            }
            QImage banded = backdrop(c.size);
            {
                QPainter painter(&banded);
                glassRoundedRect(painter, rect, c.radius, palette, exposed);
            }
            EXPECT_LE(largestDifference(direct, banded), 2)
                << (dark ? "dark " : "light ") << c.size.width() << "x" << c.size.height() << " exposed " << exposed.y()
                << "+" << exposed.height();
        }
    }
}

// A scroll through a long list repaints bands of its card; each band looks as that
// part of the card painted whole.
TEST(GlassTest, SectionCardPaintedInBandsMatchesTheWholeCard)
{
    for (const bool dark : {false, true}) {
        InsetSection section;
        section.setPalette(paletteOf(dark));
        auto *rows = new QWidget;
        rows->setFixedHeight(2000);
        section.addRow(rows, false);
        section.resize(320, section.sizeHint().height());
        section.layout()->activate();
        QWidget *card = section.card();
        ASSERT_GT(card->height(), 1900);
        QImage whole = backdrop(card->size());
        card->render(&whole, QPoint(), QRegion(), QWidget::RenderFlags());
        for (const QRect band : {QRect(0, 600, card->width(), 520), QRect(0, 3, card->width(), 400),
                                 QRect(0, card->height() - 300, card->width(), 300), QRect(100, 900, 120, 40)}) {
            QImage banded = backdrop(card->size());
            card->render(&banded, band.topLeft(), QRegion(band), QWidget::RenderFlags());
            EXPECT_LE(largestDifference(whole.copy(band), banded.copy(band)), 2)
                << (dark ? "dark" : "light") << " band " << band.y() << "+" << band.height();
        }
    }
}

TEST(GlassTest, PanelPaintsTheGlassOfItsRectangle)
{
    GlassPanel panel(18);
    panel.setPalette(paletteOf(false));
    panel.resize(320, 1000);
    QImage painted = backdrop(panel.size());
    panel.render(&painted, QPoint(), QRegion(), QWidget::RenderFlags());
    QImage expected = backdrop(panel.size());
    {
        QPainter painter(&expected);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(panel.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
        glassBackground(painter, shape, panel.palette());
    }
    EXPECT_LE(largestDifference(expected, painted), 2);
}
