/*
 * Keeps the list of symbol names and draws their artwork in one colour, as a pixmap or as an icon
 * that renders on demand. A name is looked up in the list, becomes a resource path, and is
 * rendered by pixmap(), which keeps its results in Qt's shared pixmap cache. icon() only wraps the
 * name and colours in an engine; when the icon is drawn, the engine works out size, scale and mode
 * and calls pixmap(). A name outside the list gives an empty path, a null pixmap and a null icon.
 */
#include "ui/Symbols.h"

#include <QApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace Symbols {

// The list is built at the first call and shared from then on, so the returned reference stays
// valid. It is the gate for everything below: an SVG in the resources whose name is not listed
// here is not drawn.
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
        // Tray panel: task states, notices, the quiet line and the commands.
        QStringLiteral("hand.raised.fill"),
        QStringLiteral("gearshape.2.fill"),
        QStringLiteral("clock.fill"),
        QStringLiteral("circle.fill"),
        QStringLiteral("exclamationmark.bubble.fill"),
        QStringLiteral("moon.zzz"),
        QStringLiteral("macwindow"),
        QStringLiteral("power"),
    };
    return list;
}

bool contains(const QString &name)
{
    // A linear search that compares exactly, case included.
    return names().contains(name);
}

QString resourcePath(const QString &name)
{
    // The path is built from listed names alone. An empty result is what tells pixmap() that the
    // name is unknown. Whether the file exists is not checked here; the renderer finds that out.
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
    // The key holds all that changes the picture, alpha and pixel ratio included: "checkmark" at
    // 16 in opaque red at ratio 2 is "symbol:checkmark:16:ffff0000:2". Anything new that alters
    // the drawing must go into the key, or callers would get each other's pixmaps.
    QPixmap cached;
    if (QPixmapCache::find(cacheKey, &cached))
        return cached;
    QSvgRenderer renderer(path);
    // A failed load is not cached, so it is tried again at the next call.
    if (!renderer.isValid())
        return QPixmap();
    // Rounded up so that a fractional ratio never leaves the picture short of pixels: 15 at ratio
    // 1.25 is 18.75, which becomes 19.
    const int pixels = int(std::ceil(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is turned into a pixmap.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
        // One colour: the artwork's alpha in the asked colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    QPixmap result = QPixmap::fromImage(image);
    // Without the ratio a 32-pixel image made for size 16 at ratio 2 would be drawn at twice its
    // size. It is set before the insert so that cached copies carry it too.
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(cacheKey, result);
    return result;
}

namespace {

// Icons are drawn no larger than this, as when they came in four fixed sizes.
constexpr int kLargestIcon = 48;

// Holds a name and two colours and renders nothing until asked. QIcon calls in through pixmap(),
// scaledPixmap() or paint(), and all three end in scaledPixmap(), so size, mode and added pixmaps
// are handled in one place.
class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(QString name, QColor color, QColor disabledColor)
        : m_name(std::move(name))
        , m_color(color)
        , m_disabledColor(disabledColor)
    {}

    // The copy takes the added pixmaps along, so an icon that gets its own engine keeps them.
    QIconEngine *clone() const override { return new SymbolIconEngine(*this); }
    QString key() const override { return QStringLiteral("KestrovaSymbol"); }
    // Answered without touching the artwork; icon() builds an engine for listed names only.
    bool isNull() override { return false; }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        // The largest square that fits, up to the limit: 60 by 20 gives 20 by 20, and 100 by 64
        // gives 48 by 48. A zero or negative side gives an invalid size, which scaledPixmap()
        // treats as nothing to draw.
        const int side = std::min({size.width(), size.height(), kLargestIcon});
        return side > 0 ? QSize(side, side) : QSize();
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        // Sizes to offer to callers that ask for a list; drawing is not bound to them, since
        // actualSize() accepts any side up to the limit.
        return {QSize(16, 16), QSize(24, 24), QSize(32, 32), QSize(48, 48)};
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // `size` in device pixels, as QIcon asks.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // The scale is a divisor below, so zero or less is replaced by 1.
        if (scale <= 0)
            scale = 1.0;
        // The limit applies to logical pixels, so the size is divided first: 128 device pixels at
        // scale 2 are 64 logical, held to 48, and then rendered 96 pixels wide.
        const QSize logical = actualSize((QSizeF(size) / scale).toSize(), mode, state);
        if (logical.isEmpty())
            return QPixmap();
        // Looked up with the device size, since added pixmaps are compared by their real pixels. A
        // match is returned as it is, with no recolouring and no style effect, even for a disabled
        // icon.
        if (const std::optional<QPixmap> added = addedPixmap(size, mode, state))
            return *added;
        const bool ownDisabled = mode == QIcon::Disabled && m_disabledColor.isValid();
        QPixmap drawn = Symbols::pixmap(m_name, logical.width(), ownDisabled ? m_disabledColor : m_color, scale);
        // A valid disabled colour already makes the disabled look, so the style must not fade the
        // result a second time.
        if (mode == QIcon::Normal || ownDisabled || drawn.isNull())
            return drawn;
        // The other modes as the style makes them from the normal one (as a plain icon does).
        QStyleOption option;
        // The style may take colours from the option's palette when it generates the picture.
        option.palette = QGuiApplication::palette();
        const QPixmap generated = QApplication::style()->generatedIconPixmap(mode, drawn, &option);
        // A style that generates nothing for this mode leaves the normal picture, so the icon does
        // not vanish.
        return generated.isNull() ? drawn : generated;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The ratio comes from the device being painted on, so an icon is sharp on each screen;
        // the application's ratio stands in when the painter has no device.
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : qApp->devicePixelRatio();
        const QPixmap drawn = scaledPixmap(rect.size() * scale, mode, state, scale);
        if (drawn.isNull())
            return;
        // Centred in the rectangle at its own size, as a plain icon draws.
        const QSizeF shown = QSizeF(drawn.size()) / drawn.devicePixelRatio();
        // `shown` is in logical units, like the rectangle: a picture 20 wide in a rectangle 60
        // wide starts 20 from its left edge.
        const QPointF at(rect.x() + (rect.width() - shown.width()) / 2, rect.y() + (rect.height() - shown.height()) / 2);
        painter->drawPixmap(at, drawn);
    }

    // A pixmap a caller adds (through QIcon::addPixmap) takes the place of the
    // artwork for its mode and state.
    void addPixmap(const QPixmap &pixmap, QIcon::Mode mode, QIcon::State state) override
    {
        if (!pixmap.isNull())
            m_added.push_back({pixmap, mode, state});
    }

private:
    struct Added {
        QPixmap pixmap;
        QIcon::Mode mode;
        QIcon::State state;
    };

    // The smallest added pixmap at least `size`, or else the largest, scaled down to fit.
    std::optional<QPixmap> addedPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) const
    {
        // Both sides must reach the asked size; a wide but low pixmap does not count.
        const auto covers = [&size](const QPixmap &pixmap) {
            return pixmap.width() >= size.width() && pixmap.height() >= size.height();
        };
        const Added *best = nullptr;
        for (const Added &added : m_added) {
            if (added.mode != mode || added.state != state)
                continue;
            if (!best) {
                best = &added;
                continue;
            }
            const bool fits = covers(added.pixmap);
            // A pixmap that covers the size beats one that does not. Between two that cover it the
            // narrower wins, and between two that do not the wider. With 16, 32 and 48 added and
            // 24 asked, 32 replaces 16 because it covers, and 48 loses to 32. On equal widths the
            // one added first stays.
            if (fits != covers(best->pixmap)) {
                if (fits)
                    best = &added;
            } else if (fits ? added.pixmap.width() < best->pixmap.width()
                            : added.pixmap.width() > best->pixmap.width()) {
                best = &added;
            }
        }
        if (!best)
            return std::nullopt;
        // Small pixmaps are never enlarged, as that would blur them; paint() centres them instead.
        if (best->pixmap.width() <= size.width() && best->pixmap.height() <= size.height())
            return best->pixmap;
        // The shape is kept, so 48 by 32 asked at 24 by 24 comes back as 24 by 16.
        return best->pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }

    QString m_name;
    QColor m_color;
    QColor m_disabledColor;
    // In the order added, which decides ties in addedPixmap().
    std::vector<Added> m_added;
};

}  // namespace

QIcon icon(const QString &name, const QColor &color, const QColor &disabledColor)
{
    if (!contains(name))
        return QIcon();
    // The QIcon takes ownership of the engine and deletes it. An invalid disabled colour is passed
    // on as it is and makes the engine fall back to the style's fading.
    return QIcon(new SymbolIconEngine(name, color, disabledColor));
}

}  // namespace Symbols
