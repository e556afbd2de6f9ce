#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

// The symbol registry: every symbol name the views use (the platform's symbol
// names, such as "checkmark.circle" or "doc.on.doc") maps to an SVG bundled with
// the client, so symbols draw the same under any desktop, Xvfb and the offscreen
// platform included, none of which need an icon theme. The artwork is one colour;
// it is drawn in whatever colour the caller asks for.
namespace Symbols {

// Every registered name.
const QStringList &names();
bool contains(const QString &name);
// The resource path of a registered name's artwork; empty for an unknown name.
QString resourcePath(const QString &name);

// The symbol in `color`, `size` × `size` logical pixels at the device pixel ratio.
// Null for an unknown name or a size of 0 or less.
QPixmap pixmap(const QString &name, int size, const QColor &color, qreal devicePixelRatio = 1.0);
// The symbol as an icon, drawn at the size each use asks for, when it is first
// drawn (a window full of buttons starts without rendering any artwork). Disabled,
// it is drawn in `disabledColor`, or as the style fades icons when that is invalid.
// Null for an unknown name.
QIcon icon(const QString &name, const QColor &color, const QColor &disabledColor = QColor());

}  // namespace Symbols
