#pragma once

#include "records/StackmereFile.h"
#include "records/StackmereScope.h"
#include "storage/StackmereStore.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

// The rules of the attach-from-storage picker, without pixels: which of a Tovrin's
// stored files are offered, in which sections, what the search keeps, what is
// selected and what Attach hands over. It reads the file store's list of the scope
// and only asks the store to refresh it; it never changes stored files.
class StackmerePickerModel : public QObject {
    Q_OBJECT
public:
    enum class Content { selectTovrin, loading, loadError, noFiles, list };
    enum class ErrorAction { none, tryAgain, signIn };

    struct Section {
        QString title;
        QList<StackmereFile> files;
        bool operator==(const Section &) const = default;
    };

    // `customerId` is kept as the opener gave it; the scope comes from the store's
    // bound account and customer.
    StackmerePickerModel(std::optional<QString> customerId, std::optional<QString> roleId,
                         std::function<void(QList<StackmereFile>)> onStage, StackmereStore &store,
                         QObject *parent = nullptr);

    const std::optional<QString> &customerId() const { return m_customerId; }
    const std::optional<QString> &roleId() const { return m_roleId; }
    StackmereStore &store() const { return *m_store; }

    // ----- state
    const QSet<QString> &selected() const { return m_selected; }
    const QString &search() const { return m_search; }
    void setSearch(QString text);

    // ----- derived, worked out afresh on every call
    // Only with a non-empty Tovrin and a bound store.
    std::optional<StackmereScope> scope() const;
    StackmereStore::ScopeState scopeState() const;
    // The state's files whose name (last path component) contains the search text,
    // compared case-insensitively; the text is not trimmed.
    QList<StackmereFile> filteredFiles() const;
    static QList<Section> sectionsOf(const QList<StackmereFile> &files);
    QList<Section> sections() const;
    Content content() const;
    // The banner above the sections while the state holds an error.
    std::optional<StackmereError> bannerError() const;
    static ErrorAction errorActions(const StackmereError &error);
    static bool hasReference(const StackmereFile &file) { return file.ref().has_value(); }
    // Size, then where the file comes from ("Can't attach" without a reference),
    // joined by " · "; empty when neither is there.
    static QString subtitle(const StackmereFile &file);
    bool isSelected(const StackmereFile &file) const { return m_selected.contains(file.id()); }
    QString attachTitle() const;
    bool attachEnabled() const { return !m_selected.isEmpty(); }

    // ----- operations
    // Adds or removes a file with a reference; a file without one changes nothing.
    void toggle(const StackmereFile &file);
    // Hands the selected files still in the state (all of them, not only those the
    // search shows) to the opener, in the store's order; returns them.
    QList<StackmereFile> attachSelected();
    // The load of the sheet and its retry: a refresh of the scope ("picker",
    // "picker-retry"); nothing without a scope.
    QCoro::Task<> load();
    void retry();
    void performErrorAction(ErrorAction action);

signals:
    void changed();

private:
    std::optional<QString> m_customerId;
    std::optional<QString> m_roleId;
    std::function<void(QList<StackmereFile>)> m_onStage;
    QPointer<StackmereStore> m_store;
    QSet<QString> m_selected;
    QString m_search;
};
