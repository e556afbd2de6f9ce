#pragma once

#include "base/Connectivity.h"
#include "base/Notices.h"
#include "base/TaskHandle.h"
#include "base/URLError.h"
#include "records/APIError.h"
#include "records/Json.h"
#include "api/AsyncStream.h"
#include "api/DecodeAway.h"
#include "api/SSELineDelegate.h"
#include "records/APIMessage.h"
#include "records/AgentActivity.h"
#include "records/AppNotification.h"
#include "records/ChatEvent.h"
#include "records/ChatMessage.h"
#include "records/Conversation.h"
#include "records/EmailLoginResponse.h"
#include "records/EnrollBeginResponse.h"
#include "records/EnrollVerifyResponse.h"
#include "records/PasskeyAuthOptions.h"
#include "records/PasskeyLoginResult.h"
#include "records/PasskeyRegisterOptions.h"
#include "records/RolePref.h"
#include "records/Run.h"
#include "records/ScheduledJob.h"
#include "records/Session.h"
#include "records/Subagent.h"
#include "records/WorkflowFile.h"
#include "records/WorkflowKind.h"
#include "records/WorkforceResponse.h"
#include "records/SMExternalLink.h"
#include "records/SMPartURLs.h"
#include "records/SMQuota.h"
#include "records/SMShareResult.h"
#include "records/SMSharing.h"
#include "records/SMUploadReceipt.h"
#include "records/StackmereConfig.h"
#include "records/StackmereError.h"
#include "records/StackmereFile.h"
#include "records/StackmereScope.h"

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

// The one client of the console server. Lives on the main thread; every operation
// suspends on the network without blocking it.
class APIClient : public QObject {
    Q_OBJECT
public:
    // A request ready to send. Callers may change it before sending (the streams
    // replace "Accept"; three operations raise the time-out).
    struct Request {
        QNetworkRequest request;
        QByteArray method;
        QByteArray body;
        bool hasBody = false;
        // When set, the body is streamed from this local file instead (opened anew
        // for every hop, so a redirect within the service's own hosts that keeps the
        // body sends it again).
        QString bodyFile;
        std::chrono::milliseconds timeout{60'000};
        // Sent with FramedHttpReply instead of the network access manager, which can
        // take a chunked answer cut short for a whole one: with it, an answer cut off
        // before its framing says it is complete always fails. For streams and downloads.
        bool exactFraming = false;

        void setHeader(const QByteArray &name, const QByteArray &value) { request.setRawHeader(name, value); }
        QByteArray header(const QByteArray &name) const { return request.rawHeader(name); }
        QUrl url() const { return request.url(); }
    };

    // A complete answer: status (0 when not HTTP), headers in arrival order, body.
    struct Answer {
        int status = 0;
        QList<QNetworkReply::RawHeaderPair> headers;
        QByteArray body;
        QUrl url;  // where the answer came from, after redirects
        QByteArray header(const QByteArray &name) const;
    };

    // Transfer progress of one request (downloads report bytes received and the
    // announced total, uploads bytes sent). Called on the main thread.
    struct Progress {
        std::function<void(qint64 received, qint64 total)> onReceived;
        std::function<void(qint64 sent)> onSent;
    };

    // Time-outs of the client, in one place so that tests may shorten them.
    struct Timeouts {
        std::chrono::milliseconds request{60'000};
        std::chrono::milliseconds chat{1'500'000};
        std::chrono::milliseconds events{3'600'000};
        std::chrono::milliseconds approval{900'000};
    };

    explicit APIClient(const QUrl &base, QSet<QString> trustedHosts = defaultTrustedHosts(), QObject *parent = nullptr);
    ~APIClient() override;

    // The process-wide client, made on first use. Its base is the built-in address,
    // or the one given to configureShared before first use.
    static APIClient &shared();
    static void configureShared(const QUrl &base);
    static QUrl builtInBase();
    static QSet<QString> defaultTrustedHosts();

    const QUrl &base() const { return m_base; }
    const std::optional<QString> &token() const { return m_token; }
    // A held token that is not usable (see isUsableToken) is never sent.
    void setToken(std::optional<QString> token) { m_token = std::move(token); }
    // A session token is sent as it is inside one header line: one with a control
    // character (C0, DEL, C1) or any whitespace could end or split that line, so it
    // is no token. The empty token is usable.
    static bool isUsableToken(const QString &token);

    QNetworkAccessManager *session() const { return m_session; }
    QNetworkAccessManager *smSession() const { return m_smSession; }
    static QNetworkAccessManager *makeStorageSession(QObject *parent);
    // A network session that keeps and sends no cookies and leaves redirects to us.
    static QNetworkAccessManager *makeSession(QObject *parent);

    Timeouts &timeouts() { return m_timeouts; }
    const Timeouts &timeouts() const { return m_timeouts; }
    // The line limit of the chat and events streams.
    StreamLimits &streamLimits() { return m_streamLimits; }
    const StreamLimits &streamLimits() const { return m_streamLimits; }

    // Requests made while this says the machine is offline wait until it is not.
    // The desktop's own by default; tests give one they control.
    Connectivity &connectivity() const { return *m_connectivity; }
    void setConnectivity(Connectivity *connectivity) { m_connectivity = connectivity; }

    const QSet<QString> &trustedHosts() const { return m_trustedHosts; }
    bool isTrustedHost(const std::optional<QUrl> &url) const;

    // The service's own hosts: the trusted hosts over https, and the base's own origin
    // (a local trial runs on http://127.0.0.1:<port>). A value, so that a transfer
    // keeps it across its waits.
    struct ServiceHosts {
        QUrl base;
        QSet<QString> trusted;
        // https on one of the trusted hosts: where credentials may follow a redirect.
        bool isTrusted(const QUrl &url) const;
        // Trusted, or the base's scheme, host and port: where a request body may follow
        // a redirect, and whose answers may set the session.
        bool contains(const QUrl &url) const;
    };
    ServiceHosts serviceHosts() const { return {m_base, m_trustedHosts}; }

    // Builds a console request: base + path (path starts with "/" and may carry a
    // query), the fixed headers, the token, and a compact JSON body when given.
    // Throws APIError::transport("Bad URL: " + path).
    Request makeRequest(const QString &path, const QByteArray &method,
                        const std::optional<QJsonObject> &body = std::nullopt) const;

    // Sends and decodes the answer as record T. A 401 posts "kvtUnauthorized" first.
    // `Decode::away` reads a long answer on a pool thread instead of the window's.
    enum class Decode { here, away };
    template<typename T>
    QCoro::Task<T> send(Request request, CancelToken token = {}, Decode decode = Decode::here);

    // Sends and ignores a 2xx answer's body.
    QCoro::Task<void> sendNoContent(Request request, CancelToken token = {});

    // The transfer underneath every request: sends on `nam`, follows redirects by hand
    // (credentials reach only trusted https hosts; a request that carries a body is
    // redirected only to the service's own hosts, else fails with URLError
    // badServerResponse), waits for the whole answer with an idle time-out of
    // `request.timeout`. Throws URLError on a failed transfer and CancellationError
    // when `token` is cancelled.
    QCoro::Task<Answer> transfer(QNetworkAccessManager *nam, Request request, CancelToken token, Progress progress = {});

    // Neither starts while the machine is offline: the request waits for the network
    // (only cancellation ends that wait), and its idle time-out starts when it is sent.
    //
    // Starts a transfer and returns the reply once its status and headers have
    // arrived (redirects followed), for readers that consume the body as it comes.
    // The caller owns the reply (deleteLater). Throws like `transfer`.
    QCoro::Task<QNetworkReply *> open(QNetworkAccessManager *nam, Request request, CancelToken token,
                                      Progress progress = {});

    // Percent-encodes an identifier for a path segment or query value: only
    // letters, digits and "-._~" stay raw, so it can never add a segment or a parameter.
    static QString encodeComponent(const QString &value);
    // An identifier as one segment of a request path, encoded as above. Throws
    // APIError::transport("Bad identifier: \"<id>\"") when it would not reach the
    // server as that segment: empty, "." or "..", or a segment that Qt's path
    // normalisation changes (".a" in Qt 6.4). Callers build the path before sending.
    static QString pathSegment(const QString &id);

    // The first `limit` bytes of an answer body as text (empty if not valid UTF-8).
    static QString bodyPrefix(const QByteArray &body, int limit) { return errorBodyPrefix(body, limit); }

    // ===== Account, sign-in and workforce (APIClientAccount.cpp) =====
    // Operations that read a sign-in answer themselves pass a failed transfer on as
    // URLError (CancellationError when cancelled) and post nothing for a 401.
    struct LoginResult {
        std::optional<QString> token;  // none when the answer set no session cookie
        EmailLoginResponse response;
    };
    struct EnrollEmailResult {
        bool verified = false;
        std::optional<QString> token;
    };
    struct EnrollBeginResult {
        QString secret;
        QString otpauthUri;
    };
    struct EnrollVerifyResult {
        QString token;
        EnrollVerifyResponse response;
    };
    struct PasskeyLoginOutcome {
        QString token;
        PasskeyLoginResult result;
    };

    QCoro::Task<Session> fetchSession(CancelToken token = {});
    QCoro::Task<WorkforceResponse> fetchWorkforce(QString customerId, CancelToken token = {});
    // Sends only the values given; returns the preference as the server stored it.
    QCoro::Task<std::optional<RolePref>> updateRolePref(QString roleId, std::optional<QString> nickname,
                                                        std::optional<bool> starred, std::optional<QString> icon,
                                                        CancelToken token = {});
    QCoro::Task<LoginResult> login(QString email, bool skipPasskey, CancelToken token = {});
    QCoro::Task<QString> verifyTwoFactor(QString email, QString code, CancelToken token = {});
    QCoro::Task<EnrollEmailResult> verifyEnrollEmail(QString email, QString code, CancelToken token = {});
    QCoro::Task<void> resendEnrollEmail(QString email, CancelToken token = {});
    QCoro::Task<EnrollBeginResult> beginEnroll(QString email, CancelToken token = {});
    QCoro::Task<EnrollVerifyResult> verifyEnroll(QString email, QString code, CancelToken token = {});
    QCoro::Task<PasskeyAuthOptions> passkeyLoginOptions(CancelToken token = {});
    QCoro::Task<PasskeyLoginOutcome> passkeyLogin(QJsonObject credential, CancelToken token = {});
    QCoro::Task<PasskeyRegisterOptions> passkeyRegisterOptions(CancelToken token = {});
    QCoro::Task<void> registerPasskey(QJsonObject body, CancelToken token = {});

    // The session token from an answer's "Set-Cookie" headers (several are read as
    // one value joined by ", "); none when no "kestrova_session=" is there or its
    // value is no usable token.
    static std::optional<QString> sessionToken(const Answer &answer);
    // The same from one joined "Set-Cookie" value.
    static std::optional<QString> sessionTokenFromCookieHeader(const QString &setCookie);
    // ===== end account =====

    // ===== Chat stream (APIClientChat.cpp) =====
    // Posts one chat turn and returns at once the stream of its events; the request
    // starts now. The stream ends normally with one extra `done` (after the server's
    // own, after "[DONE]", when the body ends, or when the consumer stops listening);
    // it fails with APIError::badStatus(status, "chat <status>") for a refused answer
    // (a 401 posts "kvtUnauthorized" first) and with URLError when the transfer fails
    // (timedOut after the chat time-out without data; badServerResponse for a line
    // longer than streamLimits()). Dropping or cancelling the stream closes the
    // connection.
    AsyncStream<ChatEvent> streamChat(QString message, QString displayMessage, QString roleId, QStringList packs,
                                      QStringList availableFiles, QString sessionId, QString conversationId,
                                      QString turnId, std::optional<QString> historyWorkspaceId = std::nullopt);
    // Loads `request` on a session of its own and feeds the body's lines into
    // `continuation` until the body ends, the transfer fails or the reader goes away.
    QCoro::Task<> openLineStream(AsyncStream<QString>::Writer continuation, Request request);

    // The events of one line of the chat stream, in the order the members are tested.
    static QList<ChatEvent> parseChatLine(const QString &line);
    static std::optional<QList<PendingApproval>> parseApprovals(const std::optional<QJsonValue> &value);
    static std::optional<PendingApproval> parseApproval(const QJsonObject &approval);
    // Up to four lines "Label: value" of the preferred keys, else up to three members.
    static QString approvalDetail(const QJsonObject &toolInput);
    static QString approvalValueText(const QJsonValue &value);
    static const QStringList &approvalDetailKeys();
    // ===== end chat stream =====

    // ===== Conversations, runs and approval (APIClientConversations.cpp) =====
    QCoro::Task<MessagesResponse> fetchMessages(QString conversationId, CancelToken token = {});
    QCoro::Task<RunResponse> steerRun(QString conversationId, QString runId, QString steerId, QString text,
                                      CancelToken token = {});
    QCoro::Task<RunResponse> stopRun(QString conversationId, QString runId, CancelToken token = {});
    // The run `runId`, or the latest run when it is none or empty.
    QCoro::Task<RunSnapshotResponse> fetchRunSnapshot(QString conversationId, std::optional<QString> runId,
                                                      bool messagesWanted, CancelToken token = {});
    QCoro::Task<void> saveMessages(QString conversationId, QList<ChatMessage> messages, CancelToken token = {});
    // One stored-message object; its time is pushed to at least 1 ms after `previous`
    // (an invalid `previous` is the distant past), which then becomes that time.
    static QJsonObject messagePayload(const ChatMessage &message, QDateTime &previous);
    // Approves a tool call; returns the server's message, or "Action completed." for a
    // 2xx answer without one (also one that is not a JSON object). A refusal fails, and
    // so does a 2xx answer with "success": false or, without "success": true, an
    // "error" text. A failed transfer comes as URLError (CancellationError when
    // cancelled); a 401 posts nothing.
    QCoro::Task<QString> approveTool(QString toolName, QByteArray toolInputJSON, QString sessionId, QString roleId,
                                     std::optional<QString> conversationId, std::optional<QString> steeringRunId,
                                     std::optional<QByteArray> signalContextJSON,
                                     std::optional<QString> signalContextSig, CancelToken token = {});
    QCoro::Task<void> deleteConversation(QString conversationId, CancelToken token = {});
    QCoro::Task<ConversationsResponse> fetchConversations(int limit, CancelToken token = {});
    // ===== end conversations =====

    // ===== Events streams and notifications (APIClientEvents.cpp) =====
    // Two independent readers of "/api/events"; each returns at once and starts its
    // own request. They end normally when the body ends or the consumer stops
    // listening; fail with APIError::badStatus(status, "events <status>") for a
    // refused answer (no notice, also for 401) and with URLError when the transfer fails
    // (badServerResponse for a line longer than streamLimits()).
    // The data of "subagents" events; data that does not decode is skipped.
    AsyncStream<AgentActivityPayload> activityStream();
    // The name of the event each data line belongs to.
    AsyncStream<QString> eventNames();
    QCoro::Task<NotificationsResponse> fetchNotifications(std::optional<QString> since = std::nullopt,
                                                          CancelToken token = {});
    // ===== end events =====

    // ===== Background work (APIClientBackground.cpp) =====
    QCoro::Task<SubagentsResponse> fetchSubagents(CancelToken token = {});
    QCoro::Task<SubagentDetailResponse> fetchSubagentDetail(QString id, CancelToken token = {});
    QCoro::Task<void> approveSubagent(QString id, CancelToken token = {});
    QCoro::Task<void> denySubagent(QString id, CancelToken token = {});
    QCoro::Task<void> cancelSubagent(QString id, CancelToken token = {});
    QCoro::Task<SubagentCommandResponse> sendSubagentCommand(QString id, QJsonObject body, CancelToken token = {});
    // The schedules under "jobs", else "scheduled_jobs", else "schedules", or a bare
    // array. A 2xx body that is none of these fails with APIError::decoding; a refusal
    // with APIError::badStatus (200 bytes of body, no notice); a failed transfer comes
    // as URLError (CancellationError when cancelled).
    QCoro::Task<QList<ScheduledJob>> fetchScheduledJobs(CancelToken token = {});
    QCoro::Task<void> createScheduledJob(QJsonObject body, CancelToken token = {});
    QCoro::Task<void> updateScheduledJob(QString id, QJsonObject body, CancelToken token = {});
    QCoro::Task<void> deleteScheduledJob(QString id, CancelToken token = {});
    QCoro::Task<WorkflowCreateResponse> createWorkflow(QJsonObject body, CancelToken token = {});
    QCoro::Task<WorkflowFilesResponse> fetchWorkflowFiles(QString roleId, CancelToken token = {});
    // ===== end background work =====

    // ===== File storage: transport (APIClientStorage.cpp) =====
    // File-storage requests ("/api/stackmere/…", downloads, part uploads) go out on
    // smSession and fail with StackmereError. Query items are (name, value) pairs.
    using StorageQuery = QList<QPair<QString, QString>>;

    // An answer record with the HTTP status (200 to 299) it came with.
    template<typename T>
    struct WithStatus {
        using Value = T;
        T value;
        int status = 0;
    };

    // The 67 characters that stay unencoded in a file-storage query: RFC 3986's
    // unreserved characters and "/".
    static const QByteArray &storageQueryAllowed();
    // Query names that identify a user; a pasted file link never passes them on.
    static const QStringList &identityQueryKeys();
    // Extensions (lower case) that the server converts to a PDF preview.
    static const QStringList &officeExtensions();

    // The base address with `path` in place of its own path and the query items,
    // in order, percent-encoded strictly (no "?" when there are none).
    // Throws StackmereError::invalid().
    QUrl storageURL(const QString &path, const StorageQuery &query = {}) const;

    // A file-storage request: 60-second time-out, no local cache, the console
    // headers and the token; a compact JSON body, or "Content-Length" "0" for a
    // bodiless POST. Throws StackmereError::invalid().
    Request storageRequest(const QUrl &url, const QByteArray &method,
                           const std::optional<QJsonObject> &body = std::nullopt) const;

    // Sends a file-storage request and decodes a 2xx answer as T; with
    // T = WithStatus<R> the status comes back too. Every answer runs the
    // session-expiry rule first. Throws StackmereError. A long answer (a file list)
    // is read on a pool thread with Decode::away (not with WithStatus).
    template<typename T>
    QCoro::Task<T> sendStorage(Request request, CancelToken token = {}, Decode decode = Decode::here);

    // Posts "kvtUnauthorized" for 401, and for 403 whose JSON "error", lower-cased,
    // is "unauthorized" or "authentication required.". Never fails.
    static void noticeSessionExpiry(int status, const QByteArray &body);
    // ===== end storage transport =====

    // ===== File storage: downloads (APIClientDownloads.cpp) =====
    // Local files are paths in the per-scope cache folders. `onFraction` gets the
    // fraction downloaded (0 to 1), on the main thread; no length announced, no calls.

    // Downloads a stored file into its cache folder; returns the local path.
    QCoro::Task<QString> downloadFile(StackmereFile file, StackmereScope scope,
                                      std::function<void(double)> onFraction = {}, CancelToken token = {});
    // The server's PDF conversion of a Word or PowerPoint file, beside its download.
    QCoro::Task<QString> downloadPDFPreview(StackmereFile file, StackmereScope scope, CancelToken token = {});
    // The scope's configuration and files (audit-trail files left out).
    QCoro::Task<StackmereConfig> fetchStorageConfig(StackmereScope scope, CancelToken token = {});

    // The shared download step: streams the body into a temporary file and moves it
    // to `destination` (whatever was there is replaced). Returns the answer without
    // its body. Nothing is left behind on failure.
    QCoro::Task<Answer> downloadToFile(Request request, QString destination,
                                       std::function<void(double)> onFraction = {}, CancelToken token = {});
    // Where a stored file (or its preview) named `name` lands for `scope`.
    static QString downloadDestination(const StackmereFile &file, const StackmereScope &scope, const QString &name);
    // customer_id, role_id, bucket, key, then file_id and etag when present.
    // Throws StackmereError::invalid when the file has no exact reference.
    static StorageQuery fileRefQueryItems(const StackmereFile &file, const QString &customerId, const QString &roleId);
    // ===== end downloads =====

    // ===== File storage: multipart uploads (APIClientUploads.cpp) =====
    // The text of a part refused as too large (HTTP 413): no try of that size can pass.
    static inline const QString partSizeRefusedMessage = QStringLiteral(
        "The server refused the size of this upload\u2019s parts, so the upload can\u2019t go on. "
        "Ask your administrator to allow larger uploads.");
    // The one retried request of the client: a part PUT to its presigned address.
    // Tests shorten the waits.
    struct PartUploadRetry {
        int maxRetries = 3;                           // so at most 4 tries
        std::chrono::milliseconds firstWait{400};     // doubled after each retry
        std::chrono::milliseconds maxExtraWait{300};  // uniform random extra per wait
    };
    PartUploadRetry &partUploadRetry() { return m_partUploadRetry; }

    // Throws StackmereError::invalid with the reason when `name` can't be a stored file's name.
    static void validateFilename(const QString &name);

    // Presigned addresses for 1 to 100 distinct part numbers (each at least 1),
    // sent in the given order.
    QCoro::Task<SMPartURLs> fetchPartURLs(QString customerId, QString roleId, QString uploadId, QList<qint64> parts,
                                          CancelToken token = {});

    // PUTs bytes [offset, offset + length) of the local file `source` to `url`, with
    // no credentials of ours; retried on transfer failures and unexpected statuses.
    // `onBytesSent` gets the bytes of the current try sent so far.
    QCoro::Task<void> uploadPart(QUrl url, QString source, qint64 offset, qint64 length,
                                 std::function<void(qint64)> onBytesSent = {}, CancelToken token = {});

    QCoro::Task<WithStatus<SMUploadReceipt>> completeUpload(QString customerId, QString roleId, QString uploadId,
                                                            CancelToken token = {});
    QCoro::Task<WithStatus<SMUploadReceipt>> fetchUploadStatus(QString customerId, QString roleId, QString uploadId,
                                                               CancelToken token = {});
    QCoro::Task<WithStatus<SMUploadReceipt>> abortUpload(QString customerId, QString roleId, QString uploadId,
                                                         CancelToken token = {});
    // {"customer_id", "role_id", "upload_id"} of the three calls above.
    static QJsonObject uploadBody(const QString &customerId, const QString &roleId, const QString &uploadId);

private:
    PartUploadRetry m_partUploadRetry;

public:
    // ===== end uploads =====

    // ===== File storage: delete, sharing, links, quota (APIClientSharing.cpp) =====
    // The answer to deleting a file; an absent "success" counts as success.
    struct DeleteResult {
        std::optional<bool> success;
        static DeleteResult fromJson(const QJsonObject &o);
    };

    // Each checks its arguments first and sends nothing when they don't hold. The
    // file's own customer and Tovrin are sent when not empty, else the scope's.
    QCoro::Task<void> deleteFile(StackmereFile file, StackmereScope scope, CancelToken token = {});
    QCoro::Task<SMSharing> fetchSharing(StackmereFile file, StackmereScope scope, CancelToken token = {});
    // `permission` is "viewer", "editor" or "revoked".
    QCoro::Task<SMShareResult> setSharing(StackmereFile file, StackmereScope scope, QString recipientUserId,
                                          QString permission, qint64 expectedRevision, CancelToken token = {});
    QCoro::Task<SMExternalLink> createExternalLink(StackmereFile file, StackmereScope scope, CancelToken token = {});
    QCoro::Task<SMQuota> fetchQuota(QString customerId, QString roleId, CancelToken token = {});
    // ===== end sharing =====

    // ===== Pasted file links (APIClientFileLinks.cpp) =====
    // A link to the service's stored-file download path: relative to the service,
    // or https on one of its own hosts (no user, port 443 or none).
    bool isFileLink(const QUrl &url) const;
    // The file name that a file link's "key" names ("+" read as a blank).
    static std::optional<QString> fileLinkKey(const QUrl &url);
    // The first item named exactly `name`, when its value is not empty.
    static std::optional<QString> queryValue(const QString &name, const StorageQuery &items);
    // Downloads what a file link points to into the scope's cache; returns the local
    // path. User-identifying items of the link are not passed on. An earlier copy is
    // replaced in one step once the new one is complete, and kept on any failure.
    QCoro::Task<QString> downloadFileLink(QUrl link, StackmereScope scope, CancelToken token = {});
    // ===== end file links =====

private:
    // A sign-in step's answer and the session token it sets: read only from an answer
    // of the service's own hosts. A failed transfer is passed on as it came.
    struct SignInAnswer {
        Answer answer;
        std::optional<QString> token;
    };
    QCoro::Task<SignInAnswer> sendSignInStep(Request request, CancelToken token);

    Request buildRequest(const QUrl &url, const QByteArray &method, const std::optional<QJsonObject> &body) const;
    static QNetworkReply *startOne(QNetworkAccessManager *nam, const Request &request, const Progress &progress);

    QUrl m_base;
    QSet<QString> m_trustedHosts;
    std::optional<QString> m_token;
    QNetworkAccessManager *m_session = nullptr;
    QNetworkAccessManager *m_smSession = nullptr;
    QPointer<Connectivity> m_connectivity;
    Timeouts m_timeouts;
    StreamLimits m_streamLimits;
};

int httpStatusOf(const QNetworkReply *reply);

template<typename T>
QCoro::Task<T> APIClient::send(Request request, CancelToken token, Decode decode)
{
    Answer answer;
    try {
        answer = co_await transfer(m_session, std::move(request), token);
    } catch (const CancellationError &) {
        throw APIError::cancelled();
    } catch (const URLError &e) {
        if (e.code() == URLError::Code::cancelled)
            throw APIError::cancelled();
        throw APIError::transport(e.localizedDescription());
    }
    if (answer.status >= 200 && answer.status <= 299) {
        if (decode == Decode::here) {
            try {
                co_return json::decode<T>(answer.body);
            } catch (const JsonDecodeError &e) {
                throw APIError::decoding(e.description());
            }
        }
        std::optional<T> record;
        try {
            // A named awaiter: this compiler mishandles a braced temporary awaited in place.
            DecodeAway<T> away(std::move(answer.body));
            record.emplace(co_await away);
        } catch (const JsonDecodeError &e) {
            throw APIError::decoding(e.description());
        }
        // Cancelled while it was read: as if during the transfer.
        if (token.isCancelled())
            throw APIError::cancelled();
        co_return std::move(*record);
    }
    if (answer.status == 401)
        Notices::shared().postUnauthorized();
    throw APIError::badStatus(answer.status, bodyPrefix(answer.body, 400));
}

template<typename T>
QCoro::Task<T> APIClient::sendStorage(Request request, CancelToken token, Decode decode)
{
    Answer answer;
    try {
        answer = co_await transfer(m_smSession, std::move(request), token);
    } catch (...) {
        throw StackmereError::from(std::current_exception());
    }
    // Static from here on: the client may be gone once the answer is in.
    noticeSessionExpiry(answer.status, answer.body);
    if (answer.status < 200 || answer.status > 299)
        throw StackmereError(answer.status, answer.body);
    if constexpr (!requires { typename T::Value; }) {
        if (decode == Decode::away) {
            std::optional<T> record;
            try {
                // A named awaiter: this compiler mishandles a braced temporary awaited in place.
                DecodeAway<T> away(std::move(answer.body));
                record.emplace(co_await away);
            } catch (const JsonDecodeError &e) {
                throw StackmereError::decoding(e.description());
            }
            // Cancelled while it was read: as if during the transfer.
            if (token.isCancelled())
                throw StackmereError::cancelled();
            co_return std::move(*record);
        }
    }
    try {
        if constexpr (requires { typename T::Value; })
            co_return T{json::decode<typename T::Value>(answer.body), answer.status};
        else
            co_return json::decode<T>(answer.body);
    } catch (const JsonDecodeError &e) {
        throw StackmereError::decoding(e.description());
    }
}
