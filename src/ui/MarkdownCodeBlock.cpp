/*
 * Shows code in a rounded box that is as high as its lines and scrolls sideways when a line is too
 * long. The text widget sits in a scroll area that does not resize it, so fit() alone decides the
 * text's size, whether the bar shows and how high the scroller is. It has to run after whatever
 * can change these: new code, a new width, font or style. The size hints read the height that
 * fit() set last, so they are current only after it.
 */
#include "ui/MarkdownCodeBlock.h"

#include "ui/SelectableText.h"
#include "ui/SidewaysWheel.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Used on all four sides, so widths and heights count it twice.
constexpr int kPadding = 10;
constexpr int kBarHeight = 6;
// Between the last line of code and the scroll bar.
constexpr int kBarGap = 4;

// Keeps a small gap between the code and the scroll bar.
class CodeScroller : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    using QScrollArea::setViewportMargins;
};

}  // namespace

MarkdownCodeBlock::MarkdownCodeBlock(QWidget *parent)
    : QWidget(parent)
    , m_scroller(new CodeScroller(this))
    , m_text(new SelectableText)
{
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    box->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_text->setObjectName(QStringLiteral("mdCodeText"));
    m_text->setFont(Theme::font(Theme::TextStyle::footnote, false, true));
    // Code keeps its lines as stored; a long one scrolls.
    m_text->setWordWrap(false);

    m_scroller->setObjectName(QStringLiteral("mdCodeScroll"));
    m_scroller->setFrameShape(QFrame::NoFrame);
    m_scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroller->setWidgetResizable(false);
    m_scroller->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The scroll area takes ownership of the text, which was made without a parent.
    m_scroller->setWidget(m_text);
    // setWidget fills the code's background; the block's own background shows through.
    m_text->setAutoFillBackground(false);
    m_scroller->viewport()->setAutoFillBackground(false);
    // Wheel events reach the viewport rather than this widget, so they have to be caught there.
    m_scroller->viewport()->installEventFilter(this);
    box->addWidget(m_scroller);
    styleBar();
}

void MarkdownCodeBlock::setCode(const QString &code)
{
    m_text->setPlain(code);
    fit();
}

QSize MarkdownCodeBlock::sizeHint() const
{
    const QSize text = m_text->sizeHint();
    return QSize(text.width() + 2 * kPadding, m_scroller->height() + 2 * kPadding);
}

QSize MarkdownCodeBlock::minimumSizeHint() const
{
    // The width leaves the code out, so that a long line scrolls instead of forcing the parent
    // wider.
    return QSize(2 * kPadding + 20, m_scroller->height() + 2 * kPadding);
}

// The style sheet holds the colour as fixed numbers, so it must be built again when the palette
// changes.
void MarkdownCodeBlock::styleBar()
{
    const QColor handle = Theme::tertiary(palette());
    m_scroller->horizontalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:horizontal { height: %1px; background: transparent; margin: 0; border: none; }"
                       "QScrollBar::handle:horizontal { background: rgba(%2, %3, %4, %5); border-radius: %6px;"
                       " min-width: 24px; }"
                       "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; height: 0; }"
                       "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }")
            .arg(kBarHeight)
            .arg(handle.red())
            .arg(handle.green())
            .arg(handle.blue())
            .arg(handle.alphaF(), 0, 'f', 3)
            .arg(kBarHeight / 2));
}

// For a block 300 wide, 280 are available. Code of 400 by 60 overflows: the scroller becomes 60 +
// 4 + 6 = 70 high and the block asks for 90. Code of 200 by 60 is widened to 280, and the scroller
// stays 60 high.
void MarkdownCodeBlock::fit()
{
    const QSize text = m_text->sizeHint();
    const int available = std::max(0, width() - 2 * kPadding);
    const bool overflows = text.width() > available;
    // The code spans the block at least, so the whole width selects.
    m_text->resize(std::max(text.width(), available), text.height());
    m_scroller->setHorizontalScrollBarPolicy(overflows ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // The function is protected in Qt's class and made public by CodeScroller; the cast holds
    // because the constructor creates exactly that type.
    static_cast<CodeScroller *>(m_scroller)->setViewportMargins(0, 0, 0, overflows ? kBarGap : 0);
    m_scroller->setFixedHeight(text.height() + (overflows ? kBarGap + kBarHeight : 0));
    // The vertical policy is fixed, so the parent layout must ask for the size hint again to give
    // the block its new height.
    updateGeometry();
}

void MarkdownCodeBlock::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width can make the bar appear or vanish, which changes the height as well.
    fit();
}

void MarkdownCodeBlock::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        styleBar();
    else if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fit();
}

bool MarkdownCodeBlock::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel && watched == m_scroller->viewport()) {
        if (scrollSideways(m_scroller->horizontalScrollBar(), static_cast<QWheelEvent *>(event)))
            return true;
        // A vertical turn scrolls the transcript, not this block.
        event->ignore();
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

void MarkdownCodeBlock::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, Theme::withOpacity(Theme::quaternary(palette()), 0.6));
}
