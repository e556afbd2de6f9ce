#pragma once

#include "mainwindow/MacSidebarModel.h"

#include <QHash>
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
class SidebarRows;
class RelativeTimes;
#include "mainwindow/TextPrompt.h"

// The sidebar of the signed-in window: the brand header with New Chat, the search
// field, one scrolling list (My workforce with its sections, the two navigation
// rows, the history under its date headings) and the profile bar. Its rules are
// MacSidebarModel's; the list is brought up to date (once per turn of the event loop)
// when anything it shows changes, keeping the widget of every row that stays and
// making widgets only for the rows in view (SidebarRows).
//
// Keys: in the search field Escape clears it, Return opens the first match (a Tovrin,
// else a conversation) and Down goes to the list; the list is one Tab stop whose rows
// the arrows walk (SidebarRows).
//
// Object names: "sidebar"; "brandHeader", "newChatButton"; "searchField";
// "sidebarList"; "workforceHeader", "newSectionButton", "workforceCount";
// "workforceEmpty"; "sectionHeader" (property "sectionId") with "sectionChevron",
// "sectionName", "sectionCount", "sectionMenuButton"; "ungroupedHeader",
// "ungroupedCount"; "sidebarRows"; "workforceRow"; "showMoreButton"; "backgroundWorkRow",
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
    SidebarRows *rows() const { return m_rows; }
    // The list's key of a Tovrin row (by its section, none outside one).
    static QString roleKey(const QString &roleId, const std::optional<QString> &sectionId);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildSearchField();
    QWidget *buildWorkforceHeader();
    void scheduleRefresh();
    void rebuildList();
    int probeHeight(const QString &kind, const std::function<QWidget *()> &make);
    QWidget *makeNavRow(bool files);
    QWidget *makeShowMore(const QString &text);
    void openFirstMatch();
    QWidget *makeSectionHeader(const MacSidebarModel::Item &item);
    QWidget *makeUngroupedHeader(const MacSidebarModel::Item &item);
    QWidget *makeRoleRow(const Role &role, const std::optional<QString> &sectionId,
                         const QMap<QString, QDateTime> &activity);
    void startRoleDrag(const Role &role, QWidget *row);
    void syncPrompts();
    void refreshDates();
    void followClock();
    void scheduleFollowClock();
    void showPopover(const WorkforceSection &section, QWidget *anchor);

    MacSidebarModel *m_model;
    QLineEdit *m_search = nullptr;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_workforceCount = nullptr;
    SidebarRows *m_rows = nullptr;
    // Heights of the rows made of layouts, measured once.
    QHash<QString, int> m_heights;
    // The selected Tovrin's row, where Tab lands first.
    QString m_selectedKey;
    QPointer<QFrame> m_popover;
    QString m_popoverSectionId;
    QPointer<TextPrompt> m_newSectionPrompt;
    QPointer<TextPrompt> m_renamePrompt;
    QPointer<TextPrompt> m_nicknamePrompt;
    bool m_refreshPending = false;
    // The clock the list follows for its rows' dates.
    QPointer<RelativeTimes> m_clock;
    bool m_followClockPending = false;
};
