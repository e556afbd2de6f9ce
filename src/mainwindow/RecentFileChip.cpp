/*
 * Draws one stored file as a fixed-size button and keeps its date line current. The constructor
 * fills m_name once, while refreshDate rewrites m_date whenever the shared clock calls it and
 * resizes the chip if the text changed. sizeHint and paintEvent measure the same two strings with
 * the same fonts and paddings, so a change to one layout needs the same change in the other. The
 * mouse handlers share m_pressAt to tell a drag from a click, and leave clicks to QAbstractButton.
 */
#include "mainwindow/RecentFileChip.h"

#include "ui/KeyboardFocus.h"
#include "files/StackmereFileHelpers.h"
#include "ui/BusyIndicator.h"
#include "ui/Glass.h"
#include "ui/RelativeTimes.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kPadX = 10;
constexpr int kPadY = 7;
constexpr int kIconBox = 16;
constexpr int kSpacing = 7;

}  // namespace

RecentFileChip::RecentFileChip(StackmereFile file, bool busy, QWidget *parent)
    : QAbstractButton(parent)
    , m_file(std::move(file))
    , m_busy(busy)
    , m_name(oneLine(displayName(m_file)))
{
    RelativeTimes::shared().follow(this, [this] { refreshDate(); });
    // Fills m_date while m_spinner is still null, so this first call returns before it sizes
    // anything; the setFixedSize below then already counts the date line.
    refreshDate();
    setObjectName(QStringLiteral("recentFileChip"));
    setProperty("fileId", m_file.id());
    setCursor(Qt::PointingHandCursor);
    setToolTip(helpText(m_file));
    setText(m_name);
    KeyboardFocus::showRing(this);
    m_spinner = new BusyIndicator(BusyIndicator::ControlSize::small, QColor(), this);
    m_spinner->setObjectName(QStringLiteral("chipSpinner"));
    m_spinner->setVisible(m_busy);
    setFixedSize(sizeHint());
    // Needs the fixed size set just above, as height() centres the spinner vertically. Across, a
    // spinner 12 wide would start at 10 + (16 - 12) / 2 = 12.
    m_spinner->move(kPadX + (kIconBox - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void RecentFileChip::refreshDate()
{
    RelativeTimes &clock = RelativeTimes::shared();
    const QDateTime now = clock.now();
    std::optional<QString> date = fileDateLabel(m_file.uploadedAt, now);
    // Set before the early return below: the moment is worked out from `now`, so it is renewed
    // even when the text stays the same.
    clock.setMoment(this, fileDateRelativeMoment(m_file.uploadedAt, now));
    if (date == m_date)
        return;
    m_date = std::move(date);
    if (!m_spinner)
        return;  // still being made: the constructor sizes the chip
    setFixedSize(sizeHint());
    update();
}

void RecentFileChip::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    m_spinner->setVisible(busy);
    update();
}

QString RecentFileChip::helpText(const StackmereFile &file)
{
    const QString name = displayName(file);
    if (const std::optional<QString> where = file.locationLabel())
        return name + QStringLiteral(" \u2014 ") + *where;
    return name;
}

QSize RecentFileChip::sizeHint() const
{
    const QFontMetrics name(Theme::font(Theme::TextStyle::caption));
    const QFontMetrics date(Theme::font(Theme::TextStyle::caption2));
    const int textWidth = std::max(name.horizontalAdvance(m_name), m_date ? date.horizontalAdvance(*m_date) : 0);
    // Text 60 wide gives 10 + 16 + 7 + 60 + 10 + 1 = 104; text 200 wide would give 244 and is held
    // to 180. The extra 1 leaves paintEvent a pixel more room than the text needs, so text that
    // fits is not elided.
    const int width = std::min(maximumWidth, kPadX + kIconBox + kSpacing + textWidth + kPadX + 1);
    // The taller of icon box and text decides: lines of 15 and 13 give 28 + 14 = 42, a name of 15
    // alone gives 16 + 14 = 30.
    const int height = std::max(kIconBox, name.height() + (m_date ? date.height() : 0)) + 2 * kPadY;
    return {width, height};
}

void RecentFileChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    glassBackground(painter, shape, palette());
    if (isDown()) {
        painter.fillPath(shape, Theme::withOpacity(palette().color(QPalette::Text), 0.08));
    }
    // While busy the icon's place stays empty, as the spinner child sits there.
    if (!m_busy) {
        const QPixmap icon = Symbols::pixmap(fileIconName(m_file), 14, Theme::tint(palette()), devicePixelRatioF());
        painter.drawPixmap(kPadX + (kIconBox - 14) / 2, (height() - 14) / 2, icon);
    }
    const QFont nameFont = Theme::font(Theme::TextStyle::caption);
    const QFont dateFont = Theme::font(Theme::TextStyle::caption2);
    const QFontMetrics nm(nameFont);
    const QFontMetrics dm(dateFont);
    const int left = kPadX + kIconBox + kSpacing;
    const int room = std::max(0, width() - left - kPadX);
    int y = (height() - (nm.height() + (m_date ? dm.height() : 0))) / 2;
    painter.setFont(nameFont);
    painter.setPen(palette().color(QPalette::Text));
    // Eliding in the middle keeps the start of a long name and its file extension readable.
    painter.drawText(QRect(left, y, room, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     nm.elidedText(m_name, Qt::ElideMiddle, room));
    if (m_date) {
        y += nm.height();
        painter.setFont(dateFont);
        painter.setPen(Theme::secondary(palette()));
        painter.drawText(QRect(left, y, room, dm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         dm.elidedText(*m_date, Qt::ElideRight, room));
    }
}

void RecentFileChip::mousePressEvent(QMouseEvent *event)
{
    // The point outlives the release, so mouseMoveEvent also asks that the left button is still
    // held.
    if (event->button() == Qt::LeftButton)
        m_pressAt = event->position().toPoint();
    QAbstractButton::mousePressEvent(event);
}

void RecentFileChip::mouseMoveEvent(QMouseEvent *event)
{
    // Horizontal and vertical travel are added: with a drag distance of 10, a move of 6 across and
    // 4 down is enough.
    if (m_pressAt && (event->buttons() & Qt::LeftButton)
        && (event->position().toPoint() - *m_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
        // Forgetting the point first limits the signal to one per press; raising the button
        // removes the pressed tint before a receiver runs.
        m_pressAt.reset();
        setDown(false);
        emit dragStarted();
        return;
    }
    QAbstractButton::mouseMoveEvent(event);
}
