#include "ui/Symbols.h"

#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>

namespace Symbols {

const QStringList &names()
{
    // One line per symbol the views name; the artwork is resources/icons/<name>.svg.
    static const QStringList list = {
        // Sign-in.
        QStringLiteral("person.badge.key.fill"),
        QStringLiteral("key.horizontal"),
        QStringLiteral("lock.shield"),
        QStringLiteral("envelope.badge"),
        QStringLiteral("qrcode"),
        // Messages, tool steps, steering, attachments.
        QStringLiteral("doc.on.doc"),
        QStringLiteral("arrowshape.turn.up.left"),
        QStringLiteral("arrow.turn.up.left"),
        QStringLiteral("arrow.up.circle"),
        QStringLiteral("checkmark"),
        QStringLiteral("checkmark.circle"),
        QStringLiteral("checkmark.circle.fill"),
        QStringLiteral("xmark"),
        QStringLiteral("xmark.circle.fill"),
        QStringLiteral("exclamationmark"),
        QStringLiteral("exclamationmark.circle"),
        QStringLiteral("exclamationmark.circle.fill"),
        QStringLiteral("exclamationmark.triangle.fill"),
        QStringLiteral("questionmark.circle"),
        QStringLiteral("chevron.down"),
        QStringLiteral("chevron.right"),
        QStringLiteral("clock"),
        QStringLiteral("doc"),
        QStringLiteral("doc.text"),
        QStringLiteral("doc.richtext"),
        QStringLiteral("tablecells"),
        QStringLiteral("curlybraces"),
        QStringLiteral("photo"),
        // Composer and approvals.
        QStringLiteral("arrow.up"),
        QStringLiteral("stop.fill"),
        QStringLiteral("plus"),
        QStringLiteral("arrow.up.doc"),
        QStringLiteral("arrow.down.doc"),
        QStringLiteral("tray.full"),
        QStringLiteral("arrow.clockwise.circle.fill"),
        // Main window and sidebar.
        QStringLiteral("square.and.pencil"),
        QStringLiteral("magnifyingglass"),
        QStringLiteral("folder"),
        QStringLiteral("folder.badge.plus"),
        QStringLiteral("ellipsis"),
        QStringLiteral("pencil"),
        QStringLiteral("trash"),
        QStringLiteral("pin"),
        QStringLiteral("pin.fill"),
        QStringLiteral("star"),
        QStringLiteral("star.fill"),
        QStringLiteral("star.slash"),
        QStringLiteral("person.2"),
        QStringLiteral("bell.badge.fill"),
        QStringLiteral("square.stack.3d.up"),
        QStringLiteral("bubble.left.and.text.bubble.right"),
        // Background work: workflows, task list, task detail, schedules.
        QStringLiteral("doc.text.magnifyingglass"),
        QStringLiteral("checklist"),
        QStringLiteral("square.split.2x1"),
        QStringLiteral("calendar"),
        QStringLiteral("arrow.clockwise"),
        QStringLiteral("tray"),
        QStringLiteral("ellipsis.circle"),
        QStringLiteral("person.crop.circle"),
        QStringLiteral("circle.dashed"),
        QStringLiteral("xmark.circle"),
        QStringLiteral("largecircle.fill.circle"),
        QStringLiteral("circle"),
        QStringLiteral("paperplane.fill"),
        QStringLiteral("paperplane"),
        QStringLiteral("arrow.triangle.2.circlepath"),
        QStringLiteral("exclamationmark.triangle"),
        QStringLiteral("stop.circle"),
        QStringLiteral("envelope"),
        QStringLiteral("checkmark.seal"),
        QStringLiteral("paperclip"),
        QStringLiteral("minus.circle"),
        QStringLiteral("plus.circle"),
        // Storage window, uploads, sharing and the picker.
        QStringLiteral("info.circle"),
        QStringLiteral("archivebox"),
        QStringLiteral("square.and.arrow.up"),
        QStringLiteral("square.and.arrow.down"),
        QStringLiteral("eye"),
        QStringLiteral("arrow.down.to.line"),
        QStringLiteral("person.badge.plus"),
        QStringLiteral("link"),
        QStringLiteral("tray.and.arrow.up"),
        QStringLiteral("rectangle.on.rectangle"),
        QStringLiteral("bolt.slash"),
        QStringLiteral("person.crop.circle.badge.checkmark"),
        QStringLiteral("person.crop.circle.badge.xmark"),
        QStringLiteral("person.crop.circle.badge.minus"),
        QStringLiteral("person.crop.square"),
    };
    return list;
}

bool contains(const QString &name)
{
    return names().contains(name);
}

QString resourcePath(const QString &name)
{
    if (!contains(name))
        return {};
    return QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
}

QPixmap pixmap(const QString &name, int size, const QColor &color, qreal devicePixelRatio)
{
    const QString path = resourcePath(name);
    if (path.isEmpty() || size <= 0)
        return QPixmap();
    // Rows draw the same few symbols again at every paint; reading and rendering the
    // artwork each time costs more than the rest of a row.
    const QString cacheKey = QStringLiteral("symbol:%1:%2:%3:%4")
                                 .arg(name)
                                 .arg(size)
                                 .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                                 .arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(cacheKey, &cached))
        return cached;
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return QPixmap();
    const int pixels = int(std::ceil(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
        // One colour: the artwork's alpha in the asked colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(cacheKey, result);
    return result;
}

QIcon icon(const QString &name, const QColor &color)
{
    QIcon result;
    for (const int size : {16, 24, 32, 48})
        result.addPixmap(pixmap(name, size, color, 1.0));
    return result;
}

} // namespace Symbols
