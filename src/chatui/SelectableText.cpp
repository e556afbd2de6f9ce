#include "chatui/SelectableText.h"

#include <QEvent>
#include <QTextDocument>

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
    if (m_styled) {
        setTextFormat(Qt::RichText);
        setText(Inline::toHtml(m_runs, palette()));
    } else {
        setTextFormat(Qt::PlainText);
        setText(m_plain);
    }
    updateGeometry();
}

void SelectableText::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_ideal = -1;
        updateGeometry();
    } else if (event->type() == QEvent::PaletteChange && m_styled) {
        setText(Inline::toHtml(m_runs, palette()));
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
