#include "ui/InsetSection.h"

#include "ui/Glass.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QPaintEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The rounded card of a section.
class Card : public QWidget {
public:
    static constexpr qreal kRadius = 10;
    explicit Card(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("sectionCard"));
    }
    bool plain = false;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (plain)
            return;
        QPainter painter(this);
        const QPalette &pal = palette();
        QColor fill = pal.color(QPalette::Base);
        if (Theme::isDark(pal))
            fill = fill.lighter(112);
        const QColor edge = Theme::withOpacity(pal.color(QPalette::WindowText), 0.08);
        const qreal reach = kRadius + 4;
        const QRect area = event->rect();
        // A scroll through a long list repaints the card between its rounded ends many
        // times a second. There the outline is two straight columns: the fill covers half
        // of each (the path runs through their centres) and the line the whole, so they
        // are filled as they are, without rasterising a path the height of the view.
        if (area.top() >= reach && area.bottom() < height() - reach && painter.transform().isIdentity()
            && painter.device()->devicePixelRatioF() == 1.0 && width() > 2) {
            paintOutlinedRows(painter, rect(), area.top(), area.bottom() + 1, area, {fill}, edge);
            return;
        }
        painter.setRenderHint(QPainter::Antialiasing);
        // A card around a long list is tens of thousands of pixels tall; the outline is
        // drawn for the painted part only, its ends moved past the painted area where
        // they are out of sight, so a scroll does not stroke the whole card each frame.
        QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        box.setTop(std::max(box.top(), area.top() - reach));
        box.setBottom(std::min(box.bottom(), area.bottom() + 1 + reach));
        QPainterPath path;
        path.addRoundedRect(box, kRadius, kRadius);
        painter.fillPath(path, fill);
        painter.setPen(QPen(edge, 1));
        painter.drawPath(path);
    }
};

}  // namespace

RowDivider::RowDivider(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RowDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect().adjusted(14, 0, 0, 0), Theme::withOpacity(palette().color(QPalette::WindowText), 0.1));
}

InsetSection::InsetSection(const QString &header, QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
    , m_header(new QLabel(this))
    , m_card(new Card(this))
    , m_rows(new QVBoxLayout(m_card))
    , m_footer(new QLabel(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(5);
    m_header->setObjectName(QStringLiteral("sectionHeader"));
    m_header->setTextFormat(Qt::PlainText);
    m_header->setFont(Theme::font(Theme::TextStyle::footnote, QFont::DemiBold));
    Theme::setTextColor(m_header, Theme::secondary(palette()));
    m_header->setContentsMargins(12, 0, 12, 0);
    m_footer->setObjectName(QStringLiteral("sectionFooter"));
    m_footer->setTextFormat(Qt::PlainText);
    m_footer->setWordWrap(true);
    m_footer->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setTextColor(m_footer, Theme::secondary(palette()));
    m_footer->setContentsMargins(12, 0, 12, 0);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_layout->addWidget(m_header);
    m_layout->addWidget(m_card);
    m_layout->addWidget(m_footer);
    setHeader(header);
    setFooter({});
}

void InsetSection::setHeader(const QString &text)
{
    m_header->setText(text);
    m_header->setVisible(!text.isEmpty() && !m_headerWidget);
}

void InsetSection::setHeaderWidget(QWidget *widget)
{
    m_headerWidget = widget;
    widget->setParent(this);
    m_layout->insertWidget(0, widget);
    m_header->hide();
}

void InsetSection::setFooter(const QString &text)
{
    m_footer->setText(text);
    m_footer->setVisible(!text.isEmpty());
}

void InsetSection::addRow(QWidget *row, bool inset)
{
    insertRow(-1, row, inset);
}

void InsetSection::insertRow(int index, QWidget *row, bool inset)
{
    QWidget *item = row;
    if (inset) {
        // Padded like a list row; a holder, since scroll areas and painted controls
        // ignore their own contents margins.
        auto *holder = new QWidget(m_card);
        holder->setObjectName(row->objectName() + QStringLiteral("Row"));
        auto *padding = new QVBoxLayout(holder);
        padding->setContentsMargins(14, 9, 14, 9);
        padding->addWidget(row);
        item = holder;
    }
    const int count = m_rows->count();
    if (index < 0 || index > count)
        index = count;
    // A hairline between this row and the one before it.
    RowDivider *divider = nullptr;
    if (index > 0) {
        divider = new RowDivider(m_card);
        m_rows->insertWidget(index, divider);
        ++index;
    }
    m_rows->insertWidget(index, item);
    // A row hidden by its view takes its padding and hairline with it.
    m_rowParts.insert(row, {item, divider});
    row->installEventFilter(this);
    syncRow(row);
}

bool InsetSection::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
        if (auto *row = qobject_cast<QWidget *>(watched); row && m_rowParts.contains(row))
            syncRow(row);
    return QWidget::eventFilter(watched, event);
}

void InsetSection::syncRow(QWidget *row)
{
    const RowParts parts = m_rowParts.value(row);
    const bool shown = !row->isHidden();
    if (parts.item && parts.item != row)
        parts.item->setVisible(shown);
    if (parts.divider)
        parts.divider->setVisible(shown);
}

void InsetSection::setPlain(bool plain)
{
    static_cast<Card *>(m_card)->plain = plain;
    m_card->update();
}
