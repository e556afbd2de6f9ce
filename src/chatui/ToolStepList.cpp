/*
 * Shows an answer's tool steps as rows under a clickable header. The list holds the steps and the
 * live and expanded flags, and refresh() derives from them what is visible, so a change to any of
 * them must be followed by a call to it. A click on the header reaches toggle(), which flips the
 * flag, turns the chevron, refreshes and then tells listeners. The header paints itself and has
 * its own accessible interface, since a plain button would not report whether it is expanded.
 */
#include "chatui/ToolStepList.h"

#include "chatui/ToolStepRow.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QVBoxLayout>

using Theme::TextStyle;

namespace {

constexpr int kSpacing = 5;

// Reads the header's expanded state out as its value.
class HeaderAccessible : public QAccessibleWidget {
public:
    explicit HeaderAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::Button)
    {}
    QString text(QAccessible::Text t) const override
    {
        auto *header = static_cast<ToolStepHeader *>(widget());
        if (t == QAccessible::Value)
            return header->accessibleValue();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        const bool expanded = static_cast<ToolStepHeader *>(widget())->expanded();
        // Expanded and collapsed are set as opposites, so a screen reader can announce either
        // state and not just the open one.
        s.expandable = true;
        s.expanded = expanded;
        s.collapsed = !expanded;
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        // click() emits the same clicked signal as the mouse does, so a press by an assistive tool
        // also ends in the list's toggle().
        if (name == pressAction())
            static_cast<ToolStepHeader *>(widget())->click();
    }
};

// Qt offers this factory objects of other classes too. Returning null for them leaves the choice
// to the other factories, and the name check is what makes the casts to ToolStepHeader above
// valid.
QAccessibleInterface *headerAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("ToolStepHeader") && object && object->isWidgetType())
        return new HeaderAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

}  // namespace

ToolStepHeader::ToolStepHeader(QWidget *parent)
    : QAbstractButton(parent)
{
    // The static's initialiser runs once per process, so the factory is installed with the first
    // header and not again with each further one.
    static const bool installed = [] {
        QAccessible::installFactory(headerAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("toolStepHeader"));
    setFont(Theme::font(TextStyle::caption));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleDescription(tr("Shows what the Tovrin did"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_turning.setDuration(200);
    m_turning.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_turning, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_turn = value.toReal();
        update();
    });
}

void ToolStepHeader::setSteps(const QList<ToolStep> &steps)
{
    m_steps = steps;
    setText(ToolStep::listSummary(steps));
    setAccessibleName(text());
    // The size policy is fixed, so the header takes exactly its size hint, and that depends on the
    // summary just set.
    updateGeometry();
    update();
}

void ToolStepHeader::setExpanded(bool expanded, bool animated)
{
    m_expanded = expanded;
    setToolTip(expanded ? tr("Hide steps") : tr("Show what the Tovrin did"));
    const qreal target = expanded ? 180 : 0;
    // Stopped before the angle is set, or a turn still under way would go on overwriting m_turn.
    m_turning.stop();
    if (animated && isVisible()) {
        // Starts from the angle now on screen: a click while the chevron is at 120° on its way to
        // 180° turns it back from 120° without a jump.
        m_turning.setStartValue(m_turn);
        m_turning.setEndValue(target);
        m_turning.start();
    } else {
        // A hidden header has nobody to see the turn, so it takes the final angle at once.
        m_turn = target;
    }
    update();
}

QString ToolStepHeader::iconName() const
{
    return ToolStep::attentionCount(m_steps) > 0 ? QStringLiteral("exclamationmark.circle")
                                                 : QStringLiteral("checkmark.circle");
}

QString ToolStepHeader::accessibleValue() const
{
    return m_expanded ? tr("Expanded") : tr("Collapsed");
}

QSize ToolStepHeader::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int icon = metrics.height();
    const int chevron = QFontMetrics(Theme::font(TextStyle::caption2, QFont::DemiBold)).ascent();
    // Must leave room for all that paintEvent() draws. With a text height of 16, a summary 100
    // wide and a chevron of 9 this is 137 × 18, while the drawing ends at 14 + 5 + 100 + 5 + 9 =
    // 133.
    return QSize(icon + kSpacing + metrics.horizontalAdvance(text()) + kSpacing + chevron + 2, metrics.height() + 2);
}

void ToolStepHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = Theme::secondary(palette());
    const QFontMetrics metrics(font());
    const int icon = metrics.height() - 2;
    const int middle = height() / 2;
    int x = 0;
    painter.drawPixmap(x, middle - icon / 2, Symbols::pixmap(iconName(), icon, colour, devicePixelRatioF()));
    x += icon + kSpacing;
    painter.setPen(colour);
    painter.setFont(font());
    const int textWidth = metrics.horizontalAdvance(text());
    painter.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    x += textWidth + kSpacing;
    const int chevron = QFontMetrics(Theme::font(TextStyle::caption2, QFont::DemiBold)).ascent();
    painter.save();
    // The origin moves to the chevron's centre and the pixmap is drawn half its size back from
    // there, so it turns on the spot instead of swinging round a corner.
    painter.translate(x + chevron / 2.0, middle);
    painter.rotate(m_turn);
    painter.drawPixmap(QPointF(-chevron / 2.0, -chevron / 2.0),
                       Symbols::pixmap(QStringLiteral("chevron.down"), chevron, colour, devicePixelRatioF()));
    painter.restore();
    // The focus ring shows only when the window's focus was last moved by keyboard.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter.setPen(QPen(Theme::withOpacity(Theme::tint(palette()), 0.6), 1.5));
        painter.setBrush(Qt::NoBrush);
        // Moved in by 0.75, half the pen's width, so the whole stroke stays inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    }
}

ToolStepList::ToolStepList(QList<ToolStep> steps, bool live, ViewClock *clock, QWidget *parent)
    : QWidget(parent)
    , m_steps(std::move(steps))
    , m_live(live)
    , m_clock(clock)
    , m_layout(new QVBoxLayout(this))
    , m_header(new ToolStepHeader(this))
    , m_rowsBox(new QWidget(this))
    , m_rows(new QVBoxLayout(m_rowsBox))
{
    setObjectName(QStringLiteral("toolStepList"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
    m_layout->addWidget(m_header, 0, Qt::AlignLeft);
    m_layout->addWidget(m_rowsBox);
    auto *rows = static_cast<QVBoxLayout *>(m_rowsBox->layout());
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    m_rowsBox->setObjectName(QStringLiteral("toolStepRows"));
    connect(m_header, &QAbstractButton::clicked, this, &ToolStepList::toggle);
    // The flag is already false; the call is there to set the first tooltip.
    m_header->setExpanded(false);
    refresh();
}

void ToolStepList::setSteps(const QList<ToolStep> &steps, bool live)
{
    // An unchanged update stops here, which spares the rows and the layout a pass.
    if (steps == m_steps && live == m_live)
        return;
    m_steps = steps;
    m_live = live;
    refresh();
}

void ToolStepList::toggle()
{
    m_expanded = !m_expanded;
    m_header->setExpanded(m_expanded, true);
    refresh();
    emit toggled(m_expanded);
}

// Unlike toggle(), this neither animates nor emits toggled(), so code that restores a saved state
// does not hear its own change back as a click.
void ToolStepList::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    m_header->setExpanded(expanded, false);
    refresh();
}

bool ToolStepList::rowsShown() const
{
    // Reads the box's own flag, so the answer also holds while the list itself is not on screen.
    return !m_rowsBox->isHidden();
}

void ToolStepList::refresh()
{
    m_header->setSteps(m_steps);
    m_header->setVisible(!m_live);
    // Live steps show whatever m_expanded says. Once live ends the flag decides, so a list nobody
    // opened folds up.
    const bool showRows = m_live || m_expanded;
    m_rowsBox->setVisible(showRows);
    QList<qint64> ids;
    for (const ToolStep &step : std::as_const(m_steps))
        ids.append(step.id);
    // Looks a step up by identifier, as the callbacks below are given only that. If two steps
    // shared one, the first would be used.
    const auto stepOf = [this](qint64 id) {
        for (const ToolStep &step : std::as_const(m_steps))
            if (step.id == id)
                return step;
        return ToolStep();
    };
    // Rows are matched by identifier: the first callback builds a row for a step, the second hands
    // a row the current step and live flag. Rows are kept up to date even while their box is
    // hidden, so opening the list needs no extra work.
    m_rows.reconcile(
        ids, [&](qint64 id) -> QWidget * { return new ToolStepRow(stepOf(id), m_live, m_clock, m_rowsBox); },
        [&](QWidget *row, qint64 id) { static_cast<ToolStepRow *>(row)->setStep(stepOf(id), m_live); });
    updateGeometry();
}
