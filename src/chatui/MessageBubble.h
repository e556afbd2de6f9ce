#pragma once

#include "chatui/ChatViewEnvironment.h"
#include "base/TaskHandle.h"
#include "records/ChatMessage.h"
#include "records/StackmereFileRef.h"
#include "records/StackmereScope.h"
#include "ui/KeyedChildren.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AttachmentPreview;
class ChatRowMemory;
class GlassPanel;
class MarkdownView;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;
class ReplyQuote;
class SelectableText;
class SteerReceiptLabel;
class StreamingIndicator;
class ToolStepList;
class StreamingText;

// One message of the chat as one row of the message list: the user's messages as
// accent-filled bubbles on the right, the Tovrin's answers as glass bubbles on the
// left holding the answer's text (fading in while it streams, then formatted). Under
// each bubble a meta row shows the time with Reply and Copy; the row's context menu
// has the same actions. The bubble holds no conversation state: it draws the message
// it is given and reports the user's actions through its callbacks.
class MessageBubble : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const ChatMessage &)> onReply;
        std::function<void(const QByteArray &)> onTapImage;
        std::function<void(const QUrl &)> onOpenLink;  // a stored-file link in the answer
        std::function<void(const StackmereFileRef &)> onOpenAttachment;
        // Copy or the tool steps' header was used.
        std::function<void()> onControlDone;
        // What the list keeps of its rows while the chat is open (unfolded tool
        // steps, fetched images); none: the bubble keeps them only while it lives.
        ChatRowMemory *memory = nullptr;
    };

    MessageBubble(ChatMessage message, std::optional<QString> status, qreal containerWidth, QString roleName,
                  std::optional<StackmereScope> fileScope, Actions actions,
                  const ChatViewEnvironment *environment = nullptr, QWidget *parent = nullptr);
    ~MessageBubble() override;

    void setMessage(const ChatMessage &message);
    void setStatus(const std::optional<QString> &status);
    void setContainerWidth(qreal width);

    const ChatMessage &message() const { return m_message; }
    bool hovering() const { return m_hovering; }

    // The widest the message's column may be: for answers 62 % of the list's width up
    // to 780 (350 before the list is measured), for the user's messages 58 % up to 640
    // (300). Exact; columnWidthPixels rounds it once for the widgets.
    static qreal columnWidthLimit(ChatAuthor author, qreal containerWidth);
    static int columnWidthPixels(ChatAuthor author, qreal containerWidth);
    // The message time: the short time for today, else month, day and time.
    static QString timeText(const QDateTime &ts, const QDateTime &now, const QLocale &locale = QLocale());

    // The row's context menu ("Reply", and "Copy" for a message with text); the
    // caller owns it.
    QMenu *makeContextMenu(QWidget *parent = nullptr);
    // Copy: the message's text, as plain text, on the clipboard, and a sign that it
    // is there: the copy button shows a check and says "Copied" for a moment.
    void copyText();
    static constexpr double copiedSignSeconds = 1.5;
    // The sign is showing.
    bool showsCopied() const { return m_copied; }
    // The link handler of the answer's formatted text: stored-file links go to
    // onOpenLink (handled); any other link is left to the desktop.
    bool handleLink(const QUrl &url);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void build();
    void refresh();
    void refreshMetaRow();
    void refreshAccessibleText();
    void refreshButtonColours();
    void setHovering(bool hovering);
    void controlDone();
    QWidget *makeUserBubble();
    QWidget *makeAnswerBubble();

    ChatMessage m_message;
    std::optional<QString> m_status;
    qreal m_containerWidth;
    QString m_spokenFrom;  // the finished answer text the accessible description was made from
    TaskHandle m_spoken;   // reading a long answer out for the accessible description
    QString m_roleName;
    std::optional<StackmereScope> m_fileScope;
    Actions m_actions;
    const ChatViewEnvironment *m_environment;
    bool m_hovering = false;

    QHBoxLayout *m_row = nullptr;
    QWidget *m_column = nullptr;
    QVBoxLayout *m_columnLayout = nullptr;
    ReplyQuote *m_quote = nullptr;
    // The user's text bubble.
    QWidget *m_userBubble = nullptr;
    SelectableText *m_userText = nullptr;
    QWidget *m_attachmentsBox = nullptr;
    std::unique_ptr<KeyedChildren<QUuid>> m_previews;
    SteerReceiptLabel *m_steerLabel = nullptr;
    // The answer's glass bubble and what it holds.
    GlassPanel *m_answerBubble = nullptr;
    QVBoxLayout *m_answerLayout = nullptr;
    StreamingText *m_streamingText = nullptr;
    StreamingIndicator *m_indicator = nullptr;
    ToolStepList *m_toolSteps = nullptr;
    // The meta row.
    QWidget *m_metaRow = nullptr;
    QLabel *m_time = nullptr;
    QToolButton *m_reply = nullptr;
    QToolButton *m_copy = nullptr;
    bool m_copied = false;
    TaskHandle m_copiedSign;
};
