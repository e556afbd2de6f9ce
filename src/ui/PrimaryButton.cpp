/*
 * Shows a push button whose face is a row of child widgets instead of the button's own text. The
 * constructor builds the row once; after that refresh() derives its look from the busy flag, the
 * symbol name, the enabled state and the two texts. Setters store a value and call refresh(), and
 * the focus and change handlers call it after the base class has done its part.
 */
#include "ui/PrimaryButton.h"

#include "ui/AdaptiveButtonStyle.h"
#include "ui/BusyIndicator.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace {
// Vertical padding of the label row inside the button, as on a large control.
constexpr int kRowPadding = 6;
constexpr int kButtonPadding = 4;
}  // namespace

PrimaryButton::PrimaryButton(QString idleText, QString busyText, QWidget *parent)
    : QPushButton(parent)
    , m_idle(std::move(idleText))
    , m_busyText(std::move(busyText))
{
    // In a dialog a push button is auto-default, so Enter pressed in a text field could click it;
    // both flags are turned off.
    setAutoDefault(false);
    setDefault(false);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    adaptiveButtonStyle(this, true);

    auto *row = new QHBoxLayout(this);
    // 6 + 4 = 10 pixels above and below the row, 12 at the sides.
    row->setContentsMargins(12, kRowPadding + kButtonPadding, 12, kRowPadding + kButtonPadding);
    const int fontHeight = QFontMetrics(Theme::font(Theme::TextStyle::body, true)).height();
    m_indicator = new BusyIndicator(fontHeight, Qt::white, this);
    m_symbol = new QLabel(this);
    // Mouse events pass through the symbol and the text to the button beneath them.
    m_symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label = new QLabel(this);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setFont(Theme::font(Theme::TextStyle::body, true));
    m_label->setObjectName(QStringLiteral("primaryButtonLabel"));
    // Equal stretches at both ends keep the row centred; hidden widgets take no room in a layout,
    // so this holds in the busy and the idle look.
    row->addStretch(1);
    row->addWidget(m_indicator, 0, Qt::AlignVCenter);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // Comes last because refresh() uses the three child widgets.
    refresh();
}

void PrimaryButton::setSymbol(const QString &name)
{
    // Just the name is kept, since the pixmap depends on the text colour; a symbol set while busy
    // appears once the button is idle again.
    m_symbolName = name;
    refresh();
}

void PrimaryButton::setRowSpacing(int spacing)
{
    layout()->setSpacing(spacing);
}

void PrimaryButton::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    refresh();
}

QString PrimaryButton::labelText() const
{
    return m_label->text();
}

QSize PrimaryButton::sizeHint() const
{
    // The button's own text is unset, so the size comes from the row, with a floor of 120 by 34.
    const QSize content = layout()->sizeHint();
    return QSize(std::max(content.width(), 120), std::max(content.height(), 34));
}

QSize PrimaryButton::minimumSizeHint() const
{
    // The width may shrink below the 120 of the hint, but the height may not.
    return QSize(layout()->minimumSize().width(), sizeHint().height());
}

void PrimaryButton::focusInEvent(QFocusEvent *event)
{
    QPushButton::focusInEvent(event);
    refresh();
}

void PrimaryButton::focusOutEvent(QFocusEvent *event)
{
    QPushButton::focusOutEvent(event);
    refresh();
}

void PrimaryButton::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        refresh();
}

void PrimaryButton::refresh()
{
    QColor text = Qt::white;
    if (!isEnabled() && !m_busy)
        text.setAlphaF(0.8f);
    Theme::setTextColor(m_label, text);

    m_label->setText(m_busy ? m_busyText : m_idle);
    // The text is drawn by a label of its own, which a screen reader does not see as
    // the button's.
    setAccessibleName(m_label->text());
    m_indicator->setVisible(m_busy);
    const bool showSymbol = !m_busy && !m_symbolName.isEmpty();
    if (showSymbol) {
        // Drawn at the height of the label's font and in the text's colour, so symbol and text
        // match.
        const int size = QFontMetrics(m_label->font()).height();
        m_symbol->setPixmap(Theme::symbol(m_symbolName, size, text, devicePixelRatioF()));
    }
    m_symbol->setVisible(showSymbol);
    update();
}
