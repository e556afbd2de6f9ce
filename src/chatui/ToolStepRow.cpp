/*
 * Lays out one step as an icon, a label and an optional summary in a single line. The constructor
 * builds the child widgets once and finishes with refresh(), which derives the icon, colours,
 * texts and accessible name from m_step and m_live. setStep() and palette or font changes run
 * refresh() again. It ends in elide(), which fits the label to the current width; a resize needs
 * only that last part.
 */
#include "chatui/ToolStepRow.h"

#include "chatui/StepRing.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

using Theme::TextStyle;

namespace {
constexpr int kIconWidth = 14;
// Not a symbol name: refresh() compares against it to choose the StepRing widget over a pixmap.
const QString kRing = QStringLiteral("ring");
}  // namespace

ToolStepRow::ToolStepRow(ToolStep step, bool live, ViewClock *clock, QWidget *parent)
    : QWidget(parent)
    , m_step(std::move(step))
    , m_live(live)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("toolStepRow"));
    // Set before anything is measured, because the icon box and the label's minimum width below
    // are computed from this font.
    setFont(Theme::font(TextStyle::footnote));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The icon sits in a box as tall as a line of the text, so it lines up with it.
    m_iconFrame = new QWidget(this);
    m_iconFrame->setFixedSize(kIconWidth, fontMetrics().height());
    m_symbol = new QLabel(m_iconFrame);
    m_symbol->setObjectName(QStringLiteral("toolStepIcon"));
    m_symbol->setAlignment(Qt::AlignCenter);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("toolStepLabel"));
    m_label->setTextFormat(Qt::PlainText);
    // The floor for cutting the label: elide() does not cut to less than this, and
    // minimumSizeHint() reserves it.
    m_label->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("M…M")));
    m_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("toolStepSummary"));
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    row->addWidget(m_iconFrame, 0, Qt::AlignTop);
    row->addWidget(m_label, 0, Qt::AlignTop);
    row->addWidget(m_summary, 0, Qt::AlignTop);
    row->addStretch(1);
    refresh();
}

// Only a running step depends on `live`: in an answer that is no longer live it gets the same mark
// as a waiting or unknown one, so no ring spins for it.
QString ToolStepRow::iconFor(ToolStep::State state, bool live)
{
    switch (state) {
    case ToolStep::State::done:
        return QStringLiteral("checkmark");
    case ToolStep::State::error:
        return QStringLiteral("xmark");
    case ToolStep::State::running:
        return live ? kRing : QStringLiteral("exclamationmark");
    case ToolStep::State::waiting:
    case ToolStep::State::unknown:
        return QStringLiteral("exclamationmark");
    }
    return QStringLiteral("exclamationmark");
}

void ToolStepRow::setStep(const ToolStep &step, bool live)
{
    // `live` is compared as well, since the same running step changes its icon when the answer
    // stops being live.
    if (step == m_step && live == m_live)
        return;
    m_step = step;
    m_live = live;
    refresh();
}

QString ToolStepRow::shownLabel() const
{
    return m_label->text();
}

QString ToolStepRow::shownSummary() const
{
    // isHidden() reflects only the explicit setVisible() in refresh(). isVisible() would also be
    // false while a parent is not yet shown. The text returned includes the leading "· ".
    return m_summary->isHidden() ? QString() : m_summary->text();
}

void ToolStepRow::refresh()
{
    m_icon = iconFor(m_step.state, m_live);
    const int lineHeight = fontMetrics().height();
    // The ring is made on first need and placed by hand, as m_iconFrame has no layout. The 14 px
    // box leaves (14 - 10) / 2 = 2 px to its left; with an ascent of 11 its top is at 11 - 9 = 2.
    if (m_icon == kRing) {
        m_symbol->hide();
        if (!m_ring)
            m_ring = new StepRing(m_clock, m_iconFrame);
        // The ring's bottom tenth hangs below the text's baseline, as a round letter does.
        m_ring->move((kIconWidth - 10) / 2, fontMetrics().ascent() - 9);
        m_ring->show();
    } else {
        if (m_ring) {
            // The pointer is cleared along with the widget, so a later running state makes a new
            // ring instead of using a deleted one.
            delete m_ring;
            m_ring = nullptr;
        }
        // The exclamation mark keeps this colour; only done and error replace it.
        QColor colour = Theme::secondary(palette());
        if (m_step.state == ToolStep::State::done)
            colour = Theme::systemColor(Theme::SystemColor::green, palette());
        else if (m_step.state == ToolStep::State::error)
            colour = Theme::systemColor(Theme::SystemColor::red, palette());
        const int size = QFontMetrics(Theme::font(TextStyle::caption2, true)).ascent();
        m_symbol->setPixmap(Symbols::pixmap(m_icon, size, colour, devicePixelRatioF()));
        // Puts the symbol's bottom edge on the text's baseline: with an ascent of 11 and a size of
        // 9 it covers y 2 to 11.
        m_symbol->setGeometry(0, fontMetrics().ascent() - size, kIconWidth, size);
        m_symbol->show();
    }
    // Repeated here because a font change alters the line height after construction.
    m_iconFrame->setFixedSize(kIconWidth, lineHeight);

    Theme::setTextColor(m_label, Theme::secondary(palette()));
    Theme::setTextColor(m_summary, Theme::tertiary(palette()));
    m_summary->setVisible(m_step.summary.has_value());
    m_summary->setText(m_step.summary ? QStringLiteral("· ") + *m_step.summary : QString());
    // The tooltip holds the whole label, since the visible text may be cut.
    m_label->setToolTip(m_step.label);
    setAccessibleName(m_step.statusLine(m_live));
    // Must come last: elide() reads the summary's visibility and size hint, which were set just
    // above.
    elide();
}

void ToolStepRow::elide()
{
    // The summary keeps its width; the label gives up its middle first.
    const int full = fontMetrics().horizontalAdvance(m_step.label);
    // A width of 200 with a 50 px summary leaves 200 - 14 - 6 - 56 = 124 for the label. In a very
    // narrow row this can go below zero, which the minimum width makes up for when the label is
    // cut.
    const int room = width() - kIconWidth - 6 - (m_summary->isHidden() ? 0 : m_summary->sizeHint().width() + 6);
    if (width() <= 0 || full <= room)
        m_label->setText(m_step.label);
    else
        m_label->setText(
            fontMetrics().elidedText(m_step.label, Qt::ElideMiddle, std::max(room, m_label->minimumWidth())));
}

// Measured from m_step, not from m_label, whose text may already be cut; a hint taken from that
// would keep the row narrow. A 100 px label without a summary asks for 14 + 6 + 100 + 2 = 122.
QSize ToolStepRow::sizeHint() const
{
    // The whole label: a row is cut only when its bubble cannot give it the room.
    int width = kIconWidth + 6 + fontMetrics().horizontalAdvance(m_step.label) + 2;
    if (m_step.summary)
        width += 6 + m_summary->sizeHint().width();
    return QSize(width, fontMetrics().height());
}

// The label counts with its minimum width but the summary in full: 30 and 50 px give 14 + 6 + 30 +
// 6 + 50 = 106.
QSize ToolStepRow::minimumSizeHint() const
{
    int width = kIconWidth + 6 + m_label->minimumWidth();
    if (m_step.summary)
        width += 6 + m_summary->sizeHint().width();
    return QSize(width, fontMetrics().height());
}

void ToolStepRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    elide();
}

void ToolStepRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // setFont() in the constructor can deliver a font change before the labels exist. m_summary is
    // the last of them to be created, so testing it covers the others.
    if (m_summary && (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange))
        refresh();
}
