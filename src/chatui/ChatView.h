#pragma once

#include "chat/ChatViewModel.h"
#include "chatui/ChatComposer.h"
#include "chatui/ChatViewEnvironment.h"

#include <QByteArray>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AlertBinding;
class AppState;
class ChatMessageList;
class FileActionAlert;
class OpeningFilePill;
class PasteImageCatcher;
class QDialog;
class QFileDialog;
class QMessageBox;
class QMimeData;
class QToolButton;
class StackmerePreviewWindow;
class StackmerePreviewer;
class ViewTask;

// The chat screen of one Tovrin: the message list above the composer card, the
// clear-conversation button and its confirmation, the pickers of the attach menu,
// the full-screen image viewer, the in-app preview of opened files with the
// opening-file pill, and the conversation and file-action alerts. Everything about
// the conversation lives in the chat model it was made with; the screen keeps only
// what it presents.
//
// Object names: "chatView"; "clearButton", "clearConfirm"; "fileImporter",
// "photoPicker"; "fullscreenImageSheet"; "alert" (the alerts); and those of
// ChatMessageList, ChatComposer and OpeningFilePill.
class ChatView : public QWidget {
    Q_OBJECT
public:
    // What Return does while an answer streams.
    using SteerMode = ChatComposer::SteerMode;
    // The item of the full-screen image sheet: a new identity for every presentation.
    struct FullscreenImage {
        QUuid id;
        QByteArray data;
    };

    static inline const QString bottomAnchor = QStringLiteral("chat-bottom");
    static inline const QString clearTitle = QStringLiteral("Clear this conversation?");
    static inline const QString conversationAlertTitle = QStringLiteral("Couldn\u2019t load this conversation");

    ChatView(std::shared_ptr<ChatViewModel> vm, AppState &app, QWidget *parent = nullptr);
    // The same with the message views' services (clocks, downloads) given.
    ChatView(std::shared_ptr<ChatViewModel> vm, AppState &app, const ChatViewEnvironment *environment,
             QWidget *parent = nullptr);
    ~ChatView() override;

    const std::shared_ptr<ChatViewModel> &vm() const { return m_vm; }
    AppState &app() const { return m_app; }
    const ChatViewEnvironment &environment() const { return *m_environment; }

    // ----- The screen's fields
    SteerMode steerMode() const { return m_steerMode; }
    void setSteerMode(SteerMode mode);
    bool inputFocused() const { return m_inputFocused; }
    // Gaining focus scrolls the list to the bottom 0.3 s later.
    void setInputFocused(bool focused);
    const std::optional<FullscreenImage> &fullscreenImage() const { return m_fullscreenImage; }
    void setFullscreenImage(std::optional<FullscreenImage> image);
    // Setting a flag presents its picker or dialog; closing it sets the flag back.
    bool showFileImporter() const { return m_showFileImporter; }
    void setShowFileImporter(bool show);
    bool showPhotoPicker() const { return m_showPhotoPicker; }
    void setShowPhotoPicker(bool show);
    bool showStackmerePicker() const { return m_showStackmerePicker; }
    void setShowStackmerePicker(bool show);
    bool showClearConfirm() const { return m_showClearConfirm; }
    void setShowClearConfirm(bool show);
    // The list's geometry: its content's bottom edge relative to the viewport's top,
    // the viewport's height, and the content's width.
    qreal contentBottomY() const;
    qreal viewportHeight() const;
    qreal contentWidth() const;

    // ----- Scrolling
    void scrollToBottom(bool animated = true);
    void scrollToBottomIfNear();

    // ----- Composer
    // Return and the send button: sends when idle; while an answer streams, steers it
    // (mode steer, when it can be steered) or queues the text.
    void submitComposer();
    bool isSendDisabled() const;
    // The keyboard to the composer's text field: where every control of the
    // transcript leaves it.
    void focusComposer();
    // Image paste from the clipboard (or the given paste); true when it found images,
    // each of which goes to the tray.
    bool pastePasteboardImages();
    bool pastePasteboardImages(const QMimeData *mime);
    // A pasted text of more than 100,000 characters goes to the tray as
    // "pasted-XXXXXXXX.txt"; false (paste it as text) when it cannot be encoded.
    bool pasteLargeText(const QString &text);
    // A tray chip's open action.
    void openTrayAttachment(const ChatViewModel::Attachment &attachment);

    // ----- Intake
    // The file importer's choice: every file goes to the tray, in order. Folders are
    // refused with the file alert.
    void importFiles(const QStringList &paths);
    // The photo picker's choice (a local image file); none does nothing.
    void loadPhotoItem(const std::optional<QString> &item);
    const std::optional<QString> &photoItem() const { return m_photoItem; }
    // The stored files chosen in the picker, attached by reference in order.
    void attachStagedFiles(const QList<StackmereFile> &files);
    // "photo-<seconds since 1970>.<ext>"; a second photo named within the same second
    // gets "-2", "-3"… so that photos never replace each other in storage.
    static QString photoFileName(const QDateTime &now, const QString &extension);

    // ----- Opening stored files
    void openAttachment(const StackmereFileRef &ref);
    // The pill's cancel: stops the download and clears the name.
    void cancelOpeningFile();

    // ----- Clearing
    // The confirmation's destructive choice.
    void confirmClear();

    // ----- Parts, for the window around and for tests
    ChatMessageList *messageList() const { return m_list; }
    ChatComposer *composer() const { return m_composer; }
    // The toolbar's trash button; the window may move it into its own toolbar.
    QToolButton *clearButton() const { return m_clearButton; }
    // Null until a file is first opened from this chat.
    OpeningFilePill *openingFilePill() const { return m_pill; }
    QMessageBox *clearConfirmation() const;
    QMessageBox *conversationAlert() const;
    QMessageBox *fileActionAlert() const;
    QDialog *fullscreenImageSheet() const;
    StackmerePreviewer *previewer() const { return m_previewer; }
    PasteImageCatcher *pasteCatcher() const { return m_catcher; }

signals:
    void steerModeChanged();
    void fullscreenImageChanged();
    void presentationChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void build();
    void wire();
    void refreshClearButton();
    void refreshPill();
    void placeOverlays();
    void syncPreview();
    void presentFullscreenImage();
    // Whether the keyboard should leave `control` (of the composer or the transcript)
    // for the composer's field, and that field can take it.
    bool handsBackToComposer(QWidget *control) const;
    // The keyboard left a control of the composer or the transcript.
    void keepKeyboardInChat(QWidget *old, QWidget *now);

    std::shared_ptr<ChatViewModel> m_vm;
    AppState &m_app;
    const ChatViewEnvironment *m_environment;

    std::optional<QString> m_photoItem;
    bool m_showPhotoPicker = false;
    bool m_showFileImporter = false;
    bool m_showStackmerePicker = false;
    bool m_showClearConfirm = false;
    std::optional<FullscreenImage> m_fullscreenImage;
    bool m_inputFocused = false;
    SteerMode m_steerMode = SteerMode::steer;

    ChatMessageList *m_list = nullptr;
    ChatComposer *m_composer = nullptr;
    QToolButton *m_clearButton = nullptr;
    OpeningFilePill *m_pill = nullptr;
    QPointer<QMessageBox> m_clearBox;
    QPointer<QDialog> m_imageSheet;
    QPointer<QFileDialog> m_fileDialog;
    QPointer<QFileDialog> m_photoDialog;
    AlertBinding *m_conversationAlert = nullptr;
    FileActionAlert *m_fileAlert = nullptr;
    StackmerePreviewer *m_previewer = nullptr;
    QPointer<StackmerePreviewWindow> m_previewWindow;
    PasteImageCatcher *m_catcher = nullptr;
    ViewTask *m_fileHints = nullptr;
    QMetaObject::Connection m_focusWatch;
};
