/*
 * Derives fonts, colours, symbols and small ready-made widgets from the application font and a
 * palette, keeping no state. Fonts scale the application's size by a factor for each text style.
 * Colours mostly start from palette roles; where text must stand out, readable() or
 * prominentFill() shifts them with towards() until contrastRatio() is high enough. Symbols are
 * passed on to the Symbols registry, and the label and button makers combine these parts. Colours
 * are computed at each call, so a widget given one keeps it until it is set again.
 */
#include "ui/Theme.h"

#include "ui/LinkButton.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <functional>

namespace Theme {

namespace {

// Sizes relative to the body text.
qreal scaleOf(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle:
        return 2.0;
    case TextStyle::title:
        return 1.65;
    case TextStyle::title2:
        return 1.4;
    case TextStyle::title3:
        return 1.2;
    case TextStyle::headline:
        return 1.0;
    case TextStyle::body:
        return 1.0;
    case TextStyle::callout:
        return 0.96;
    case TextStyle::subheadline:
        return 0.93;
    case TextStyle::footnote:
        return 0.9;
    case TextStyle::caption:
        return 0.9;
    case TextStyle::caption2:
        return 0.85;
    }
    return 1.0;
}

QColor mix(const QColor &a, const QColor &b, qreal amountOfB)
{
    // Alpha is left out, so the result is opaque. An amount of 0.42 takes 58 percent of `a` and 42
    // percent of `b`.
    return QColor::fromRgbF(float(a.redF() * (1 - amountOfB) + b.redF() * amountOfB),
                            float(a.greenF() * (1 - amountOfB) + b.greenF() * amountOfB),
                            float(a.blueF() * (1 - amountOfB) + b.blueF() * amountOfB));
}

}  // namespace

QFont font(TextStyle style, bool bold, bool monospaced)
{
    QFont base = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    const QFont app = QApplication::font();
    const qreal scale = scaleOf(style);
    // The size comes from the application font even for fixed-width text, so both sit together in
    // a line. A font set in pixels reports no point size, hence the second branch: 13 pixels at
    // 0.85 is 11.05, rounded to 11.
    if (app.pointSizeF() > 0)
        base.setPointSizeF(app.pointSizeF() * scale);
    else if (app.pixelSize() > 0)
        base.setPixelSize(int(std::lround(app.pixelSize() * scale)));
    if (bold || style == TextStyle::headline)
        base.setWeight(QFont::DemiBold);
    // Runs after the semibold step and overrides it, so a bold headline is bold.
    if (style == TextStyle::largeTitle || bold)
        base.setWeight(QFont::Bold);
    return base;
}

QFont font(TextStyle style, QFont::Weight weight, bool monospaced)
{
    QFont base = font(style, false, monospaced);
    // Set last, so the asked weight wins over the style's own: a headline asked for in normal
    // weight is normal.
    base.setWeight(weight);
    return base;
}

QColor tint(const QPalette &palette)
{
    // Read from the active group, so the accent does not change when the window loses focus.
    return palette.color(QPalette::Active, QPalette::Highlight);
}

QColor foreground(const QPalette &palette, Level level)
{
    // Alphas chosen so that secondary text stays readable on glass and tertiary
    // still reads as text, while quaternary is a fill.
    qreal alpha = 1.0;
    switch (level) {
    case Level::primary:
        alpha = 1.0;
        break;
    case Level::secondary:
        alpha = 0.6;
        break;
    case Level::tertiary:
        alpha = 0.42;
        break;
    case Level::quaternary:
        alpha = 0.2;
        break;
    }
    return withOpacity(palette.color(QPalette::Active, QPalette::WindowText), alpha);
}

QColor secondary(const QPalette &palette)
{
    return foreground(palette, Level::secondary);
}

QColor tertiary(const QPalette &palette)
{
    return foreground(palette, Level::tertiary);
}

QColor quaternary(const QPalette &palette)
{
    return foreground(palette, Level::quaternary);
}

QColor secondaryText(const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Window);
    // An opaque counterpart to secondary(): the text colour is blended 42 percent into the window
    // colour, then shifted back if the blend is too faint to read.
    return readable(mix(palette.color(QPalette::WindowText), window, 0.42), window);
}

double contrastRatio(const QColor &a, const QColor &b)
{
    // Alpha is ignored, so translucent colours must be blended first. The order of the two does
    // not matter; black and white give 1.05 / 0.05 = 21, and equal colours give 1.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

// `color` mixed towards `target` in small steps until `good` holds; each step is a
// colour a screen can show (8 bits a channel), so what is drawn is what was checked.
QColor towards(const QColor &color, const QColor &target, const std::function<bool(const QColor &)> &good)
{
    QColor result = QColor::fromRgb(color.rgb());
    // The starting colour is tested first and comes back, made opaque, if it is already good. Each
    // step mixes from the original and not from the last result, so step 25 is exactly a quarter
    // of the way. Step 100 is the target itself, returned even if the test still fails, so callers
    // need a target that can pass.
    for (int step = 1; step <= 100 && !good(result); ++step)
        result = QColor::fromRgb(mix(color, target, step / 100.0).rgb());
    return result;
}

}  // namespace

QColor readable(const QColor &color, const QColor &background, double minimum)
{
    // Towards black on a light background, towards white on a dark one, so the hue stays.
    const bool darken = contrastRatio(Qt::black, background) >= contrastRatio(Qt::white, background);
    return towards(color, darken ? QColor(Qt::black) : QColor(Qt::white),
                   [&](const QColor &c) { return contrastRatio(c, background) >= minimum; });
}

QColor prominentFill(const QPalette &palette)
{
    // White on it, whatever the accent: deepen the fill, never the text.
    return towards(tint(palette), Qt::black, [](const QColor &c) { return contrastRatio(Qt::white, c) >= 4.5; });
}

QColor linkText(const QPalette &palette)
{
    return readable(tint(palette), palette.color(QPalette::Window));
}

bool isDark(const QPalette &palette)
{
    // Compares the two colours with each other instead of a fixed threshold; equal lightness
    // counts as light.
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

QColor withOpacity(QColor color, qreal opacity)
{
    // Multiplies the alpha already there: 0.5 at opacity 0.6 becomes 0.3.
    color.setAlphaF(float(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return color;
}

QColor systemColor(SystemColor color, const QPalette &palette)
{
    // Light variants a shade deeper than the usual system hues, so that small
    // symbols and captions keep their contrast on white.
    const bool dark = isDark(palette);
    switch (color) {
    case SystemColor::accent:
        return tint(palette);
    case SystemColor::white:
        return QColor(Qt::white);
    case SystemColor::green:
        return dark ? QColor(0x30, 0xd1, 0x58) : QColor(0x1f, 0x9d, 0x48);
    case SystemColor::red:
        return dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xd9, 0x30, 0x25);
    case SystemColor::orange:
        return dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xe0, 0x78, 0x00);
    case SystemColor::yellow:
        return dark ? QColor(0xff, 0xd6, 0x0a) : QColor(0xc9, 0x9a, 0x00);
    case SystemColor::gray:
        return dark ? QColor(0x98, 0x98, 0x9d) : QColor(0x7c, 0x7c, 0x82);
    }
    return tint(palette);
}

QColor errorRed()
{
    // The light variant of the system red, whatever the palette.
    return QColor(0xd9, 0x30, 0x25);
}

QColor attentionOrange()
{
    return QColor(0xff, 0x95, 0x00);
}

QPixmap symbol(const QString &name, int size, const QColor &color, qreal devicePixelRatio)
{
    return Symbols::pixmap(name, size, color, devicePixelRatio);
}

QIcon symbolIcon(const QString &name, const QColor &color, const QColor &disabledColor)
{
    return Symbols::icon(name, color, disabledColor);
}

int symbolSize(TextStyle style)
{
    // A symbol a little taller than the style's capitals, as symbols sit in text.
    const QFontMetricsF metrics(font(style));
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
    // Works on a copy, so the caller's image stays as it was. The format needs an alpha channel,
    // because the fill below keeps the shape through it.
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    return result;
}

void setTextColor(QWidget *widget, const QColor &color)
{
    // Starts from the widget's current palette so that its other roles survive. Setting a role
    // without a group covers all groups, so a disabled widget shows this colour too.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    // A label inside a button draws in the button text colour.
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QLabel *makeLabel(const QString &text, TextStyle style, QWidget *parent, bool bold)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font(style, bold));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Markup in the text is shown literally and not interpreted.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *makeSymbolLabel(const QString &name, TextStyle style, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Ratio and accent are read once, here; the label holds a finished picture and does not follow
    // later changes. Without a parent the application's ratio is used.
    const qreal ratio = parent ? parent->devicePixelRatioF() : qApp->devicePixelRatio();
    const int size = symbolSize(style);
    label->setPixmap(symbol(name, size, tint(QApplication::palette()), ratio));
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QPushButton *makeLinkButton(const QString &text, QWidget *parent, TextStyle style)
{
    // The parent owns the button; without one the caller does.
    auto *button = new LinkButton(text, parent);
    button->setFont(font(style));
    return button;
}

}  // namespace Theme
