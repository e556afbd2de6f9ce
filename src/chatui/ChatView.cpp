/*
 * Puts the chat screen together from the message list, the composer, a clear button and the
 * dialogs opened over them, and turns what the user does there into calls on the shared view
 * model. The constructor first creates the children and their callbacks, then connects the model's
 * signals to small refresh methods and runs those once for the initial state. Work that has to be
 * awaited runs in tasks that hold the model themselves, while callbacks reach the screen through a
 * guarded pointer and skip it once it is gone. Throughout, the keyboard is steered back to the
 * composer's text field.
 */
#include "chatui/ChatView.h"

#include "session/AppState.h"
#include "ui/DialogTitle.h"
#include "ui/ViewHelpers.h"
#include "chat/ChatTask.h"
#include "chatui/ChatComposer.h"
#include "chatui/ChatMessageList.h"
#include "chatui/ChatStackmerePicker.h"
#include "chatui/ComposerTextView.h"
#include "chatui/FileActionAlert.h"
#include "chatui/FullScreenImageView.h"
#include "chatui/OpeningFilePill.h"
#include "chatui/PasteImageCatcher.h"
#include "files/StackmerePreviewWindow.h"
#include "files/StackmerePreviewer.h"
#include "ui/AlertBinding.h"
#include "ui/KeyboardFocus.h"
#include "ui/Theme.h"
#include "ui/ViewTask.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The type given to an imported file whose extension tells nothing about its content.
const QString kOctetStream = QStringLiteral("application/octet-stream");

}  // namespace

// Passes a null environment on, which the other constructor replaces with the standard one.
ChatView::ChatView(std::shared_ptr<ChatViewModel> vm, AppState &app, QWidget *parent)
    : ChatView(std::move(vm), app, nullptr, parent)
{}

// The environment is kept as a bare pointer and is also handed to the photo task, so one passed in
// must outlive both.
ChatView::ChatView(std::shared_ptr<ChatViewModel> vm, AppState &app, const ChatViewEnvironment *environment,
                   QWidget *parent)
    : QWidget(parent)
    , m_vm(std::move(vm))
    , m_app(app)
    , m_environment(environment ? environment : &ChatViewEnvironment::standard())
{
    setObjectName(QStringLiteral("chatView"));
    // Must come before wire(), which connects to the list, the previewer and the alert created
    // here.
    build();
    wire();
}

ChatView::~ChatView()
{
    // Cut first, because deleting the children below can move the focus, and keepKeyboardInChat()
    // must not run on a screen that is being torn down.
    QObject::disconnect(m_focusWatch);
    // Dialogs of this screen go with it, without reporting back into it.
    for (QObject *dialog : {static_cast<QObject *>(m_clearBox.data()), static_cast<QObject *>(m_imageSheet.data()),
                            static_cast<QObject *>(m_fileDialog.data()), static_cast<QObject *>(m_photoDialog.data())}) {
        // A dialog that has already closed has deleted itself, which leaves its pointer null.
        if (dialog)
            dialog->disconnect(this);
    }
    // The composer and the list go while this is still a chat screen: their last
    // events (the field losing focus) report back into it.
    delete m_composer;
    // Cleared at once: deleting the list can still emit focusedRowLeaving, and focusComposer()
    // tests this pointer before using it.
    m_composer = nullptr;
    delete m_list;
    m_list = nullptr;
}

void ChatView::build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ChatMessageList::Hooks hooks;
    QPointer<ChatView> self(this);
    // The hooks hold the model weakly and the screen through a QPointer, so each part of a hook is
    // skipped when its target no longer exists.
    std::weak_ptr<ChatViewModel> weak = m_vm;
    // Every control of the transcript hands the keyboard back to the composer when it
    // has done its work, so that what the user types next is never lost.
    hooks.onReply = [weak, self](const ChatMessage &message) {
        if (auto vm = weak.lock())
            vm->setReplyingTo(message);
        if (self)
            self->focusComposer();
    };
    hooks.onTapImage = [self](const QByteArray &bytes) {
        if (!self)
            return;
        // First, so that the viewer gives the keyboard back to the composer.
        self->focusComposer();
        // A fresh identifier makes each tap a new image, since setFullscreenImage() ignores one
        // whose identifier is already on show.
        self->setFullscreenImage(FullscreenImage{QUuid::createUuid(), bytes});
    };
    hooks.onOpenLink = [weak](const QUrl &url) {
        if (auto vm = weak.lock())
            vm->openLink(url);
    };
    hooks.onOpenAttachment = [self](const StackmereFileRef &ref) {
        if (!self)
            return;
        // Before the file opens, for the same reason as with the image above.
        self->focusComposer();
        self->openAttachment(ref);
    };
    hooks.onApprove = [weak, self](const PendingApproval &approval) {
        // Approving has to be awaited, so it runs in a task with its own hold on the model and its
        // own copy of the approval; rejecting below is a plain call. The focus moves at once in
        // both cases, without waiting for the outcome.
        if (auto vm = weak.lock())
            ChatTask::start([vm, approval](CancelToken) -> QCoro::Task<> { co_await vm->approve(approval); });
        if (self)
            self->focusComposer();
    };
    hooks.onReject = [weak, self](const PendingApproval &approval) {
        if (auto vm = weak.lock())
            vm->reject(approval);
        if (self)
            self->focusComposer();
    };
    hooks.onControlDone = [self] {
        if (self)
            self->focusComposer();
    };
    m_list = new ChatMessageList(m_vm, m_environment, std::move(hooks), this);
    // A Tab stop of its own, so that the keys scroll the transcript.
    m_list->setAccessibleName(QStringLiteral("Messages"));
    KeyboardFocus::showRing(m_list);
    // The stretch of 1 against the composer's 0 gives the transcript all the spare height, so it
    // shrinks when the composer grows.
    layout->addWidget(m_list, 1);

    m_composer = new ChatComposer(m_vm, this);
    // The composer starts with the screen's mode; later changes from either side pass through
    // setSteerMode().
    m_composer->setSteerMode(m_steerMode);
    connect(m_composer, &ChatComposer::submitRequested, this, &ChatView::submitComposer);
    connect(m_composer, &ChatComposer::steerModeChosen, this, &ChatView::setSteerMode);
    // The three pickers are requested by the composer but opened through the screen's setters,
    // which keep the flags and announce the change.
    connect(m_composer, &ChatComposer::fileImporterRequested, this, [this] { setShowFileImporter(true); });
    connect(m_composer, &ChatComposer::photoPickerRequested, this, [this] { setShowPhotoPicker(true); });
    connect(m_composer, &ChatComposer::stackmerePickerRequested, this, [this] { setShowStackmerePicker(true); });
    connect(m_composer, &ChatComposer::inputFocusChanged, this, &ChatView::setInputFocused);
    connect(m_composer, &ChatComposer::attachmentOpenRequested, this, &ChatView::openTrayAttachment);
    layout->addWidget(m_composer, 0);

    // The toolbar's one item, in the top-right corner until a window takes it.
    m_clearButton = new QToolButton(this);
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    m_clearButton->setToolTip(QStringLiteral("Clear Conversation"));
    m_clearButton->setAccessibleName(QStringLiteral("Clear Conversation"));
    m_clearButton->setAutoRaise(true);
    m_clearButton->setIcon(Theme::symbolIcon(QStringLiteral("trash"), Theme::secondary(palette())));
    m_clearButton->setIconSize(QSize(16, 16));
    m_clearButton->setFixedSize(30, 30);
    // A click only asks for confirmation; the conversation is cleared from the box's answer.
    connect(m_clearButton, &QToolButton::clicked, this, [this] { setShowClearConfirm(true); });

    m_previewer = new StackmerePreviewer(m_vm->api(), this);
    // The result tells the catcher whether the composer took images from the clipboard.
    m_catcher = new PasteImageCatcher(this, [this] { return pastePasteboardImages(); });
    m_fileAlert = new FileActionAlert(this, m_vm);
    // The alert is driven by the model's error message: the first callback tells whether there is
    // one, the second clears it in the model, and the third fills the box from it. Its sync() is
    // connected to the model's signal in wire().
    m_conversationAlert = new AlertBinding(
        this,
        [weak] {
            auto vm = weak.lock();
            return vm && vm->errorMessage().has_value();
        },
        [weak] {
            if (auto vm = weak.lock())
                vm->setErrorMessage(std::nullopt);
        },
        [weak] {
            AlertBinding::Content content;
            content.title = conversationAlertTitle;
            if (auto vm = weak.lock())
                content.text = vm->errorMessage().value_or(QString());
            content.buttons.append({QStringLiteral("OK"), QMessageBox::RejectRole, {}});
            return content;
        },
        this);

    // File-name hints: fresh each time the screen comes on screen, then followed.
    m_fileHints = new ViewTask(this, [self, weak](CancelToken token) -> QCoro::Task<> {
        if (!self)
            co_return;
        AppState *app = &self->m_app;
        // Guarded before the wait, because afterwards the application state can no longer be
        // reached through a screen that may be gone.
        QPointer<AppState> appGuard(app);
        co_await app->refreshAvailableFiles();
        // The task may have been cancelled, or the screen or the application state destroyed,
        // during the wait, so all three are checked again before anything is touched.
        if (token.isCancelled() || !self || !appGuard)
            co_return;
        if (auto vm = weak.lock())
            vm->setAvailableFiles(appGuard->availableFiles());
    });
}

void ChatView::wire()
{
    ChatViewModel *model = m_vm.get();
    connect(model, &ChatViewModel::messagesChanged, this, &ChatView::refreshClearButton);
    connect(model, &ChatViewModel::pendingApprovalsChanged, this, &ChatView::refreshClearButton);
    connect(model, &ChatViewModel::openingFileNameChanged, this, &ChatView::refreshPill);
    connect(model, &ChatViewModel::previewURLChanged, this, &ChatView::syncPreview);
    connect(model, &ChatViewModel::errorMessageChanged, m_conversationAlert, &AlertBinding::sync);
    // The link runs both ways: syncPreview() hands the model's URL to the previewer, and this
    // clears the model's URL when the previewer has none. Requiring the model to still have one
    // ends the round trip.
    connect(m_previewer, &StackmerePreviewer::previewURLChanged, this, [this] {
        // The preview closed: the model lets go of its file too.
        if (!m_previewer->previewURL() && m_vm->previewURL())
            m_vm->setPreviewURL(std::nullopt);
    });
    connect(&m_app, &AppState::availableFilesChanged, this, [this] { m_vm->setAvailableFiles(m_app.availableFiles()); });
    // A row that had the keyboard goes (a card answered, a row recycled): the keyboard
    // goes to the composer rather than to whatever comes next in the window.
    connect(m_list, &ChatMessageList::focusedRowLeaving, this, &ChatView::focusComposer);
    // The same for any other control of the composer or the transcript that goes while
    // it has the keyboard (an attachment's chip, say).
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, &ChatView::keepKeyboardInChat);
    // Signals report only changes, and the model may already hold messages, a file being opened, a
    // preview or an error when the screen is made, so each is read once here.
    refreshClearButton();
    refreshPill();
    syncPreview();
    m_conversationAlert->sync();
}

void ChatView::focusComposer()
{
    // The composer is null while the destructor deletes the list, whose leaving rows can still end
    // up here.
    if (m_composer)
        m_composer->textField()->setFocus(Qt::OtherFocusReason);
}

bool ChatView::handsBackToComposer(QWidget *control) const
{
    if (!control || !m_composer || !m_list)
        return false;
    ComposerTextView *field = m_composer->textField();
    // The field and its own children already are where the keyboard belongs. A hidden or disabled
    // field cannot take the focus, so the answer is no and Qt's own choice stands.
    if (control == field || field->isAncestorOf(control) || !field->isVisible() || !field->isEnabled())
        return false;
    return m_composer->isAncestorOf(control) || m_list->isAncestorOf(control);
}

bool ChatView::focusNextPrevChild(bool next)
{
    // Qt asks this when the focused control hides or is disabled (Stop once the answer
    // ends, a queued follow-up's or a reply's close): rather than the next control of
    // the window, unseen, the keyboard goes back to where the user types.
    QWidget *focus = QApplication::focusWidget();
    // A focused control that is still visible and enabled means an ordinary Tab press, which goes
    // on to the default handling below.
    if (focus && (!focus->isVisible() || !focus->isEnabled()) && handsBackToComposer(focus)) {
        focusComposer();
        // Tells Qt that a place for the focus was found, so it looks no further.
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void ChatView::keepKeyboardInChat(QWidget *old, QWidget *now)
{
    // A control deleted while it had the keyboard leaves it nowhere; one whose window
    // merely went to the back keeps it there, and a field cleared on purpose stays so.
    if (now || !old || window()->focusWidget() == old || !handsBackToComposer(old))
        return;
    // Whether the old control is really being deleted cannot be told yet, so the decision is
    // queued for the event loop, with guarded pointers to the control and to the screen.
    QPointer<QWidget> control(old);
    QPointer<ChatView> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, control] {
            // By now a null control means it was deleted, while a live one merely lost the focus
            // and is left alone. The keyboard is not taken from a widget that got it meanwhile,
            // nor claimed while another window is active.
            if (self && !control && !QApplication::focusWidget() && self->isActiveWindow())
                self->focusComposer();
        },
        Qt::QueuedConnection);
}

// ----- Fields

void ChatView::setSteerMode(SteerMode mode)
{
    // Also stops the echo: a mode chosen in the composer arrives here and is handed back to the
    // composer below.
    if (m_steerMode == mode)
        return;
    m_steerMode = mode;
    if (m_composer)
        m_composer->setSteerMode(mode);
    emit steerModeChanged();
}

void ChatView::setInputFocused(bool focused)
{
    if (m_inputFocused == focused)
        return;
    m_inputFocused = focused;
    // Only gaining the focus scrolls the transcript; losing it is just recorded.
    if (focused && m_list)
        m_list->inputFocusGained();
}

qreal ChatView::contentBottomY() const
{
    return m_list->contentBottomY();
}

qreal ChatView::viewportHeight() const
{
    return m_list->viewportHeight();
}

qreal ChatView::contentWidth() const
{
    return m_list->contentWidth();
}

void ChatView::scrollToBottom(bool animated)
{
    m_list->scrollToBottom(animated);
}

void ChatView::scrollToBottomIfNear()
{
    m_list->scrollToBottomIfNear();
}

// ----- Composer

void ChatView::submitComposer()
{
    // With no answer streaming, the model sends what it holds itself. During an answer the text
    // becomes either a steer of that answer or a queued follow-up.
    if (!m_vm->isStreaming()) {
        m_vm->send();
        return;
    }
    const QString input = m_vm->input();
    // The trimmed copy serves only this test; the text goes on with its spaces and line breaks.
    if (input.trimmed().isEmpty())
        return;
    // Both conditions are needed: in steer mode with a model that cannot be steered right now, the
    // text is queued instead.
    if (m_vm->canSteer() && m_steerMode == SteerMode::steer)
        m_vm->steer(input);
    else
        m_vm->queueFollowUp(input);
}

bool ChatView::isSendDisabled() const
{
    return ChatComposer::isSendDisabled(*m_vm);
}

bool ChatView::pastePasteboardImages()
{
    return pastePasteboardImages(QGuiApplication::clipboard()->mimeData());
}

bool ChatView::pastePasteboardImages(const QMimeData *mime)
{
    // False without a composer; otherwise the composer's own answer.
    return m_composer && m_composer->pasteImages(mime);
}

bool ChatView::pasteLargeText(const QString &text)
{
    return m_composer && m_composer->pasteLargeText(text);
}

void ChatView::openTrayAttachment(const ChatViewModel::Attachment &attachment)
{
    // A stored file is opened from its reference even when preview data is there too; an
    // attachment with neither does nothing.
    if (attachment.ref) {
        openAttachment(*attachment.ref);
        return;
    }
    if (attachment.previewData)
        setFullscreenImage(FullscreenImage{QUuid::createUuid(), *attachment.previewData});
}

// ----- Intake

void ChatView::importFiles(const QStringList &paths)
{
    const QMimeDatabase types;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        const QString name = info.fileName();
        // A folder is reported and skipped, and the remaining paths are still attached.
        if (info.isDir()) {
            m_vm->setFileErrorTitle(QStringLiteral("Couldn\u2019t attach ") + name);
            m_vm->setFileError(StackmereError::invalid(
                QStringLiteral("A folder can\u2019t be attached. Choose the files inside it.")));
            continue;
        }
        // Goes by the file's name alone, without reading its content: "notes.pdf" gives
        // application/pdf, while a name with no known extension falls back to the general type.
        const QMimeType type = types.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
        const QString mime = type.isValid() && !type.isDefault() ? type.name() : kOctetStream;
        std::shared_ptr<ChatViewModel> vm = m_vm;
        // Each file gets its own task, so none waits for the one before it, and the task's hold on
        // the model does not depend on this screen.
        ChatTask::start(
            [vm, path, name, mime](CancelToken) -> QCoro::Task<> { co_await vm->addFiles(path, name, mime); });
    }
}

// Builds a name from the time in whole seconds and a counter. Three jpg photos at second 1000
// become photo-1000.jpg, photo-1000-2.jpg and photo-1000-3.jpg, and one at second 1001 is
// photo-1001.jpg again. The counter is shared by all chat screens and has no lock, so calls must
// come from one thread.
QString ChatView::photoFileName(const QDateTime &now, const QString &extension)
{
    // Names already given in the current second; the storage keeps one file per name.
    static qint64 second = std::numeric_limits<qint64>::min();
    static int given = 0;
    const qint64 seconds = now.toSecsSinceEpoch();
    if (seconds != second) {
        second = seconds;
        given = 0;
    }
    ++given;
    const QString suffix = given > 1 ? QStringLiteral("-") + QString::number(given) : QString();
    return QStringLiteral("photo-") + QString::number(seconds) + suffix + QLatin1Char('.') + extension;
}

void ChatView::loadPhotoItem(const std::optional<QString> &item)
{
    if (!item)
        return;
    // Remembers the chosen item while it is being loaded; the task resets it when it ends.
    m_photoItem = item;
    QPointer<ChatView> self(this);
    std::shared_ptr<ChatViewModel> vm = m_vm;
    const ChatViewEnvironment *environment = m_environment;
    const QString path = *item;
    ChatTask::start([self, vm, environment, path](CancelToken) -> QCoro::Task<> {
        // Called before each early return and after the upload, so that the item does not stay set
        // after a photo that was not attached.
        const auto done = [self] {
            if (self)
                self->m_photoItem.reset();
        };
        QFile file(path);
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        // A file that cannot be opened and one that is empty end alike: nothing is attached and no
        // error is set.
        if (bytes.isEmpty()) {
            done();
            co_return;
        }
        // The content decides, not the name, because the dialog's filter looks at names only: a
        // text file renamed to "a.png" is turned down here.
        const QMimeType type = QMimeDatabase().mimeTypeForData(bytes);
        if (!type.name().startsWith(QLatin1String("image/"))) {
            vm->setFileErrorTitle(QStringLiteral("Couldn\u2019t add ") + QFileInfo(path).fileName());
            vm->setFileError(StackmereError::invalid(QStringLiteral("That file isn\u2019t a photo.")));
            done();
            co_return;
        }
        // The extension follows the detected type rather than the picked file's name, so PNG data
        // in a file called "a.jpg" is attached with a .png name.
        const QString extension = type.preferredSuffix().isEmpty() ? QStringLiteral("jpg") : type.preferredSuffix();
        const QString name = photoFileName(environment->currentTime(), extension);
        co_await vm->addAttachment(bytes, name, type.name());
        done();
    });
}

void ChatView::attachStagedFiles(const QList<StackmereFile> &files)
{
    for (const StackmereFile &file : files)
        m_vm->attachStoredFile(file);
}

// ----- Presentations

void ChatView::setShowFileImporter(bool show)
{
    // The flag mirrors the dialog, so asking for the state it already has neither opens a second
    // dialog nor emits a signal.
    if (m_showFileImporter == show)
        return;
    m_showFileImporter = show;
    emit presentationChanged();
    if (!show) {
        // Closing the dialog ends in its finished handler below, which finds the flag already
        // lowered.
        if (m_fileDialog)
            m_fileDialog->close();
        return;
    }
    auto *dialog = new QFileDialog(this, QStringLiteral("Upload File"));
    dialog->setObjectName(QStringLiteral("fileImporter"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // The user's home, never the folder the program happened to start in.
    dialog->setDirectory(QDir::homePath());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::filesSelected, this, &ChatView::importFiles);
    // Runs whether the user chose files, cancelled or the dialog was closed from code. The flag is
    // set directly, because the setter would try to close the dialog again.
    connect(dialog, &QDialog::finished, this, [this] {
        m_showFileImporter = false;
        emit presentationChanged();
    });
    m_fileDialog = dialog;
    // Returns at once; the outcome arrives through the two connections above.
    dialog->open();
}

void ChatView::setShowPhotoPicker(bool show)
{
    if (m_showPhotoPicker == show)
        return;
    m_showPhotoPicker = show;
    emit presentationChanged();
    if (!show) {
        if (m_photoDialog)
            m_photoDialog->close();
        return;
    }
    auto *dialog = new QFileDialog(this, QStringLiteral("Upload Photo"));
    dialog->setObjectName(QStringLiteral("photoPicker"));
    // One photo at a time, unlike the file importer, which accepts several files.
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.heic *.heif *.webp *.bmp *.tif *.tiff)"));
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The platform may name no pictures folder, or one that does not exist; the home folder then
    // takes its place.
    dialog->setDirectory(!pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) { loadPhotoItem(path); });
    connect(dialog, &QDialog::finished, this, [this] {
        m_showPhotoPicker = false;
        emit presentationChanged();
    });
    m_photoDialog = dialog;
    dialog->open();
}

void ChatView::setShowStackmerePicker(bool show)
{
    if (m_showStackmerePicker == show)
        return;
    // Unlike the other flags, this one is up only while the sheet is being put up: listeners get
    // presentationChanged twice, first with true and then with false. It does not tell whether the
    // sheet is still open.
    m_showStackmerePicker = show;
    emit presentationChanged();
    if (!show)
        return;
    QPointer<ChatView> self(this);
    presentStackmerePicker(this, m_app, m_vm->role(), [self](const QList<StackmereFile> &files) {
        // The sheet calls back later, when the user confirms, so the screen is checked again then.
        if (self)
            self->attachStagedFiles(files);
    });
    // The picker owns its presentation from here on.
    m_showStackmerePicker = false;
    emit presentationChanged();
}

void ChatView::setShowClearConfirm(bool show)
{
    if (m_showClearConfirm == show)
        return;
    m_showClearConfirm = show;
    emit presentationChanged();
    if (!show) {
        // The finished handler below then runs as for a cancel, since the clear button was not
        // clicked.
        if (m_clearBox)
            m_clearBox->close();
        return;
    }
    auto *box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("clearConfirm"));
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(clearTitle);
    DialogTitle::keepWhole(box);
    box->setText(clearTitle);
    box->setInformativeText(QStringLiteral("This deletes the thread and starts a fresh chat with ") + m_vm->role().name
                            + QStringLiteral("."));
    QPushButton *clear = box->addButton(QStringLiteral("Clear Conversation"), QMessageBox::DestructiveRole);
    clear->setObjectName(QStringLiteral("clearConfirmButton"));
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("clearCancelButton"));
    // Return and Escape both lead to Cancel, so clearing takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, clear] {
        // One answer per confirmation, however the box ends.
        box->disconnect(this);
        // Anything but the clear button counts as a no, including a box closed from code.
        const bool confirmed = box->clickedButton() == clear;
        m_showClearConfirm = false;
        // The flag is lowered and announced before clearing starts, so listeners see the box as
        // gone by then.
        emit presentationChanged();
        if (confirmed)
            confirmClear();
    });
    m_clearBox = box;
    box->open();
}

void ChatView::confirmClear()
{
    std::shared_ptr<ChatViewModel> vm = m_vm;
    // The task holds the model, so clearing does not depend on the screen staying open.
    ChatTask::start([vm](CancelToken) -> QCoro::Task<> { co_await vm->clearConversation(); });
}

void ChatView::setFullscreenImage(std::optional<FullscreenImage> image)
{
    // Images are compared by identifier, not by their bytes. Setting none when none is shown is
    // also no change.
    const bool same = image && m_fullscreenImage && image->id == m_fullscreenImage->id;
    if (same || (!image && !m_fullscreenImage))
        return;
    m_fullscreenImage = std::move(image);
    emit fullscreenImageChanged();
    // Handles all three changes: opening a first image, replacing the one on show, and closing it.
    presentFullscreenImage();
}

void ChatView::presentFullscreenImage()
{
    if (m_imageSheet) {
        QDialog *old = m_imageSheet;
        // The old sheet is forgotten and disconnected before it closes, so its finished handler
        // does not run for an image that has been replaced.
        m_imageSheet = nullptr;
        old->disconnect(this);
        old->close();
    }
    if (!m_fullscreenImage)
        return;
    // The finished handler keeps this identifier, so that a sheet resets only the image it was
    // opened for.
    const QUuid id = m_fullscreenImage->id;
    auto *sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("fullscreenImageSheet"));
    Sheet::setUpWindow(sheet, {.drawEdge = true, .growable = false});
    sheet->setWindowTitle(QStringLiteral("Image"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // The view's close callback holds the sheet through a guarded pointer, because the sheet
    // deletes itself when it closes.
    QPointer<QDialog> guard(sheet);
    layout->addWidget(new FullScreenImageView(
        m_fullscreenImage->data,
        [guard] {
            if (guard)
                guard->close();
        },
        sheet));
    const QSize room = window()->size();
    // Nine tenths of the window, but at least 480 by 360: a window of 1000 by 700 gives 900 by
    // 630, and one of 500 by 380 gives the minimum.
    sheet->resize(std::max(480, int(room.width() * 0.9)), std::max(360, int(room.height() * 0.9)));
    connect(sheet, &QDialog::finished, this, [this, id] {
        if (m_fullscreenImage && m_fullscreenImage->id == id) {
            m_fullscreenImage.reset();
            emit fullscreenImageChanged();
        }
    });
    m_imageSheet = sheet;
    sheet->open();
}

QMessageBox *ChatView::clearConfirmation() const
{
    return m_clearBox;
}

QDialog *ChatView::fullscreenImageSheet() const
{
    return m_imageSheet;
}

QMessageBox *ChatView::conversationAlert() const
{
    return m_conversationAlert->box();
}

QMessageBox *ChatView::fileActionAlert() const
{
    return m_fileAlert->box();
}

// ----- Opening stored files

void ChatView::openAttachment(const StackmereFileRef &ref)
{
    m_vm->openAttachment(ref);
}

void ChatView::cancelOpeningFile()
{
    m_vm->openTask().cancel();
    // The changed name reaches refreshPill(), which hides the pill.
    m_vm->setOpeningFileName(std::nullopt);
}

void ChatView::syncPreview()
{
    // The previewer gets the URL, or none, before the window is made, so a new window starts from
    // a previewer that is already up to date.
    m_previewer->setPreviewURL(m_vm->previewURL());
    if (m_vm->previewURL() && !m_previewWindow)
        m_previewWindow = new StackmerePreviewWindow(*m_previewer, this);
}

void ChatView::refreshPill()
{
    const std::optional<QString> &name = m_vm->openingFileName();
    if (name) {
        // Made the first time a file is opened: most chats never show it.
        if (!m_pill)
            m_pill = new OpeningFilePill(
                QString(), [this] { cancelOpeningFile(); }, this);
        // The name comes before the placement, because the pill's width is taken from its size
        // hint; raising it last puts it above the transcript.
        m_pill->setName(*name);
        placeOverlays();
        m_pill->show();
        m_pill->raise();
    } else if (m_pill) {
        // Hidden rather than deleted, so the next file reuses it.
        m_pill->hide();
    }
}

void ChatView::refreshClearButton()
{
    // A pending approval alone is enough to have something to clear, even with no messages.
    m_clearButton->setEnabled(!m_vm->messages().isEmpty() || !m_vm->pendingApprovals().isEmpty());
}

void ChatView::placeOverlays()
{
    // Once a window has moved the button into a parent of its own, its position is no longer this
    // screen's business. Until then it sits 10 from the right edge: in a screen 400 wide, the
    // 30-wide button starts at 360.
    if (m_clearButton->parentWidget() == this) {
        m_clearButton->move(width() - m_clearButton->width() - 10, 8);
        m_clearButton->raise();
    }
    if (!m_pill)
        return;
    const QSize pill = m_pill->sizeHint().boundedTo(QSize(OpeningFilePill::maxWidth, 100));
    // Leaves at least 16 on each side: a screen 300 wide allows a pill of up to 268. Below a width
    // of 32 the limit is 0 rather than negative.
    const int pillWidth = std::min(pill.width(), std::max(0, width() - 32));
    m_pill->setGeometry((width() - pillWidth) / 2, 6, pillWidth, pill.height());
}

void ChatView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Each time the screen comes on screen: the model loads at most once.
    m_vm->loadHistory();
    placeOverlays();
}

void ChatView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The button and the pill are not in the layout, so they have to be moved by hand whenever the
    // size changes.
    placeOverlays();
}
