#pragma once

#include "chat/ChatViewModel.h"
#include "ui/KeyedChildren.h"

#include <QWidget>

#include <memory>

class ComposerTextView;
class GlassPanel;
class QHBoxLayout;
class QLabel;
class QMimeData;
class QPushButton;
class QScrollArea;
class QToolButton;
class QueuedFollowUpChip;
class ReplyQuote;

// The composer column of the chat screen, on its glass card: the reply banner, the
// attachment tray, the steer row while an answer can be steered, the queued
// follow-up, and the input row (attach menu, text field, stop and send). It keeps
// no state of its own: it draws the chat model and the steer mode the screen gives
// it, acts on the model, and asks the screen (through its signals) for what the
// screen owns: sending, the pickers, the steer mode, opening a tray entry.
//
// Object names: "composer"; "replyBanner", "replyClose"; "attachmentTray"; "steerRow",
// "steerModeMenu", "steerHint"; "queuedRow"; "attachMenu", "composerText", "stopButton",
// "sendButton".
class ChatComposer : public QWidget {
    Q_OBJECT
public:
    // What Return does while an answer streams.
    enum class SteerMode { steer, queue };

    explicit ChatComposer(std::shared_ptr<ChatViewModel> vm, QWidget *parent = nullptr);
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

    // The steer mode shown in the steer row's menu (the screen's field).
    SteerMode steerMode() const { return m_steerMode; }
    void setSteerMode(SteerMode mode);

    // Whether the send button is off: idle, when nothing can be sent; while an answer
    // streams, when there is no text to steer or queue.
    static bool isSendDisabled(const ChatViewModel &vm);

    // Image paste from the given paste; true when it found images, each of which goes
    // to the tray.
    bool pasteImages(const QMimeData *mime);
    // A pasted text of more than 100,000 characters goes to the tray as
    // "pasted-XXXXXXXX.txt"; false (paste it as text) when it cannot be encoded.
    bool pasteLargeText(const QString &text);

    // Re-reads everything shown (the screen calls it when its own fields change).
    void refresh();

signals:
    // Return or the send button.
    void submitRequested();
    // The steer-mode menu's choice.
    void steerModeChosen(ChatComposer::SteerMode mode);
    // The attach menu's items.
    void fileImporterRequested();
    void photoPickerRequested();
    void stackmerePickerRequested();
    // The text field gained or lost the keyboard.
    void inputFocusChanged(bool focused);
    // A tray chip's open action.
    void attachmentOpenRequested(const ChatViewModel::Attachment &attachment);

private:
    void keyPressEvent(QKeyEvent *event) override;
    void refreshReply();
    void refreshTray();
    void refreshSteer();
    void refreshQueued();
    void refreshButtons();
    void buildSteerMenu();

    std::shared_ptr<ChatViewModel> m_vm;
    SteerMode m_steerMode = SteerMode::steer;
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
