/*
 * Derives the views' fonts, colours, symbols and small widgets from the application font, the
 * palette and bundled SVG files. scaleOf feeds font, whose metrics feed symbolSize, so symbols
 * grow with the text. Artwork is rendered onto a transparent image, and tinted recolours it
 * through its alpha. Nothing is cached: each call reads the current font or palette, and widgets
 * already made keep the look they were given.
 */
#include "app/Theme.h"

#include "app/LinkButton.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

#include <cmath>

namespace Theme {

namespace {

// Sizes relative to the body text.
qreal scaleOf(TextStyle style)
{
    // Without a default case, compilers can warn when a new style has no scale.
    switch (style) {
    case TextStyle::largeTitle: return 2.0;
    case TextStyle::title2: return 1.4;
    case TextStyle::title3: return 1.2;
    case TextStyle::headline: return 1.0;
    case TextStyle::body: return 1.0;
    case TextStyle::callout: return 0.96;
    case TextStyle::subheadline: return 0.93;
    case TextStyle::footnote: return 0.9;
    case TextStyle::caption: return 0.9;
    }
    return 1.0;
}

QColor mix(const QColor &a, const QColor &b, qreal amountOfB)
{
    // A linear blend per channel: 0 gives a, 1 gives b. Alpha is not carried over, so the result
    // is opaque.
    return QColor::fromRgbF(float(a.redF() * (1 - amountOfB) + b.redF() * amountOfB),
                            float(a.greenF() * (1 - amountOfB) + b.greenF() * amountOfB),
                            float(a.blueF() * (1 - amountOfB) + b.blueF() * amountOfB));
}

QString symbolPath(const QString &name)
{
    return QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
}

} // namespace

QFont font(TextStyle style, bool bold, bool monospaced)
{
    QFont base = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    const QFont app = QApplication::font();
    const qreal scale = scaleOf(style);
    // A QFont is sized in points or in pixels, and the unused one reads -1. The size comes from
    // the application font even for monospaced text: 10 points in title2 give 14.
    if (app.pointSizeF() > 0)
        base.setPointSizeF(app.pointSizeF() * scale);
    else if (app.pixelSize() > 0)
        base.setPixelSize(int(std::lround(app.pixelSize() * scale)));
    if (bold || style == TextStyle::headline)
        base.setWeight(QFont::DemiBold);
    // Runs after the headline rule and overrides it, so DemiBold remains only for a headline
    // without bold.
    if (style == TextStyle::largeTitle || bold)
        base.setWeight(QFont::Bold);
    return base;
}

QColor tint(const QPalette &palette)
{
    // The Active group keeps the tint from fading when the window loses focus.
    return palette.color(QPalette::Active, QPalette::Highlight);
}

QColor secondaryText(const QPalette &palette)
{
    // Black text on a white window gives 0.42 in each channel, a grey of about 107 out of 255.
    return mix(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.42);
}

QColor errorRed()
{
    return QColor(0xd9, 0x30, 0x25);
}

QColor attentionOrange()
{
    return QColor(0xff, 0x95, 0x00);
}

QPixmap symbol(const QString &name, int size, const QColor &color, qreal devicePixelRatio)
{
    QSvgRenderer renderer(symbolPath(name));
    if (!renderer.isValid() || size <= 0)
        return QPixmap();
    // Rounded up so that a fractional ratio does not lose a pixel: size 17 at 1.5 is 25.5, drawn
    // as 26.
    const int pixels = int(std::ceil(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is read again.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    }
    QPixmap pixmap = QPixmap::fromImage(tinted(image, color));
    // Without this, a size 16 symbol drawn at ratio 2 would show 32 logical pixels wide.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon symbolIcon(const QString &name, const QColor &color)
{
    QIcon icon;
    // Several sizes let QIcon pick a near match. The colour is fixed in the pixmaps, so a palette
    // change needs a new icon. An unknown name gives an empty icon, since null pixmaps are not
    // added.
    for (const int size : {16, 24, 32, 48})
        icon.addPixmap(symbol(name, size, color, 1.0));
    return icon;
}

int symbolSize(TextStyle style)
{
    // A symbol a little taller than the style's capitals, as symbols sit in text.
    const QFontMetricsF metrics(font(style));
    // Measures the font's full height, ascent plus descent; a large title of height 40 gets a
    // symbol of 48.
    return int(std::lround(metrics.height() * (style == TextStyle::largeTitle ? 1.2 : 1.0)));
}

QImage brandLogo(int size)
{
    QSvgRenderer renderer(QStringLiteral(":/BrandLogo.svg"));
    if (!renderer.isValid() || size <= 0)
        return QImage();
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return image;
}

QImage tinted(const QImage &image, const QColor &color)
{
    if (image.isNull())
        return image;
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    // SourceIn keeps the image's alpha and replaces its colours, so the shape and its smooth edges
    // survive. This needs the alpha format chosen above.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    return result;
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    // Labels draw with WindowText, while input widgets use Text. Starting from the widget's own
    // palette leaves its other roles alone.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel *makeLabel(const QString &text, TextStyle style, QWidget *parent, bool bold)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font(style, bold));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Markup in the text is shown literally.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *makeSymbolLabel(const QString &name, TextStyle style, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The parent's ratio fits the screen it is on; without a parent, the application-wide ratio
    // stands in.
    const qreal ratio = parent ? parent->devicePixelRatioF() : qApp->devicePixelRatio();
    const int size = symbolSize(style);
    label->setPixmap(symbol(name, size, tint(QApplication::palette()), ratio));
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QPushButton *makeLinkButton(const QString &text, QWidget *parent, TextStyle style)
{
    auto *button = new LinkButton(text, parent);
    button->setFont(font(style));
    return button;
}

} // namespace Theme
