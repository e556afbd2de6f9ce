/*
 * Assembles the detail pane and keeps it in step with the app state. Changes of roles, loading,
 * selection and chat versions all run sync, which compares the selected role's identity with the
 * one shown and replaces the chat screen only when they differ. Previewer errors and toasts are
 * moved into the pane's own fields, from which the alert and the toast read them. Drags are judged
 * by acceptsDrop, and a drop goes on through performDrop to either the stored-file path or the
 * local-file path, both of which end at a chat model.
 */
#include "mainwindow/MacChatDetail.h"

#include "session/AlwaysOnTopSetting.h"
#include "session/AppState.h"
#include "chat/ChatStore.h"
#include "chat/ChatViewModel.h"
#include "mainwindow/ChatScreenSlot.h"
#include "mainwindow/DropOverlay.h"
#include "mainwindow/MacRecentFilesBar.h"
#include "mainwindow/VisualEffectView.h"
#include "storage/StackmereStore.h"
#include "files/StackmereDragItem.h"
#include "files/StackmereEmptyState.h"
#include "files/StackmereFailureAlert.h"
#include "files/StackmereFileHelpers.h"
#include "files/StackmerePreviewWindow.h"
#include "files/StackmerePreviewer.h"
#include "files/StackmereToastModifier.h"
#include "chatui/ChatComposer.h"
#include "chatui/ChatView.h"
#include "ui/BusyIndicator.h"
#include "ui/KeyboardFocus.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QStringDecoder>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Holds the chat model for as long as its upload of the dropped file runs.
QCoro::Task<> addDroppedFile(std::shared_ptr<ChatViewModel> model, QString path, QString name, QString mimeType)
{
    // The parameters are taken by value so that the coroutine keeps its own copies across this
    // suspension, when the caller's loop variables may be gone.
    co_await model->addFiles(path, name, mimeType);
}

// A dropped address that is a local file (not a folder, not a web address).
std::optional<QString> localFilePath(const QUrl &url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    // isFile is false for a folder and also for a path that does not exist, so both are refused.
    if (path.isEmpty() || !info.isFile())
        return std::nullopt;
    return path;
}

QString mimeTypeFor(const QString &name)
{
    // By the extension alone: a whole name such as "README" says nothing here.
    const QString suffix = QFileInfo(name).suffix();
    if (suffix.isEmpty())
        return QStringLiteral("application/octet-stream");
    static const QMimeDatabase database;
    // Only the last suffix counts, so "a.tar.gz" is looked up as "file.gz". MatchExtension decides
    // from the name without reading any content.
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("file.") + suffix, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return QStringLiteral("application/octet-stream");
    return type.name();
}

}  // namespace

// The order of construction matters: the previewer exists before the strip that takes a reference
// to it, the alert and the toast before the signals whose slots use them, and every widget that
// sync and syncPin touch before the two closing calls.
MacChatDetail::MacChatDetail(AppState &app, std::function<void()> openFiles, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_openFiles(std::move(openFiles))
    , m_previewer(std::make_unique<StackmerePreviewer>(&app.api()))
{
    setObjectName(QStringLiteral("chatDetail"));
    setAcceptDrops(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The toolbar: the Tovrin's own name, the storage window and the pin.
    m_toolbar = new QWidget(this);
    m_toolbar->setObjectName(QStringLiteral("chatToolbar"));
    auto *bar = new QHBoxLayout(m_toolbar);
    bar->setContentsMargins(16, 8, 10, 8);
    bar->setSpacing(6);
    m_title = new QLabel(m_toolbar);
    m_title->setObjectName(QStringLiteral("chatTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(Theme::font(Theme::TextStyle::headline));
    bar->addWidget(m_title);
    bar->addStretch(1);
    auto *files = new QToolButton(m_toolbar);
    m_filesButton = files;
    files->setObjectName(QStringLiteral("filesButton"));
    files->setAutoRaise(true);
    files->setIcon(Symbols::icon(QStringLiteral("folder"), palette().color(QPalette::Text)));
    files->setIconSize(QSize(16, 16));
    files->setToolTip(QStringLiteral("Stackmere Files"));
    files->setAccessibleName(QStringLiteral("Stackmere Files"));
    connect(files, &QToolButton::clicked, this, [this] {
        if (m_openFiles)
            m_openFiles();
    });
    bar->addWidget(files);
    m_pin = new QToolButton(m_toolbar);
    m_pin->setObjectName(QStringLiteral("pinButton"));
    m_pin->setAutoRaise(true);
    m_pin->setIconSize(QSize(16, 16));
    // A toggle for a screen reader (its checked state is the setting); the filled pin
    // alone shows it on screen.
    m_pin->setCheckable(true);
    m_pin->setStyleSheet(QStringLiteral("QToolButton:checked { background: transparent; border: none; }"));
    m_pin->setAccessibleName(QStringLiteral("Always on Top"));
    // The click toggles the setting from its stored value, not from the button's check state. The
    // button is then brought in line by syncPin, which listens to the setting.
    connect(m_pin, &QToolButton::clicked, this, [] {
        AlwaysOnTopSetting &setting = AlwaysOnTopSetting::shared();
        setting.setValue(!setting.value());
    });
    bar->addWidget(m_pin);
    column->addWidget(m_toolbar);
    m_rule = new QWidget(this);
    m_rule->setObjectName(QStringLiteral("toolbarRule"));
    m_rule->setFixedHeight(1);
    m_rule->setAutoFillBackground(true);
    QPalette rulePalette = m_rule->palette();
    rulePalette.setColor(QPalette::Window, Theme::withOpacity(palette().color(QPalette::Text), 0.1));
    m_rule->setPalette(rulePalette);
    column->addWidget(m_rule);

    auto *mainArea = new QWidget(this);
    mainArea->setObjectName(QStringLiteral("chatArea"));
    m_main = new QVBoxLayout(mainArea);
    m_main->setContentsMargins(0, 0, 0, 0);
    m_loading = new BusyIndicator(BusyIndicator::ControlSize::regular, QColor(), mainArea);
    m_loading->setObjectName(QStringLiteral("rolesLoading"));
    m_main->addWidget(m_loading, 0, Qt::AlignCenter);
    // The empty state ("noTovrins") is made when first needed (see sync).
    column->addWidget(mainArea, 1);

    m_recentFiles = new MacRecentFilesBar(
        app, *m_previewer,
        [this] {
            if (m_openFiles)
                m_openFiles();
        },
        this);
    column->addWidget(m_recentFiles);

    // Made with the first preview (most launches show none); from then on it follows
    // the previewer itself.
    connect(m_previewer.get(), &StackmerePreviewer::previewURLChanged, this, [this] {
        if (!m_previewWindow && m_previewer->previewURL())
            m_previewWindow = new StackmerePreviewWindow(*m_previewer, this);
    });
    // The alert and the toast read m_fileFailure and m_fileToast through these callbacks and clear
    // them the same way. The pane keeps the state, so code that sets either field must call the
    // matching sync afterwards.
    m_alert = stackmereFailureAlert(
        this, [this] { return m_fileFailure; }, [this] { m_fileFailure.reset(); }, [this] { refreshAfterFailure(); });
    m_toast = stackmereToast(
        this, [this] { return m_fileToast; }, [this] { m_fileToast.reset(); });
    m_overlay = new DropOverlay(this);

    connect(m_previewer.get(), &StackmerePreviewer::errorChanged, this, &MacChatDetail::takePreviewerError);
    connect(m_previewer.get(), &StackmerePreviewer::toastChanged, this, &MacChatDetail::takePreviewerToast);
    connect(&m_app, &AppState::rolesChanged, this, &MacChatDetail::sync);
    connect(&m_app, &AppState::isLoadingRolesChanged, this, &MacChatDetail::sync);
    connect(&m_app.chatStore(), &ChatStore::selectedRoleIdChanged, this, &MacChatDetail::sync);
    connect(&m_app.chatStore(), &ChatStore::versionsChanged, this, &MacChatDetail::sync);
    connect(&AlwaysOnTopSetting::shared(), &AlwaysOnTopSetting::changed, this, &MacChatDetail::syncPin);
    syncPin();
    sync();
}

// Members are destroyed before the QWidget base deletes its children, so a window left to that
// cleanup would still refer to a destroyed previewer. When no preview was ever shown the pointer
// is null and the delete does nothing.
MacChatDetail::~MacChatDetail()
{
    // The preview lets go of the previewer before the previewer goes.
    delete m_previewWindow;
}

// Role "r7" at version 2 gives "r7-2"; a role without an entry in the store's versions counts as
// version 0 and gives "r7-0". A new version therefore changes the identity, and sync replaces the
// screen although the role is the same.
std::optional<QString> MacChatDetail::chatIdentity() const
{
    const std::optional<Role> role = m_app.selectedRole();
    if (!role)
        return std::nullopt;
    return role->roleId + QLatin1Char('-') + QString::number(m_app.chatStore().versions().value(role->roleId, 0));
}

QWidget *MacChatDetail::failureAlert() const
{
    return m_alert->box();
}

// Brings the pane to one of three states: a role's chat, the spinner, or the empty message.
// Several signals may call it for one change; an unchanged identity returns before the screen is
// rebuilt or the keyboard focus is moved.
void MacChatDetail::sync()
{
    const std::optional<Role> role = m_app.selectedRole();
    m_toolbar->setVisible(role.has_value());
    m_rule->setVisible(role.has_value());
    m_recentFiles->setVisible(role.has_value());
    if (!role) {
        if (m_chatScreen) {
            // The button goes back before the screen is scheduled for deletion, while both are
            // still there to be joined again.
            returnChatButton();
            m_main->removeWidget(m_chatScreen);
            m_chatScreen->hide();
            m_chatScreen->deleteLater();
        }
        // m_chatScreen stays set until the deferred deletion runs. Clearing the identity keeps a
        // role selected before then from matching the old, hidden screen and returning early.
        m_shownIdentity.clear();
        m_loading->setVisible(m_app.isLoadingRoles());
        // Built the first time there is neither a role nor a load in progress; later calls only
        // switch its visibility against the spinner's.
        if (!m_app.isLoadingRoles() && !m_empty) {
            m_empty = new StackmereEmptyState(noTovrinsTitle, QStringLiteral("person.2"), noTovrinsMessage, {},
                                              m_loading->parentWidget());
            m_empty->setObjectName(QStringLiteral("noTovrins"));
            m_main->addWidget(m_empty);
        }
        if (m_empty)
            m_empty->setVisible(!m_app.isLoadingRoles());
        return;
    }
    m_loading->hide();
    if (m_empty)
        m_empty->hide();
    m_title->setText(oneLine(role->name));
    // Dereferenced without a check because chatIdentity reads the same selection, which was found
    // to hold a role above.
    const QString identity = *chatIdentity();
    // The title has been set by now, so a renamed role shows its new name and keeps its chat
    // screen.
    if (m_chatScreen && identity == m_shownIdentity)
        return;
    if (m_chatScreen) {
        returnChatButton();
        // Later: the change may come from inside the old screen.
        m_main->removeWidget(m_chatScreen);
        m_chatScreen->hide();
        m_chatScreen->deleteLater();
    }
    m_shownIdentity = identity;
    m_chatScreen = makeChatScreen(m_app.chatStore().viewModel(*role), m_app, m_main->parentWidget());
    m_main->addWidget(m_chatScreen, 1);
    m_chatScreen->show();
    // A chat that opens takes the keyboard in its composer.
    if (auto *chat = qobject_cast<ChatView *>(m_chatScreen) ? qobject_cast<ChatView *>(m_chatScreen)
                                                            : m_chatScreen->findChild<ChatView *>())
        chat->focusComposer();
    if (QWidget *button = chatToolbarButton(m_chatScreen)) {
        // Before the storage button, after the title's stretch.
        auto *bar = static_cast<QHBoxLayout *>(m_toolbar->layout());
        // The bar holds the title at 0, the stretch at 1 and the storage button at 2, so the
        // chat's button goes in at 2 and moves the others right. Inserting it also makes it a
        // child of the toolbar, which is why returnChatButton has to undo this.
        bar->insertWidget(bar->indexOf(m_filesButton), button);
        button->show();
        m_chatButton = button;
    }
}

void MacChatDetail::returnChatButton()
{
    // The screen still uses its button until it is gone, so the button goes back
    // to it and is deleted with it.
    if (m_chatButton && m_chatScreen) {
        // Leaving the layout does not change the parent, hence the setParent below. Without that
        // the button would remain a child of the toolbar after its screen is deleted.
        m_toolbar->layout()->removeWidget(m_chatButton);
        m_chatButton->hide();
        m_chatButton->setParent(m_chatScreen);
    }
    m_chatButton = nullptr;
}

void MacChatDetail::syncPin()
{
    const bool on = AlwaysOnTopSetting::shared().value();
    const QColor color = on ? Theme::tint(palette()) : palette().color(QPalette::Text);
    m_pin->setIcon(Symbols::icon(on ? QStringLiteral("pin.fill") : QStringLiteral("pin"), color));
    m_pin->setProperty("symbol", on ? QStringLiteral("pin.fill") : QStringLiteral("pin"));
    m_pin->setToolTip(on ? pinOnHelp : pinOffHelp);
    // setChecked can emit toggled but not clicked, so it does not run the click handler and flip
    // the setting again.
    m_pin->setChecked(on);
}

// Moves an error from the previewer into the pane's failure record. A cancelled request raises no
// alert. Should clearing the previewer's error below signal a change again, that call finds no
// error and returns at once.
void MacChatDetail::takePreviewerError()
{
    const std::optional<StackmereError> error = m_previewer->error();
    if (!error || error->kind() == StackmereError::Kind::cancelled)
        return;
    QPointer<StackmerePreviewer> previewer(m_previewer.get());
    // The title is read while the previewer still holds its error. The retry captures a guarded
    // pointer, so running it after the previewer is gone does nothing.
    m_fileFailure.emplace(m_previewer->errorTitle(), *error, [previewer] {
        if (!previewer)
            return;
        previewer->setError(std::nullopt);
        // Looked up when the retry runs rather than captured, so it repeats the request the
        // previewer holds at that moment; an empty function is skipped.
        if (const std::function<void()> again = previewer->lastRequest())
            again();
    });
    // Must follow the emplace, because the alert gets the failure through its callback.
    m_alert->sync();
    m_previewer->setError(std::nullopt);
}

// The same hand-over as for errors: copy, show, then clear. A change signalled by the clearing
// finds no toast and returns, so the shown text is not overwritten with nothing.
void MacChatDetail::takePreviewerToast()
{
    const std::optional<QString> toast = m_previewer->toast();
    if (!toast)
        return;
    m_fileToast = toast;
    m_toast->sync();
    m_previewer->setToast(std::nullopt);
}

// Without a selected role the scope is asked for with no identifier, and if there is no scope
// nothing is refreshed. The refresh is detached, so its outcome is not awaited here.
void MacChatDetail::refreshAfterFailure()
{
    const std::optional<Role> role = m_app.selectedRole();
    const std::optional<StackmereScope> scope = m_app.stackmere().scope(role ? std::optional<QString>(role->roleId)
                                                                             : std::nullopt);
    if (!scope)
        return;
    detach(m_app.stackmere().refresh(*scope, QStringLiteral("recent-files-error")));
}

// Called on entry, on each move and again at the drop, so it has to stay quick. It checks the
// offered format first and looks at the file system only for addresses from other programs.
bool MacChatDetail::acceptsDrop(const QMimeData *mime)
{
    if (!mime)
        return false;
    if (mime->hasFormat(smfileType()))
        return true;
    // Our own stored-file drag makes its file address by downloading the file, so
    // it is judged by the formats it offers: nothing may hold the window up in a
    // drag. Addresses from other programs are already there to read.
    if (qobject_cast<const StackmereDragItem *>(mime))
        return mime->hasUrls();
    if (!mime->hasUrls())
        return false;
    // One local file is enough: a web address together with "report.pdf" is accepted, and
    // attachDroppedFileURLs later skips the web address.
    for (const QUrl &url : mime->urls())
        if (localFilePath(url))
            return true;
    return false;
}

bool MacChatDetail::performDrop(AppState &app, const QMimeData *mime)
{
    if (!mime)
        return false;
    // A stored-file reference wins over any file the same drag offers.
    if (mime->hasFormat(smfileType())) {
        // The drop counts as taken once this format is present, even if the payload cannot be
        // decoded or no role is selected.
        attachDroppedStoredFile(app, mime->data(smfileType()));
        return true;
    }
    // This must stay below the stored-file branch, which needs to read the pending file before
    // clearing it itself.
    app.setPendingStageFile(std::nullopt);
    if (!mime->hasUrls())
        return false;
    return attachDroppedFileURLs(app, mime->urls()) > 0;
}

void MacChatDetail::attachDroppedStoredFile(AppState &app, const QByteArray &payload)
{
    // Read and cleared before anything can return, so an unreadable payload leaves nothing pending
    // either.
    const std::optional<StackmereFile> pending = app.pendingStageFile();
    app.setPendingStageFile(std::nullopt);
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The conversion to QString is what runs the decoder, so hasError is meaningful only after
    // this line. With auto in place of QString the bytes would not be decoded here.
    const QString text = utf8.decode(payload);
    const std::optional<StackmereFileRef> dropped = utf8.hasError() ? std::nullopt : ChatViewModel::decodeFileRef(text);
    if (!dropped)
        return;
    // The file whose drag started here, when it is the one that was dropped: a drag
    // that ended elsewhere may have left another file pending.
    if (pending && pending->ref() && *pending->ref() == *dropped) {
        app.stageInChat(*pending);
        return;
    }
    const std::optional<Role> role = app.selectedRole();
    if (!role)
        return;
    // Only the dropped reference is known here, so the file is rebuilt from it, whereas the branch
    // above passes on the pending file itself.
    app.chatStore().viewModel(*role)->attachStoredFile(StackmereFile::fromRef(*dropped));
    if (app.selectedTab() != AppState::Tab::chat)
        app.setSelectedTab(AppState::Tab::chat);
}

// Without a selected role the result is 0, which performDrop reports as a drop not taken.
int MacChatDetail::attachDroppedFileURLs(AppState &app, const QList<QUrl> &urls)
{
    const std::optional<Role> role = app.selectedRole();
    if (!role)
        return 0;
    // Chosen now: the files go to this chat even when the selection changes meanwhile.
    const std::shared_ptr<ChatViewModel> model = app.chatStore().viewModel(*role);
    int handed = 0;
    for (const QUrl &url : urls) {
        // Checked for each address, because acceptsDrop lets a drag through on a single usable
        // file.
        const std::optional<QString> path = localFilePath(url);
        if (!path)
            continue;
        const QString name = QFileInfo(*path).fileName();
        // Each upload is started without waiting for it, so the count tells how many files were
        // handed over, not how many arrived. A list with a folder, a web address and two files
        // gives 2.
        detach(addDroppedFile(model, *path, name, droppedFileMimeType(name)));
        ++handed;
    }
    return handed;
}

QString MacChatDetail::droppedFileMimeType(const QString &name)
{
    return mimeTypeFor(name);
}

// Repeated calls with the same value do nothing, so the overlay is shown and raised once per
// change.
void MacChatDetail::setDropTargeted(bool targeted)
{
    if (targeted == m_dropTargeted)
        return;
    m_dropTargeted = targeted;
    m_overlay->setVisible(targeted);
    // A sibling created after the overlay is stacked above it until this raise.
    if (targeted)
        m_overlay->raise();
}

void MacChatDetail::dragEnterEvent(QDragEnterEvent *event)
{
    if (!acceptsDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    // Copy is set explicitly, since accepting a proposed move could lead the source to remove its
    // file.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    setDropTargeted(true);
}

// Answers each move afresh but leaves the overlay as dragEnterEvent set it.
void MacChatDetail::dragMoveEvent(QDragMoveEvent *event)
{
    if (!acceptsDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MacChatDetail::dragLeaveEvent(QDragLeaveEvent *event)
{
    setDropTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void MacChatDetail::dropEvent(QDropEvent *event)
{
    // Qt sends no leave event after a drop, so the overlay is hidden here, before any of the
    // returns below.
    setDropTargeted(false);
    if (!acceptsDrop(event->mimeData())) {
        // Nothing lands; what a drag inside the client left pending ends here too.
        m_app.setPendingStageFile(std::nullopt);
        event->ignore();
        return;
    }
    if (performDrop(m_app, event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        // Reached when the data was acceptable but nothing was attached, for example local files
        // dropped with no role selected.
        event->ignore();
    }
}

void MacChatDetail::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor fill = VisualEffectView::shade(VisualEffectView::Material::underWindowBackground, palette());
    // Full opacity makes the pane cover what lies behind it even if the shade is translucent.
    fill.setAlpha(255);
    painter.fillRect(rect(), fill);
}
