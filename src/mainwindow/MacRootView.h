#pragma once

#include "records/Conversation.h"

#include <QPointer>
#include <QWidget>

class AppState;
class MacChatDetail;
class MacSidebar;
class PostLoginModalHost;
class QSplitter;
class ViewTask;

// The signed-in window: a split view of the sidebar (280 wide at first, 240 to 360)
// and the chat detail pane (the main window keeps it at least 920 × 600). It owns what both columns share:
// the account's stored conversations (loaded, 100 at most, each time it comes on
// screen; a failed load changes nothing and shows nothing), the sidebar's search
// text, and the storage and background-work sheets, whose content is made anew at
// each opening. The post-sign-in sheets show over it.
//
// Object names: "rootView"; "rootSplit"; "sidebar"; "chatDetail"; sheets
// "stackmereWindow" and "backgroundWorkSheet" (its "doneButton").
class MacRootView : public QWidget {
    Q_OBJECT
public:
    static constexpr int conversationLimit = 100;
    static constexpr int sidebarIdealWidth = 280;
    static constexpr int sidebarMinimumWidth = 240;
    static constexpr int sidebarMaximumWidth = 360;

    explicit MacRootView(AppState &app, QWidget *parent = nullptr);
    ~MacRootView() override;

    const QList<Conversation> &conversations() const { return m_conversations; }
    void setConversations(QList<Conversation> conversations);
    const QString &search() const { return m_search; }
    void setSearch(QString search);
    bool showFiles() const { return m_showFiles; }
    void setShowFiles(bool show);
    bool showWork() const { return m_showWork; }
    void setShowWork(bool show);

    MacSidebar *sidebar() const { return m_sidebar; }
    MacChatDetail *detail() const { return m_detail; }
    QSplitter *split() const { return m_split; }
    QWidget *filesSheet() const { return m_filesSheet; }
    QWidget *workSheet() const { return m_workSheet; }
    ViewTask *conversationLoad() const { return m_load; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    AppState &m_app;
    QList<Conversation> m_conversations;
    QString m_search;
    bool m_showFiles = false;
    bool m_showWork = false;
    QSplitter *m_split;
    MacSidebar *m_sidebar;
    MacChatDetail *m_detail;
    PostLoginModalHost *m_modalHost;
    ViewTask *m_load;
    QPointer<QWidget> m_filesSheet;
    QPointer<QWidget> m_workSheet;
};
