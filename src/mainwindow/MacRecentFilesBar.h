#pragma once

#include "records/StackmereScope.h"
#include "storage/StackmereStore.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class AppState;
class BusyIndicator;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class RecentFileChip;
class StackmerePreviewer;
class ViewTask;

// The strip under the chat: the selected Tovrin's stored files. A header with the
// count and "View all →", an error row with "Retry" after a failed load, and the
// first 12 files as chips (newest upload first, as the store keeps them) or a line
// that says there are none yet. A chip opens its file in the pane's preview and can
// be dragged onto the chat or out of the client. The list is refreshed each time
// the strip comes on screen and whenever the selected Tovrin's scope changes.
//
// Object names: "recentFilesBar"; "recentFilesCount", "recentFilesSpinner",
// "viewAllButton"; "recentFilesError" ("recentFilesErrorText", "recentFilesRetry");
// "recentFilesChips" with "recentFileChip"s; "recentFilesEmpty".
class MacRecentFilesBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int chipLimit = 12;
    static inline const QString emptyText = QStringLiteral(
        "No files yet \u2014 drop files onto the chat to add them, or your Tovrin will save them here.");

    MacRecentFilesBar(AppState &app, StackmerePreviewer &previewer, std::function<void()> viewAll,
                      QWidget *parent = nullptr);
    ~MacRecentFilesBar() override;

    // The selected Tovrin's scope (none without a bound account or customer), its
    // state and its key text.
    std::optional<StackmereScope> scope() const;
    StackmereStore::ScopeState scopeState() const;
    std::optional<QString> scopeKey() const;
    // The header's count: "· 30 files", or empty without files.
    static QString countText(const StackmereStore::ScopeState &state);
    // The error row's message; none without an error.
    static std::optional<QString> errorText(const StackmereStore::ScopeState &state);

    void retry();
    QList<RecentFileChip *> chips() const;
    ViewTask *loadTask() const { return m_load; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void sync();
    void rebuildChips(const StackmereStore::ScopeState &state);
    void syncBusy();
    void startDrag(RecentFileChip *chip);

    AppState &m_app;
    QPointer<StackmerePreviewer> m_previewer;
    QLabel *m_count;
    BusyIndicator *m_spinner;
    QWidget *m_errorRow;
    QLabel *m_errorText;
    QScrollArea *m_chipScroll;
    QHBoxLayout *m_chipRow;
    QLabel *m_empty;
    ViewTask *m_load;
    // What the chips were built from, so that a change elsewhere does not rebuild them.
    QList<StackmereFile> m_shownFiles;
};
