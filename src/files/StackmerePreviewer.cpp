/*
 * Fetches a stored file to a local copy and publishes it as a URL, along with busy, error and
 * toast state. open() and openAsPDF() share start(), where a new request cancels the one before
 * it; fetch() gets the copy, and setPreviewURL() then takes a lease on it and sends the signal.
 * download() stands apart: it returns the path to its caller, leaves the preview URL alone and is
 * not cancelled by a later open(). After an await, both reach the object only through a QPointer
 * tested first.
 */
#include "files/StackmerePreviewer.h"

#include "api/APIClient.h"
#include "api/StorageClient.h"
#include "base/Observable.h"
#include "files/FilesLog.h"
#include "files/StackmereFileHelpers.h"

using Kind = StackmereError::Kind;

StackmerePreviewer::StackmerePreviewer(APIClient *api, QObject *parent)
    : QObject(parent)
    , m_api(api ? api : &APIClient::shared())
{}

StackmerePreviewer::~StackmerePreviewer()
{
    // A fetch ends at its next await and drops its result; a download returns none.
    m_alive.cancel();
    m_current.cancel();
}

void StackmerePreviewer::setPreviewURL(std::optional<QUrl> url)
{
    if (url == m_previewURL)
        return;
    // The new copy is kept before the old one is let go: the same file shown again
    // keeps its copy.
    AttachmentFiles::Lease kept;
    // Only a local file has a copy to keep. For no URL, or one that is not local, the lease stays
    // empty and assigning it lets the old copy go.
    if (url && url->isLocalFile())
        kept = AttachmentFiles::keep(url->toLocalFile());
    m_shownCopy = kept;
    m_previewURL = std::move(url);
    // Sent last, so a listener finds the new URL in place and its copy already kept.
    emit previewURLChanged();
}

void StackmerePreviewer::setError(std::optional<StackmereError> error)
{
    setIfChanged(this, m_error, std::move(error), &StackmerePreviewer::errorChanged);
}

// The title has no signal of its own. It has to be set before setError(), so that a listener to
// errorChanged finds the title that belongs to the error.
void StackmerePreviewer::setErrorTitle(QString title)
{
    m_errorTitle = std::move(title);
}

void StackmerePreviewer::setToast(std::optional<QString> toast)
{
    setIfChanged(this, m_toast, std::move(toast), &StackmerePreviewer::toastChanged);
}

void StackmerePreviewer::setBusy(std::optional<QString> id, std::optional<QString> name)
{
    setIfChanged(this, m_busyId, std::move(id), &StackmerePreviewer::busyIdChanged);
    m_busyName = std::move(name);
}

// Clears the mark only while it still belongs to this file: if B has become busy since, the end of
// A's fetch leaves B's mark alone.
void StackmerePreviewer::clearBusyIf(const QString &id)
{
    if (m_busyId == id)
        setBusy(std::nullopt, std::nullopt);
}

CancelToken StackmerePreviewer::open(const StackmereFile &file, const StackmereScope &scope)
{
    return start(file, scope, false);
}

CancelToken StackmerePreviewer::openAsPDF(const StackmereFile &file, const StackmereScope &scope)
{
    return start(file, scope, true);
}

CancelToken StackmerePreviewer::start(StackmereFile file, StackmereScope scope, bool asPDF)
{
    // By value: the retry that calls this is replaced below, and its captures with it.
    QPointer<StackmerePreviewer> self(this);
    m_lastRequest = [self, file, scope, asPDF] {
        if (self)
            self->start(file, scope, asPDF);
    };
    const QString id = file.id();
    const QString name = displayName(file);
    const QString title = QStringLiteral("Couldn't open ") + name;

    m_current.cancel();
    setBusy(id, name);
    // The earlier failure goes before the new try begins, so it does not stand beside a running
    // fetch.
    setError(std::nullopt);

    QPointer<APIClient> api = m_api;
    m_current.start([self, api, file, scope, asPDF, id, title](CancelToken token) -> QCoro::Task<> {
        std::optional<Fetched> fetched;
        std::optional<StackmereError> failure;
        try {
            fetched = co_await fetch(api, file, scope, asPDF, token);
        } catch (...) {
            // Not logged: the preview shows it as its error below.
            failure = StackmereError::from(std::current_exception());
        }
        if (!self)
            co_return;
        // The order counts. The object must still exist before it is touched, and the busy mark
        // goes before the token is tested, so a request cancelled with nothing after it does not
        // leave its file marked busy.
        self->clearBusyIf(id);
        if (token.isCancelled())
            co_return;
        if (fetched && !AttachmentFiles::isPrivate(fetched->path)) {
            // Only a copy in our private folder is shown; anything else is not ours to open.
            fetched.reset();
            failure = StackmereError::transport(QStringLiteral("The downloaded copy couldn't be kept private."));
        }
        if (fetched) {
            if (fetched->note)
                self->setToast(*fetched->note);
            self->setPreviewURL(QUrl::fromLocalFile(fetched->path));
            co_return;
        }
        // Without a fetched copy, `failure` is set on each path to this point, so it can be read
        // untested. A cancellation ends quietly, with neither title nor error.
        if (failure->kind() == Kind::cancelled)
            co_return;
        self->setErrorTitle(title);
        self->setError(*failure);
    });
    return m_current.token();
}

// Touches nothing of the previewer, so it can run on after that is destroyed. It reports by
// throwing, and start() turns what it throws into the shown error. A client that is gone counts as
// a cancellation.
QCoro::Task<StackmerePreviewer::Fetched> StackmerePreviewer::fetch(QPointer<APIClient> api, StackmereFile file,
                                                                   StackmereScope scope, bool asPDF, CancelToken token)
{
    if (!api)
        throw StackmereError::cancelled();
    // Each await stands alone, with named arguments: an await inside a braced
    // initialiser, or on a braced temporary, is not safe with this compiler.
    const std::function<void(double)> noProgress;
    if (!asPDF) {
        QString path = co_await api->storage().downloadFile(file, scope, noProgress, token);
        co_return Fetched{std::move(path), std::nullopt};
    }

    std::optional<StackmereError> conversion;
    std::optional<QString> converted;
    // The handler only stores the error, because C++ does not allow co_await inside a catch block.
    // The second download therefore has to come after it.
    try {
        converted = co_await api->storage().downloadPDFPreview(file, scope, token);
    } catch (...) {
        conversion = StackmereError::from(std::current_exception());
        qCDebug(lcFiles) << "PDF preview not converted:" << conversion->what();
    }
    if (converted)
        co_return Fetched{std::move(*converted), std::nullopt};
    // These five kinds end the request with their own error, and the original is not tried.
    // Another failure, such as a transport fault, goes on to the original, whose result carries
    // pdfFallbackNote for start() to show as a toast.
    switch (conversion->kind()) {
    case Kind::forbidden:
    case Kind::notFound:
    case Kind::unauthorized:
    case Kind::rateLimited:
    case Kind::cancelled:
        throw *conversion;
    default:
        break;
    }
    // An await has passed since the test at the top: the request may be cancelled or the client
    // gone, even if the conversion failed for another reason.
    if (token.isCancelled() || !api)
        throw StackmereError::cancelled();
    QString original = co_await api->storage().downloadFile(file, scope, noProgress, token);
    co_return Fetched{std::move(original), pdfFallbackNote};
}

QCoro::Task<std::optional<QString>> StackmerePreviewer::download(StackmereFile file, StackmereScope scope)
{
    // The request of an earlier open is dropped, so it cannot be repeated in place of this
    // download.
    m_lastRequest = {};
    const QString id = file.id();
    const QString name = displayName(file);
    setBusy(id, name);

    QPointer<StackmerePreviewer> self(this);
    // A copy in the coroutine's frame can still be asked after the object is gone. The destructor
    // cancels m_alive; a new open cancels only m_current, so this download runs on.
    const CancelToken alive = m_alive;
    QPointer<APIClient> api = m_api;
    std::optional<QString> path;
    std::optional<StackmereError> failure;
    const std::function<void(double)> noProgress;
    try {
        if (!api)
            throw StackmereError::cancelled();
        path = co_await api->storage().downloadFile(file, scope, noProgress, alive);
    } catch (...) {
        // Not logged: a failure other than a cancellation is shown below.
        failure = StackmereError::from(std::current_exception());
    }
    // No member may be touched before this test, as the object may have been destroyed during the
    // await.
    if (alive.isCancelled() || !self)
        co_return std::nullopt;
    if (path) {
        clearBusyIf(id);
        co_return path;
    }
    // The caller gets nullopt for a failure and a cancellation alike; only a failure also sets the
    // title and error.
    if (failure->kind() != Kind::cancelled) {
        setErrorTitle(QStringLiteral("Couldn't download ") + name);
        setError(*failure);
    }
    clearBusyIf(id);
    co_return std::nullopt;
}
