#pragma once

#include "base/TaskHandle.h"
#include "records/StackmereError.h"
#include "records/StackmereFile.h"
#include "records/StackmereScope.h"
#include "ui/AttachmentFiles.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

#include "api/APIClient.h"

// Fetches one stored file at a time for viewing: downloads it (or its PDF
// conversion) to a local copy, hands the copy to the in-app preview through
// `previewURL`, marks which file is being fetched, and reports failures and notices
// to the view that owns it. It also downloads a file for saving without showing it.
//
// A copy shown in the preview lies in the private temporary folder and is readable
// and writable by its owner only while it is shown; it is removed when the preview
// lets go of it.
//
// Every observed field is assigned only when its value changes; the owner reads
// `errorTitle` when `error` changes, so `errorTitle` is always assigned first.
class StackmerePreviewer : public QObject {
    Q_OBJECT
public:
    // `api` defaults to the process-wide client.
    explicit StackmerePreviewer(APIClient *api = nullptr, QObject *parent = nullptr);
    ~StackmerePreviewer() override;

    static inline const QString pdfFallbackNote = QStringLiteral(
        "PDF preview isn't available for this file \u2014 showing the original.");

    // ----- Observed fields
    const std::optional<QUrl> &previewURL() const { return m_previewURL; }
    void setPreviewURL(std::optional<QUrl> url);
    const std::optional<QString> &busyId() const { return m_busyId; }
    const std::optional<QString> &busyName() const { return m_busyName; }
    const std::optional<StackmereError> &error() const { return m_error; }
    void setError(std::optional<StackmereError> error);
    const QString &errorTitle() const { return m_errorTitle; }
    void setErrorTitle(QString title);
    const std::optional<QString> &toast() const { return m_toast; }
    void setToast(std::optional<QString> toast);

    APIClient &api() const { return *m_api; }
    // Repeats the last open or open-as-PDF request; empty after a download.
    const std::function<void()> &lastRequest() const { return m_lastRequest; }
    // Whether an open or open-as-PDF fetch runs.
    bool isFetching() const { return m_current.isRunning(); }

    // Starts fetching the file itself for the preview; the returned token is the
    // started fetch's (callers may ignore it). A running fetch is cancelled first.
    CancelToken open(const StackmereFile &file, const StackmereScope &scope);
    // The same with the server's PDF conversion, falling back to the file itself with
    // a notice when the conversion is not available.
    CancelToken openAsPDF(const StackmereFile &file, const StackmereScope &scope);
    // Downloads the file for saving; its local path, or none on failure (reported
    // through `error` unless cancelled).
    QCoro::Task<std::optional<QString>> download(StackmereFile file, StackmereScope scope);

signals:
    void previewURLChanged();
    void busyIdChanged();
    void errorChanged();
    void toastChanged();

private:
    struct Fetched {
        QString path;
        std::optional<QString> note;
    };

    CancelToken start(StackmereFile file, StackmereScope scope, bool asPDF);
    static QCoro::Task<Fetched> fetch(QPointer<APIClient> api, StackmereFile file, StackmereScope scope, bool asPDF,
                                      CancelToken token);
    void setBusy(std::optional<QString> id, std::optional<QString> name);
    void clearBusyIf(const QString &id);

    std::optional<QUrl> m_previewURL;
    std::optional<QString> m_busyId;
    std::optional<QString> m_busyName;
    std::optional<StackmereError> m_error;
    QString m_errorTitle = QStringLiteral("Couldn't open the file");
    std::optional<QString> m_toast;
    QPointer<APIClient> m_api;
    TaskHandle m_current;
    std::function<void()> m_lastRequest;
    // Keeps the shown copy owner-only, and removes it once it is no longer shown.
    AttachmentFiles::Lease m_shownCopy;
    // Cancelled when the previewer goes, so that a download never comes back into it.
    CancelToken m_alive;
};
