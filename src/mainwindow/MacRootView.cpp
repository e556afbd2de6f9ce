#include "mainwindow/MacRootView.h"

#include "api/APIClient.h"
#include "base/CurrentException.h"
#include "api/ConversationsClient.h"
#include "base/Notices.h"
#include "mainwindow/MainwindowLog.h"
#include "session/AppState.h"
#include "signin/PostLoginModalHost.h"
#include "ui/ViewHelpers.h"
#include "chat/ChatStore.h"
#include "background/BackgroundSheet.h"
#include "background/MacBackgroundWorkView.h"
#include "ui/NavigationBar.h"
#include "mainwindow/MacChatDetail.h"
#include "mainwindow/MacSidebar.h"
#include "storageui/StackmereView.h"
#include "ui/KeyboardFocus.h"
#include "ui/ViewTask.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSplitter>

MacRootView::MacRootView(AppState &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
{
    setObjectName(QStringLiteral("rootView"));
    // The window holds the 920 × 600 minimum (menu bar included): a content minimum
    // of its own would be cut off at the window's smallest size.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setObjectName(QStringLiteral("rootSplit"));
    m_split->setChildrenCollapsible(false);
    m_split->setHandleWidth(1);

    MacSidebarModel::Bindings bindings;
    bindings.conversations = [this] { return m_conversations; };
    bindings.search = [this] { return m_search; };
    bindings.setSearch = [this](QString text) { setSearch(std::move(text)); };
    bindings.openFiles = [this] { setShowFiles(true); };
    bindings.openWork = [this] { setShowWork(true); };
    m_sidebar = new MacSidebar(app, std::move(bindings), m_split);
    m_sidebar->setMinimumWidth(sidebarMinimumWidth);
    m_sidebar->setMaximumWidth(sidebarMaximumWidth);
    m_detail = new MacChatDetail(
        app, [this] { setShowFiles(true); }, m_split);
    m_split->addWidget(m_sidebar);
    m_split->addWidget(m_detail);
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({sidebarIdealWidth, 1160 - sidebarIdealWidth});
    layout->addWidget(m_split);

    m_modalHost = new PostLoginModalHost(app, this);
    // Tab goes round the window as it reads: the sidebar, then the chat's toolbar,
    // transcript and composer, then the recent files.
    KeyboardFocus::useReadingOrder(this);

    // Each time the window's content comes on screen; a failure keeps the last list.
    m_load = new ViewTask(this, [this](CancelToken token) -> QCoro::Task<> {
        QPointer<MacRootView> self(this);
        APIClient &api = m_app.api();
        std::optional<ConversationsResponse> answer;
        try {
            answer = co_await api.conversations().fetchConversations(conversationLimit, token);
        } catch (...) {
            qCDebug(lcMainwindow) << "Conversations not loaded:" << describeCurrentException();
        }

        if (token.isCancelled() || !self || !answer)
            co_return;
        self->setConversations(std::move(answer->conversations));
    });
    // The notice that sums up many task alerts leads to the tasks.
    connect(&Notices::shared(), &Notices::kvtOpenBackgroundWork, this, [this] { setShowWork(true); });
    // A turn saved to a conversation the list does not hold yet (a new chat's first
    // turn): the list is loaded again so that the conversation reaches the history.
    connect(&app.chatStore(), &ChatStore::turnSaved, this,
            [this](const QString &, const std::optional<QString> &conversationId) {
                if (!conversationId)
                    return;
                for (const Conversation &conversation : m_conversations)
                    if (conversation.id == *conversationId)
                        return;
                m_load->restart();
            });
}

MacRootView::~MacRootView()
{
    delete m_filesSheet;
    delete m_workSheet;
}

void MacRootView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Something always has the keyboard: the open chat's composer when there is one
    // (it takes it as it opens), otherwise the first control of the window.
    QWidget *focus = window()->focusWidget();
    if (focus && isAncestorOf(focus))
        return;
    if (focus && focus != window() && focus->isVisible())
        return;
    const QList<QWidget *> stops = KeyboardFocus::tabStops(this);
    if (!stops.isEmpty())
        stops.first()->setFocus(Qt::OtherFocusReason);
}

void MacRootView::setConversations(QList<Conversation> conversations)
{
    m_conversations = std::move(conversations);
    emit m_sidebar->model().changed();
}

void MacRootView::setSearch(QString search)
{
    if (search == m_search)
        return;
    m_search = std::move(search);
    emit m_sidebar->model().changed();
}

void MacRootView::setShowFiles(bool show)
{
    if (show == m_showFiles)
        return;
    m_showFiles = show;
    if (show) {
        // A new storage window at each opening; "Done" and any other way of closing
        // it clear the flag.
        auto *window = new StackmereWindow(m_app, this);
        Sheet::setUpWindow(window);
        window->setAttribute(Qt::WA_DeleteOnClose);
        connect(window, &QDialog::finished, this, [this] {
            m_filesSheet = nullptr;
            setShowFiles(false);
        });
        m_filesSheet = window;
        window->open();
    } else if (m_filesSheet) {
        QWidget *sheet = m_filesSheet;
        m_filesSheet = nullptr;
        sheet->close();
    }
}

void MacRootView::setShowWork(bool show)
{
    if (show == m_showWork)
        return;
    m_showWork = show;
    if (show) {
        auto *view = new MacBackgroundWorkView(m_app);
        auto *done = new QPushButton(QStringLiteral("Done"));
        done->setObjectName(QStringLiteral("doneButton"));
        view->navigationBar()->addLeading(done);
        BackgroundSheet *sheet = BackgroundSheet::present(this, view, MacBackgroundWorkView::sheetSize,
                                                          "backgroundWorkSheet");
        connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
        connect(sheet, &QDialog::finished, this, [this] {
            m_workSheet = nullptr;
            setShowWork(false);
        });
        m_workSheet = sheet;
    } else if (m_workSheet) {
        QWidget *sheet = m_workSheet;
        m_workSheet = nullptr;
        sheet->close();
    }
}
