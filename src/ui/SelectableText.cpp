#include "ui/SelectableText.h"

#include <QEvent>
#include <QTextDocument>
#include <QTextOption>

#include <cmath>

SelectableText::SelectableText(QWidget *parent) : QLabel(parent)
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
    connect(this, &QLabel::linkActivated, this, [this](const QString &href) {
        emit linkClicked(QUrl::fromEncoded(href.toUtf8()));
    });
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
    m_ideal = -1;
    m_layoutPending = true;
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

// Lets the label finish a pending layout of its text (asking its height does), then
// sets the wrap mode, before anything draws or hit-tests the text.
void SelectableText::syncLayout() const
{
    if (!m_layoutPending)
        return;
    m_layoutPending = false;
    // Unwrapped text (table cells, code) keeps the label's own layout.
    if (!wordWrap())
        return;
    QLabel::heightForWidth(width());
    allowBreaksAnywhere();
}

int SelectableText::heightForWidth(int width) const
{
    int height = QLabel::heightForWidth(width);
    if (allowBreaksAnywhere())
        height = QLabel::heightForWidth(width);
    m_layoutPending = false;
    return height;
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
        return handled;
    }
    case QEvent::Paint:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
    case QEvent::FocusIn:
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
        m_ideal = -1;
        updateGeometry();
    } else if (event->type() == QEvent::PaletteChange && m_styled) {
        setText(Inline::toHtml(m_runs, palette()));
        m_layoutPending = true;
    }
}

qreal SelectableText::idealWidth() const
{
    if (m_ideal < 0) {
        QTextDocument document;
        document.setDocumentMargin(0);
        document.setDefaultFont(font());
        if (m_styled)
            document.setHtml(text());
        else
            document.setPlainText(m_plain);
        m_ideal = document.idealWidth();
    }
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
