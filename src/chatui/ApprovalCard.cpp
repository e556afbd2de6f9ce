/*
 * Shows one pending tool call and hands the user's choice to one of two callbacks. The constructor
 * lays out the widgets once and ends in refresh(), which alone fills in what depends on the
 * approval and on m_busy. Afterwards only setBusy() alters that state, and it goes through
 * refresh() too, so text, spinner and enabled buttons stay in step. Painting adds an orange edge
 * over the glass drawn by the base class.
 */
#include "chatui/ApprovalCard.h"

#include "ui/AdaptiveButtonStyle.h"
#include "ui/BusyIndicator.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

ApprovalCard::ApprovalCard(PendingApproval approval, bool busy, std::function<void()> onApprove,
                           std::function<void()> onReject, QWidget *parent)
    : GlassPanel(18, parent)
    , m_approval(std::move(approval))
    , m_busy(busy)
    , m_onApprove(std::move(onApprove))
    , m_onReject(std::move(onReject))
{
    setObjectName(QStringLiteral("approvalCard"));
    auto *stack = new QVBoxLayout(this);
    // 14 inside the card, and the card 2 in from the list's edges.
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(10);

    auto *title = new QHBoxLayout;
    title->setSpacing(8);
    auto *bell = new QLabel(this);
    const int bellSize = Theme::symbolSize(Theme::TextStyle::subheadline);
    bell->setPixmap(Theme::symbol(QStringLiteral("bell.badge.fill"), bellSize,
                                  Theme::systemColor(Theme::SystemColor::orange, palette()), devicePixelRatioF()));
    title->addWidget(bell);
    auto *heading = new QLabel(QStringLiteral("Approval needed"), this);
    heading->setFont(Theme::font(Theme::TextStyle::subheadline, QFont::DemiBold));
    title->addWidget(heading);
    title->addStretch(1);
    stack->addLayout(title);

    m_tool = new QLabel(this);
    m_tool->setObjectName(QStringLiteral("approvalTool"));
    // The tool's name and the detail are data, so both labels are fixed to plain text; QLabel's
    // default format would render anything that looks like HTML as markup.
    m_tool->setTextFormat(Qt::PlainText);
    m_tool->setWordWrap(true);
    m_tool->setFont(Theme::font(Theme::TextStyle::headline));
    stack->addWidget(m_tool);

    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("approvalDetail"));
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_detail->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setTextColor(m_detail, Theme::secondary(palette()));
    stack->addWidget(m_detail);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_approve = new QPushButton(this);
    m_approve->setObjectName(QStringLiteral("approveButton"));
    adaptiveButtonStyle(m_approve, true);
    // The label is a row of its own, so that the spinner sits beside the text.
    auto *label = new QHBoxLayout(m_approve);
    label->setContentsMargins(8, 4, 8, 4);
    label->setSpacing(6);
    label->addStretch(1);
    m_spinner = new BusyIndicator(BusyIndicator::ControlSize::small, Qt::white, m_approve);
    m_spinner->setObjectName(QStringLiteral("approveSpinner"));
    // Mouse events pass through the spinner and the label to the button beneath, so its whole face
    // reacts as one.
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->addWidget(m_spinner);
    m_approveLabel = new QLabel(m_approve);
    m_approveLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    Theme::setTextColor(m_approveLabel, Qt::white);
    label->addWidget(m_approveLabel);
    label->addStretch(1);
    m_approve->setMinimumHeight(m_approveLabel->sizeHint().height() + 8 + 8);
    m_approve->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_approve, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, hence the second test. A click doesn't set m_busy
        // here: the card stays clickable until its owner calls setBusy(true).
        if (!m_busy && m_onApprove)
            m_onApprove();
    });
    buttons->addWidget(m_approve, 1);

    m_reject = new QPushButton(QStringLiteral("Reject"), this);
    m_reject->setObjectName(QStringLiteral("rejectButton"));
    adaptiveButtonStyle(m_reject, false);
    m_reject->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_reject->setMinimumHeight(m_approve->minimumHeight());
    connect(m_reject, &QPushButton::clicked, this, [this] {
        if (!m_busy && m_onReject)
            m_onReject();
    });
    buttons->addWidget(m_reject, 1);
    stack->addLayout(buttons);
    // setBusy() returns early on an unchanged value, so a card built with busy = true depends on
    // this call for its texts and disabled buttons.
    refresh();
}

void ApprovalCard::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    refresh();
}

QString ApprovalCard::displayToolName(const QString &toolName)
{
    // Works on a copy, character by character: a space sets `start`, and the next character is
    // raised while the rest of the word is lowered. Capitals inside a word are therefore lost:
    // "fetch_URL" gives "Fetch Url".
    QString out = toolName;
    out.replace(QLatin1Char('_'), QLatin1Char(' '));
    bool start = true;
    for (QChar &c : out) {
        if (c.isSpace()) {
            start = true;
            continue;
        }
        c = start ? c.toUpper() : c.toLower();
        start = false;
    }
    return out;
}

QString ApprovalCard::approveText() const
{
    // The button's own text is never set; its caption lives in this child label.
    return m_approveLabel->text();
}

void ApprovalCard::refresh()
{
    m_tool->setText(displayToolName(m_approval.toolName));
    m_detail->setText(m_approval.detail);
    // A hidden label takes no room in the layout, so an empty detail leaves no gap above the
    // buttons.
    m_detail->setVisible(!m_approval.detail.isEmpty());
    m_approveLabel->setText(m_busy ? QStringLiteral("Running\u2026") : QStringLiteral("Approve"));
    m_spinner->setVisible(m_busy);
    // The label is a child of the button: its text is the button's name.
    m_approve->setAccessibleName(m_approveLabel->text());
    m_approve->setEnabled(!m_busy);
    m_reject->setEnabled(!m_busy);
}

void ApprovalCard::paintEvent(QPaintEvent *event)
{
    // The glass has to come first, or it would be painted over the edge.
    GlassPanel::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath edge;
    // Insetting by half the pen's width keeps the 1-wide stroke wholly inside the widget, covering
    // 0 to 1 at the left edge. The radius 18 has to match the one given to GlassPanel in the
    // constructor.
    edge.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    painter.setPen(QPen(Theme::withOpacity(Theme::systemColor(Theme::SystemColor::orange, palette()), 0.45), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(edge);
}
