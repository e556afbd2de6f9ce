/*
 * Draws the chat transcript as a column of rows in which only the rows near the viewport have
 * widgets. Model signals lead to rebuildRows or messageUpdated, which keep the row table, its key
 * index and the row heights in step, and from there to relayout, which makes, measures, drops and
 * places the widgets. A row not yet measured at the current width counts with an estimated height,
 * so the scroll range is approximate until the row comes near. A change is opened by beginChange
 * before the rows move and closed by transcriptChanged, which decides whether to follow the
 * bottom. While an answer streams, an event filter holds the window's repaints to the ticks of
 * m_frameGate.
 */
#include "chatui/ChatMessageList.h"

#include "chat/ChatTask.h"
#include "chat/ChatViewModel.h"
#include "chatui/ApprovalCard.h"
#include "chatui/EmptyChatHint.h"
#include "chatui/FrameTicker.h"
#include "chatui/MessageBubble.h"
#include "storage/StackmereStore.h"
#include "ui/BusyIndicator.h"
#include "ui/MarkdownParagraph.h"
#include "ui/ViewClock.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The transcript's scroll bar. Following a streaming answer moves the position a few
// points a frame, far less than a pixel of the slider in a long chat: it repaints
// only when what it shows changes (the slider's place or size, an end reached), not
// at every change of the value.
class TranscriptScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    // QAbstractSlider calls this from setValue and setRange but emits valueChanged separately, so
    // the early return drops a repaint and nothing else. With a 600-pixel groove and 60,000 pixels
    // of content, one pixel of slider travel stands for about 100 pixels of content.
    void sliderChange(SliderChange change) override
    {
        if (change == SliderValueChange || change == SliderRangeChange) {
            const Look look = currentLook();
            if (look == m_shown) {
                // Nothing on screen moves; the value itself has changed all the same.
                return;
            }
        }
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent *event) override
    {
        // Noted at the paint rather than at the change, so that later changes are compared with
        // what is really on screen.
        m_shown = currentLook();
        QScrollBar::paintEvent(event);
    }

private:
    // The defaulted comparison takes in each field, so one added here also causes a repaint when
    // it differs.
    struct Look {
        QRect slider;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Look &) const = default;
    };
    // The style works out the slider's rectangle in whole pixels from the bar's present value,
    // range and size; that rounding is what makes small moves compare equal.
    Look currentLook() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() <= minimum(), value() >= maximum()};
    }
    // What the last paint showed; none before the first.
    Look m_shown{QRect(-1, -1, 0, 0), false, false};
};

// The window's repaint, let through by a list that holds repaints to the animation
// timer's ticks (another list of the same window lets it through as well).
class FrameUpdateRequest : public QEvent {
public:
    // It has the type of an ordinary update request, so the window repaints on it as usual; just
    // the C++ class differs, and eventFilter tells the two apart by it.
    FrameUpdateRequest()
        : QEvent(QEvent::UpdateRequest)
    {}
};

}  // namespace

// ----- ChatMessageList

ChatMessageList::ChatMessageList(std::shared_ptr<ChatViewModel> vm, const ChatViewEnvironment *environment, Hooks hooks,
                                 QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_vm(std::move(vm))
    , m_environment(environment ? environment : &ChatViewEnvironment::standard())
    , m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("messageList"));
    setFrameShape(QFrame::NoFrame);
    // Installing a bar deletes the one before it, so the single step and the connection below have
    // to be made on the new bar.
    setVerticalScrollBar(new TranscriptScrollBar(Qt::Vertical, this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(40);
    // The user takes over from a running scroll by grabbing the scroll bar too.
    connect(verticalScrollBar(), &QScrollBar::sliderPressed, &m_scrollAnimation, &QVariantAnimation::stop);

    m_scrollAnimation.setDuration(200);
    m_scrollAnimation.setEasingCurve(QEasingCurve::OutCubic);
    // The animation runs over a fraction from 0 to 1, not over pixels, because its target can move
    // while it runs.
    m_scrollAnimation.setStartValue(0.0);
    m_scrollAnimation.setEndValue(1.0);
    connect(&m_scrollAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // A value that arrives while the animation is not running must not move the bar from an
        // outdated m_scrollFrom.
        if (m_scrollAnimation.state() != QAbstractAnimation::Running)
            return;
        // The bottom is read at every frame: the content may still grow meanwhile.
        QScrollBar *bar = verticalScrollBar();
        const double t = value.toDouble();
        // From 1000 towards a maximum of 1400, t = 0.5 gives 1200; had the maximum grown to 1500
        // by then, the same t would give 1250.
        bar->setValue(m_scrollFrom + int(std::round((bar->maximum() - m_scrollFrom) * t)));
    });
    // This comes when the run reaches its end, not when stop() cuts it short, so a user who took
    // over is not pulled down. It catches growth of the content during the last step.
    connect(&m_scrollAnimation, &QVariantAnimation::finished, this,
            [this] { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); });

    ChatViewModel *model = m_vm.get();
    connect(model, &ChatViewModel::messagesReset, this, [this] {
        // Must come before rebuildRows: the new rows change the content height, and whether the
        // view was near the bottom could no longer be told. The handlers below keep the same
        // order.
        beginChange();
        rebuildRows();
    });
    // The message at i is row i: the rows above the change stay.
    connect(model, &ChatViewModel::messagesInserted, this, [this](qsizetype first, qsizetype) {
        beginChange();
        rebuildRows(int(first));
    });
    connect(model, &ChatViewModel::messagesRemoved, this, [this](qsizetype first, qsizetype) {
        beginChange();
        rebuildRows(int(first));
    });
    connect(model, &ChatViewModel::messageUpdated, this, [this](qsizetype index, const QString &id) {
        beginChange();
        messageUpdated(index, id);
    });
    // No beginChange here: a renamed row normally keeps its place and its height.
    connect(model, &ChatViewModel::messageIdChanged, this,
            [this](qsizetype index, const QString &oldId, const QString &newId) {
                messageIdChanged(index, oldId, newId);
            });
    connect(model, &ChatViewModel::messagesChanged, this, &ChatMessageList::transcriptChanged);
    connect(model, &ChatViewModel::pendingApprovalsChanged, this, [this] {
        // The approvals follow the messages.
        rebuildRows(int(m_vm->messages().size()));
        // A changed count scrolls to the bottom wherever the view stands, whether an approval came
        // or went. One replaced by another leaves the count, and so the position, alone.
        const qsizetype count = m_vm->pendingApprovals().size();
        if (count != m_lastApprovals) {
            m_lastApprovals = count;
            scrollToBottom(true);
        }
    });
    connect(model, &ChatViewModel::approvingIDsChanged, this, &ChatMessageList::refreshCardsBusy);
    connect(model, &ChatViewModel::isLoadingHistoryChanged, this, [this] {
        // It shows only in an empty transcript, as its first row.
        rebuildRows(int(m_vm->messages().size()));
        // Two waits make these jumps rather than animations. They run one after the other, at 0.06
        // and then at 0.21 from the start, and the second reads the bottom anew.
        if (!m_vm->isLoadingHistory())
            startDelayedScroll({0.06, 0.15}, false);
    });
    connect(model, &ChatViewModel::statusChanged, this, &ChatMessageList::scrollToBottomIfNear);
    // Made before the handler below and before the list can be shown, since holdPaints uses it
    // without a null check.
    m_frameGate = new FrameTicker([this] { releaseFrame(); }, this);
    connect(model, &ChatViewModel::isStreamingChanged, this, [this] {
        // A hidden list holds nothing back; showEvent starts the holding if the answer is still
        // streaming by then.
        holdPaints(m_vm->isStreaming() && isVisible());
        if (!m_vm->isStreaming())
            startDelayedScroll({0.8}, true);
    });
    connect(model, &ChatViewModel::stopRequestedChanged, this, &ChatMessageList::refreshStreamingStatus);

    // The starting values transcriptChanged compares with. Without them the first change of text
    // in an existing chat would pass for a change of the count and scroll down regardless of the
    // position.
    m_lastCount = m_vm->messages().size();
    if (m_lastCount > 0)
        m_lastText = m_vm->messages().constLast().text;
    m_lastApprovals = m_vm->pendingApprovals().size();
    rebuildRows();
}

ChatMessageList::~ChatMessageList()
{
    // Cancelling ends the waits of delayed scrolls that are still pending. holdPaints(false) gives
    // back a repaint still held for the window, which would otherwise wait for a tick that no
    // longer comes.
    m_alive.cancel();
    m_scrollAnimation.stop();
    holdPaints(false);
}

// ----- Frames

bool ChatMessageList::holdsPaintsToFrames() const
{
    return m_frameGate->isRunning();
}

// May be called repeatedly with the same value: the filter moves only when the window differs from
// the gated one, for example after the list was put into another window. A list that is itself the
// window is not gated.
void ChatMessageList::holdPaints(bool hold)
{
    QWidget *top = hold ? window() : nullptr;
    if (top == this)
        top = nullptr;
    if (top != m_gatedWindow) {
        // A repaint held for the window left is let through now, or it would never come.
        releaseFrame();
        // releaseFrame posts to m_gatedWindow, so the call above has to come before the pointer
        // changes.
        if (m_gatedWindow)
            m_gatedWindow->removeEventFilter(this);
        m_gatedWindow = top;
        if (top)
            top->installEventFilter(this);
    }
    if (top)
        m_frameGate->start();
    else
        m_frameGate->stop();
}

void ChatMessageList::releaseFrame()
{
    // Each tick allows one repaint: one held since the last, or else the first asked
    // for from now on (the tick's own animations ask for theirs after this).
    m_frameDue = true;
    if (!m_paintWanted)
        return;
    // The request posted below uses up this tick's repaint, so m_frameDue is cleared again and a
    // further request waits for the next tick.
    m_paintWanted = false;
    m_frameDue = false;
    // Posted as the window's own request is: after the tick's other animations have
    // marked what they change.
    if (m_gatedWindow)
        QCoreApplication::postEvent(m_gatedWindow, new FrameUpdateRequest, Qt::LowEventPriority);
}

// In a streaming stretch the first request after a tick finds m_frameDue set and passes. A second
// one before the next tick is swallowed and sets m_paintWanted. The next tick then posts a
// FrameUpdateRequest, which passes by its class, and leaves m_frameDue false. With the gate
// stopped, requests pass untouched.
bool ChatMessageList::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::UpdateRequest && watched == m_gatedWindow && m_frameGate->isRunning()
        && !dynamic_cast<FrameUpdateRequest *>(event)) {
        if (m_frameDue) {
            m_frameDue = false;
            return QAbstractScrollArea::eventFilter(watched, event);
        }
        // The window keeps its request open until it repaints, so no other is posted
        // meanwhile; the next tick posts one.
        m_paintWanted = true;
        return true;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

// ----- Geometry

qreal ChatMessageList::contentHeight() const
{
    // m_layout counts from the top of the first row and knows nothing of the padding, so it is
    // added here and in rowY, and taken off where relayout asks for rows by position.
    return topPadding + m_layout.total();
}

qreal ChatMessageList::contentBottomY() const
{
    return contentHeight() - verticalScrollBar()->value();
}

qreal ChatMessageList::viewportHeight() const
{
    return viewport()->height();
}

// The distance from the viewport's bottom edge down to the content's end. Content of 2000 at
// position 1300 in a viewport of 600 ends at 700, a distance of 100. Content of 300 in that
// viewport gives -300, below a limit of zero or more.
bool ChatMessageList::isNearBottom() const
{
    return contentBottomY() - viewportHeight() < nearBottomLimit;
}

// In content coordinates; take the scroll position off to get a place in the viewport.
int ChatMessageList::rowY(int index) const
{
    return topPadding + m_layout.top(index);
}

// ----- Scrolling

void ChatMessageList::scrollToBottom(bool animated)
{
    ++m_scrolls;
    // Laid out first, so that the maximum read below covers rows changed since the last layout.
    relayout();
    QScrollBar *bar = verticalScrollBar();
    // A hidden list jumps, as there is nobody to see the movement. The jump itself runs relayout,
    // which keeps a view at the bottom there even if newly measured rows raise the maximum.
    if (!animated || !isVisible()) {
        m_scrollAnimation.stop();
        bar->setValue(bar->maximum());
        return;
    }
    if (m_scrollAnimation.state() == QAbstractAnimation::Running)
        return;  // the running one reads the bottom at every frame
    // Set before the start, which can deliver the first value at once.
    m_scrollFrom = bar->value();
    m_scrollAnimation.start();
}

void ChatMessageList::scrollToBottomIfNear()
{
    if (isNearBottom())
        scrollToBottom(true);
}

void ChatMessageList::inputFocusGained()
{
    // A single wait makes this scroll animated, and it goes to the bottom from wherever the view
    // stands.
    startDelayedScroll({0.3}, false);
}

// Scrolls once after each wait, the waits following one another. With onlyIfNear the position is
// judged when the wait ends, not now, and the scroll is animated; otherwise it is animated for a
// single wait and a jump for several.
void ChatMessageList::startDelayedScroll(std::vector<double> waits, bool onlyIfNear)
{
    QPointer<ChatMessageList> self(this);
    ViewClock *clock = &m_environment->viewClock();
    // Cut short only when the list goes, when a scroll has nothing left to move.
    const CancelToken token = m_alive;
    ChatTask::start([self, clock, waits, onlyIfNear, token](CancelToken) -> QCoro::Task<> {
        for (size_t i = 0; i < waits.size(); ++i) {
            // A wait cut short still goes on to its scroll.
            try {
                co_await clock->sleep(waits[i], token);
            } catch (...) {
                // The only failure is the list's token cancelling the wait: nothing to log.
            }
            // Checked after each wait, before the list is touched and before the next round uses
            // the clock.
            if (!self)
                co_return;
            if (onlyIfNear)
                self->scrollToBottomIfNear();
            else
                self->scrollToBottom(waits.size() == 1);
        }
    });
}

void ChatMessageList::wheelEvent(QWheelEvent *event)
{
    // The user takes over.
    m_scrollAnimation.stop();
    QAbstractScrollArea::wheelEvent(event);
}

// ----- Rows

std::optional<QString> ChatMessageList::statusFor(const ChatMessage &message) const
{
    // A requested stop shows on the message that is still streaming; finished ones get no status
    // from here.
    if (message.isStreaming && m_vm->stopRequested())
        return stopRequestedStatus;
    return std::nullopt;
}

int ChatMessageList::estimate(const ChatMessage &message) const
{
    const int column = MessageBubble::columnWidthPixels(message.author, m_contentWidth);
    const int perLine = std::max(16, column / 7);
    const int lines = std::max<int>(1, int((message.text.size() + perLine - 1) / perLine));
    int height = lines * 20 + 24 + 24;
    if (!message.toolSteps.isEmpty())
        height += 30;
    if (!message.attachments.isEmpty())
        height += 64 * int(message.attachments.size());
    if (message.replyTo)
        height += 44;
    return height;
}

// A height measured at the present width wins; one taken at another width does not count, since
// text wraps differently there. The rest are guesses by kind, replaced once relayout has made and
// measured the widget.
int ChatMessageList::heightOf(const Row &row) const
{
    if (const std::optional<int> measured = m_measured.find(row.key(), m_contentWidth))
        return *measured;
    switch (row.kind) {
    case Kind::anchor:
        return anchorHeight;
    case Kind::loading:
        return emptyStateTopPadding + 24;
    case Kind::hint:
        return emptyStateTopPadding + 160;
    case Kind::approval:
        return 150;
    case Kind::message: {
        const QList<ChatMessage> &messages = m_vm->messages();
        if (row.message >= 0 && row.message < messages.size())
            return estimate(messages.at(row.message));
        return 60;
    }
    }
    return 60;
}

// Rebuilds the table from row "from" down and keeps the rows above. With 5 messages and 1
// approval, rows 0 to 4 are messages, 5 is the approval and 6 the anchor. A message appended at 5
// cuts rows 5 and 6 and adds message, approval and anchor as 5, 6 and 7. The approval's widget
// survives, because widgets are held by key and not by row number.
void ChatMessageList::rebuildRows(int from)
{
    const QList<ChatMessage> &messages = m_vm->messages();
    const QList<PendingApproval> &approvals = m_vm->pendingApprovals();
    // The rows: the empty state (only without messages), a row per message (the
    // message at i is row i), the approvals, the anchor.
    if (messages.isEmpty())
        from = 0;
    from = std::clamp(from, 0, int(m_rows.size()));
    if (from == 0) {
        m_index.clear();
    } else {
        for (size_t i = size_t(from); i < m_rows.size(); ++i) {
            const auto at = m_index.find(m_rows[i].key());
            // Erased only if the entry points at this very row, so that an entry belonging to a
            // kept row above would stay.
            if (at != m_index.end() && *at == int(i))
                m_index.erase(at);
        }
    }
    m_rows.erase(m_rows.begin() + from, m_rows.end());
    // Row i of m_layout is row i of m_rows: both are cut at the same place and grow together in
    // add.
    m_layout.truncate(from);
    // One row for the empty state when there are no messages, and one for the anchor: an empty
    // chat has 2 rows, 5 messages with 1 approval have 7.
    const size_t wanted = size_t(std::max<qsizetype>(1, messages.size()) + approvals.size() + 1);
    m_rows.reserve(wanted);
    m_index.reserve(qsizetype(wanted));

    auto add = [this](Row row) {
        const int i = int(m_rows.size());
        // A later duplicate identifier shares nothing with the first.
        if (m_index.contains(row.key()))
            row.id += QStringLiteral("#") + QString::number(i);
        m_index.insert(row.key(), i);
        m_rows.push_back(std::move(row));
        m_layout.append(heightOf(m_rows.back()));
    };
    if (messages.isEmpty())
        add({m_vm->isLoadingHistory() ? Kind::loading : Kind::hint, QString()});
    for (qsizetype i = messages.isEmpty() ? 0 : from; i < messages.size(); ++i)
        add({Kind::message, messages.at(i).id, int(i)});
    const qsizetype firstApprovalRow = std::max<qsizetype>(1, messages.size());
    // The first approval not among the kept rows. With 5 messages, from = 5 starts at approval 0
    // and from = 6 at approval 1; a start further up gives a negative number, raised to 0.
    for (qsizetype i = std::max<qsizetype>(0, from - firstApprovalRow); i < approvals.size(); ++i)
        add({Kind::approval, approvals.at(i).id.toString(QUuid::WithoutBraces)});
    add({Kind::anchor, QString()});

    // Widgets of rows that left go; the others stay as they are.
    const QStringList liveKeys = m_live.keys();
    // Walks a copy of the keys, because dropRow removes entries from m_live.
    for (const QString &key : liveKeys) {
        if (!m_index.contains(key))
            dropRow(key);
    }
    // Messages that left forget their measurements.
    if (m_measured.entries() > qsizetype(m_rows.size()) * 2 + 64)
        m_measured.retain([this](const QString &key) { return m_index.contains(key); });
    relayout();
}

void ChatMessageList::messageUpdated(qsizetype index, const QString &id)
{
    if (index < 0 || index >= m_vm->messages().size())
        return;
    const QString key = Row{Kind::message, id}.key();
    // Forgotten before a height is asked for, or heightOf would return the height of the old text.
    m_measured.forget(key);
    const auto at = m_index.constFind(key);
    if (at == m_index.constEnd()) {
        rebuildRows();
        return;
    }
    const ChatMessage &message = m_vm->messages().at(index);
    if (auto *row = qobject_cast<MessageBubble *>(m_live.value(key).data())) {
        row->setMessage(message);
        row->setStatus(statusFor(message));
        // Marked and not yet resized: relayout needs the old height beside the new one to work out
        // how far the content in view would move.
        m_dirty.insert(key);
    } else {
        // No widget to measure, so the row takes a fresh estimate until it comes near the view.
        setRowHeight(*at, heightOf(m_rows[size_t(*at)]));
    }
    relayout();
}

// Carries a row over to a new identifier in place: its table entry, index, widget and measured
// height move to the new key, so the bubble is neither made nor measured again.
void ChatMessageList::messageIdChanged(qsizetype, const QString &oldId, const QString &newId)
{
    m_memory.rename(oldId, newId);
    const QString oldKey = Row{Kind::message, oldId}.key();
    const QString newKey = Row{Kind::message, newId}.key();
    const auto at = m_index.constFind(oldKey);
    // The old message has no row, or the new identifier already has one. Renaming would then put
    // two rows under one key, so the table is built anew.
    if (at == m_index.constEnd() || m_index.contains(newKey)) {
        rebuildRows();
        return;
    }
    // Copied out first, as the removal below invalidates the iterator.
    const int index = *at;
    m_index.remove(oldKey);
    m_rows[size_t(index)].id = newId;
    m_index.insert(newKey, index);
    if (QPointer<QWidget> widget = m_live.take(oldKey))
        m_live.insert(newKey, widget);
    m_measured.rename(oldKey, newKey);
}

void ChatMessageList::beginChange()
{
    // Several model signals can come before one messagesChanged. The first answer counts, since
    // the later signals see rows that have already moved.
    if (m_changeOpen)
        return;
    m_changeOpen = true;
    m_nearBeforeChange = isNearBottom();
}

void ChatMessageList::transcriptChanged()
{
    // Without an open change the position is judged now; otherwise the answer from before the rows
    // changed is used. A long new paragraph could by now have pushed the bottom out of reach of a
    // view that was following it.
    const bool nearBefore = m_changeOpen ? m_nearBeforeChange : isNearBottom();
    m_changeOpen = false;
    const QList<ChatMessage> &messages = m_vm->messages();
    const qsizetype count = messages.size();
    // Optional, so that an empty transcript differs from a last message with empty text.
    std::optional<QString> lastText;
    if (count > 0)
        lastText = messages.constLast().text;
    const bool countChanged = count != m_lastCount;
    const bool textChanged = lastText != m_lastText;
    m_lastCount = count;
    m_lastText = std::move(lastText);
    // A new or removed message scrolls down from wherever the view stands. Text growing in the
    // last message does so only if the view was near the bottom, so someone reading further up
    // stays in place while an answer streams.
    if (countChanged) {
        scrollToBottom(true);
    } else if (textChanged && nearBefore) {
        scrollToBottom(true);
    }
}

// Reaches the cards that exist now; a card made later gets its busy state from makeRow.
void ChatMessageList::refreshCardsBusy()
{
    for (auto it = m_live.constBegin(); it != m_live.constEnd(); ++it) {
        if (auto *card = qobject_cast<ApprovalCard *>(it.value().data()))
            card->setBusy(m_vm->approvingIDs().contains(card->approval().id));
    }
}

void ChatMessageList::refreshStreamingStatus()
{
    for (auto it = m_live.constBegin(); it != m_live.constEnd(); ++it) {
        if (auto *row = qobject_cast<MessageBubble *>(it.value().data()))
            row->setStatus(statusFor(row->message()));
    }
}

// Null also for a message that is in the transcript but too far from the view to have a widget.
MessageBubble *ChatMessageList::bubble(const QString &messageId) const
{
    return qobject_cast<MessageBubble *>(m_live.value(Row{Kind::message, messageId}.key()).data());
}

ApprovalCard *ChatMessageList::approvalCard(const QUuid &id) const
{
    return qobject_cast<ApprovalCard *>(
        m_live.value(Row{Kind::approval, id.toString(QUuid::WithoutBraces)}.key()).data());
}

QWidget *ChatMessageList::emptyStateRow() const
{
    if (QWidget *hint = m_live.value(Row{Kind::hint, QString()}.key()))
        return hint;
    return m_live.value(Row{Kind::loading, QString()}.key());
}

// In content coordinates, not the viewport's. It also works for a row without a widget, whose
// height may still be an estimate; an unknown message gives an empty rectangle.
QRect ChatMessageList::messageRowRect(const QString &messageId) const
{
    const auto at = m_index.constFind(Row{Kind::message, messageId}.key());
    if (at == m_index.constEnd())
        return {};
    return QRect(sidePadding, rowY(*at), m_contentWidth, m_layout.height(*at));
}

// Makes the widget for a row as a child of the viewport, still unplaced and unmeasured. Null for
// the anchor, which is empty space, and for a row whose message or approval the model no longer
// has; relayout then leaves the space blank.
QWidget *ChatMessageList::makeRow(const Row &row)
{
    QWidget *widget = nullptr;
    switch (row.kind) {
    case Kind::anchor:
        return nullptr;
    case Kind::loading: {
        widget = new QWidget(viewport());
        widget->setObjectName(QStringLiteral("historySpinner"));
        auto *layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, emptyStateTopPadding, 0, 0);
        layout->addWidget(new BusyIndicator(BusyIndicator::ControlSize::regular, QColor(), widget), 0,
                          Qt::AlignHCenter | Qt::AlignTop);
        break;
    }
    case Kind::hint: {
        widget = new QWidget(viewport());
        widget->setObjectName(QStringLiteral("hintRow"));
        auto *layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, emptyStateTopPadding, 0, 0);
        layout->addWidget(new EmptyChatHint(m_vm->role(), widget));
        break;
    }
    case Kind::message: {
        // The stored position is a shortcut, taken only if the message there still has this
        // identifier; otherwise the model is searched.
        qsizetype index = row.message;
        if (index < 0 || index >= m_vm->messages().size() || m_vm->messages().at(index).id != row.id)
            index = m_vm->indexOfMessage(row.id);
        if (index < 0)
            return nullptr;
        const ChatMessage &message = m_vm->messages().at(index);
        MessageBubble::Actions actions;
        actions.onReply = m_hooks.onReply;
        actions.onTapImage = m_hooks.onTapImage;
        actions.onOpenLink = m_hooks.onOpenLink;
        actions.onOpenAttachment = m_hooks.onOpenAttachment;
        actions.onControlDone = m_hooks.onControlDone;
        // m_memory belongs to the list and is kept by message identifier, so it is still there
        // when this bubble is dropped and made again.
        actions.memory = &m_memory;
        std::optional<StackmereScope> scope;
        if (StackmereStore *store = m_vm->stackmere())
            scope = store->scope(m_vm->role().roleId);
        widget = new MessageBubble(message, statusFor(message), m_contentWidth, m_vm->role().name, scope,
                                   std::move(actions), m_environment, viewport());
        break;
    }
    case Kind::approval: {
        const QUuid id = QUuid::fromString(row.id);
        const auto &approvals = m_vm->pendingApprovals();
        const auto found = std::find_if(approvals.begin(), approvals.end(),
                                        [&](const PendingApproval &a) { return a.id == id; });
        if (found == approvals.end())
            return nullptr;
        // A copy, which the two callbacks keep as well: the model's list of approvals may have
        // changed by the time a button is pressed.
        const PendingApproval approval = *found;
        QPointer<ChatMessageList> self(this);
        widget = new ApprovalCard(
            approval, m_vm->approvingIDs().contains(approval.id),
            [self, approval] {
                if (self && self->m_hooks.onApprove)
                    self->m_hooks.onApprove(approval);
            },
            [self, approval] {
                if (self && self->m_hooks.onReject)
                    self->m_hooks.onReject(approval);
            },
            viewport());
        break;
    }
    }
    ++m_rowsMade;
    // Polished before it is measured, since style and font settings can change the size hints.
    widget->ensurePolished();
    return widget;
}

// Removes the widget and what is noted under its key. The row's measured height stays, so the row
// keeps its size in the layout without a widget.
void ChatMessageList::dropRow(const QString &key)
{
    QPointer<QWidget> widget = m_live.take(key);
    m_dirty.remove(key);
    m_shiftAboveTop.remove(key);
    if (widget) {
        // Announced before hide(), which would itself take the focus away and leave nothing to
        // detect.
        QWidget *focus = QApplication::focusWidget();
        if (focus && (focus == widget || widget->isAncestorOf(focus)))
            emit focusedRowLeaving();
        // Hidden at once, because the widget remains a child of the viewport until the event loop
        // gets to delete it.
        widget->hide();
        // Later: the change may come from a signal of this very widget.
        widget->deleteLater();
    }
}

// The width has to match the one relayout places the row with: an approval card is inset by 2 on
// both sides, so at a content width of 600 it is measured and placed at 596. A widget without
// height-for-width gives its size hint, and its minimum height is the floor.
int ChatMessageList::measure(QWidget *widget, const Row &row) const
{
    int width = m_contentWidth;
    if (row.kind == Kind::approval)
        width = std::max(0, width - 4);
    int height = -1;
    if (widget->hasHeightForWidth())
        height = widget->heightForWidth(width);
    if (height < 0)
        height = widget->sizeHint().height();
    return std::max(height, widget->minimumSizeHint().height());
}

void ChatMessageList::setRowHeight(int index, int height)
{
    m_layout.setHeight(index, height);
}

// Content of 2000 in a viewport of 600 gives a maximum of 1400, and content that fits gives 0.
// Changing the range can move the value and so call scrollContentsBy; as this runs inside
// relayout, that nested call returns at once.
void ChatMessageList::applyScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    const int maximum = std::max(0, int(std::ceil(contentHeight())) - viewport()->height());
    bar->setPageStep(std::max(1, viewport()->height()));
    bar->setRange(0, maximum);
}

void ChatMessageList::relayout()
{
    // Setting the range or the value below comes back here through scrollContentsBy; the flag ends
    // that loop.
    if (m_inLayout)
        return;
    const int width = viewport()->width() - 2 * sidePadding;
    if (width <= 0)
        return;
    m_inLayout = true;
    QScrollBar *bar = verticalScrollBar();
    // Read before a height or the range changes, as growth alone would make a view at the bottom
    // look as if it were not.
    const bool pinned = m_placedOnce && bar->value() >= bar->maximum();

    // m_contentWidth has to be set before the loop, because heightOf looks up and estimates by it.
    // Existing widgets are marked for measuring, as their text wraps anew.
    if (width != m_contentWidth) {
        m_contentWidth = width;
        std::vector<int> heights(m_rows.size(), 0);
        for (size_t i = 0; i < m_rows.size(); ++i)
            heights[i] = heightOf(m_rows[i]);
        m_layout.reset(heights);
        for (auto it = m_live.constBegin(); it != m_live.constEnd(); ++it) {
            if (auto *row = qobject_cast<MessageBubble *>(it.value().data()))
                row->setContainerWidth(width);
            m_dirty.insert(it.key());
        }
    }
    // A chat opens at its newest message.
    const bool firstPlacement = !m_placedOnce;
    m_placedOnce = true;
    applyScrollRange();
    // Moved before rows are made, so that the first pass makes those at the bottom and not those
    // at the old position.
    if (firstPlacement || pinned)
        bar->setValue(bar->maximum());

    const int viewportHeight = std::max(1, viewport()->height());
    // Makes rows up to half a viewport beyond either edge, then measures. Real heights smaller
    // than the estimates can bring further rows into reach, hence another pass; the limit of 4
    // ensures an end, and what is left waits for the next layout.
    for (int pass = 0; pass < 4; ++pass) {
        const qint64 top = qint64(bar->value()) - topPadding;
        const int first = std::max(0, m_layout.nearestRowAt(int(top) - viewportHeight / 2));
        const int last = m_layout.nearestRowAt(int(top) + viewportHeight + viewportHeight / 2);
        for (int i = first; i <= last && i < int(m_rows.size()); ++i) {
            const Row &row = m_rows[size_t(i)];
            if (row.kind == Kind::anchor)
                continue;
            const QString key = row.key();
            if (m_live.value(key))
                continue;
            if (QWidget *widget = makeRow(row)) {
                m_live.insert(key, widget);
                m_dirty.insert(key);
            }
        }
        if (m_dirty.isEmpty())
            break;
        // Measure what is new or changed; rows above the viewport move the position
        // by their change, so that the content in view stays where it is.
        qint64 shift = 0;
        const int scroll = bar->value();
        // Taken out whole, so that keys marked while measuring go to the next pass and do not
        // alter the set being walked.
        const QSet<QString> dirty = std::exchange(m_dirty, {});
        for (const QString &key : dirty) {
            const auto at = m_index.constFind(key);
            QWidget *widget = m_live.value(key);
            if (at == m_index.constEnd() || !widget)
                continue;
            const Row &row = m_rows[size_t(*at)];
            const int height = measure(widget, row);
            if (row.kind == Kind::message || row.kind == Kind::approval || row.kind == Kind::hint
                || row.kind == Kind::loading)
                m_measured.at(m_contentWidth).insert(key, height);
            const int old = m_layout.height(*at);
            // Taken even when it goes unused, so that an old amount is not added to a later
            // change.
            const int toldAboveTop = m_shiftAboveTop.take(key);
            // With the position at 500, a row at 100 growing from 80 to 130 ended at 180, wholly
            // above the view: the position moves by 50 to 550 and the visible text stays put. A
            // row that starts at or below the top moves nothing.
            if (height != old && rowY(*at) + old <= scroll)
                shift += height - old;
            else if (height != old && rowY(*at) < scroll)
                shift += toldAboveTop;  // a row across the top: the part it said lies above
            setRowHeight(*at, height);
        }
        // The range goes first: against the old maximum, setValue would cut the new position
        // short.
        applyScrollRange();
        if (pinned || firstPlacement)
            bar->setValue(bar->maximum());
        else if (shift != 0)
            bar->setValue(int(bar->value() + shift));
    }

    // Far rows go.
    const qint64 top = qint64(bar->value()) - topPadding;
    // Rows are kept up to two viewports beyond either edge but made only within half of one. With
    // a viewport of 600 that is 1200 against 300, so scrolling back and forth a little does not
    // drop and remake the same widgets.
    const int keepFirst = std::max(0, m_layout.nearestRowAt(int(top) - 2 * viewportHeight));
    const int keepLast = m_layout.nearestRowAt(int(top) + 3 * viewportHeight);
    const QStringList liveKeys = m_live.keys();
    for (const QString &key : liveKeys) {
        // A key without a row gives -1, which lies below keepFirst, so its widget goes too.
        const int index = m_index.value(key, -1);
        if (index < keepFirst || index > keepLast)
            dropRow(key);
    }

    // Place the rows that exist.
    const int scroll = bar->value();
    for (auto it = m_live.constBegin(); it != m_live.constEnd(); ++it) {
        QWidget *widget = it.value();
        if (!widget)
            continue;
        const int index = m_index.value(it.key(), -1);
        if (index < 0)
            continue;
        const Row &row = m_rows[size_t(index)];
        const int inset = row.kind == Kind::approval ? 2 : 0;
        const QRect rect(sidePadding + inset, rowY(index) - scroll, m_contentWidth - 2 * inset, m_layout.height(index));
        if (widget->geometry() != rect)
            widget->setGeometry(rect);
        // A child made after its parent was shown stays hidden until it is told to show. It is
        // placed first, so that it does not appear in the wrong spot.
        if (!widget->isVisible())
            widget->show();
    }
    // A return added after the flag is set would have to clear it as well, or later layouts would
    // do nothing.
    m_inLayout = false;
}

// ----- Events

bool ChatMessageList::viewportEvent(QEvent *event)
{
    if (event->type() == HeightShiftEvent::eventType()) {
        // Text of a row was laid out above the viewport's top (a long paragraph's
        // piece measured as it was drawn): the next measure moves the position by it.
        auto *shift = static_cast<HeightShiftEvent *>(event);
        shift->accept();
        QWidget *source = shift->source();
        // A change at or above the viewport's top edge pushes the visible text; one further down
        // does not and is left out.
        if (source && source->mapTo(viewport(), QPoint(0, shift->y())).y() <= 0) {
            for (auto it = m_live.constBegin(); it != m_live.constEnd(); ++it) {
                if (it.value() && it.value()->isAncestorOf(source)) {
                    // Several changes in one row add up until relayout takes the sum when it
                    // measures that row.
                    m_shiftAboveTop[it.key()] += shift->delta();
                    break;
                }
            }
        }
        return true;
    }
    if (event->type() == QEvent::LayoutRequest) {
        // A row changed its size hint (the streaming text grew, a thumbnail arrived):
        // only the rows that exist are measured again.
        for (auto it = m_live.constBegin(); it != m_live.constEnd(); ++it)
            m_dirty.insert(it.key());
        // The request does not say which row asked, so the existing ones were marked together; a
        // row whose height turns out the same shifts nothing.
        relayout();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ChatMessageList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The height matters as well as the width: it sets the scroll range, the page step and how
    // many rows are made.
    relayout();
}

// No pixels are scrolled: relayout moves the widgets to the new position and makes those that come
// near.
void ChatMessageList::scrollContentsBy(int, int)
{
    relayout();
}

void ChatMessageList::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    // Done at showing, when the list's window is known; this also covers an answer that began
    // while the list was hidden.
    holdPaints(m_vm->isStreaming());
    relayout();
}

void ChatMessageList::hideEvent(QHideEvent *event)
{
    // Otherwise a list out of sight would go on holding back repaints of the window that the rest
    // of its content needs.
    holdPaints(false);
    QAbstractScrollArea::hideEvent(event);
}
