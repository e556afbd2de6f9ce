/*
 * Draws one file as a row and turns mouse events into the row's signals. Whatever changes the file
 * or the busy state ends in refresh(), which rewrites all child widgets from m_file and m_busy;
 * the shared clock calls only refreshDetail(), as nothing but the date text ages. The static
 * height functions compute from fonts what the layout will need, so a list can place rows it has
 * not made. A press is remembered until it becomes a click, a drag, or nothing.
 */
#include "storageui/StackmereFileRow.h"

#include "ui/ElidedLabel.h"
#include "files/StackmereFileHelpers.h"
#include "files/StackmereVisibilityBadge.h"
#include "ui/BusyIndicator.h"
#include "ui/RelativeTimes.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QVBoxLayout>

using Theme::TextStyle;

namespace {

constexpr int kInset = 12;
constexpr int kLineSpacing = 2;

}  // namespace

// The size comes before the date, and a missing part leaves no separator behind. A size of zero is
// still a size and is shown.
std::optional<QString> StackmereFileRow::detailText(const StackmereFile &file, const QDateTime &now)
{
    QStringList parts;
    if (file.size)
        parts.append(fileSizeText(*file.size));
    if (const std::optional<QString> date = fileDateLabel(file.uploadedAt, now); date && !date->isEmpty())
        parts.append(*date);
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" \u00B7 "));
}

// Looks at the fields without formatting a date, so it needs no clock and is cheap to ask for a
// whole list. heightFor() depends on the answer, so a new part in detailText() needs its
// counterpart here.
bool StackmereFileRow::hasDetailLine(const StackmereFile &file)
{
    return file.size || (file.uploadedAt && !file.uploadedAt->isEmpty());
}

// Must follow the layout made in the constructor: same fonts, same line spacing, same insets. For
// example, a name 18 high, a badge font 13 high and two lines of 13 give 18 + 15 + 15 = 48 of
// text, and 2 * 12 + 48 = 72 for the row.
int StackmereFileRow::heightFor(bool hasDetail, bool hasLocation)
{
    const QFontMetrics name(Theme::font(TextStyle::subheadline));
    const QFontMetrics small(Theme::font(TextStyle::caption2));
    const QFontMetrics badge(Theme::font(TextStyle::caption2, QFont::DemiBold));
    int text = std::max(name.height(), badge.height() + 2);
    if (hasDetail)
        text += kLineSpacing + small.height();
    if (hasLocation)
        text += kLineSpacing + small.height();
    const int icon = Theme::symbolSize(TextStyle::title3);
    // The tallest of text, symbol and spinner frame decides. The 28 is the height of the spinner
    // frame, counted even while the row is idle, so the row does not jump when it becomes busy.
    return 2 * kInset + std::max({text, icon, 28});
}

int StackmereFileRow::heightFor(const StackmereFile &file)
{
    return heightFor(hasDetailLine(file), file.locationLabel().has_value());
}

StackmereFileRow::StackmereFileRow(const StackmereFile &file, bool busy, QWidget *trailing, QWidget *parent)
    : GlassPanel(16, parent)
    , m_file(file)
    , m_busy(busy)
    , m_trailing(trailing)
{
    setObjectName(QStringLiteral("fileRow"));
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kInset, kInset, kInset, kInset);
    row->setSpacing(12);

    m_icon = new QLabel(this);
    m_icon->setFixedWidth(30);
    m_icon->setAlignment(Qt::AlignCenter);
    row->addWidget(m_icon);

    auto *column = new QVBoxLayout;
    column->setSpacing(kLineSpacing);
    column->setContentsMargins(0, 0, 0, 0);
    auto *nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    m_name = new ElidedLabel(this);
    m_name->setObjectName(QStringLiteral("fileRowName"));
    m_name->setFont(Theme::font(TextStyle::subheadline));
    // Shrinks (and elides) before the badge does; the badge sits right after the name.
    m_name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_name->setElideMode(Qt::ElideMiddle);
    nameLine->addWidget(m_name);
    m_badge = new StackmereVisibilityBadge(file, this);
    nameLine->addWidget(m_badge, 0, Qt::AlignVCenter);
    nameLine->addStretch(1);
    column->addLayout(nameLine);
    m_detail = new ElidedLabel(this);
    m_detail->setObjectName(QStringLiteral("fileRowDetail"));
    m_detail->setFont(Theme::font(TextStyle::caption2));
    column->addWidget(m_detail);
    m_location = new ElidedLabel(this);
    m_location->setObjectName(QStringLiteral("fileRowLocation"));
    m_location->setFont(Theme::font(TextStyle::caption2));
    column->addWidget(m_location);
    row->addLayout(column, 1);

    // The spinner sits in a frame of fixed size, and it is the frame that refresh() shows and
    // hides.
    m_spinnerFrame = new QWidget(this);
    m_spinnerFrame->setFixedSize(28, 28);
    auto *frame = new QHBoxLayout(m_spinnerFrame);
    frame->setContentsMargins(0, 0, 0, 0);
    m_spinner = new BusyIndicator(BusyIndicator::ControlSize::small, QColor(), m_spinnerFrame);
    m_spinner->setObjectName(QStringLiteral("fileRowSpinner"));
    frame->addWidget(m_spinner, 0, Qt::AlignCenter);
    row->addWidget(m_spinnerFrame);
    if (m_trailing) {
        // The row becomes the parent of the caller's widget and so deletes it with itself. The
        // member is a QPointer, which turns null if the widget is deleted earlier.
        m_trailing->setParent(this);
        row->addWidget(m_trailing);
    }
    // The clock's callback redraws the detail line only; name, symbol and height do not depend on
    // the time.
    RelativeTimes::shared().follow(this, [this] { refreshDetail(); });
    refresh();
}

void StackmereFileRow::setFile(const StackmereFile &file)
{
    if (file == m_file)
        return;
    // A row handed to another file between press and release clicks neither.
    if (file.id() != m_file.id())
        m_pressedAt.reset();
    m_file = file;
    refresh();
}

void StackmereFileRow::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    refresh();
}

QString StackmereFileRow::nameText() const
{
    return m_name->text();
}

std::optional<QString> StackmereFileRow::shownDetail() const
{
    // isHidden() tells whether the label itself was hidden. isVisible() would also be false while
    // the row or its window is not on screen yet.
    return m_detail->isHidden() ? std::nullopt : std::optional<QString>(m_detail->text());
}

std::optional<QString> StackmereFileRow::shownLocation() const
{
    return m_location->isHidden() ? std::nullopt : std::optional<QString>(m_location->text());
}

void StackmereFileRow::refresh()
{
    const QPalette pal = palette();
    const int size = Theme::symbolSize(TextStyle::title3);
    m_icon->setPixmap(Symbols::pixmap(fileIconName(m_file), size, Theme::tint(pal), devicePixelRatioF()));
    m_icon->setFixedHeight(size);
    m_name->setText(displayName(m_file));
    m_badge->setFile(m_file);
    m_detail->setColor(Theme::secondary(pal));
    refreshDetail();
    const std::optional<QString> location = m_file.locationLabel();
    m_location->setText(location.value_or(QString()));
    m_location->setColor(Theme::secondary(pal));
    m_location->setVisible(location.has_value());
    // Spinner and trailing widget share the place at the end of the row, and exactly one of them
    // is meant to show when there is a trailing widget.
    m_spinnerFrame->setVisible(m_busy);
    if (m_trailing)
        m_trailing->setVisible(!m_busy);
    setAccessibleName(displayName(m_file));
    // The same calculation the list uses for its positions; a height taken from anywhere else
    // would make rows overlap or leave gaps.
    setFixedHeight(heightFor(m_file));
}

void StackmereFileRow::refreshDetail()
{
    // Against the clock every relative time on screen is drawn against.
    RelativeTimes &clock = RelativeTimes::shared();
    const QDateTime now = clock.now();
    const std::optional<QString> detail = detailText(m_file, now);
    // The text is set only when it differs, so a clock tick that changes nothing causes no new
    // layout or repaint.
    if (m_detail->text() != detail.value_or(QString()))
        m_detail->setText(detail.value_or(QString()));
    m_detail->setVisible(detail.has_value());
    // Worked out again on each call, with the same now as the text, because a recycled row may
    // show another file with another date.
    clock.setMoment(this, fileDateRelativeMoment(m_file.uploadedAt, now));
}

void StackmereFileRow::enterEvent(QEnterEvent *event)
{
    GlassPanel::enterEvent(event);
    emit hoverChanged(true);
}

void StackmereFileRow::leaveEvent(QEvent *event)
{
    GlassPanel::leaveEvent(event);
    emit hoverChanged(false);
}

void StackmereFileRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Kept in both coordinate systems: the local point measures a drag, the global one tells
        // at release whether the pointer itself moved. The global point has a meaning only while
        // m_pressedAt is set.
        m_pressedAt = event->position().toPoint();
        m_pressedAtGlobal = event->globalPosition().toPoint();
        event->accept();
        return;
    }
    GlassPanel::mousePressEvent(event);
}

void StackmereFileRow::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressedAt && (event->buttons() & Qt::LeftButton)
        && (event->position().toPoint() - *m_pressedAt).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the signal, so that further moves do not ask for a second drag and the
        // release that follows is not taken for a click.
        m_pressedAt.reset();
        emit dragRequested();
        return;
    }
    GlassPanel::mouseMoveEvent(event);
}

void StackmereFileRow::mouseReleaseEvent(QMouseEvent *event)
{
    // Read before the reset: the press is over whatever this release turns out to be.
    const bool wasPressed = m_pressedAt.has_value();
    m_pressedAt.reset();
    // The row under the pointer at the press takes the click, also when the list
    // moved it from under a pointer that stayed still.
    const bool stayed = (event->globalPosition().toPoint() - m_pressedAtGlobal).manhattanLength()
                        < QApplication::startDragDistance();
    // If the list scrolls by 40 under a still pointer, the release may lie outside the row, but
    // the global distance is 0 and the click counts. A release after a real move counts only
    // inside the row.
    if (event->button() == Qt::LeftButton && wasPressed && (stayed || rect().contains(event->position().toPoint()))) {
        emit clicked();
        return;
    }
    GlassPanel::mouseReleaseEvent(event);
}

void StackmereFileRow::contextMenuEvent(QContextMenuEvent *event)
{
    emit contextMenuRequested(event->globalPos());
    event->accept();
}

void StackmereFileRow::paintEvent(QPaintEvent *)
{
    // Every row of a size looks the same underneath: the glass is drawn once per size
    // and palette and copied at each paint, as a scroll repaints a screenful of rows.
    const qreal dpr = devicePixelRatioF();
    // The key must name everything the picture depends on. The corner radius is not in it, which
    // holds as long as every row uses the 16 set in the constructor.
    const QString key
        = QStringLiteral("fileRowGlass:%1x%2:%3:%4").arg(width()).arg(height()).arg(palette().cacheKey()).arg(dpr);
    QPixmap glass;
    if (!QPixmapCache::find(key, &glass)) {
        // Sized in device pixels: a row of 600 x 72 at a ratio of 2 gets 1200 x 144, and still
        // draws as 600 x 72 once the ratio is set.
        glass = QPixmap((QSizeF(size()) * dpr).toSize());
        glass.setDevicePixelRatio(dpr);
        // A new pixmap has undefined contents, which would show in the corners outside the rounded
        // shape.
        glass.fill(Qt::transparent);
        QPainter painter(&glass);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(box, cornerRadius(), cornerRadius());
        glassBackground(painter, shape, palette());
        // The painter has to let go of the pixmap before the cache takes its copy.
        painter.end();
        QPixmapCache::insert(key, glass);
    }
    QPainter(this).drawPixmap(0, 0, glass);
}
