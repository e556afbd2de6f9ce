#include "files/StackmereToastModifier.h"

#include "files/StackmereFileHelpers.h"
#include "ui/Glass.h"
#include "ui/ReduceMotion.h"
#include "ui/Theme.h"
#include "ui/ViewClock.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

using Theme::TextStyle;

namespace {

constexpr int kSideMargin = 24;
constexpr int kBottomMargin = 20;
constexpr int kPadX = 16;
constexpr int kPadY = 10;

}  // namespace

StackmereToastModifier::StackmereToastModifier(QWidget *host, Get message, Clear clear, ViewClock *clock)
    : QWidget(host)
    , m_host(host)
    , m_get(std::move(message))
    , m_clear(std::move(clear))
    , m_clock(clock ? clock : &ViewClock::system())
{
    setObjectName(QStringLiteral("toast"));
    setFont(Theme::font(TextStyle::footnote, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    m_animation.setDuration(250);
    m_animation.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_reveal = value.toReal();
        place();
        update();
    });
    connect(&m_animation, &QVariantAnimation::finished, this, [this] {
        if (m_reveal <= 0) {
            m_text.clear();
            hide();
        }
    });
    host->installEventFilter(this);
    hide();
}

StackmereToastModifier::~StackmereToastModifier()
{
    m_timer.cancel();
}

void StackmereToastModifier::sync()
{
    const std::optional<QString> message = m_get();
    if (message) {
        m_text = *message;
        show();
        raise();
        place();
        animateTo(1);
    } else if (isVisible()) {
        animateTo(0);
    }
    update();

    // One timer per distinct text: the same text again leaves its wait alone.
    if (message == m_timedText)
        return;
    m_timedText = message;
    if (!message) {
        m_timer.cancel();
        return;
    }
    QPointer<StackmereToastModifier> self(this);
    ViewClock *clock = m_clock;
    const QString text = *message;
    m_timer.start([self, clock, text](CancelToken token) -> QCoro::Task<> {
        // Cut short, the wait ends at once: either the text changed (and a check would
        // find another text) or the view went; neither clears anything.
        co_await clock->sleep(lifetime, token);
        if (token.isCancelled() || !self)
            co_return;
        if (self->m_get() == text) {
            self->m_timedText.reset();
            self->m_clear();
            self->sync();
        }
    });
}

void StackmereToastModifier::animateTo(qreal target)
{
    if (qFuzzyCompare(m_reveal + 1, target + 1) && m_animation.state() != QAbstractAnimation::Running)
        return;
    m_animation.stop();
    if (ReduceMotion::shared().isOn()) {
        m_reveal = target;
        place();
        if (target <= 0) {
            m_text.clear();
            hide();
        }
        return;
    }
    m_animation.setStartValue(m_reveal);
    m_animation.setEndValue(target);
    m_animation.start();
}

QRect StackmereToastModifier::capsuleRect() const
{
    // The text's exact width, rounded up: rounded to the nearest pixel it can come out
    // short of what the text needs, and the text would be cut.
    const QFontMetricsF metrics(font());
    const int room = std::max(0, m_host->width() - 2 * kSideMargin);
    const int textWidth = std::min(int(std::ceil(metrics.horizontalAdvance(oneLine(m_text)))),
                                   std::max(0, room - 2 * kPadX));
    return QRect(0, 0, std::min(room, textWidth + 2 * kPadX), int(std::ceil(metrics.height())) + 2 * kPadY);
}

QSize StackmereToastModifier::sizeHint() const
{
    return capsuleRect().size() + QSize(0, 12);  // room for the shadow
}

void StackmereToastModifier::place()
{
    const QSize size = sizeHint();
    const int x = (m_host->width() - size.width()) / 2;
    // Slides up from beyond the bottom edge as it is revealed.
    const int restingY = m_host->height() - kBottomMargin - capsuleRect().height();
    const int y = restingY + int((1.0 - m_reveal) * (capsuleRect().height() + kBottomMargin));
    setGeometry(x, y, size.width(), size.height());
}

bool StackmereToastModifier::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        place();
    if (watched == m_host && event->type() == QEvent::ChildAdded && isVisible())
        raise();
    return QWidget::eventFilter(watched, event);
}

void StackmereToastModifier::paintEvent(QPaintEvent *)
{
    if (m_text.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_reveal);
    const QRectF capsule = QRectF(capsuleRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    // A soft shadow: black at 12 %, 8 points of blur, 2 points down.
    for (int i = 8; i >= 1; --i) {
        QPainterPath ring;
        const QRectF r = capsule.adjusted(-i / 2.0, -i / 2.0 + 2, i / 2.0, i / 2.0 + 2);
        ring.addRoundedRect(r, r.height() / 2, r.height() / 2);
        painter.fillPath(ring, QColor(0, 0, 0, int(255 * 0.12 / 8)));
    }
    // Opaque enough over any content: the palette's window under the glass.
    painter.fillPath(shape, Theme::withOpacity(palette().color(QPalette::Window), 0.85));
    glassBackground(painter, shape, palette());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRectF(capsuleRect()).adjusted(kPadX, kPadY, -kPadX, -kPadY), Qt::AlignCenter, drawnText());
}

QString StackmereToastModifier::drawnText() const
{
    // The text's room is the capsule's, which was sized to the text (measured from the
    // stroke's inset outline it came a pixel short).
    const qreal room = capsuleRect().width() - 2 * kPadX;
    return QFontMetricsF(font()).elidedText(oneLine(m_text), Qt::ElideMiddle, room);
}

void StackmereToastModifier::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_get()) {
        m_timedText.reset();
        m_timer.cancel();
        m_clear();
        sync();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

StackmereToastModifier *stackmereToast(QWidget *host, StackmereToastModifier::Get message,
                                       StackmereToastModifier::Clear clear, ViewClock *clock)
{
    return new StackmereToastModifier(host, std::move(message), std::move(clear), clock);
}
