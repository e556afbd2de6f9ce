#pragma once

#include "chat/ChatViewModel.h"
#include "ui/KeyedChildren.h"

#include <QWidget>

#include <memory>

class ChatView;
class ComposerTextView;
class GlassPanel;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QueuedFollowUpChip;
class ReplyQuote;

// The composer column of the chat screen, on its glass card: the reply banner, the
// attachment tray, the steer row while an answer can be steered, the queued
// follow-up, and the input row (attach menu, text field, stop and send). It keeps
// no state of its own: it draws the chat model and the screen's fields and calls
// the screen's operations.
//
// Object names: "composer"; "replyBanner", "replyClose"; "attachmentTray"; "steerRow",
// "steerModeMenu", "steerHint"; "queuedRow"; "attachMenu", "composerText", "stopButton",
// "sendButton".
class ChatComposer : public QWidget {
    Q_OBJECT
public:
    explicit ChatComposer(ChatView &screen);
    ~ChatComposer() override;

    ComposerTextView *textField() const { return m_text; }
    QPushButton *sendButton() const { return m_send; }
    QPushButton *stopButton() const { return m_stop; }
    QToolButton *attachMenuButton() const { return m_attach; }
    QToolButton *steerMenuButton() const { return m_steerMenu; }
    QWidget *tray() const { return m_tray; }
    QWidget *replyBanner() const { return m_replyBanner; }
    QWidget *steerRow() const { return m_steerRow; }
    QWidget *queuedRow() const { return m_queuedRow; }
    // Null until a follow-up is first queued.
    QueuedFollowUpChip *queuedChip() const { return m_queued; }

    // The placeholder for the model's state.
    QString placeholderText() const;
    // The steer-mode menu's title: "Steer this task" or "Queue as follow-up".
    QString steerModeTitle() const;

    // Re-reads everything shown (the screen calls it when its own fields change).
    void refresh();

private:
    void keyPressEvent(QKeyEvent *event) override;
    void refreshReply();
    void refreshTray();
    void refreshSteer();
    void refreshQueued();
    void refreshButtons();
    void buildSteerMenu();

    ChatView &m_screen;
    std::shared_ptr<ChatViewModel> m_vm;
    GlassPanel *m_card;
    QWidget *m_replyBanner;
    ReplyQuote *m_replyQuote = nullptr;
    QScrollArea *m_trayScroll;
    QWidget *m_tray;
    QHBoxLayout *m_trayRow;
    std::unique_ptr<KeyedChildren<QUuid>> m_chips;
    QWidget *m_steerRow;
    QToolButton *m_steerMenu;
    QWidget *m_queuedRow;
    QueuedFollowUpChip *m_queued = nullptr;
    QToolButton *m_attach;
    ComposerTextView *m_text;
    QPushButton *m_stop;
    QPushButton *m_send;
};
