#pragma once

#include "mainwindow/MacSidebarModel.h"

#include <QPointer>
#include <QWidget>

#include <QFrame>
class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class MacProfileBar;
#include "mainwindow/TextPrompt.h"

// The sidebar of the signed-in window: the brand header with New Chat, the search
// field, one scrolling list (My workforce with its sections, the two navigation
// rows, the history under its date headings) and the profile bar. Its rules are
// MacSidebarModel's; the list is rebuilt (once per turn of the event loop) when
// anything it shows changes.
//
// Object names: "sidebar"; "brandHeader", "newChatButton"; "searchField";
// "sidebarList"; "workforceHeader", "newSectionButton", "workforceCount";
// "workforceEmpty"; "sectionHeader" (property "sectionId") with "sectionChevron",
// "sectionName", "sectionCount", "sectionMenuButton"; "ungroupedHeader",
// "ungroupedCount"; "workforceRow"; "showMoreButton"; "backgroundWorkRow",
// "stackmereFilesRow"; "historyHeader"; "historyRow"; "profileBar"; popover
// "sectionPopover" ("popoverRename", "popoverDelete"); menus "roleContextMenu",
// "sectionContextMenu"; prompts "newSectionPrompt", "renameSectionPrompt",
// "nicknamePrompt".
class MacSidebar : public QWidget {
    Q_OBJECT
public:
    MacSidebar(AppState &app, MacSidebarModel::Bindings bindings, QWidget *parent = nullptr);
    ~MacSidebar() override;

    MacSidebarModel &model() const { return *m_model; }

    // Rebuilds the list now rather than on the next turn of the event loop.
    void refreshNow();
    // The menus as a right click shows them.
    QMenu *roleContextMenu(const Role &role, const std::optional<QString> &sectionId, QWidget *parent);
    QMenu *sectionContextMenu(const WorkforceSection &section, QWidget *parent);
    QFrame *sectionPopover() const { return m_popover; }
    TextPrompt *newSectionPrompt() const { return m_newSectionPrompt; }
    TextPrompt *renameSectionPrompt() const { return m_renamePrompt; }
    TextPrompt *nicknamePrompt() const { return m_nicknamePrompt; }
    QLineEdit *searchField() const { return m_search; }

private:
    QWidget *buildHeader();
    QWidget *buildSearchField();
    QWidget *buildWorkforceHeader();
    void scheduleRefresh();
    void rebuildWorkforce();
    void rebuildHistory();
    QWidget *makeItem(const MacSidebarModel::Item &item, const QMap<QString, QDateTime> &activity);
    QWidget *makeSectionHeader(const MacSidebarModel::Item &item);
    QWidget *makeUngroupedHeader(const MacSidebarModel::Item &item);
    QWidget *makeRoleRow(const Role &role, const std::optional<QString> &sectionId,
                         const QMap<QString, QDateTime> &activity);
    void startRoleDrag(const Role &role, QWidget *row);
    void syncPrompts();
    void showPopover(const WorkforceSection &section, QWidget *anchor);
    static void clear(QVBoxLayout *layout);

    MacSidebarModel *m_model;
    QLineEdit *m_search = nullptr;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_workforceCount = nullptr;
    QVBoxLayout *m_workforce = nullptr;
    QVBoxLayout *m_history = nullptr;
    QPointer<QFrame> m_popover;
    QString m_popoverSectionId;
    QPointer<TextPrompt> m_newSectionPrompt;
    QPointer<TextPrompt> m_renamePrompt;
    QPointer<TextPrompt> m_nicknamePrompt;
    bool m_refreshPending = false;
};
