/*
 * Draws a sheet's top bar and keeps its title centred between two groups of buttons. The groups
 * are nested layouts, while the title label stays outside them and is positioned by hand in
 * placeTitle(). Adding a widget to a group places the title again, because its room depends on the
 * wider group; resizing does the same. Symbol icons are built with the tint, so a palette change
 * rebuilds them through restyle().
 */
#include "ui/NavigationBar.h"

#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

namespace {

void styleTextButton(QPushButton *button, bool bold)
{
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Theme::font(Theme::TextStyle::body, bold ? QFont::DemiBold : QFont::Normal));
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 4px 8px; background: transparent; }"));
    QPalette pal = button->palette();
    const QColor tint = Theme::tint(pal);
    pal.setColor(QPalette::ButtonText, tint);
    // Setting ButtonText without naming a group writes it for every colour group, so the faded
    // disabled colour has to come after it.
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, Theme::withOpacity(tint, 0.35));
    button->setPalette(pal);
}

}  // namespace

NavigationBar::NavigationBar(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_leading(new QHBoxLayout)
    , m_trailing(new QHBoxLayout)
    , m_title(new QLabel(this))
{
    setObjectName(QStringLiteral("navigationBar"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(4);
    m_leading->setSpacing(2);
    m_trailing->setSpacing(2);
    layout->addLayout(m_leading);
    layout->addStretch(1);
    layout->addLayout(m_trailing);
    m_title->setObjectName(QStringLiteral("navigationTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(Theme::font(Theme::TextStyle::headline));
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumHeight(44);
    // Runs last because placeTitle() reads the label's font and the size hints of both groups.
    setTitle(title);
}

void NavigationBar::setTitle(const QString &title)
{
    // Keeps the whole text, as the label itself may hold a shortened one; title() and the tooltip
    // rely on this copy.
    m_fullTitle = title;
    m_title->setAccessibleName(title);
    placeTitle();
}

QString NavigationBar::title() const
{
    return m_fullTitle;
}

QPushButton *NavigationBar::addCancelButton(const QString &text, const char *objectName)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(objectName));
    styleTextButton(button, false);
    m_leading->addWidget(button);
    placeTitle();
    return button;
}

QPushButton *NavigationBar::addPrimaryButton(const QString &text, const char *objectName)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(objectName));
    styleTextButton(button, true);
    m_trailing->addWidget(button);
    placeTitle();
    return button;
}

QToolButton *NavigationBar::addSymbolButton(const QString &symbol, const QString &toolTip, const char *objectName)
{
    auto *button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("symbol", symbol);
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(32, 30);
    m_symbols.append(button);
    m_trailing->addWidget(button);
    // Gives the new button its icon, read back from the "symbol" property, so the property and the
    // entry in m_symbols must be set first.
    restyle();
    placeTitle();
    return button;
}

void NavigationBar::addLeading(QWidget *widget)
{
    widget->setParent(this);
    m_leading->insertWidget(0, widget);
    placeTitle();
}

void NavigationBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeTitle();
}

void NavigationBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void NavigationBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Moving the top edge down by height - 1 leaves a one-pixel line along the bottom: at height
    // 44 it covers y = 43.
    painter.fillRect(rect().adjusted(0, height() - 1, 0, 0),
                     Theme::withOpacity(palette().color(QPalette::WindowText), 0.1));
}

void NavigationBar::placeTitle()
{
    // Centred on the bar, clear of the buttons on either side.
    const int side = std::max(m_leading->sizeHint().width(), m_trailing->sizeHint().width()) + 16;
    // Reserving the wider side twice keeps the title centred: groups 60 and 36 wide give side =
    // 76, so a 400-wide bar leaves 248. A bar too narrow for both sides gives 0 instead of a
    // negative width.
    const int width = std::max(0, this->width() - 2 * side);
    const QFontMetrics metrics(m_title->font());
    // A long title (a task's whole text) ends in "…" rather than being cut at both ends.
    const QString shown = metrics.elidedText(m_fullTitle.simplified(), Qt::ElideRight, width);
    m_title->setText(shown);
    m_title->setGeometry(side, 0, width, height());
    // simplified() also collapses line breaks and runs of spaces, so a title altered that way gets
    // the tooltip as well as a shortened one.
    m_title->setToolTip(shown != m_fullTitle ? m_fullTitle : QString());
    m_title->raise();
}

void NavigationBar::restyle()
{
    const QColor tint = Theme::tint(palette());
    for (QToolButton *button : std::as_const(m_symbols)) {
        button->setIcon(Theme::symbolIcon(button->property("symbol").toString(), tint, Theme::withOpacity(tint, 0.35)));
    }
}
