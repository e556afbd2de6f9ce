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

enum class TextStyle { largeTitle, title2, title3, headline, body, callout, subheadline, footnote, caption };

// The style's font, scaled from the application font so that the desktop's text
// size setting carries through.
QFont font(TextStyle style, bool bold = false, bool monospaced = false);

// The tint (accent) colour of the palette.
QColor tint(const QPalette &palette);
// Text that steps back from the main text.
QColor secondaryText(const QPalette &palette);
QColor errorRed();
QColor attentionOrange();

// A bundled symbol ("person.badge.key.fill", "key.horizontal", "lock.shield",
// "envelope.badge", "qrcode", "doc.on.doc"), drawn in one colour at `size`
// logical pixels for the given device pixel ratio. Empty when it is unknown.
QPixmap symbol(const QString &name, int size, const QColor &color, qreal devicePixelRatio = 1.0);
// The same as an icon that follows the widget's palette.
QIcon symbolIcon(const QString &name, const QColor &color);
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
QPushButton *makeLinkButton(const QString &text, QWidget *parent = nullptr,
                            TextStyle style = TextStyle::footnote);

} // namespace Theme
