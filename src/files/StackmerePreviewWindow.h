#pragma once

#include "files/StackmereFailure.h"
#include "ui/AttachmentFiles.h"

#include <QCoroTask>

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <optional>

class ElidedLabel;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class StackmereEmptyState;
class StackmereFailureAlert;
class StackmerePreviewer;
class StackmereToastModifier;
namespace PdfModule {
struct Api;
}

// The in-app preview of a downloaded stored file, bound to a previewer's
// `previewURL`: shown while it holds a file, and closing it sets it back to none.
// Images, plain text (the first 500 kB) and PDF pages are shown here; anything else
// offers "Save As…" only. Downloaded content is never handed to the desktop's
// default application.
//
// Object names: "previewWindow"; "previewImage", "previewText", "previewPdf",
// "previewUnavailable"; "previewSaveButton", "previewNote".
class StackmerePreviewWindow : public QDialog {
    Q_OBJECT
public:
    enum class Kind { image, text, pdf, other };
    // How a local file is shown: by its content first (a PDF, an image that reads),
    // then as text when its bytes are text.
    static Kind kindFor(const QString &path);
    // At most this many bytes of a text file are shown.
    static constexpr qint64 textLimit = 500'000;

    StackmerePreviewWindow(StackmerePreviewer &previewer, QWidget *parent = nullptr);
    ~StackmerePreviewWindow() override;

    Kind shownKind() const { return m_kind; }
    const QString &shownPath() const { return m_path; }
    // The note beside the name ("Showing the first 500 kB of 2 MB.", "This PDF couldn't be opened."); empty when none.
    QString note() const;

protected:
    void done(int result) override;

private:
    void follow();
    void showFile(const QString &path);
    void showUnavailable(const QString &title, const std::optional<QString> &message);
    void saveAs();
    static QCoro::Task<> saveCopy(QPointer<StackmerePreviewWindow> self, QString path, QString name,
                                  AttachmentFiles::Lease lease);
    void release();
    bool ensurePdf(QString *problem);

    QPointer<StackmerePreviewer> m_previewer;
    QString m_path;
    Kind m_kind = Kind::other;
    ElidedLabel *m_name;
    QLabel *m_note;
    QStackedWidget *m_stack;
    QLabel *m_image;
    QPlainTextEdit *m_text;
    QWidget *m_pdfView;
    const PdfModule::Api *m_pdfApi = nullptr;
    StackmereEmptyState *m_unavailable;
    std::optional<StackmereFailure> m_failure;
    std::optional<QString> m_toast;
    StackmereFailureAlert *m_alert;
    StackmereToastModifier *m_toastView;
    bool m_closing = false;
};
