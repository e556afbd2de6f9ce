/*
 * Implements the composer's text field: a plain text edit that decides what Return and a paste
 * mean, inside a widget that grows with its text up to a configured height. The inner edit holds
 * the text. A change by the user refits the height and is then reported to the owner through a
 * callback; text set by the owner takes the same path with the report held back. Heights come from
 * a separate document, which has to share the edit's font, wrapping and margins for the result to
 * fit the lines on screen.
 */
#include "chatui/ComposerTextView.h"

#include "chatui/ComposerPaste.h"
#include "ui/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextOption>

PasteAwareTextView::PasteAwareTextView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("composerTextView"));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFont(Theme::font(Theme::TextStyle::body));
    // measureHeight also uses a zero document margin and adds verticalInset twice, so these two
    // lines and that sum must change together.
    document()->setDocumentMargin(0);
    setViewportMargins(0, verticalInset, 0, verticalInset);
    setTabChangesFocus(true);
    setBackgroundVisible(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
}

void PasteAwareTextView::setPlaceholderString(const QString &text)
{
    if (m_placeholder == text)
        return;
    m_placeholder = text;
    // The field's name for a screen reader: what the placeholder says, without its
    // trailing ellipsis.
    QString name = text;
    if (name.endsWith(QChar(0x2026)))
        name.chop(1);
    setAccessibleName(name);
    viewport()->update();
}

void PasteAwareTextView::keyPressEvent(QKeyEvent *event)
{
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // While an input method composes, Return is the input method's to confirm its
    // text: neither a send nor a line break.
    if (isReturn && m_marked) {
        event->accept();
        return;
    }
    if (isReturn) {
        const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
        if (mods & Qt::ShiftModifier) {
            // A plain line feed (Qt would insert a line separator).
            textCursor().insertText(QStringLiteral("\n"));
            ensureCursorVisible();
            event->accept();
            return;
        }
        // Return with Ctrl, Alt or Meta held, but not Shift, goes on to the base class. A bare
        // Return is consumed even when onReturn is unset, so it does not break the line.
        if (!(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            event->accept();
            if (onReturn)
                onReturn();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void PasteAwareTextView::inputMethodEvent(QInputMethodEvent *event)
{
    // An empty preedit string means the composition has ended. The flag is set before the base
    // class handles the event, so code that runs on the resulting text change already sees the new
    // state.
    m_marked = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
    viewport()->update();
}

void PasteAwareTextView::insertFromMimeData(const QMimeData *source)
{
    // A drop inserts what it carries; only a paste is offered to the owner.
    if (!m_dropping && source) {
        // Images are offered before text, so a paste that holds both goes in as an image. A
        // handler that returns false lets the paste fall through, in the end to the base class.
        if (onPasteImage && onPasteImage(source))
            return;
        if (source->hasText()) {
            const QString text = source->text();
            if (ComposerPaste::isLargeText(text) && onPasteLargeText && onPasteLargeText(text))
                return;
        }
    }
    QPlainTextEdit::insertFromMimeData(source);
}

bool PasteAwareTextView::canInsertFromMimeData(const QMimeData *source) const
{
    // A plain text edit takes text only; image data counts too, but only while a handler is set to
    // receive it.
    return QPlainTextEdit::canInsertFromMimeData(source) || (onPasteImage && ComposerPaste::hasImage(source));
}

void PasteAwareTextView::dropEvent(QDropEvent *event)
{
    // insertFromMimeData runs inside the base call and reads this flag to tell a drop from a
    // paste.
    m_dropping = true;
    QPlainTextEdit::dropEvent(event);
    m_dropping = false;
}

void PasteAwareTextView::paintEvent(QPaintEvent *event)
{
    QPlainTextEdit::paintEvent(event);
    // Text being composed is not yet part of the document, so m_marked is checked as well;
    // otherwise the placeholder would be painted beneath it.
    if (!document()->isEmpty() || m_marked || m_placeholder.isEmpty())
        return;
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    const QFontMetrics metrics(font());
    const int width = std::max(0, viewport()->width());
    const QString line = metrics.elidedText(m_placeholder, Qt::ElideRight, width);
    painter.drawText(QRect(0, 0, width, std::max(metrics.height(), ComposerTextView::minHeight)),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, line);
}

// ----- ComposerTextView

ComposerTextView::ComposerTextView(Config config, QWidget *parent)
    : QWidget(parent)
    , m_config(std::move(config))
    , m_view(new PasteAwareTextView(this))
{
    setObjectName(QStringLiteral("composerText"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_view->setPlaceholderString(m_config.placeholder);
    m_view->onPasteImage = m_config.onPasteImage;
    m_view->onPasteLargeText = m_config.onPasteLargeText;
    m_view->onReturn = [this] {
        if (m_config.onSend)
            m_config.onSend();
    };
    m_view->installEventFilter(this);
    connect(m_view, &QPlainTextEdit::textChanged, this, &ComposerTextView::textEdited);
    setFocusProxy(m_view);
    // There is no laid-out width yet, so the first height is measured at 240, the width sizeHint
    // also falls back to. resizeEvent refits it later.
    setFixedHeight(heightFor(240).value_or(minHeight));
}

void ComposerTextView::setText(const QString &text)
{
    // An owner that sets back the text it was just told about ends here, so the caret stays where
    // it is and no new round of updates starts.
    if (m_view->toPlainText() == text)
        return;
    // New text would break off a running composition, so it is dropped and the field keeps what it
    // has. Clearing is let through, after the input method's state is reset.
    if (m_view->hasMarkedText() && !text.isEmpty())
        return;
    if (m_view->hasMarkedText())
        QGuiApplication::inputMethod()->reset();
    // setPlainText emits textChanged before it returns. The flag lets textEdited refit the height
    // but keeps it from reporting the owner's own change back.
    m_applying = true;
    m_view->setPlainText(text);
    m_view->moveCursor(QTextCursor::End);
    m_applying = false;
    m_view->viewport()->update();
    refit();
}

QString ComposerTextView::text() const
{
    return m_view->toPlainText();
}

void ComposerTextView::setPlaceholder(const QString &placeholder)
{
    m_config.placeholder = placeholder;
    m_view->setPlaceholderString(placeholder);
}

QString ComposerTextView::placeholder() const
{
    return m_view->placeholderString();
}

void ComposerTextView::textEdited()
{
    m_view->viewport()->update();
    refit();
    if (!m_applying && m_config.setText)
        m_config.setText(m_view->toPlainText());
}

// Lays the text out in a document of its own, so asking about a width leaves the edit untouched.
// The last result is kept by width and text, because sizeHint and refit often ask the same
// question again.
int ComposerTextView::measureHeight(int width) const
{
    const QString text = m_view->toPlainText();
    if (m_cache && m_cache->width == width && m_cache->text == text)
        return m_cache->height;
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(m_view->font());
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    document.setPlainText(text.isEmpty() ? QStringLiteral(" ") : text);
    document.setTextWidth(width);
    // Rounded up so that the last line is not cut: a layout 40.2 high counts as 41, plus the inset
    // above and below.
    const int height = int(std::ceil(document.documentLayout()->documentSize().height()))
                       + 2 * PasteAwareTextView::verticalInset;
    m_cache = Cache{width, text, height};
    return height;
}

std::optional<int> ComposerTextView::heightFor(int width) const
{
    // Such widths come from a widget without a real layout. With none returned, sizeHint uses
    // minHeight and refit leaves the height alone.
    if (width <= 0 || width >= QWIDGETSIZE_MAX)
        return std::nullopt;
    // The upper bound is raised to at least minHeight, since std::clamp is undefined when its
    // bounds are crossed.
    return std::clamp(measureHeight(width), int(minHeight), std::max(int(minHeight), m_config.maxHeight));
}

QSize ComposerTextView::sizeHint() const
{
    const int width = this->width() > 0 ? this->width() : 240;
    return QSize(240, heightFor(width).value_or(minHeight));
}

QSize ComposerTextView::minimumSizeHint() const
{
    return QSize(40, minHeight);
}

void ComposerTextView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout manages the edit, so it is stretched over the widget by hand.
    m_view->setGeometry(rect());
    refit();
}

void ComposerTextView::refit()
{
    const std::optional<int> height = heightFor(width());
    if (!height)
        return;
    // Setting the height can bring resizeEvent, and with it this method, back in; the comparison
    // stops that from repeating.
    if (this->height() != *height) {
        setFixedHeight(*height);
        updateGeometry();
    }
    // Within the limit the whole text shows; beyond it, the caret stays in view.
    if (*height < m_config.maxHeight)
        m_view->verticalScrollBar()->setValue(0);
    m_view->ensureCursorVisible();
}

// The focus proxy sends the keyboard to the edit, so focus changes are observed there. The events
// are passed on, not consumed, and the edit still handles them itself.
bool ComposerTextView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view) {
        if (event->type() == QEvent::FocusIn && m_config.onFocusChange)
            m_config.onFocusChange(true);
        else if (event->type() == QEvent::FocusOut && m_config.onFocusChange)
            m_config.onFocusChange(false);
    }
    return QWidget::eventFilter(watched, event);
}
