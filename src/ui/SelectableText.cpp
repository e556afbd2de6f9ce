#include "ui/SelectableText.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QTextOption>

#include <cmath>

namespace {

// Characters of one line measured before it counts as far wider than any screen.
constexpr qsizetype kLongLine = 10000;
constexpr qreal kWiderThanAnyScreen = 20000;
constexpr qreal kNowhere = 1e6;

}  // namespace

SelectableText::SelectableText(QWidget *parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("selectableText"));
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // No Tab stop of its own: a message is one stop and its text is read through the
    // accessibility tree; a click still gives the keyboard to its links.
    setFocusPolicy(Qt::ClickFocus);
    setOpenExternalLinks(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // A right click belongs to the message row (Reply, Copy), not to the label.
    setContextMenuPolicy(Qt::NoContextMenu);
    connect(this, &QLabel::linkActivated, this,
            [this](const QString &href) { emit linkClicked(QUrl::fromEncoded(href.toUtf8())); });
}

void SelectableText::setPlain(const QString &text)
{
    if (!m_styled && m_plain == text && textFormat() == Qt::PlainText && QLabel::text() == text)
        return;
    m_styled = false;
    m_plain = text;
    InlineRun run;
    run.text = text;
    m_runs = {run};
    render();
}

void SelectableText::setInline(const InlineText &text)
{
    if (m_styled && m_runs == text)
        return;
    m_styled = true;
    m_runs = text;
    m_plain = Inline::plainText(text);
    render();
}

void SelectableText::render()
{
    forgetMeasures();
    m_layoutPending = true;
    m_interacted = false;
    if (m_styled) {
        setTextFormat(Qt::RichText);
        setText(Inline::toHtml(m_runs, palette()));
    } else {
        setTextFormat(Qt::PlainText);
        setText(m_plain);
    }
    updateGeometry();
}

// QLabel wraps its text at word boundaries only, so a word wider than the line (a
// long token, an address) runs past the edge and is cut off. The label sets the wrap
// mode of its text document each time it lays the text out again (new text, font,
// size, style); right after it has done so, the document is allowed to break inside
// a word that has no other break point.
bool SelectableText::allowBreaksAnywhere() const
{
    if (!wordWrap())
        return false;
    if (!m_document)
        m_document = findChild<QTextDocument *>();
    if (!m_document)
        return false;
    QTextOption option = m_document->defaultTextOption();
    if (option.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere)
        return false;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_document->setDefaultTextOption(option);
    return true;
}

// Lets the label finish a pending layout of its text, then sets the wrap mode,
// before anything draws or hit-tests the text.
void SelectableText::syncLayout() const
{
    if (!m_layoutPending)
        return;
    m_layoutPending = false;
    // Unwrapped text (table cells, code) keeps the label's own layout.
    if (!wordWrap())
        return;
    if (!m_document)
        m_document = findChild<QTextDocument *>();
    if (!m_document) {
        QLabel::heightForWidth(width());
        allowBreaksAnywhere();
        return;
    }
    // The label sets its text, wrap mode, margins and width one after the other, and
    // each would lay a long paragraph out again: with no page size the document
    // waits, and lays out once, when the label gives it its width.
    const QSizeF pageSize = m_document->pageSize();
    m_document->setPageSize(QSizeF(0, 0));
    // The label sets its text up for any pointer event; a move far outside the text
    // hovers nothing. (Asking its height instead lays the text out twice more.)
    QMouseEvent nowhere(QEvent::MouseMove, QPointF(-kNowhere, -kNowhere), QPointF(-kNowhere, -kNowhere), Qt::NoButton,
                        Qt::NoButton, Qt::NoModifier);
    const_cast<SelectableText *>(this)->QLabel::mouseMoveEvent(&nowhere);
    // A label with nothing to set up leaves its width alone: it gets it back.
    if (m_document && m_document->pageSize().isNull())
        m_document->setPageSize(pageSize);
    allowBreaksAnywhere();
}

int SelectableText::heightForWidth(int width) const
{
    // Layouts ask the same widths over and over (hint, minimum, the width they
    // settle on); a long paragraph is laid out once for each.
    measuringDocument();
    for (const QPair<int, int> &known : std::as_const(m_heights))
        if (known.first == width)
            return known.second;
    const int height = measureHeight(width);
    m_heights.append({width, height});
    if (m_heights.size() > 4)
        m_heights.removeFirst();
    return height;
}

// The label's own text document, as it will be laid out to draw: same content,
// font, margins and wrap mode.
QTextDocument *SelectableText::measuringDocument() const
{
    if (m_measuring && (m_measuring->defaultFont() != font() || m_measuredWrap != wordWrap()))
        m_measuring.reset();
    if (!m_measuring) {
        m_heights.clear();
        m_ideal = -1;
        m_unwrappedHeight = -1;
        m_farWide = false;
        m_measuredWrap = wordWrap();
        m_measuredWidth = -2;
        m_measuring = std::make_unique<QTextDocument>();
        m_measuring->setUndoRedoEnabled(false);
        m_measuring->setDocumentMargin(0);
        m_measuring->setDefaultFont(font());
        QTextOption option = m_measuring->defaultTextOption();
        option.setAlignment(alignment());
        option.setWrapMode(wordWrap() ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::ManualWrap);
        m_measuring->setDefaultTextOption(option);
        if (m_styled)
            m_measuring->setHtml(text());
        else
            m_measuring->setPlainText(m_plain);
    }
    return m_measuring.get();
}

void SelectableText::forgetMeasures()
{
    m_measuring.reset();
    m_measuredWidth = -2;
    m_heights.clear();
    m_ideal = -1;
    m_unwrappedHeight = -1;
    m_farWide = false;
}

// What the label's own measure gives (text height at the width left inside the
// margins, at least the minimum height), without touching the label's layout.
int SelectableText::measureHeight(int width) const
{
    if (width < 0 || indent() >= 0 || frameWidth() > 0)
        return QLabel::heightForWidth(width);
    width = std::max(width, minimumWidth());
    const QMargins margins = contentsMargins();
    const int extra = 2 * margin();
    idealWidth();
    if (m_farWide && wordWrap() && width >= kWiderThanAnyScreen) {
        // Only size hints ask at widths no screen gives (a layout's hint is the
        // height at its hint width): an estimate from the average character width
        // spares laying a line out that no one will see at that width.
        const qreal textWidth = std::max<qreal>(width - extra - margins.left() - margins.right(), 1);
        qsizetype lines = 0;
        for (qsizetype start = 0, end; start <= m_plain.size(); start = end + 1) {
            end = m_plain.indexOf(QLatin1Char('\n'), start);
            if (end < 0)
                end = m_plain.size();
            lines += std::max<qsizetype>(1, qsizetype(std::ceil(qreal(end - start) * m_charAdvance / textWidth)));
        }
        const qsizetype height = lines * fontMetrics().lineSpacing() + extra + margins.top() + margins.bottom();
        return std::max(int(std::min<qsizetype>(height, QWIDGETSIZE_MAX)), minimumHeight());
    }
    QTextDocument *document = measuringDocument();
    const int textWidth = std::max(width - extra - margins.left() - margins.right(), 0);
    qreal height = 0;
    if (!wordWrap() || textWidth >= std::ceil(m_ideal) + 1) {
        // Every line fits: the height is the unwrapped one, already laid out.
        if (m_unwrappedHeight < 0) {
            setMeasuredWidth(-1);
            m_unwrappedHeight = document->size().height();
        }
        height = m_unwrappedHeight;
    } else {
        setMeasuredWidth(textWidth);
        height = document->size().height();
    }
    const int textHeight = int(std::ceil(height));
    return std::max(textHeight + extra + margins.top() + margins.bottom(), minimumHeight());
}

bool SelectableText::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::ApplicationFontChange:
    case QEvent::ContentsRectChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::Polish: {
        const bool handled = QLabel::event(event);
        m_layoutPending = true;
        if (event->type() != QEvent::Resize)
            m_heights.clear();
        return handled;
    }
    case QEvent::Paint:
        if (drawsMeasured())
            break;
        syncLayout();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
    case QEvent::FocusIn:
        m_interacted = true;
        syncLayout();
        break;
    default:
        break;
    }
    return QLabel::event(event);
}

void SelectableText::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        forgetMeasures();
        updateGeometry();
    } else if (event->type() == QEvent::PaletteChange && m_styled) {
        setText(Inline::toHtml(m_runs, palette()));
        m_layoutPending = true;
        forgetMeasures();
    }
}

void SelectableText::setMeasuredWidth(qreal width) const
{
    // Setting a width lays the document out again, even the same width.
    if (width == m_measuredWidth)
        return;
    m_measuredWidth = width;
    m_measuring->setTextWidth(width);
}

bool SelectableText::drawsMeasured() const
{
    // The label's own drawing takes over for good once the text is used, and wherever
    // its text is placed other than at the top left of its contents.
    return m_measuring && !m_interacted && m_measuredWrap == wordWrap() && margin() == 0 && indent() < 0
           && frameWidth() == 0 && (alignment() & Qt::AlignVertical_Mask) == Qt::AlignTop && isEnabled()
           && !hasSelectedText() && !hasFocus() && !style()->inherits("QStyleSheetStyle");
}

void SelectableText::paintEvent(QPaintEvent *event)
{
    if (!drawsMeasured()) {
        QLabel::paintEvent(event);
        return;
    }
    // As the label draws its text: at the top left of its contents, in its palette
    // with the text in the foreground role's colour, at the contents' width.
    const QRect contents = contentsRect();
    setMeasuredWidth(contents.width());
    QStyleOption option;
    option.initFrom(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = option.palette;
    if (foregroundRole() != QPalette::Text)
        context.palette.setColor(QPalette::Text, context.palette.color(foregroundRole()));
    QPainter painter(this);
    painter.translate(contents.topLeft());
    painter.setClipRect(QRect(QPoint(), contents.size()));
    context.clip = QRectF(event->rect().translated(-contents.topLeft()));
    m_measuring->documentLayout()->draw(&painter, context);
}

qreal SelectableText::idealWidth() const
{
    QTextDocument *document = measuringDocument();
    if (m_ideal >= 0)
        return m_ideal;
    // A line far wider than any screen is wrapped wherever it is shown: its exact
    // width changes nothing, and laying all of it out on one line costs a lot.
    qsizetype longest = 0;
    qsizetype start = 0;
    for (qsizetype end; start <= m_plain.size(); start = end + 1) {
        end = m_plain.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = m_plain.size();
        if (end - start > kLongLine) {
            longest = start;
            break;
        }
    }
    if (start <= m_plain.size()) {
        const qreal prefix = QFontMetricsF(font()).horizontalAdvance(m_plain.mid(longest, kLongLine));
        if (prefix >= kWiderThanAnyScreen) {
            m_farWide = true;
            m_charAdvance = prefix / qreal(kLongLine);
            m_ideal = prefix;
            return m_ideal;
        }
    }
    setMeasuredWidth(-1);
    m_ideal = document->idealWidth();
    m_unwrappedHeight = document->size().height();
    return m_ideal;
}

QSize SelectableText::sizeHint() const
{
    const QMargins margins = contentsMargins();
    int width = int(std::ceil(idealWidth())) + 1 + margins.left() + margins.right() + 2 * margin();
    width = std::min(width, maximumWidth());
    return QSize(width, heightForWidth(width));
}

QSize SelectableText::minimumSizeHint() const
{
    // Wraps down to a few characters; the height at the hint is what layouts ask
    // heightForWidth for.
    const int narrow = std::min(sizeHint().width(), fontMetrics().averageCharWidth() * 4);
    return QSize(narrow, fontMetrics().height());
}
