#pragma once

#include "base/TaskHandle.h"
#include "chatui/ChatRowMemory.h"
#include "chatui/ChatViewEnvironment.h"
#include "records/ChatMessage.h"
#include "records/PendingApproval.h"
#include "records/StackmereFileRef.h"
#include "records/StackmereScope.h"
#include "ui/RowLayout.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QVariantAnimation>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ApprovalCard;
class ChatViewModel;
class FrameTicker;
class MessageBubble;

// The scrolling transcript of the chat screen: one bubble per message, then one
// approval card per pending approval, then an 8-point bottom anchor; with no
// messages, a spinner while the history loads or else the empty-chat hint.
//
// Built for long chats: only rows in and near the viewport exist as widgets (made as
// they scroll into view, dropped when far away). Each message's height is cached by
// its identifier and the list's width; rows never measured count with an estimate,
// and when a row above the viewport turns out taller or shorter, the scroll position
// moves with it so that what the user reads stays put; a row across the viewport's
// top moves it by the part of its change it says lies above the top (a very long
// paragraph's piece measured as it is drawn, HeightShiftEvent). A change of one
// message re-lays out that message's row alone, and a message or card added at the
// end lays out the rows it adds.
//
// It keeps its own engine rather than WidgetRowList: it is anchored at the bottom,
// its rows grow while they are on screen (a streaming answer) and are measured from
// their widgets, and the scroll position moves with every change of height above the
// view. Where the rows stand and their heights by key and width are the shared
// RowLayout and RowHeights.
//
// Scroll rules: a change of the last message's text or of the model's status
// follows the answer only when the user is near the bottom (the content reaches less
// than 140 points below the viewport); a new message or approval always scrolls
// to the bottom; the end of an answer, focusing the composer and the end of the
// history load scroll after a short wait.
//
// Object name: "messageList". Rows: "emptyChatHint" (inside "hintRow"), "historySpinner".
class ChatMessageList : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void(const ChatMessage &)> onReply;
        std::function<void(const QByteArray &)> onTapImage;
        std::function<void(const QUrl &)> onOpenLink;
        std::function<void(const StackmereFileRef &)> onOpenAttachment;
        std::function<void(const PendingApproval &)> onApprove;
        std::function<void(const PendingApproval &)> onReject;
        // A control of a row (Copy, the tool steps' header, …) has done its work.
        std::function<void()> onControlDone;
    };

    static constexpr int nearBottomLimit = 140;
    static constexpr int rowSpacing = 12;
    static constexpr int topPadding = 8;
    static constexpr int sidePadding = 16;
    static constexpr int anchorHeight = 8;
    static constexpr int emptyStateTopPadding = 60;
    static inline const QString stopRequestedStatus = QStringLiteral("Stop requested\u2026");

    ChatMessageList(std::shared_ptr<ChatViewModel> vm, const ChatViewEnvironment *environment, Hooks hooks,
                    QWidget *parent = nullptr);
    ~ChatMessageList() override;

    // ----- Geometry, in the list's own coordinates
    // The bottom edge of the content relative to the top of the viewport.
    qreal contentBottomY() const;
    qreal viewportHeight() const;
    // The width of the content between the side paddings; 0 until first laid out.
    qreal contentWidth() const { return m_contentWidth; }
    qreal contentHeight() const;
    // contentBottomY - viewportHeight < 140.
    bool isNearBottom() const;

    // ----- Scrolling
    // The bottom anchor to the bottom of the viewport.
    void scrollToBottom(bool animated);
    // The animated scroll to the bottom, only when near the bottom.
    void scrollToBottomIfNear();
    // The composer gained focus: 0.3 s later, the animated scroll.
    void inputFocusGained();
    // How many scrolls to the bottom were started (a window for tests).
    int scrollsStarted() const { return m_scrolls; }
    bool isScrollAnimating() const { return m_scrollAnimation.state() == QAbstractAnimation::Running; }

    // ----- Rows
    int rowCount() const { return int(m_rows.size()); }
    MessageBubble *bubble(const QString &messageId) const;
    ApprovalCard *approvalCard(const QUuid &id) const;
    QWidget *emptyStateRow() const;
    // The row widgets that exist now.
    int liveRowCount() const { return int(m_live.size()); }
    // How many row widgets were ever made (a window for tests).
    int rowsMade() const { return m_rowsMade; }
    // Where the message's row lies in content coordinates; empty when it has none.
    QRect messageRowRect(const QString &messageId) const;
    // Lays out now (normally it follows the model and the viewport by itself).
    void relayout();
    // What the rows keep while the chat is open, across their widgets.
    const ChatRowMemory &rowMemory() const { return m_memory; }
    // True while the window's repaints wait for the animation timer's next tick.
    bool holdsPaintsToFrames() const;

signals:
    // A row that holds the keyboard focus is about to go.
    void focusedRowLeaving();

protected:
    bool viewportEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    enum class Kind : char { loading = 'l', hint = 'h', message = 'm', approval = 'a', anchor = 'z' };
    struct Row {
        Kind kind;
        QString id;
        int message = -1;  // the message's index in the transcript when the rows were built
        QString key() const { return QChar(char(kind)) + id; }
    };
    // The rows from `from` on made again from the model; the rows above it stand as
    // they are (the caller knows they did not change). An append costs the rows it
    // adds, not the transcript; 0 lays every row out again.
    void rebuildRows(int from = 0);
    void messageUpdated(qsizetype index, const QString &id);
    void messageIdChanged(qsizetype index, const QString &oldId, const QString &newId);
    void beginChange();
    void transcriptChanged();
    void refreshCardsBusy();
    void refreshStreamingStatus();

    int heightOf(const Row &row) const;
    int estimate(const ChatMessage &message) const;
    QWidget *makeRow(const Row &row);
    void dropRow(const QString &key);
    void setRowHeight(int index, int height);
    int measure(QWidget *widget, const Row &row) const;
    int rowY(int index) const;
    std::optional<QString> statusFor(const ChatMessage &message) const;
    void startDelayedScroll(std::vector<double> waits, bool onlyIfNear);
    void applyScrollRange();
    // While an answer streams, the window repaints at most once per tick of the
    // animation timer: the model's updates, the follow-the-bottom scroll and the live
    // text's growth and fade reach the screen in one frame instead of each in its own.
    void holdPaints(bool hold);
    void releaseFrame();

    std::shared_ptr<ChatViewModel> m_vm;
    const ChatViewEnvironment *m_environment;
    Hooks m_hooks;
    ChatRowMemory m_memory;
    std::vector<Row> m_rows;
    QHash<QString, int> m_index;  // row key -> index
    // Where the rows stand; a row's change of height moves the rows below in log time.
    RowLayout m_layout{rowSpacing};
    QHash<QString, QPointer<QWidget>> m_live;
    QSet<QString> m_dirty;
    // Changes of height a row has told of above the viewport's top, by row key, until
    // the row is measured again.
    QHash<QString, int> m_shiftAboveTop;
    RowHeights m_measured{2};  // by row key (messages by identifier) and width
    int m_contentWidth = 0;
    bool m_inLayout = false;
    bool m_placedOnce = false;
    int m_rowsMade = 0;
    int m_scrolls = 0;
    CancelToken m_alive;
    QVariantAnimation m_scrollAnimation;
    int m_scrollFrom = 0;

    // The scroll triggers' last values.
    qsizetype m_lastCount = 0;
    std::optional<QString> m_lastText;
    qsizetype m_lastApprovals = 0;
    bool m_changeOpen = false;
    bool m_nearBeforeChange = false;

    FrameTicker *m_frameGate = nullptr;
    QPointer<QWidget> m_gatedWindow;
    bool m_paintWanted = false;
    bool m_frameDue = false;
};
