/*
 * Draws one chat message as a row: a width-limited column holding the bubble, with time and
 * buttons under it and free space on the opposite side. The constructor runs build(), which
 * creates the fixed widgets for the message's author, and then refresh(), which copies the message
 * into them and adds or deletes optional parts such as the quote, tool steps and indicator.
 * setMessage() and setStatus() store the new value and go through refresh() again, so build() must
 * have run first. User actions leave through the optional callbacks in m_actions, while hovering,
 * palette changes and copying redraw the button icons.
 */
#include "chatui/MessageBubble.h"

#include "chatui/AttachmentPreview.h"
#include "chatui/ChatRowMemory.h"
#include "ui/MarkdownView.h"
#include "chatui/ReplyQuote.h"
#include "ui/SelectableText.h"
#include "chatui/SteerReceiptLabel.h"
#include "chatui/StreamingIndicator.h"
#include "chatui/StreamingText.h"
#include "chatui/ToolStepList.h"
#include "ui/Glass.h"
#include "ui/KeyboardFocus.h"
#include "ui/Symbols.h"
#include "ui/RoundedFill.h"
#include "ui/Theme.h"

#include "base/WorkerPools.h"
#include "ui/OffThread.h"
#include "ui/ViewClock.h"

#include <QClipboard>
#include <QCursor>
#include <QToolTip>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using Theme::TextStyle;

namespace {

constexpr int kRowSpacing = 8;
// Width of the free space beside the column: before it for the user, after it for an answer.
constexpr int kUserSpacer = 44;
constexpr int kAnswerSpacer = 24;
constexpr int kBubbleRadius = 18;

// Makes a flat icon button for the meta row, still without an icon; refreshButtonColours() draws
// that. Tab reaches the button, but a click does not move focus to it.
QToolButton *makeMetaButton(const QString &objectName, const QString &help, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setToolTip(help);
    // The help text is only a description: the name is what a screen reader says.
    button->setAccessibleName(help);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 1px; background: transparent; }"));
    KeyboardFocus::showRing(button);
    // The icon is a square as high as a line of caption2 text, so it matches the time label.
    // refreshButtonColours() reads this size back when it draws the symbols.
    const int size = QFontMetrics(Theme::font(TextStyle::caption2)).height();
    button->setIconSize(QSize(size, size));
    return button;
}

}  // namespace

// A null environment falls back to the shared standard one. The pointer is kept and used for the
// clock, the current time and link checks, so the environment must outlive the row.
MessageBubble::MessageBubble(ChatMessage message, std::optional<QString> status, qreal containerWidth, QString roleName,
                             std::optional<StackmereScope> fileScope, Actions actions,
                             const ChatViewEnvironment *environment, QWidget *parent)
    : QWidget(parent)
    , m_message(std::move(message))
    , m_status(std::move(status))
    , m_containerWidth(containerWidth)
    , m_roleName(std::move(roleName))
    , m_fileScope(std::move(fileScope))
    , m_actions(std::move(actions))
    , m_environment(environment ? environment : &ChatViewEnvironment::standard())
{
    setObjectName(QStringLiteral("messageBubble"));
    // The message is one Tab stop (its paragraphs are not); Reply, Copy and the
    // steps' header follow it.
    setFocusPolicy(Qt::TabFocus);
    KeyboardFocus::showRing(this);
    // build() comes first because refresh() writes into the widgets it creates without checking
    // them for null.
    build();
    refresh();
}

MessageBubble::~MessageBubble() = default;

// A share of the container up to a fixed cap. With a container of 1000, an answer may take 620 and
// a user message 580; with 1400, 62% would be 868, so the answer stops at 780. A width of zero or
// less, as before the container is measured, gives the fixed fallback.
qreal MessageBubble::columnWidthLimit(ChatAuthor author, qreal containerWidth)
{
    if (author == ChatAuthor::assistant)
        return containerWidth > 0 ? std::min(containerWidth * 0.62, 780.0) : 350.0;
    return containerWidth > 0 ? std::min(containerWidth * 0.58, 640.0) : 300.0;
}

// The limit in whole pixels, as setMaximumWidth() needs: an answer in a container of 905 gets
// 561.1, which becomes 561.
int MessageBubble::columnWidthPixels(ChatAuthor author, qreal containerWidth)
{
    return qRound(columnWidthLimit(author, containerWidth));
}

// Gives the time alone for a message of the current day, otherwise month and day before it. Both
// moments are turned into local time first, so "today" is the reader's day and not the one in the
// timestamp's own zone.
QString MessageBubble::timeText(const QDateTime &ts, const QDateTime &now, const QLocale &locale)
{
    const QDateTime local = ts.toLocalTime();
    // The short time without seconds, whatever the locale's short format holds.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // ":ss" has to go before ":s": taking ":s" out of "h:mm:ss" first would leave "h:mms". In the
    // right order "h:mm:ss AP" becomes "h:mm AP".
    for (const QString &seconds : {QStringLiteral(":ss"), QStringLiteral(".ss"), QStringLiteral(":s")})
        timeFormat.remove(seconds);
    const QString time = locale.toString(local.time(), timeFormat);
    if (local.date() == now.toLocalTime().date())
        return time;
    // Month and day in the locale's order: day first where its dates start with the day.
    const QString dateFormat = locale.dateFormat(QLocale::ShortFormat);
    // Only the order of the two letters counts. "dd.MM.yy" has d at 0 and M at 3, which gives "5
    // Mar"; "M/d/yy" has M at 0 and d at 2, which gives "Mar 5". If either letter is absent, the
    // month comes first.
    const qsizetype day = dateFormat.indexOf(QLatin1Char('d'));
    const qsizetype month = dateFormat.indexOf(QLatin1Char('M'));
    const bool dayFirst = day >= 0 && month >= 0 && day < month;
    const QString monthDay = locale.toString(local.date(), dayFirst ? QStringLiteral("d MMM") : QStringLiteral("MMM d"));
    return monthDay + QStringLiteral(", ") + time;
}

// Creates the widgets a row of this author has for its whole life and leaves the contents to
// refresh(). It expects a widget without a layout, so setMessage() clears the old one before
// calling it again.
void MessageBubble::build()
{
    const bool user = m_message.author == ChatAuthor::user;
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(kRowSpacing);

    m_column = new QWidget(this);
    m_column->setObjectName(user ? QStringLiteral("userColumn") : QStringLiteral("answerColumn"));
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(0, 0, 0, 0);
    m_columnLayout->setSpacing(user ? 6 : 3);
    m_column->setMaximumWidth(columnWidthPixels(m_message.author, m_containerWidth));

    if (user) {
        // The expanding spacer takes the spare width, which pushes the column to the far edge. For
        // an answer the spacer comes after the column and holds it at the near edge.
        m_row->addSpacerItem(new QSpacerItem(kUserSpacer, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        m_row->addWidget(m_column, 0, Qt::AlignVCenter);
    } else {
        m_row->addWidget(m_column, 0, Qt::AlignVCenter);
        m_row->addSpacerItem(new QSpacerItem(kAnswerSpacer, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    }

    // makeUserBubble() has already put the attachments box into the column when it returns, so
    // adding the bubble here places it below the files.
    QWidget *bubble = user ? makeUserBubble() : makeAnswerBubble();
    m_columnLayout->addWidget(bubble, 0, user ? Qt::AlignRight : Qt::AlignLeft);

    // The meta row: time and actions.
    m_metaRow = new QWidget(m_column);
    m_metaRow->setObjectName(QStringLiteral("metaRow"));
    auto *meta = new QHBoxLayout(m_metaRow);
    meta->setContentsMargins(4, 0, 4, 0);
    meta->setSpacing(6);
    m_time = new QLabel(m_metaRow);
    m_time->setObjectName(QStringLiteral("timeLabel"));
    m_time->setTextFormat(Qt::PlainText);
    m_time->setFont(Theme::font(TextStyle::caption2));
    m_reply = makeMetaButton(QStringLiteral("replyButton"), tr("Reply"), m_metaRow);
    // The handler reads m_message when clicked, so a reply refers to the message as it is then,
    // not as it was when the button was made.
    connect(m_reply, &QToolButton::clicked, this, [this] {
        if (m_actions.onReply)
            m_actions.onReply(m_message);
    });
    m_copy = makeMetaButton(QStringLiteral("copyButton"), tr("Copy message"), m_metaRow);
    connect(m_copy, &QToolButton::clicked, this, [this] {
        copyText();
        controlDone();
    });
    if (user) {
        meta->addWidget(m_reply, 0, Qt::AlignVCenter);
        meta->addWidget(m_time, 0, Qt::AlignVCenter);
        // A user row still gets a copy button, hidden and outside the layout, because copyText()
        // and refreshButtonColours() use m_copy for either author. refreshMetaRow() keeps it
        // hidden.
        m_copy->hide();
    } else {
        meta->addWidget(m_time, 0, Qt::AlignVCenter);
        meta->addWidget(m_reply, 0, Qt::AlignVCenter);
        meta->addWidget(m_copy, 0, Qt::AlignVCenter);
    }
    m_columnLayout->addWidget(m_metaRow, 0, user ? Qt::AlignRight : Qt::AlignLeft);
    refreshButtonColours();
}

// Builds the files box and the bubble with empty contents; refresh() fills both and hides
// whichever has nothing to show.
QWidget *MessageBubble::makeUserBubble()
{
    // The message's files, above its text.
    m_attachmentsBox = new QWidget(m_column);
    m_attachmentsBox->setObjectName(QStringLiteral("attachments"));
    auto *files = new QVBoxLayout(m_attachmentsBox);
    files->setContentsMargins(0, 0, 0, 0);
    files->setSpacing(6);
    m_previews = std::make_unique<KeyedChildren<QUuid>>(files);
    m_columnLayout->addWidget(m_attachmentsBox, 0, Qt::AlignRight);

    // The user's bubble: the accent colour in a rounded rectangle behind the text.
    auto *bubble = new RoundedFill(
        kBubbleRadius, [](const QPalette &palette) { return Theme::tint(palette); }, m_column);
    bubble->setObjectName(QStringLiteral("userBubble"));
    auto *box = new QVBoxLayout(bubble);
    box->setContentsMargins(14, 10, 14, 10);
    m_userText = new SelectableText(bubble);
    m_userText->setObjectName(QStringLiteral("userText"));
    // With this policy Qt passes the right click on to the parent, so contextMenuEvent() opens the
    // row's menu in place of the text's own.
    m_userText->setContextMenuPolicy(Qt::NoContextMenu);
    // White text, and a selection that still shows on the accent colour.
    QPalette palette = m_userText->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    // White at an alpha of 90 out of 255, about a third, lets the accent colour through while the
    // selected white text stays readable.
    palette.setColor(QPalette::Highlight, QColor(255, 255, 255, 90));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    m_userText->setPalette(palette);
    box->addWidget(m_userText);
    m_userBubble = bubble;
    return bubble;
}

// Builds the glass panel with the answer text in it. refresh() later inserts the tool steps above
// the text and the indicator below it.
QWidget *MessageBubble::makeAnswerBubble()
{
    m_answerBubble = new GlassPanel(kBubbleRadius, m_column);
    m_answerBubble->setObjectName(QStringLiteral("answerBubble"));
    m_answerLayout = new QVBoxLayout(m_answerBubble);
    m_answerLayout->setContentsMargins(14, 10, 14, 10);
    m_answerLayout->setSpacing(8);

    auto *markdown = new MarkdownView(QString(), [this](const QUrl &url) { return handleLink(url); });
    // StreamingText drives the Markdown view through these callbacks. They cast without a check,
    // so the view passed to them must be the one given here.
    m_streamingText = new StreamingText(
        markdown, [](QWidget *view, const QString &text) { static_cast<MarkdownView *>(view)->setText(text); },
        &m_environment->viewClock(), m_answerBubble);
    // A long answer is parsed and its end made ready before the live text gives way.
    m_streamingText->setFinalPreparation([](QWidget *view, const QString &text, int width) {
        return static_cast<MarkdownView *>(view)->prepareText(text, width);
    });
    connect(markdown, &MarkdownView::prepared, m_streamingText, &StreamingText::finalPrepared);
    // Right clicks on the text open the row's menu.
    markdown->setContextMenuPolicy(Qt::NoContextMenu);
    m_answerLayout->addWidget(m_streamingText);
    return m_answerBubble;
}

// Brings the widgets in line with m_message, m_status and m_roleName, and may be run any number of
// times. Each optional part follows one pattern: create it when first needed, update it if it
// exists, delete it and null its pointer when its data is gone. The null matters, since the next
// run decides by the pointer whether to create or update.
void MessageBubble::refresh()
{
    const bool user = m_message.author == ChatAuthor::user;

    // The reply quote, first in the column.
    if (m_message.replyTo) {
        if (!m_quote) {
            m_quote = new ReplyQuote(*m_message.replyTo, m_roleName, m_column);
            m_columnLayout->insertWidget(0, m_quote, 0, user ? Qt::AlignRight : Qt::AlignLeft);
        } else {
            m_quote->setReference(*m_message.replyTo, m_roleName);
        }
    } else if (m_quote) {
        delete m_quote;
        m_quote = nullptr;
    }

    if (user) {
        QList<QUuid> ids;
        for (const MessageAttachment &attachment : std::as_const(m_message.attachments))
            ids.append(attachment.id);
        // Looks an attachment up in the current message by id; the first match wins. The ids come
        // from the same list, so the empty result is just a fallback.
        const auto attachmentOf = [this](const QUuid &id) {
            for (const MessageAttachment &attachment : std::as_const(m_message.attachments))
                if (attachment.id == id)
                    return attachment;
            return MessageAttachment();
        };
        // Matches the preview widgets to the ids: the first callback makes a preview for an id,
        // the second brings a preview up to date with the current attachment and scope.
        m_previews->reconcile(
            ids,
            [&](const QUuid &id) -> QWidget * {
                auto *preview = new AttachmentPreview(
                    attachmentOf(id), m_fileScope,
                    [this](const QByteArray &bytes) {
                        if (m_actions.onTapImage)
                            m_actions.onTapImage(bytes);
                    },
                    [this](const StackmereFileRef &ref) {
                        if (m_actions.onOpenAttachment)
                            m_actions.onOpenAttachment(ref);
                    },
                    m_environment, m_attachmentsBox);
                // An image fetched earlier is taken from the row memory, so a rebuilt row can show
                // it again. The connection is made after that, so adopting an image does not store
                // it a second time. The handler holds the bare memory pointer, so the memory must
                // outlive this row.
                if (ChatRowMemory *memory = m_actions.memory) {
                    if (const ChatRowMemory::Image *image = memory->image(id))
                        preview->adoptFetched(image->bytes, image->file);
                    connect(preview, &AttachmentPreview::imageFetched, this, [memory, preview, id] {
                        if (preview->fetched())
                            memory->keepImage(id, {*preview->fetched(), preview->fileLease()});
                    });
                }
                return preview;
            },
            [&](QWidget *preview, const QUuid &id) {
                static_cast<AttachmentPreview *>(preview)->setAttachment(attachmentOf(id));
                static_cast<AttachmentPreview *>(preview)->setScope(m_fileScope);
            });
        // Each file at the trailing edge, like the text.
        for (const QUuid &id : std::as_const(ids))
            static_cast<QVBoxLayout *>(m_attachmentsBox->layout())->setAlignment(m_previews->widget(id), Qt::AlignRight);
        m_attachmentsBox->setVisible(!ids.isEmpty());
        m_userText->setPlain(m_message.text);
        m_userBubble->setVisible(!m_message.text.isEmpty());
        // How far a steering direction got, between the text and the meta row.
        if (m_message.steerState) {
            if (!m_steerLabel) {
                m_steerLabel = new SteerReceiptLabel(*m_message.steerState, m_column);
                // Inserting at the meta row's own index puts the label directly above it, whatever
                // else the column holds.
                m_columnLayout->insertWidget(m_columnLayout->indexOf(m_metaRow), m_steerLabel, 0, Qt::AlignRight);
            } else {
                m_steerLabel->setState(*m_message.steerState);
            }
        } else if (m_steerLabel) {
            delete m_steerLabel;
            m_steerLabel = nullptr;
        }
    } else {
        // Tool steps first in the bubble; the list keeps its own expanded state.
        if (!m_message.toolSteps.isEmpty()) {
            if (!m_toolSteps) {
                m_toolSteps = new ToolStepList(m_message.toolSteps, m_message.isStreaming, &m_environment->viewClock(),
                                               m_answerBubble);
                // The expanded state is kept by message id, so it survives this widget. It is
                // restored before toggled is connected; otherwise restoring it would count as a
                // user action and call controlDone().
                if (m_actions.memory && m_actions.memory->stepsExpanded(m_message.id))
                    m_toolSteps->setExpanded(true);
                connect(m_toolSteps, &ToolStepList::toggled, this, [this](bool expanded) {
                    if (m_actions.memory)
                        m_actions.memory->setStepsExpanded(m_message.id, expanded);
                    controlDone();
                });
                m_answerLayout->insertWidget(0, m_toolSteps);
            } else {
                m_toolSteps->setSteps(m_message.toolSteps, m_message.isStreaming);
            }
        } else if (m_toolSteps) {
            delete m_toolSteps;
            m_toolSteps = nullptr;
        }
        // The text goes in before the streaming flag, so when an answer ends the view already has
        // its final text by the time it is told that streaming is over.
        m_streamingText->setText(m_message.text);
        m_streamingText->setStreaming(m_message.isStreaming);
        m_streamingText->setVisible(!m_message.text.isEmpty());
        // The indicator only while the answer streams, last in the bubble.
        if (m_message.isStreaming) {
            if (!m_indicator) {
                m_indicator = new StreamingIndicator(m_status, m_message.ts, m_environment, m_answerBubble);
                m_answerLayout->addWidget(m_indicator);
            } else {
                m_indicator->setStatus(m_status);
                m_indicator->setStartedAt(m_message.ts);
            }
        } else if (m_indicator) {
            delete m_indicator;
            m_indicator = nullptr;
        }
    }
    refreshMetaRow();
    refreshAccessibleText();
    updateGeometry();
}

// Sets what a screen reader says for the row. m_spokenFrom remembers the finished text already
// handled, so a refresh for another reason, such as a new status, does not parse it again.
void MessageBubble::refreshAccessibleText()
{
    // Read out on focus: who wrote it, then what it says.
    const bool user = m_message.author == ChatAuthor::user;
    setAccessibleName(user ? QStringLiteral("You") : m_roleName);
    if (user || m_message.isStreaming) {
        // A streaming answer changes with every chunk: reading its markup out of the
        // whole text each time would cost a parse of a long answer per chunk.
        setAccessibleDescription(m_message.text);
        // Forgetting the last text makes the finished answer count as new, and the cancel keeps an
        // older worker result from replacing this description.
        m_spokenFrom.clear();
        m_spoken.cancel();
        return;
    }
    // A finished answer is heard as it reads on screen, not as its markup.
    if (m_spokenFrom == m_message.text)
        return;
    m_spokenFrom = m_message.text;
    // Up to and including this length the text is parsed right here; longer answers go to the
    // worker pool.
    if (m_message.text.size() <= MarkdownView::windowedFrom) {
        m_spoken.cancel();
        setAccessibleDescription(MarkdownView::spokenText(m_message.text));
        return;
    }
    // A long one is read out on a worker thread; until then it is heard as it streamed.
    setAccessibleDescription(m_message.text);
    m_spoken.start([this, text = m_message.text](CancelToken token) -> QCoro::Task<> {
        // Named, not a temporary: this compiler destroys a temporary of an awaited call twice.
        std::function<QString()> read = [text] { return MarkdownView::spokenText(text); };
        const QString spoken = co_await offMainThread<QString>(std::move(read), &WorkerPools::decode());
        // The wait may outlast the text it was started for. A cancelled run must not write, or it
        // would put old words over the newer description.
        if (token.isCancelled())
            co_return;
        setAccessibleDescription(spoken);
    });
}

// A user row always shows its meta row, an answer only once it has finished streaming. Copy is
// offered for answers that have text.
void MessageBubble::refreshMetaRow()
{
    const bool user = m_message.author == ChatAuthor::user;
    m_metaRow->setVisible(user || !m_message.isStreaming);
    m_time->setText(timeText(m_message.ts, m_environment->currentTime()));
    m_copy->setVisible(!user && !m_message.text.isEmpty());
}

// The colour is painted into the pixmaps, so they must be drawn again whenever hovering, the
// palette or the copied sign changes. The checkmark after a copy has the tint even when the
// pointer is elsewhere.
void MessageBubble::refreshButtonColours()
{
    // The tint while the pointer is over the row; otherwise a quiet secondary.
    const QColor colour = m_hovering ? Theme::tint(palette()) : Theme::withOpacity(Theme::secondary(palette()), 0.55);
    const int size = m_reply->iconSize().width();
    m_reply->setIcon(
        QIcon(Symbols::pixmap(QStringLiteral("arrowshape.turn.up.left"), size, colour, devicePixelRatioF())));
    const QString copySymbol = m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc");
    m_copy->setIcon(
        QIcon(Symbols::pixmap(copySymbol, size, m_copied ? Theme::tint(palette()) : colour, devicePixelRatioF())));
    Theme::setTextColor(m_time, Theme::secondary(palette()));
}

void MessageBubble::setHovering(bool hovering)
{
    // Without a change there is nothing to redraw, so the icons are not rendered again.
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    refreshButtonColours();
}

void MessageBubble::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setHovering(true);
}

void MessageBubble::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setHovering(false);
}

void MessageBubble::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refreshButtonColours();
}

// Builds the menu without showing it; the caller opens it and sees to its deletion. Copy is left
// out when the message has no text.
QMenu *MessageBubble::makeContextMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("messageMenu"));
    const QColor iconColour = palette().color(QPalette::WindowText);
    QAction *reply = menu->addAction(Symbols::icon(QStringLiteral("arrowshape.turn.up.left"), iconColour), tr("Reply"));
    connect(reply, &QAction::triggered, this, [this] {
        if (m_actions.onReply)
            m_actions.onReply(m_message);
    });
    if (!m_message.text.isEmpty()) {
        QAction *copy = menu->addAction(Symbols::icon(QStringLiteral("doc.on.doc"), iconColour), tr("Copy"));
        connect(copy, &QAction::triggered, this, [this] {
            copyText();
            controlDone();
        });
    }
    return menu;
}

void MessageBubble::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = makeContextMenu(this);
    // popup() returns at once, so the menu has to delete itself on closing. Otherwise each right
    // click would leave another menu behind as a child of the row.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// Tells the owner, if it asked to know, that a control has finished its work. Copying and toggling
// the steps call this; replying does not.
void MessageBubble::controlDone()
{
    if (m_actions.onControlDone)
        m_actions.onControlDone();
}

// Copies the message's source text, Markdown included, and shows a "Copied" sign that a timed task
// takes back.
void MessageBubble::copyText()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_message.text);
    // A sign that it copied, where the user asked: on the button, or at the pointer
    // for the menu's Copy (the button of a sent message is not shown).
    m_copied = true;
    refreshButtonColours();
    m_copy->setToolTip(tr("Copied"));
    m_copy->setAccessibleName(tr("Copied"));
    QWidget *anchor = m_copy->isVisible() ? static_cast<QWidget *>(m_copy) : this;
    const QPoint at = m_copy->isVisible() ? m_copy->mapToGlobal(QPoint(0, m_copy->height())) : QCursor::pos();
    QToolTip::showText(at, tr("Copied"), anchor);
    // The row may be deleted while the task sleeps, so it is held through a QPointer and checked
    // afterwards. The clock is fetched beforehand so that the wait itself does not go through the
    // row.
    QPointer<MessageBubble> self(this);
    ViewClock *clock = &m_environment->viewClock();
    m_copiedSign.start([self, clock](CancelToken token) -> QCoro::Task<> {
        co_await clock->sleep(copiedSignSeconds, token);
        if (token.isCancelled() || !self)
            co_return;
        self->m_copied = false;
        self->refreshButtonColours();
        self->m_copy->setToolTip(tr("Copy message"));
        self->m_copy->setAccessibleName(tr("Copy message"));
        // The application shows one tooltip at a time, so it is hidden only if it still carries
        // this text and not another widget's help.
        if (QToolTip::isVisible() && QToolTip::text() == tr("Copied"))
            QToolTip::hideText();
    });
}

// Returns true for a file link, even when no onOpenLink is set, and false for any other link,
// which leaves it to the Markdown view. Without an isFileLink function no link counts as a file
// link.
bool MessageBubble::handleLink(const QUrl &url)
{
    const bool fileLink = m_environment->isFileLink && m_environment->isFileLink(url);
    if (!fileLink)
        return false;
    if (m_actions.onOpenLink)
        m_actions.onOpenLink(url);
    return true;
}

// Takes a newer state of the message. An equal one is ignored, and a change with the same author
// keeps the widgets and just refreshes them.
void MessageBubble::setMessage(const ChatMessage &message)
{
    if (message == m_message)
        return;
    const bool authorChanged = message.author != m_message.author;
    m_message = message;
    if (authorChanged) {
        // A different kind of row altogether: build it anew.
        qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
        // A widget can have just one layout, so the old one must be gone before build() installs
        // the next.
        delete layout();
        // refresh() creates optional parts only where the pointer is null; a stale m_quote would
        // be updated after its deletion. m_column, m_metaRow and the widgets in that row need no
        // reset, as build() assigns them for either author.
        m_quote = nullptr;
        m_userBubble = nullptr;
        m_userText = nullptr;
        m_steerLabel = nullptr;
        m_attachmentsBox = nullptr;
        m_previews.reset();
        m_answerBubble = nullptr;
        m_streamingText = nullptr;
        m_indicator = nullptr;
        m_toolSteps = nullptr;
        build();
    }
    refresh();
}

// The status is shown by the streaming indicator, so for a finished answer or a user message it is
// stored without any visible effect.
void MessageBubble::setStatus(const std::optional<QString> &status)
{
    if (status == m_status)
        return;
    m_status = status;
    refresh();
}

// Only the column's maximum width depends on the container, so the contents need no refresh.
void MessageBubble::setContainerWidth(qreal width)
{
    if (width == m_containerWidth)
        return;
    m_containerWidth = width;
    m_column->setMaximumWidth(columnWidthPixels(m_message.author, width));
}
