/*
 * Draws one attachment as a capsule and turns clicks on it into the remove, retry and open
 * callbacks. Both the constructor and setAttachment() lead to rebuild(), which decodes the
 * thumbnail first, then sets the texts, and then keeps, updates or replaces the leading widget
 * according to the badge and whether a thumbnail exists. The static functions derive status text,
 * badge, retry and opening from the attachment alone, so they hold no state. ProgressRing animates
 * between the progress values that rebuild() passes on.
 */
#include "chatui/AttachmentChip.h"

#include "ui/ElidedLabel.h"
#include "ui/BusyIndicator.h"
#include "ui/Glass.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace {

using Kind = StackmereError::Kind;

// In logical pixels: loadThumbnail() multiplies it by the device pixel ratio, while rebuild() uses
// it unscaled for the geometry.
constexpr int kThumb = 28;

QColor green(const QWidget *w)
{
    return Theme::systemColor(Theme::SystemColor::green, w->palette());
}
QColor red(const QWidget *w)
{
    return Theme::systemColor(Theme::SystemColor::red, w->palette());
}
QColor orange(const QWidget *w)
{
    return Theme::systemColor(Theme::SystemColor::orange, w->palette());
}

QLabel *symbolLabel(const QString &name, int size, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Without a parent there is no screen to ask, so the symbol is drawn at ratio 1.
    label->setPixmap(Theme::symbol(name, size, color, parent ? parent->devicePixelRatioF() : 1.0));
    label->setFixedSize(size, size);
    return label;
}

}  // namespace

// ----- ProgressRing

ProgressRing::ProgressRing(int size, double progress, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_shown(progress)
    , m_target(progress)
{
    // m_shown and m_target both start at the given progress, so a new ring appears at its value at
    // once and only later changes are animated.
    setFixedSize(size, size);
    m_animation.setDuration(200);
    m_animation.setEasingCurve(QEasingCurve::Linear);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shown = value.toDouble();
        update();
    });
}

void ProgressRing::setProgress(double progress)
{
    // Compared with the target, not with what is drawn, so that repeating a value during the
    // animation doesn't restart it.
    if (progress == m_target)
        return;
    m_animation.stop();
    // Starts from the drawn value, so a change in mid-run doesn't jump: a ring on its way from 0.2
    // to 0.6 that now shows 0.4 and is sent to 0.8 runs from 0.4 to 0.8.
    m_animation.setStartValue(m_shown);
    m_animation.setEndValue(progress);
    m_target = progress;
    m_animation.start();
}

double ProgressRing::arcFraction(double progress)
{
    // Affects only the drawing: 0 is drawn as 0.05 and 1.3 as 1, while progress() still returns
    // the value as it was set.
    return std::max(std::min(progress, 1.0), 0.05);
}

void ProgressRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A stroke is centred on its path, so the box is inset by half the line. At size 12 the line
    // is 2 and the box runs from 1 to 11, which puts the outer edge of the ring exactly on the
    // widget's bounds.
    const qreal line = m_size / 6.0;
    const QRectF box = QRectF(0, 0, m_size, m_size).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    QPen track(Theme::withOpacity(Theme::secondary(palette()), 0.3), line, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter.setPen(track);
    painter.drawEllipse(box);
    // drawArc() below takes sixteenths of a degree: a progress of 0.25 gives a span of -1440, a
    // quarter turn clockwise from the start at 1440.
    QPen arc(Theme::tint(palette()), line, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // From the top, clockwise: Qt counts angles counter-clockwise from three o'clock.
    painter.drawArc(box, 90 * 16, -int(std::round(arcFraction(m_shown) * 360 * 16)));
}

// ----- AttachmentChip

AttachmentChip::AttachmentChip(Attachment att, std::function<void()> onRemove, std::function<void()> onRetry,
                               std::function<void()> onOpen, QWidget *parent)
    : QWidget(parent)
    , m_att(std::move(att))
    , m_onRemove(std::move(onRemove))
    , m_onRetry(std::move(onRetry))
    , m_onOpen(std::move(onOpen))
    , m_panel(new GlassPanel(14, this))
{
    setObjectName(QStringLiteral("attachmentChip"));
    m_panel->setCapsule(true);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_panel);

    m_row = new QHBoxLayout(m_panel);
    m_row->setContentsMargins(10, 6, 10, 6);
    m_row->setSpacing(6);

    auto *texts = new QWidget(m_panel);
    auto *column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_name = new ElidedLabel(texts);
    m_name->setObjectName(QStringLiteral("chipName"));
    m_name->setFont(Theme::font(Theme::TextStyle::caption2));
    m_status = new QLabel(texts);
    m_status->setObjectName(QStringLiteral("chipStatus"));
    m_status->setTextFormat(Qt::PlainText);
    QFont small = font();
    small.setPointSizeF(9);
    m_status->setFont(small);
    Theme::setTextColor(m_status, Theme::secondary(palette()));
    column->addWidget(m_name);
    column->addWidget(m_status);
    texts->setMaximumWidth(140);
    m_row->addWidget(texts);

    m_remove = new QToolButton(m_panel);
    m_remove->setObjectName(QStringLiteral("chipRemove"));
    m_remove->setAutoRaise(true);
    // Set explicitly because a child without a cursor of its own inherits the chip's, which
    // rebuild() turns into a pointing hand for an openable entry.
    m_remove->setCursor(Qt::ArrowCursor);
    const int symbol = Theme::symbolSize(Theme::TextStyle::caption2);
    m_remove->setIcon(Theme::symbolIcon(QStringLiteral("xmark"), Theme::secondary(palette())));
    m_remove->setIconSize(QSize(symbol, symbol));
    m_remove->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 1px; }"));
    connect(m_remove, &QToolButton::clicked, this, [this] {
        if (m_onRemove)
            m_onRemove();
    });
    m_row->addWidget(m_remove);

    setFocusPolicy(Qt::NoFocus);
    rebuild();
}

void AttachmentChip::setAttachment(const Attachment &att)
{
    // Equal entries stop here, so an owner may pass the same one repeatedly without touching the
    // widgets.
    if (att == m_att)
        return;
    m_att = att;
    rebuild();
}

bool AttachmentChip::isOpenable(const Attachment &att)
{
    // Preview bytes count only for an image; any other file needs a stored reference.
    return att.ref.has_value() || (att.isImage && att.previewData.has_value());
}

void AttachmentChip::mousePressEvent(QMouseEvent *event)
{
    // Only arms the click; mouseReleaseEvent() completes it. A press on an enabled button is
    // consumed there and doesn't arm the chip.
    if (event->button() == Qt::LeftButton && isOpenable(m_att)) {
        m_pressed = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void AttachmentChip::mouseReleaseEvent(QMouseEvent *event)
{
    // The exchange clears the flag whatever follows, so letting go outside the chip cancels the
    // click. isOpenable() is asked again because setAttachment() may have replaced the entry since
    // the press.
    if (event->button() == Qt::LeftButton && std::exchange(m_pressed, false)) {
        event->accept();
        if (rect().contains(event->position().toPoint()) && isOpenable(m_att) && m_onOpen)
            m_onOpen();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

std::optional<QString> AttachmentChip::statusText(const Attachment &att)
{
    using StateKind = Attachment::State::Kind;
    switch (att.state.kind) {
    case StateKind::uploading:
        // A progress of 0.42 gives "Uploading 42%". Zero gets the wording without a number, but
        // any progress above it shows one, so 0.004 rounds to "Uploading 0%".
        if (att.state.progress > 0)
            return QStringLiteral("Uploading %1%").arg(std::lround(att.state.progress * 100));
        return QStringLiteral("Uploading\u2026");
    case StateKind::verifying:
        return QStringLiteral("Verifying\u2026");
    case StateKind::done:
        return std::nullopt;
    case StateKind::failed:
        break;
    }
    // Reached only by a failed entry. One without an error counts as a transport failure and so
    // ends in the default, "Failed".
    switch (att.state.error ? att.state.error->kind() : Kind::transport) {
    case Kind::quotaExceeded:
        return QStringLiteral("Storage full");
    case Kind::uploadRejected:
        return QStringLiteral("Didn't verify");
    case Kind::unauthorized:
        return QStringLiteral("Sign in again");
    case Kind::roleRequired:
        return QStringLiteral("Select a Tovrin");
    case Kind::uploadCancelled:
        return QStringLiteral("Cancelled");
    case Kind::uploadInterrupted:
        return QStringLiteral("Interrupted");
    default:
        return QStringLiteral("Failed");
    }
}

bool AttachmentChip::isRetryable(const Attachment &att)
{
    // All three are required: a failed state, a job and a known error. The job's identifier is
    // needed even when the error kind is in the list below.
    if (att.state.kind != Attachment::State::Kind::failed || !att.jobId || !att.state.error)
        return false;
    switch (att.state.error->kind()) {
    case Kind::unavailable:
    case Kind::decoding:
    case Kind::transport:
    case Kind::rateLimited:
    case Kind::uploadCancelled:
    case Kind::uploadInterrupted:
        return true;
    default:
        return false;
    }
}

AttachmentChip::Badge AttachmentChip::badgeKind(const Attachment &att)
{
    using StateKind = Attachment::State::Kind;
    switch (att.state.kind) {
    case StateKind::uploading:
        return Badge::ring;
    case StateKind::verifying:
        return Badge::spinner;
    case StateKind::done:
        return Badge::check;
    case StateKind::failed:
        break;
    }
    // A failure splits in two here: an interrupted upload with a job gets the retry button, a full
    // storage the plain exclamation mark.
    return isRetryable(att) ? Badge::retry : Badge::exclamation;
}

ProgressRing *AttachmentChip::progressRing(int size, double progress)
{
    // Created without a parent, so the caller has to take ownership; rebuild() does so for the
    // badge it gets from statusBadge().
    return new ProgressRing(size, progress);
}

QWidget *AttachmentChip::statusBadge(const Attachment &att, int size)
{
    QWidget *badge = nullptr;
    switch (badgeKind(att)) {
    case Badge::ring:
        badge = progressRing(size, att.state.progress);
        break;
    case Badge::spinner:
        badge = new BusyIndicator(size, QColor());
        break;
    case Badge::check:
        badge = symbolLabel(QStringLiteral("checkmark.circle.fill"), size, green(this), this);
        break;
    case Badge::exclamation:
        badge = symbolLabel(QStringLiteral("exclamationmark.circle.fill"), size, red(this), this);
        break;
    case Badge::retry: {
        auto *button = new QToolButton;
        button->setObjectName(QStringLiteral("chipRetry"));
        button->setAutoRaise(true);
        button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; }"));
        button->setIcon(Theme::symbolIcon(QStringLiteral("arrow.clockwise.circle.fill"), orange(this)));
        button->setIconSize(QSize(size, size));
        button->setFixedSize(size, size);
        // The tooltip holds the file name, and rebuild() always builds a retry badge anew, so it
        // follows a changed name.
        button->setToolTip(QStringLiteral("Retry uploading ") + att.name);
        button->setAccessibleName(button->toolTip());
        connect(button, &QToolButton::clicked, this, [this] {
            if (m_onRetry)
                m_onRetry();
        });
        badge = button;
        break;
    }
    }
    // The retry button already carries "chipRetry" and keeps it.
    if (badge->objectName().isEmpty())
        badge->setObjectName(QStringLiteral("chipBadge"));
    return badge;
}

void AttachmentChip::loadThumbnail()
{
    // The size of the preview data is the key, with 0 for none, so the frequent progress updates
    // of an upload don't decode the image again. The key is unset at first, which lets the first
    // call through.
    const qsizetype key = m_att.previewData ? m_att.previewData->size() : 0;
    if (m_thumbnailKey && *m_thumbnailKey == key)
        return;
    // Stored before decoding, so data that can't be decoded isn't tried again on each update. The
    // thumbnail then stays null and the chip shows the plain badge.
    m_thumbnailKey = key;
    m_thumbnail = QPixmap();
    if (m_att.isImage && m_att.previewData) {
        QImage image;
        if (image.loadFromData(*m_att.previewData)) {
            const qreal dpr = devicePixelRatioF();
            // Work is done in device pixels: at a ratio of 1.5 the side is 42. Rounding up keeps
            // the pixmap from falling short of the 28 logical pixels.
            const int side = int(std::ceil(kThumb * dpr));
            // Expanding makes the shorter side fit, and the centred drawing below crops the rest.
            // At ratio 2 a 400 by 200 image becomes 112 by 56 and is drawn at x = -28, losing 28
            // pixels left and right.
            image = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            QPixmap square(side, side);
            square.fill(Qt::transparent);
            QPainter painter(&square);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath clip;
            clip.addRoundedRect(QRectF(0, 0, side, side), 6 * dpr, 6 * dpr);
            painter.setClipPath(clip);
            painter.drawImage(QPointF((side - image.width()) / 2.0, (side - image.height()) / 2.0), image);
            painter.end();
            // Set only after painting: with the ratio already on the pixmap, the painter would
            // scale the device pixel coordinates used above a second time.
            square.setDevicePixelRatio(dpr);
            m_thumbnail = square;
        }
    }
}

void AttachmentChip::rebuild()
{
    // Has to come first, since hasThumbnail() below decides which leading widget is built.
    loadThumbnail();
    setCursor(isOpenable(m_att) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_name->setText(m_att.name);
    m_remove->setAccessibleName(QStringLiteral("Remove ") + m_att.name);
    const std::optional<QString> status = statusText(m_att);
    m_status->setVisible(bool(status));
    m_status->setText(status.value_or(QString()));

    const Badge badge = badgeKind(m_att);
    const bool withThumbnail = hasThumbnail();
    // A ring in place follows its progress; anything else is built anew.
    if (m_leading && m_builtBadge == badge && m_builtWithThumbnail == withThumbnail && badge == Badge::ring) {
        // Over a thumbnail the ring lies deeper inside m_leading; without one it is m_leading
        // itself, which findChild() doesn't consider, hence the second branch.
        if (auto *ring = m_leading->findChild<ProgressRing *>())
            ring->setProgress(m_att.state.progress);
        else if (auto *self = qobject_cast<ProgressRing *>(m_leading))
            self->setProgress(m_att.state.progress);
        return;
    }
    // An unchanged badge stays in place, so a spinner isn't replaced while the entry is still
    // verifying.
    if (m_leading && m_builtBadge == badge && m_builtWithThumbnail == withThumbnail && badge != Badge::retry)
        return;
    if (m_leading) {
        m_row->removeWidget(m_leading);
        // deleteLater() takes effect only once control is back in the event loop, so the old
        // widget is hidden now to keep it from showing beside its successor. Deleting at once
        // would be wrong if a retry click leads back here, as the button would still be delivering
        // its signal.
        m_leading->hide();
        m_leading->deleteLater();
        m_leading = nullptr;
    }
    m_builtBadge = badge;
    m_builtWithThumbnail = withThumbnail;
    if (!withThumbnail) {
        m_leading = statusBadge(m_att, 12);
        // Gives the badge its owner. setParent() leaves a widget hidden; adding it to the layout
        // shows it again if the panel is visible.
        m_leading->setParent(m_panel);
        m_row->insertWidget(0, m_leading, 0, Qt::AlignVCenter);
        return;
    }
    // The thumbnail opens the preview; the small badge sits on its corner.
    auto *stack = new QWidget(m_panel);
    // Four more than the thumbnail each way, which is the room by which the badge overhangs its
    // lower right corner.
    stack->setFixedSize(kThumb + 4, kThumb + 4);
    auto *preview = new QToolButton(stack);
    preview->setObjectName(QStringLiteral("chipPreview"));
    preview->setAutoRaise(true);
    preview->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; }"));
    preview->setIcon(QIcon(m_thumbnail));
    preview->setIconSize(QSize(kThumb, kThumb));
    preview->setGeometry(0, 0, kThumb, kThumb);
    preview->setToolTip(QStringLiteral("Preview ") + m_att.name);
    preview->setAccessibleName(preview->toolTip());
    preview->setCursor(Qt::PointingHandCursor);
    connect(preview, &QToolButton::clicked, this, [this] {
        if (m_onOpen)
            m_onOpen();
    });
    auto *holder = new QWidget(stack);
    holder->setObjectName(QStringLiteral("chipBadgeHolder"));
    auto *holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(3, 3, 3, 3);
    QWidget *badgeWidget = statusBadge(m_att, 10);
    badgeWidget->setParent(holder);
    holderLayout->addWidget(badgeWidget);
    // The holder is a plain QWidget, so eventFilter() paints its background instead of a subclass.
    // The badge is its child and is painted afterwards, on top.
    holder->installEventFilter(this);
    // The badge's 10 plus the margins of 3 on both sides. In the 32-wide stack this places the
    // holder at 16, so it ends at 32, flush with the stack's edge.
    const int side = 10 + 6;
    holder->setGeometry(stack->width() - side, stack->height() - side, side, side);
    // Only the retry button takes clicks; elsewhere they reach the thumbnail.
    if (badge != Badge::retry) {
        holder->setAttribute(Qt::WA_TransparentForMouseEvents);
        badgeWidget->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_leading = stack;
    m_row->insertWidget(0, m_leading, 0, Qt::AlignVCenter);
}

bool AttachmentChip::eventFilter(QObject *watched, QEvent *event)
{
    // The badge's circle of thick material behind it.
    if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("chipBadgeHolder")) {
        auto *holder = static_cast<QWidget *>(watched);
        QPainter painter(holder);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::withOpacity(palette().color(QPalette::Window), 0.92));
        painter.drawEllipse(QRectF(holder->rect()).adjusted(1, 1, -1, -1));
    }
    // The paint event is passed on rather than swallowed, so the holder still handles it normally
    // after the circle is drawn.
    return QWidget::eventFilter(watched, event);
}
