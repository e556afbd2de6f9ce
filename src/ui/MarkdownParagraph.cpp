/*
 * Draws one paragraph of styled inline text straight from a text layout and handles its selection,
 * links, keyboard and accessibility. The runs given to setInline are flattened by rebuild into
 * plain text, format ranges and a list of link spans, all counted in the same character offsets,
 * which the selection also uses. Layout happens in pieces as they are needed, so a height may
 * change once a piece is really laid out; methods that can cause this call updateGeometry so that
 * the surrounding layout asks again. The widget's font is handed to the layout before it is
 * measured or drawn.
 */
#include "ui/MarkdownParagraph.h"

#include "ui/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextCharFormat>

#include <cmath>

namespace {

// Wider than any screen: the paragraph wraps at whatever width it is given.
constexpr int kWide = 20000;

// Read out as a label is: static text whose name is the paragraph.
class ParagraphAccessible : public QAccessibleWidget {
public:
    explicit ParagraphAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::StaticText)
    {}
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return static_cast<const MarkdownParagraph *>(widget())->shownText();
        return QAccessibleWidget::text(kind);
    }
};

// Qt calls this with class names of many kinds; a null answer leaves the object to other
// factories.
QAccessibleInterface *accessibleFactory(const QString &key, QObject *object)
{
    if (key == QLatin1String("MarkdownParagraph") && object && object->isWidgetType())
        return new ParagraphAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

// Combining marks count, so that a letter followed by a separate accent does not end the word.
bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == QLatin1Char('_');
}

}  // namespace

MarkdownParagraph::MarkdownParagraph(QWidget *parent)
    : QWidget(parent)
{
    // A static local is initialised once, so the factory is installed by the first paragraph and
    // not again for each one.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("mdLongText"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // As the label of shorter paragraphs: no Tab stop, the row's context menu.
    setFocusPolicy(Qt::ClickFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    // Without tracking, moves arrive only while a button is held, and links could not change the
    // cursor or report hovering.
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
}

void MarkdownParagraph::setInline(const InlineText &text)
{
    // Equal text returns early, which keeps the selection and the finished layout.
    if (text == m_runs)
        return;
    m_runs = text;
    m_plain = Inline::plainText(text);
    // Old offsets may lie beyond the end of the new text, so they are reset with it.
    m_anchor = m_cursor = 0;
    m_focusedLink = -1;
    rebuild();
}

// Walks the runs with a running offset. For "see " followed by a linked "docs", the format range
// is start 4, length 4, while the link span is start 4, end 8 (end excluded). The selection is
// left alone: the offsets stay valid when only fonts or colours change.
void MarkdownParagraph::rebuild()
{
    // The styles of the label's rich text, as formats of the plain text.
    const QColor codeFill = Theme::withOpacity(palette().color(QPalette::WindowText), 0.08);
    QList<QTextLayout::FormatRange> formats;
    m_links.clear();
    int at = 0;
    for (const InlineRun &run : std::as_const(m_runs)) {
        const int length = int(run.text.size());
        if (length > 0 && (run.strong || run.emphasis || run.strikethrough || run.code || run.link)) {
            QTextCharFormat format;
            if (run.strong)
                format.setFontWeight(QFont::Bold);
            if (run.emphasis)
                format.setFontItalic(true);
            if (run.strikethrough)
                format.setFontStrikeOut(true);
            if (run.code) {
                format.setFontFamilies({QStringLiteral("monospace")});
                format.setFontFixedPitch(true);
                format.setBackground(codeFill);
            }
            if (run.link) {
                format.setForeground(palette().color(QPalette::Link));
                format.setFontUnderline(true);
                format.setAnchor(true);
                format.setAnchorHref(QString::fromLatin1(run.link->toEncoded()));
                m_links.append({at, at + length, *run.link});
            }
            formats.append({at, length, format});
        }
        at += length;
    }
    m_text.setFont(font());
    m_text.setText(m_plain, formats);
    updateGeometry();
    update();
}

QString MarkdownParagraph::selectedText() const
{
    // The cursor lies before the anchor after a backward drag: anchor 9 and cursor 4 give 5
    // characters from 4.
    const int from = std::min(m_anchor, m_cursor);
    return m_plain.mid(from, std::abs(m_cursor - m_anchor));
}

void MarkdownParagraph::setSelection(int start, int length)
{
    // Both ends are clamped separately: in a text of 10 characters, start 8 and length 5 select 8
    // to 10.
    m_anchor = std::clamp(start, 0, int(m_plain.size()));
    m_cursor = std::clamp(start + length, 0, int(m_plain.size()));
    update();
}

QRectF MarkdownParagraph::characterRect(int position)
{
    m_text.setFont(font());
    const QRectF rect = m_text.characterRect(position, width());
    updateGeometry();
    return rect;
}

int MarkdownParagraph::heightForWidth(int width) const
{
    m_text.setFont(font());
    // Rounded up, so that a height of 40.2 gets 41 pixels and the last line is not cut.
    return int(std::ceil(m_text.height(width)));
}

QSize MarkdownParagraph::sizeHint() const
{
    // With Qt's default maximum width this gives kWide; a smaller maximum set on the widget wins,
    // and the height is measured for that width.
    const int width = std::min(kWide, maximumWidth());
    return QSize(width, heightForWidth(width));
}

QSize MarkdownParagraph::minimumSizeHint() const
{
    return QSize(fontMetrics().averageCharWidth() * 4, fontMetrics().height());
}

HeightShiftEvent::HeightShiftEvent(QWidget *source, int y, int delta)
    : QEvent(eventType())
    , m_source(source)
    , m_y(y)
    , m_delta(delta)
{}

QEvent::Type HeightShiftEvent::eventType()
{
    // Registered once and kept: each call of registerEventType would hand out a different number,
    // and receivers could not recognise the event.
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

void MarkdownParagraph::paintEvent(QPaintEvent *event)
{
    m_text.setFont(font());
    const int top = event->rect().top();
    if (top > 0) {
        // The piece that crosses the top of the paint starts above it: when it is laid
        // out now, what follows it moves, and a list around may keep that still. It
        // is laid out first so that its own change is told apart from those below.
        const int before = int(std::ceil(m_text.height(width())));
        // Every piece drawn in the paint's top row of pixels, a piece that ends inside it too.
        m_text.layOut(width(), top, top + 0.999);
        // The difference of two rounded heights, so it is in whole pixels: from 100.4 to 130.2 is
        // 131 - 101 = 30.
        const int delta = int(std::ceil(m_text.height(width()))) - before;
        if (delta != 0) {
            HeightShiftEvent shift(this, top, delta);
            for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
                // Events start out accepted, so without this the first parent would seem to have
                // taken the event even if it did nothing with it.
                shift.ignore();
                QCoreApplication::sendEvent(up, &shift);
                if (shift.isAccepted())
                    break;
            }
            updateGeometry();
        }
    }
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    // The selection is laid over the stored formats at paint time, so changing it needs a repaint
    // but no rebuild.
    QList<QTextLayout::FormatRange> overlays;
    if (hasSelectedText()) {
        QTextCharFormat selection;
        selection.setBackground(palette().color(QPalette::Highlight));
        selection.setForeground(palette().color(QPalette::HighlightedText));
        overlays.append({std::min(m_anchor, m_cursor), std::abs(m_cursor - m_anchor), selection});
    }
    // Pieces laid out now may be taller or shorter than counted: the layout asks again.
    if (m_text.draw(painter, QPointF(0, 0), QRectF(event->rect()), width(), overlays))
        updateGeometry();
}

int MarkdownParagraph::positionAt(const QPointF &point)
{
    m_text.setFont(font());
    return m_text.positionAt(point, width());
}

std::optional<QUrl> MarkdownParagraph::linkAt(const QPointF &point)
{
    if (m_links.isEmpty())
        return std::nullopt;
    // With a link at 4 to 8, a point on the right half of its last character gives boundary 8,
    // which is outside; trying 7 as well finds the link.
    const int position = positionAt(point);
    // The boundary nearest the point: the character under it is on one side.
    for (const int character : {position, position - 1}) {
        if (character < 0 || character >= m_plain.size())
            continue;
        const auto link = std::find_if(m_links.cbegin(), m_links.cend(), [character](const Link &l) {
            return character >= l.start && character < l.end;
        });
        // The nearest boundary also exists for points past the end of a line, so the character's
        // rectangle must really contain the point, with half a pixel of tolerance on each side.
        if (link != m_links.cend() && characterRect(character).adjusted(-0.5, 0, 0.5, 0).contains(point))
            return link->url;
    }
    return std::nullopt;
}

void MarkdownParagraph::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Remembered until the release, which follows the link only if it ends on the same address
    // without a drag.
    m_pressedLink = linkAt(event->position());
    m_focusedLink = -1;
    m_anchor = m_cursor = positionAt(event->position());
    m_selecting = true;
    m_dragged = false;
    update();
}

void MarkdownParagraph::mouseMoveEvent(QMouseEvent *event)
{
    if (m_selecting && (event->buttons() & Qt::LeftButton)) {
        const int position = positionAt(event->position());
        // Movement that stays at the same boundary is no drag, so a slightly shaky click still
        // opens a link.
        if (position != m_cursor) {
            m_cursor = position;
            m_dragged = true;
            update();
        }
        return;
    }
    const std::optional<QUrl> link = linkAt(event->position());
    const QString href = link ? QString::fromLatin1(link->toEncoded()) : QString();
    setCursor(link ? Qt::PointingHandCursor : Qt::IBeamCursor);
    // Emitted only when the address changes; an empty string says that the pointer has moved off a
    // link.
    if (href != m_hovered) {
        m_hovered = href;
        emit linkHovered(href);
    }
}

void MarkdownParagraph::mouseReleaseEvent(QMouseEvent *event)
{
    // The release after a double click ends up here too, since the double click has cleared
    // m_selecting, so it opens no link.
    if (event->button() != Qt::LeftButton || !m_selecting) {
        event->ignore();
        return;
    }
    m_selecting = false;
    const std::optional<QUrl> pressed = std::exchange(m_pressedLink, std::nullopt);
    if (!m_dragged && pressed && linkAt(event->position()) == pressed)
        emit linkClicked(*pressed);
}

void MarkdownParagraph::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The word under the pointer.
    const int position = positionAt(event->position());
    // Grows both ways from the boundary: in "a foo_bar b", position 4 gives 2 to 9. With no word
    // character on either side, the selection is empty.
    int start = position;
    int end = position;
    while (start > 0 && isWordCharacter(m_plain.at(start - 1)))
        --start;
    while (end < m_plain.size() && isWordCharacter(m_plain.at(end)))
        ++end;
    setSelection(start, end - start);
    m_selecting = false;
}

void MarkdownParagraph::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        if (hasSelectedText())
            QApplication::clipboard()->setText(selectedText());
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        setSelection(0, int(m_plain.size()));
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_focusedLink >= 0
        && m_focusedLink < m_links.size()) {
        emit linkClicked(m_links.at(m_focusedLink).url);
        return;
    }
    // Other keys go on to the parent; Copy is consumed above even when nothing is selected.
    event->ignore();
}

// Steps through the links before focus leaves. With two links, Tab goes from -1 to 0, then 1, and
// at 2 the index is out of range and the focus moves on; backwards it starts at 1. Without links
// both directions leave at once.
bool MarkdownParagraph::focusNextPrevChild(bool next)
{
    // The focused link shows selected, as a label shows it.
    const int to = m_focusedLink < 0 ? (next ? 0 : int(m_links.size()) - 1) : m_focusedLink + (next ? 1 : -1);
    if (hasFocus() && to >= 0 && to < m_links.size()) {
        m_focusedLink = to;
        const Link &link = m_links.at(to);
        setSelection(link.start, link.end - link.start);
        return true;
    }
    m_focusedLink = -1;
    return QWidget::focusNextPrevChild(next);
}

void MarkdownParagraph::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Calls rebuild directly, because setInline would return early for unchanged runs.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        // Formats hold colours from the palette; a new font lays every piece out anew.
        rebuild();
    }
}
