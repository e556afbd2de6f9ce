#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

class QLabel;
class QPalette;
class QPushButton;
class QWidget;

// The look shared by the client's own views: text styles, colours, the bundled
// symbols and the brand logo, and the link buttons of the sign-in views.
namespace Theme {

// The named text styles, largest first.
enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    body,
    callout,
    subheadline,
    footnote,
    caption,
    caption2
};

// The style's font, scaled from the application font so that the desktop's text
// size setting carries through. Headline is semibold, large title bold.
QFont font(TextStyle style, bool bold = false, bool monospaced = false);
// The style at a given weight.
QFont font(TextStyle style, QFont::Weight weight, bool monospaced = false);

// The tint (accent) colour of the palette.
QColor tint(const QPalette &palette);

// The hierarchical foreground styles: the palette's text colour at decreasing alpha,
// so that they read the same on any background, glass included.
enum class Level { primary, secondary, tertiary, quaternary };
QColor foreground(const QPalette &palette, Level level);
QColor secondary(const QPalette &palette);
QColor tertiary(const QPalette &palette);
QColor quaternary(const QPalette &palette);
// Text that steps back from the main text (the secondary style), still readable on
// the window (at least 4.5:1).
QColor secondaryText(const QPalette &palette);

// The contrast of two opaque colours (WCAG 2), from 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);
// `color` made darker on a light background, lighter on a dark one, just enough to
// reach `minimum` contrast with `background`; unchanged when it already does.
QColor readable(const QColor &color, const QColor &background, double minimum = 4.5);
// The fill of prominent buttons: the tint, deepened just enough for white text on it
// to reach 4.5:1.
QColor prominentFill(const QPalette &palette);
// Links: the tint, made readable on the window.
QColor linkText(const QPalette &palette);

// The system colours, in their light or dark variant after the palette.
enum class SystemColor { accent, white, green, red, orange, yellow, gray };
QColor systemColor(SystemColor color, const QPalette &palette);
// True when the palette's window is darker than its text.
bool isDark(const QPalette &palette);
// `color` at `opacity` times its own alpha.
QColor withOpacity(QColor color, qreal opacity);

QColor errorRed();
QColor attentionOrange();

// A bundled symbol of the registry (see Symbols), drawn in one colour at `size`
// logical pixels for the given device pixel ratio. Empty when it is unknown.
QPixmap symbol(const QString &name, int size, const QColor &color, qreal devicePixelRatio = 1.0);
// The same as an icon, drawn in `disabledColor` when disabled (if valid); see Symbols::icon.
QIcon symbolIcon(const QString &name, const QColor &color, const QColor &disabledColor = QColor());
// Point size of a symbol drawn in a text style.
int symbolSize(TextStyle style);

// The brand logo ("BrandLogo") rendered at `size` × `size` pixels in its own
// colours; null when the artwork is missing.
QImage brandLogo(int size);
// The logo as a one-colour (template) image in `color`.
QImage tinted(const QImage &image, const QColor &color);

// Gives a label (or any widget's text) its colour.
void setTextColor(QWidget *widget, const QColor &color);

// A label for text in a style and colour, word-wrapped and centred unless said otherwise.
QLabel *makeLabel(const QString &text, TextStyle style, QWidget *parent = nullptr, bool bold = false);
// A label showing a symbol in the tint colour at the size of `style`.
QLabel *makeSymbolLabel(const QString &name, TextStyle style, QWidget *parent = nullptr);

// A secondary action under a page's primary button: a flat link-style button in the
// accent colour (see LinkButton), in the footnote style unless said otherwise.
QPushButton *makeLinkButton(const QString &text, QWidget *parent = nullptr, TextStyle style = TextStyle::footnote);

}  // namespace Theme
