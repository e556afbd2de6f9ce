/*
 * Offers a stored file to a drop target in two forms: a JSON reference ready from the start, and a
 * local file URL. Asking for the URL makes retrieveData() call fetch(), which blocks in a nested
 * event loop while downloadForDrag() runs, then caches the outcome for later requests.
 */
#include "api/StorageClient.h"
#include "files/StackmereDragItem.h"

#include "base/CurrentException.h"
#include "files/FilesLog.h"
#include "files/StackmereFileHelpers.h"

#include <QEventLoop>
#include <QUrl>

#include <QCoroTask>

#include <memory>

namespace {

const QString kUriList = QStringLiteral("text/uri-list");

// The outcome is shared and the loop guarded, so the coroutine can still finish if fetch() has
// already returned, as when quitting the application ends its loop early.
QCoro::Task<> downloadForDrag(QPointer<APIClient> api, StackmereFile file, StackmereScope scope,
                              std::shared_ptr<std::optional<QString>> result, std::shared_ptr<bool> done,
                              QPointer<QEventLoop> loop)
{
    const std::function<void(double)> noProgress;
    try {
        if (api)
            *result = co_await api->storage().downloadFile(file, scope, noProgress);
    } catch (...) {
        qCDebug(lcFiles) << "Dragged file not downloaded:" << describeCurrentException();
        result->reset();
    }

    *done = true;
    if (loop)
        loop->quit();
}

}  // namespace

StackmereDragItem::StackmereDragItem(StackmereFile file, std::optional<StackmereScope> scope, APIClient *api)
    : m_file(std::move(file))
    , m_scope(std::move(scope))
    , m_api(api)
    , m_payload(dragPayloadJSON(m_file))
{
    const QString name = displayName(m_file);
    // "report.tar.gz" becomes "report.tar"; ".env", with its dot at 0, stays whole.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    m_suggestedName = dot > 0 ? name.left(dot) : name;
}

QStringList StackmereDragItem::formats() const
{
    QStringList list;
    if (m_payload)
        list.append(smfileType());
    // After a failed download the file form is no longer offered.
    if (m_scope && !m_fetchFailed)
        list.append(kUriList);
    return list;
}

bool StackmereDragItem::hasFormat(const QString &mimeType) const
{
    return formats().contains(mimeType);
}

std::optional<QString> StackmereDragItem::fetch() const
{
    if (m_downloaded || m_fetchFailed || !m_scope || !m_api)
        return m_downloaded;
    // The receiver asks synchronously, in the middle of the drop; the download runs
    // on this thread's event loop meanwhile, as the drag's own loop does.
    auto result = std::make_shared<std::optional<QString>>();
    auto done = std::make_shared<bool>(false);
    QEventLoop loop;
    QCoro::Task<> running = downloadForDrag(m_api, m_file, *m_scope, result, done, &loop);
    // The download may end without ever suspending. Its quit() would then precede exec(), which
    // would wait forever.
    if (!*done)
        loop.exec();
    m_downloaded = *result;
    // An empty result is final: later requests return at once without another download.
    m_fetchFailed = !m_downloaded;
    return m_downloaded;
}

QVariant StackmereDragItem::retrieveData(const QString &mimeType, QMetaType type) const
{
    if (mimeType == smfileType()) {
        if (!m_payload)
            return {};
        return m_payload->toUtf8();
    }
    if (mimeType == kUriList) {
        const std::optional<QString> path = fetch();
        if (!path)
            return {};
        const QUrl url = QUrl::fromLocalFile(*path);
        // Raw bytes follow the uri-list format, where a line ends in CR LF; other requests get the
        // QUrl in a list.
        if (type.id() == QMetaType::QByteArray)
            return url.toEncoded() + "\r\n";
        return QVariantList{url};
    }
    return {};
}
