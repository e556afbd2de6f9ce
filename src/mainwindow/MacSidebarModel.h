#pragma once

#include "mainwindow/SidebarDates.h"
#include "records/Conversation.h"
#include "records/Role.h"
#include "records/WorkforceSection.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class AppState;

// The sidebar's rules without its widgets: the search, the three forms of the
// workforce list, the sections with collapse and the first-five rule, the history
// under its headings, the row inputs, every action of the header, the rows, the
// section headers and the three text prompts, and the drops of Tovrins. The view
// draws `workforceItems()` and `historyGroups()` and calls the actions.
//
// The conversation list and the search text belong to the main window; the model
// reads and writes them through the functions it is given.
class MacSidebarModel : public QObject {
    Q_OBJECT
public:
    // How many ungrouped Tovrins show until the user asks for all.
    static constexpr int ungroupedShown = 5;
    static inline const QString noTovrinsText = QStringLiteral(
        "No Tovrins yet \u2014 create one at console.kestrova.ai to start.");
    static inline const QString noMatchesText = QStringLiteral("No matches.");
    // The drag type of a Tovrin row dragged inside this application; its data is the
    // Tovrin's identifier, which the row also offers as plain text.
    static inline const QString tovrinDragType = QStringLiteral("application/x-kestrova-tovrin");

    struct Bindings {
        std::function<QList<Conversation>()> conversations;
        std::function<QString()> search;
        std::function<void(QString)> setSearch;
        std::function<void()> openFiles;
        std::function<void()> openWork;
    };

    // One line of the "My workforce" section.
    struct Item {
        enum class Kind { emptyLine, sectionHeader, role, ungroupedHeader, showMore };
        Kind kind;
        QString text;                      // the empty line, a section's name, the show-more title
        std::optional<Role> role;          // a Tovrin row
        std::optional<QString> sectionId;  // a Tovrin row's section, or the header's own
        int count = 0;                     // a header's member count
        bool collapsed = false;            // a section header's state
    };

    // What a Tovrin row shows.
    struct RowInputs {
        QString displayName;
        bool starred = false;
        bool selected = false;
        std::optional<QDateTime> lastUsed;
    };

    MacSidebarModel(AppState &app, Bindings bindings, QObject *parent = nullptr);

    AppState &app() const { return m_app; }
    const std::function<void()> &bindingsOpenFiles() const { return m_bindings.openFiles; }
    const std::function<void()> &bindingsOpenWork() const { return m_bindings.openWork; }

    // ----- Inputs through the bindings
    QList<Conversation> conversations() const;
    QString search() const;
    void setSearch(const QString &text);
    // The search text without surrounding white space and line breaks.
    QString query() const;

    // ----- Derived lists
    QList<Role> filteredRoles() const;
    QList<Conversation> filteredConversations() const;
    QList<Role> ungroupedRoles() const;
    QList<Item> workforceItems() const;
    QList<HistoryGroup> historyGroups(const QDateTime &now = QDateTime::currentDateTime()) const;
    RowInputs rowInputs(const Role &role) const;
    // The same with the last-activity map computed once for many rows.
    RowInputs rowInputs(const Role &role, const QMap<QString, QDateTime> &activity) const;
    int workforceCount() const;
    // "Show 3 more" or "Show less"; none while fewer than six are ungrouped.
    std::optional<QString> showMoreTitle() const;

    // ----- View state
    const QSet<QString> &collapsedGroups() const { return m_collapsedGroups; }
    bool showAllUngrouped() const { return m_showAllUngrouped; }
    bool showNewSection() const { return m_showNewSection; }
    const QString &newSectionName() const { return m_newSectionName; }
    void setNewSectionName(const QString &name);
    const std::optional<QString> &pendingMoveRoleId() const { return m_pendingMoveRoleId; }
    const std::optional<WorkforceSection> &renaming() const { return m_renaming; }
    const QString &renameName() const { return m_renameName; }
    void setRenameName(const QString &name);
    const std::optional<Role> &renamingRole() const { return m_renamingRole; }
    const QString &renameNick() const { return m_renameNick; }
    void setRenameNick(const QString &nick);
    const std::optional<WorkforceSection> &settingsSection() const { return m_settingsSection; }
    void setSettingsSection(std::optional<WorkforceSection> section);

    // ----- Header, history and rows
    void newChat();
    void openHistoryConversation(const Conversation &conversation);
    void selectRole(const Role &role);
    void toggleStar(const Role &role);
    void beginNickname(const Role &role);
    void commitNickname();
    void cancelNickname();
    void moveRole(const QString &roleId, const std::optional<QString> &sectionId);
    // "New Section…" of a row's menu, or the header's button (no Tovrin).
    void beginNewSection(const std::optional<QString> &moveRoleId = std::nullopt);
    void commitNewSection();
    void cancelNewSection();

    // ----- Sections
    void toggleCollapse(const QString &sectionId);
    void toggleShowAllUngrouped();
    void beginRenameSection(const WorkforceSection &section);
    void commitRenameSection();
    void cancelRenameSection();
    void deleteSection(const QString &sectionId);

    // ----- Drops of Tovrins on a row, a section header or the Ungrouped heading
    // The identifiers a drop carries: a row dragged inside the client gives its own;
    // text from anywhere else counts only where it names a Tovrin of the workforce
    // (one identifier per line), so a stray text never becomes a hidden member.
    QStringList droppedTovrinIds(const QStringList &inAppIds, const QString &plainText) const;
    // Files each identifier into the section (none: out of every section). True when
    // at least one identifier was dropped.
    bool dropTovrins(const QStringList &roleIds, const std::optional<QString> &sectionId);

signals:
    // Anything the sidebar shows may have changed.
    void changed();
    void promptsChanged();

private:
    void touch();
    void touchPrompts();

    AppState &m_app;
    Bindings m_bindings;
    QSet<QString> m_collapsedGroups;
    bool m_showAllUngrouped = false;
    bool m_showNewSection = false;
    QString m_newSectionName;
    std::optional<QString> m_pendingMoveRoleId;
    std::optional<WorkforceSection> m_renaming;
    QString m_renameName;
    std::optional<Role> m_renamingRole;
    QString m_renameNick;
    std::optional<WorkforceSection> m_settingsSection;
};
