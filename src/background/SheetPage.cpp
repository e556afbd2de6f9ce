/*
 * Builds a page from a bar, a scrolling column of sections and a busy indicator. Bar and scroll
 * area share a vertical layout, and the search row joins them when first asked for. The indicator
 * stays outside that layout, so placeOverlay positions it by hand on each resize and whenever it
 * is shown.
 */
#include "background/SheetPage.h"

#include "ui/NavigationBar.h"
#include "ui/BusyIndicator.h"
#include "ui/KeyboardFocus.h"
#include "ui/Theme.h"

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

SheetPage::SheetPage(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_bar(new NavigationBar(title, this))
    , m_top(new QVBoxLayout(this))
    , m_scroll(new QScrollArea(this))
    , m_content(new QWidget)
    , m_sections(new QVBoxLayout(m_content))
    , m_overlay(new BusyIndicator(BusyIndicator::ControlSize::regular, QColor(), this))
{
    setWindowTitle(title);
    m_top->setContentsMargins(0, 0, 0, 0);
    m_top->setSpacing(0);
    m_top->addWidget(m_bar);
    m_scroll->setObjectName(QStringLiteral("sectionsScroll"));
    m_scroll->setAccessibleName(title);
    KeyboardFocus::showRing(m_scroll);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content->setObjectName(QStringLiteral("sections"));
    m_sections->setContentsMargins(16, 14, 16, 18);
    m_sections->setSpacing(18);
    // The scroll area takes ownership here of the content widget, which was made without a parent.
    m_scroll->setWidget(m_content);
    m_top->addWidget(m_scroll, 1);
    m_overlay->setObjectName(QStringLiteral("overlayProgress"));
    m_overlay->hide();
}

QLineEdit *SheetPage::searchField(const QString &prompt)
{
    // Later calls return the same field and change just its prompt and accessible name.
    if (!m_search) {
        m_search = new QLineEdit(this);
        m_search->setObjectName(QStringLiteral("searchField"));
        m_search->setClearButtonEnabled(true);
        m_search->addAction(Theme::symbolIcon(QStringLiteral("magnifyingglass"), Theme::secondary(palette())),
                            QLineEdit::LeadingPosition);
        auto *holder = new QWidget(this);
        auto *layout = new QVBoxLayout(holder);
        layout->setContentsMargins(16, 10, 16, 2);
        layout->addWidget(m_search);
        // Index 1 lies between the bar at 0 and the scroll area, which moves down.
        m_top->insertWidget(1, holder);
    }
    m_search->setPlaceholderText(prompt);
    // Named by its prompt, without the trailing ellipsis.
    QString name = prompt;
    // Cuts the single character U+2026; three full stops would stay.
    if (name.endsWith(QChar(0x2026)))
        name.chop(1);
    m_search->setAccessibleName(name);
    return m_search;
}

void SheetPage::setOverlayBusy(bool busy)
{
    m_overlay->setVisible(busy);
    if (busy) {
        placeOverlay();
        m_overlay->raise();
    }
}

bool SheetPage::overlayBusy() const
{
    // Asks isHidden rather than isVisible, so the answer is right even while the page itself is
    // not on screen.
    return !m_overlay->isHidden();
}

void SheetPage::dismiss()
{
    // The signal goes out first and also when no dialog holds the page. The loop then closes the
    // nearest enclosing dialog and leaves outer ones open.
    emit dismissRequested();
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *dialog = qobject_cast<QDialog *>(w)) {
            dialog->close();
            return;
        }
}

void SheetPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeOverlay();
}

void SheetPage::placeOverlay()
{
    const QSize size = m_overlay->sizeHint();
    // Both are children of the page, so the scroll area's geometry serves directly as coordinates
    // for the indicator.
    const QRect area = m_scroll->geometry();
    m_overlay->setGeometry(QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size));
}
