#pragma once

#include "api/APIClient.h"
#include "records/StackmereFile.h"
#include "records/StackmereScope.h"

#include <QMimeData>
#include <QPointer>

#include <optional>

// What a row dragged out of the storage window carries: the stored file's exact
// reference as compact JSON under the stored-file type (when it has one), and,
// with a scope, the file itself as a local file, downloaded only when the receiver
// asks for it.
class StackmereDragItem : public QMimeData {
    Q_OBJECT
public:
    StackmereDragItem(StackmereFile file, std::optional<StackmereScope> scope, APIClient *api);

    // The display name without its extension.
    const QString &suggestedName() const { return m_suggestedName; }
    const std::optional<QString> &payload() const { return m_payload; }
    // The downloaded copy, once a receiver asked for it.
    const std::optional<QString> &downloaded() const { return m_downloaded; }

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    // Downloads the file (once) while the receiver waits; none when it failed.
    std::optional<QString> fetch() const;

    StackmereFile m_file;
    std::optional<StackmereScope> m_scope;
    QPointer<APIClient> m_api;
    std::optional<QString> m_payload;
    QString m_suggestedName;
    mutable std::optional<QString> m_downloaded;
    mutable bool m_fetchFailed = false;
};
