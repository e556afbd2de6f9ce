/*
 * Shows one downloaded file at a time in a dialog that follows the previewer's URL. A new URL
 * reaches follow() and then showFile(), which sorts the file with kindFor() and puts the matching
 * page on the stack; no URL, or one that is not local, empties and hides the window. A close by
 * the user runs the other way: done() lets the file go and resets the previewer's URL. Saving is a
 * detached coroutine with its own lease on the copy, so it may outlast the preview.
 */
#include "files/StackmerePreviewWindow.h"

#include "files/PdfModule.h"

#include "ui/ViewHelpers.h"

#include "base/TaskHandle.h"
#include "ui/ElidedLabel.h"
#include "files/StackmereEmptyState.h"
#include "files/StackmereFailureAlert.h"
#include "files/StackmereFileHelpers.h"
#include "files/StackmerePreviewer.h"
#include "files/StackmereSavePanel.h"
#include "files/StackmereToastModifier.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using Theme::TextStyle;

namespace {

constexpr qint64 kSniff = 8192;

bool looksLikeText(const QByteArray &head)
{
    // A zero byte is valid UTF-8 but counts as binary data here. UTF-16 text with plain Latin
    // letters has such bytes, so it is not taken as text either.
    if (head.contains('\0'))
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void) decoder.decode(head);
    // A multi-byte character cut at the end of the sample is not an error.
    return !decoder.hasError() || head.size() >= kSniff - 4;
}

// The image scaled down to fit, never up.
class FittedImage : public QLabel {
public:
    explicit FittedImage(QWidget *parent)
        : QLabel(parent)
    {
        setAlignment(Qt::AlignCenter);
        // Ignored keeps the pixmap's size out of the layout. Otherwise each scaled pixmap would
        // become the label's minimum size, and the window could not be made smaller than the
        // picture in it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    }
    void setImage(const QImage &image)
    {
        // The full-size image is kept and each refit scales from it, so repeated resizing does not
        // add blur to blur.
        m_image = image;
        refit();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        refit();
    }

private:
    void refit()
    {
        if (m_image.isNull()) {
            clear();
            return;
        }
        const qreal ratio = devicePixelRatioF();
        // The room is counted in device pixels and capped at the image's own size. A 400 × 300
        // label at ratio 2 has 800 × 600 pixels; a 1600 × 800 image becomes 800 × 400 and covers
        // 400 × 200 points. A 100 × 50 image stays at 100 × 50 pixels.
        QSize room = (size() * ratio).boundedTo(m_image.size());
        // A label with no width or height yet would give an empty target and a null pixmap, so
        // each side is at least 1.
        QPixmap pixmap = QPixmap::fromImage(
            m_image.scaled(room.expandedTo(QSize(1, 1)), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(ratio);
        setPixmap(pixmap);
    }

    QImage m_image;
};

// Very long lines (minified data) are shown in pieces: laying out one line of
// hundreds of thousands of characters would stall the window for seconds.
QString displayText(const QString &text)
{
    // These breaks exist in the view only: Save As copies the file by its path, so the saved text
    // has none of them.
    constexpr qsizetype piece = 4000;
    QString shown;
    shown.reserve(text.size() + text.size() / piece + 1);
    qsizetype run = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            // A line of 9000 characters comes out as 4000, 4000 and 1000, with two breaks added. A
            // low surrogate is never moved to a new piece, which would split its pair; that piece
            // runs to 4001 and breaks before the next character.
            run = 0;
        } else if (++run > piece && !c.isLowSurrogate()) {
            shown.append(QLatin1Char('\n'));
            run = 1;
        }
        shown.append(c);
    }
    return shown;
}

}  // namespace

StackmerePreviewWindow::Kind StackmerePreviewWindow::kindFor(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Kind::other;
    // Only this sample is used for the type and text tests, so their cost does not grow with the
    // file.
    const QByteArray head = file.read(kSniff);
    file.close();
    const QMimeType type = QMimeDatabase().mimeTypeForFileNameAndData(path, head);
    // Either sign is enough: a PDF named report.txt is still shown as a PDF because of its first
    // bytes.
    if (type.inherits(QStringLiteral("application/pdf")) || head.startsWith("%PDF-"))
        return Kind::pdf;
    QImageReader reader(path);
    // The name's ending does not decide the format, so a PNG named photo.jpg still reads.
    // canRead() does not decode the whole picture; a damaged one can pass here and fail in
    // showFile(). Images are tried before text because a format such as SVG is text too.
    reader.setDecideFormatFromContent(true);
    if (reader.canRead())
        return Kind::image;
    // Bytes and type must agree, except that an unknown type is accepted: UTF-8 text with an
    // unfamiliar ending is shown, while a known type that does not derive from plain text is not.
    // An empty file that gets this far counts as text and shows an empty page.
    if (looksLikeText(head)
        && (type.inherits(QStringLiteral("text/plain")) || head.isEmpty() || !type.isValid() || type.isDefault()))
        return Kind::text;
    return Kind::other;
}

StackmerePreviewWindow::StackmerePreviewWindow(StackmerePreviewer &previewer, QWidget *parent)
    : QDialog(parent)
    , m_previewer(&previewer)
{
    setObjectName(QStringLiteral("previewWindow"));
    // A sheet of the window it opens from; on its own (a gallery), a window.
    if (parent)
        Sheet::setUpWindow(this);
    else
        setWindowFlag(Qt::Window);
    setModal(false);
    setMinimumSize(520, 420);
    resize(760, 600);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new QWidget(this);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(14, 10, 10, 10);
    barRow->setSpacing(10);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_name = new ElidedLabel(bar);
    m_name->setFont(Theme::font(TextStyle::headline));
    m_name->setElideMode(Qt::ElideMiddle);
    texts->addWidget(m_name);
    m_note = Theme::makeLabel(QString(), TextStyle::caption, bar);
    m_note->setObjectName(QStringLiteral("previewNote"));
    m_note->setAlignment(Qt::AlignLeft);
    Theme::setTextColor(m_note, Theme::secondary(palette()));
    texts->addWidget(m_note);
    barRow->addLayout(texts, 1);
    auto *save = new QPushButton(Symbols::icon(QStringLiteral("square.and.arrow.down"),
                                               palette().color(QPalette::ButtonText)),
                                 QStringLiteral("Save As\u2026"), bar);
    save->setObjectName(QStringLiteral("previewSaveButton"));
    connect(save, &QPushButton::clicked, this, &StackmerePreviewWindow::saveAs);
    barRow->addWidget(save);
    // A sheet has no frame to close it by.
    auto *doneButton = new QPushButton(QStringLiteral("Done"), bar);
    doneButton->setObjectName(QStringLiteral("previewDoneButton"));
    connect(doneButton, &QPushButton::clicked, this, &QDialog::accept);
    barRow->addWidget(doneButton);
    column->addWidget(bar);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(127,127,127,60);"));
    column->addWidget(line);

    m_stack = new QStackedWidget(this);
    m_image = new FittedImage(m_stack);
    m_image->setObjectName(QStringLiteral("previewImage"));
    m_stack->addWidget(m_image);
    m_text = new QPlainTextEdit(m_stack);
    m_text->setObjectName(QStringLiteral("previewText"));
    m_text->setReadOnly(true);
    m_text->setFont(Theme::font(TextStyle::body, false, true));
    m_text->setFrameShape(QFrame::NoFrame);
    m_stack->addWidget(m_text);
    // The PDF view (and the module that draws it) is made with the first PDF shown.
    m_pdfView = nullptr;
    m_unavailable = new StackmereEmptyState(QString(), QStringLiteral("doc"), std::nullopt, {}, m_stack);
    m_unavailable->setObjectName(QStringLiteral("previewUnavailable"));
    m_stack->addWidget(m_unavailable);
    column->addWidget(m_stack, 1);

    // m_failure and m_toast are the state; the alert and the toast each get one function to read
    // it and one to clear it. They are plain members that send no signal, so code that sets one
    // has to call sync() afterwards, as saveCopy() does.
    m_alert = stackmereFailureAlert(
        this, [this] { return m_failure; }, [this] { m_failure.reset(); });
    m_toastView = stackmereToast(
        this, [this] { return m_toast; }, [this] { m_toast.reset(); });

    connect(&previewer, &StackmerePreviewer::previewURLChanged, this, &StackmerePreviewWindow::follow);
    // The signal tells of later changes only, so a URL set before this window was made is picked
    // up here. The call must stay last: it uses the widgets built above, and release() tests
    // m_pdfView.
    follow();
}

StackmerePreviewWindow::~StackmerePreviewWindow()
{
    // This has to happen here, while the view still exists: it is a descendant of this window, and
    // the base class destructor deletes it after this body.
    if (m_pdfView)
        m_pdfApi->close(m_pdfView);
}

// Makes the PDF view once and keeps it for later files. When the module cannot be had, m_pdfView
// stays null, so the next PDF tries again; `problem` goes to the module for the reason, which
// showFile() puts in its message.
bool StackmerePreviewWindow::ensurePdf(QString *problem)
{
    if (m_pdfView)
        return true;
    m_pdfApi = PdfModule::api(problem);
    if (!m_pdfApi)
        return false;
    m_pdfView = m_pdfApi->createView(m_stack);
    m_pdfView->setObjectName(QStringLiteral("previewPdf"));
    m_stack->addWidget(m_pdfView);
    return true;
}

QString StackmerePreviewWindow::note() const
{
    // isHidden() is true only for a note hidden itself, not for one whose window is off screen, so
    // the answer does not depend on the window being shown.
    return m_note->isHidden() ? QString() : m_note->text();
}

void StackmerePreviewWindow::follow()
{
    if (!m_previewer)
        return;
    const std::optional<QUrl> url = m_previewer->previewURL();
    if (!url || !url->isLocalFile()) {
        release();
        // The previewer has already changed its URL here. Should hiding lead to done(), the flag
        // stops it from resetting that URL as if the user had closed the window.
        m_closing = true;
        hide();
        m_closing = false;
        return;
    }
    showFile(url->toLocalFile());
    // A window already up just changes its content, so going from one file to the next does not
    // open the dialog again.
    if (!isVisible())
        open();
    raise();
    activateWindow();
}

// Empties each view that may hold the file and forgets the path. The PDF view itself stays for
// reuse, and close() is also called when it has nothing open. The name, the note and m_kind keep
// their last values until showFile() sets them.
void StackmerePreviewWindow::release()
{
    if (m_pdfView)
        m_pdfApi->close(m_pdfView);
    m_text->clear();
    // The member is declared as a QLabel because FittedImage is known only in this source file.
    // The cast holds as long as the constructor puts nothing else there.
    static_cast<FittedImage *>(m_image)->setImage(QImage());
    m_path.clear();
}

void StackmerePreviewWindow::showFile(const QString &path)
{
    // The same path again keeps the page and its scroll position. release() clears m_path, so a
    // file opened again after closing is read anew.
    if (path == m_path)
        return;
    // This comes before m_path is set because it empties m_path.
    release();
    m_path = path;
    const QString name = QFileInfo(path).fileName();
    m_name->setText(name);
    setWindowTitle(name);
    m_note->hide();
    m_kind = kindFor(path);
    switch (m_kind) {
    case Kind::image: {
        QImageReader reader(path);
        // Photos often store their rotation as a tag, which the reader does not apply unless
        // asked.
        reader.setAutoTransform(true);
        reader.setDecideFormatFromContent(true);
        const QImage image = reader.read();
        if (image.isNull()) {
            // m_kind follows what is on screen, so shownKind() says other once the image fails,
            // whatever kindFor() found. The two PDF failures below do the same.
            m_kind = Kind::other;
            showUnavailable(QStringLiteral("This image couldn't be shown"),
                            QStringLiteral("Save it to open it in another application."));
            return;
        }
        static_cast<FittedImage *>(m_image)->setImage(image);
        m_stack->setCurrentWidget(m_image);
        return;
    }
    case Kind::text: {
        QFile file(path);
        QByteArray bytes;
        qint64 total = 0;
        if (file.open(QIODevice::ReadOnly)) {
            total = file.size();
            // The cut may fall inside a character, and fromUtf8() then puts a replacement
            // character there. A file of 2,000,000 bytes is cut to 500,000 and gets the note; one
            // of exactly 500,000 is shown whole without it.
            bytes = file.read(textLimit);
        }
        m_text->setPlainText(displayText(QString::fromUtf8(bytes)));
        if (total > textLimit) {
            m_note->setText(QStringLiteral("Showing the first ") + fileSizeText(textLimit) + QStringLiteral(" of ")
                            + fileSizeText(total) + QStringLiteral("."));
            m_note->show();
        }
        m_stack->setCurrentWidget(m_text);
        return;
    }
    case Kind::pdf: {
        QString problem;
        if (!ensurePdf(&problem)) {
            m_kind = Kind::other;
            m_note->setText(QStringLiteral("PDF pages can't be shown."));
            m_note->show();
            showUnavailable(QStringLiteral("PDF pages can't be shown"),
                            problem + QStringLiteral(" Save the file to open it in another application."));
            return;
        }
        // A PDF that fails to open leaves the view in place for the next one; only the page on the
        // stack changes.
        if (!m_pdfApi->open(m_pdfView, path)) {
            m_kind = Kind::other;
            m_note->setText(QStringLiteral("This PDF couldn't be opened."));
            m_note->show();
            showUnavailable(QStringLiteral("This PDF couldn't be opened"),
                            QStringLiteral(
                                "It may be damaged or protected. Save it to open it in another application."));
            return;
        }
        m_stack->setCurrentWidget(m_pdfView);
        m_pdfApi->fitWidth(m_pdfView);
        return;
    }
    case Kind::other:
        break;
    }
    // Only Kind::other gets here, since the other cases return on their own.
    QString detail;
    if (const qint64 size = QFileInfo(path).size(); size >= 0)
        detail = fileSizeText(size) + QStringLiteral(". ");
    showUnavailable(QStringLiteral("No preview for this kind of file"),
                    detail + QStringLiteral("Save it to open it in another application."));
}

void StackmerePreviewWindow::showUnavailable(const QString &title, const std::optional<QString> &message)
{
    // fileIconName() takes a stored file, so a temporary one is filled with just the name. m_path
    // must be set before this is called.
    StackmereFile shown;
    shown.filename = QFileInfo(m_path).fileName();
    m_unavailable->setContent(title, fileIconName(shown), message);
    m_stack->setCurrentWidget(m_unavailable);
}

void StackmerePreviewWindow::saveAs()
{
    if (m_path.isEmpty())
        return;
    QPointer<StackmerePreviewWindow> self(this);
    // Taken now because release() may empty m_path while the save dialog is up.
    const QString path = m_path;
    const QString name = QFileInfo(path).fileName();
    // A lease of its own: the preview may be closed (and its copy let go) while the
    // dialog is up.
    detach(saveCopy(self, path, name, AttachmentFiles::keep(path)));
}

// Static, with its parameters by value: they live in the coroutine's frame, so a save goes on even
// when the window is destroyed. After the await, `self` is tested before a member is touched.
QCoro::Task<> StackmerePreviewWindow::saveCopy(QPointer<StackmerePreviewWindow> self, QString path, QString name,
                                               AttachmentFiles::Lease lease)
{
    const StackmereSavePanel::Outcome outcome = co_await StackmereSavePanel::save(path, name, self.data());
    // The copy had to stay until the panel was finished with it. The lease ends here whether or
    // not the window still exists.
    lease.release();
    if (!self)
        co_return;
    // A save gives a toast and a failure an alert; another outcome leaves the window as it was.
    if (outcome.kind == StackmereSavePanel::Outcome::Kind::saved) {
        self->m_toast = QStringLiteral("Saved ") + QFileInfo(outcome.url).fileName();
        self->m_toastView->sync();
    } else if (outcome.kind == StackmereSavePanel::Outcome::Kind::failed) {
        self->m_failure
            = StackmereFailure(QStringLiteral("Couldn't save ") + name,
                               StackmereError::transport(QStringLiteral(
                                   "The file couldn't be written there. Pick another location and try again.")));
        self->m_alert->sync();
    }
}

// The Done button, Escape and the window's close button all come through here.
void StackmerePreviewWindow::done(int result)
{
    QDialog::done(result);
    if (m_closing)
        return;
    // Closed by the user: the preview lets go of the file.
    release();
    // A change of the URL comes back through follow(), which finds none and runs release() and
    // hide() once more on an already empty, hidden window.
    if (m_previewer)
        m_previewer->setPreviewURL(std::nullopt);
}
