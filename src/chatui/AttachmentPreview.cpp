/*
 * Chooses between a picture, a loading square and a file row for one attachment, and downloads the
 * picture when the message brought only a reference. Whatever changes the attachment, the scope,
 * the fetched bytes or the failure flag then calls refresh(), which derives the mode with
 * modeFor(), fills the thumbnail and the row, and switches the visibility of the three widgets.
 * Showing the loading square starts fetchStoredImage(); it records either bytes that decode or a
 * failure and calls refresh() again, while a cancelled run records neither. adoptFetched() joins
 * at the same point with bytes obtained earlier.
 */
#include "chatui/AttachmentPreview.h"

#include "chatui/ChatuiLog.h"
#include "records/StackmereError.h"
#include "records/StackmereFile.h"
#include "ui/BusyIndicator.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"
#include "ui/ViewTask.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using Theme::TextStyle;

namespace {

// Shared by the thumbnail and the loading square, so that swapping one for the other leaves the
// layout still.
constexpr int kSide = 180;
constexpr int kThumbRadius = 16;
constexpr int kRowRadius = 14;
constexpr int kRowMaxWidth = 220;

// Gives a null image when the bytes cannot be read, which paintEvent() takes as nothing to draw.
// The reader opens the buffer itself.
QImage decoded(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the image's metadata; without it a photo taken with the
    // camera turned would lie on its side.
    reader.setAutoTransform(true);
    return reader.read();
}

// The image filling a rounded square; a click anywhere on it shows it full screen.
class ImageThumbnail : public QWidget {
public:
    explicit ImageThumbnail(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("attachmentImage"));
        setFixedSize(kSide, kSide);
        setCursor(Qt::PointingHandCursor);
    }

    // Takes new bytes without making the widget visible. The name hides QWidget::show(), so
    // refresh() calls it through the concrete type and sets the visibility separately. Equal bytes
    // return early, as refresh() also runs for changes that leave the picture alone and would
    // decode it again.
    void show(const QByteArray &bytes)
    {
        if (bytes == m_bytes)
            return;
        m_bytes = bytes;
        m_image = decoded(bytes);
        update();
    }

    // Receives the encoded bytes as they came, not the decoded picture. While unset, clicks do
    // nothing.
    std::function<void(const QByteArray &)> onTap;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), kThumbRadius, kThumbRadius);
        painter.setClipPath(clip);
        if (m_image.isNull())
            return;
        // Aspect fill: the shorter side fills the square, the rest is cut off.
        const QSizeF scaled = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        // A 400 × 200 picture scales to 360 × 180, so x becomes (180 - 360) / 2 = -90 and 90
        // points are lost at the left and at the right.
        const QRectF target(QPointF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
        painter.drawImage(target, m_image);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release has to land inside, so dragging off the picture before letting go backs out
        // of the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
            onTap(m_bytes);
    }

private:
    QByteArray m_bytes;
    QImage m_image;
};

// A faint rounded square with a spinner while the stored image loads.
class LoadingPlaceholder : public QWidget {
public:
    explicit LoadingPlaceholder(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("attachmentLoading"));
        setFixedSize(kSide, kSide);
        auto *box = new QVBoxLayout(this);
        box->addWidget(new BusyIndicator(BusyIndicator::ControlSize::regular, QColor(), this), 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kThumbRadius, kThumbRadius);
        painter.fillPath(shape, Theme::withOpacity(Theme::secondary(palette()), 0.15));
    }
};

// The file's symbol and name in white on the accent colour.
class FileRowButton : public QAbstractButton {
public:
    explicit FileRowButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("attachmentFileRow"));
        setFont(Theme::font(TextStyle::subheadline));
        setCursor(Qt::PointingHandCursor);
        // Maximum lets the row shrink below its size hint but not grow past it, so a short name
        // gets a short row.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }

    // The full name also becomes the button's own text, which paintEvent() does not draw. The size
    // hint depends on the name, hence updateGeometry() besides update().
    void setFile(const QString &name, const QString &symbol)
    {
        m_name = name;
        m_symbol = symbol;
        setText(name);
        updateGeometry();
        update();
    }

    // The name as drawn: cut so that the whole row stays within 220 points.
    QString shownName() const
    {
        // With a symbol of 18 this leaves 220 - 24 - 18 - 8 = 170 for the name. The margin 12 and
        // the gap 8 occur again in sizeHint() and paintEvent() and have to change together.
        const int room = kRowMaxWidth - 2 * 12 - symbolSize() - 8;
        return fontMetrics().elidedText(m_name, Qt::ElideMiddle, room);
    }

    QSize sizeHint() const override
    {
        // A name filling those 170 adds up to 221, which the cap brings back to 220; a shorter
        // name gets one point more than its measured width.
        const int width = 12 + symbolSize() + 8 + fontMetrics().horizontalAdvance(shownName()) + 12 + 1;
        return QSize(std::min(width, kRowMaxWidth), fontMetrics().height() + 2 * 10);
    }

protected:
    int symbolSize() const { return fontMetrics().height(); }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A disabled row (no stored file behind it) is drawn faded.
        painter.setOpacity(isEnabled() ? (isDown() ? 0.8 : 1.0) : 0.5);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kRowRadius, kRowRadius);
        painter.fillPath(shape, Theme::tint(palette()));
        const int size = symbolSize();
        int x = 12;
        painter.drawPixmap(x, (height() - size) / 2, Symbols::pixmap(m_symbol, size, Qt::white, devicePixelRatioF()));
        x += size + 8;
        painter.setPen(Qt::white);
        painter.drawText(QRect(x, 0, width() - x - 12, height()), Qt::AlignLeft | Qt::AlignVCenter, shownName());
        // Full opacity keeps the ring clear on a faded row, and the inset of 1 keeps its stroke of
        // 2 inside the widget.
        if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
            painter.setOpacity(1);
            painter.setPen(QPen(Theme::tint(palette()).lighter(140), 2));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRowRadius, kRowRadius);
        }
    }

private:
    QString m_name;
    QString m_symbol;
};

}  // namespace

QString attachmentIconName(const QString &fileName)
{
    // The part after the last dot decides: "Report.PDF" gives "pdf", while "data.tar.gz" gives
    // "gz" and ends at the plain "doc", as does a name without a dot.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    if (extension == QLatin1String("pdf"))
        return QStringLiteral("doc.richtext");
    if (extension == QLatin1String("xlsx") || extension == QLatin1String("xls") || extension == QLatin1String("csv"))
        return QStringLiteral("tablecells");
    if (extension == QLatin1String("json") || extension == QLatin1String("xml"))
        return QStringLiteral("curlybraces");
    if (extension == QLatin1String("docx") || extension == QLatin1String("doc") || extension == QLatin1String("txt")
        || extension == QLatin1String("md"))
        return QStringLiteral("doc.text");
    return QStringLiteral("doc");
}

// A null environment means the standard one. The pointer is kept and not owned, so a passed
// environment has to outlive this widget.
AttachmentPreview::AttachmentPreview(MessageAttachment attachment, std::optional<StackmereScope> scope,
                                     std::function<void(const QByteArray &)> onTap,
                                     std::function<void(const StackmereFileRef &)> onOpen,
                                     const ChatViewEnvironment *environment, QWidget *parent)
    : QWidget(parent)
    , m_attachment(std::move(attachment))
    , m_scope(std::move(scope))
    , m_onTap(std::move(onTap))
    , m_onOpen(std::move(onOpen))
    , m_environment(environment ? environment : &ChatViewEnvironment::standard())
{
    setObjectName(QStringLiteral("attachmentPreview"));
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    auto *image = new ImageThumbnail(this);
    image->onTap = [this](const QByteArray &bytes) {
        if (m_onTap)
            m_onTap(bytes);
    };
    m_image = image;
    m_placeholder = new LoadingPlaceholder(this);
    auto *row = new FileRowButton(this);
    // Reads the attachment at click time, so setAttachment() needs no new connection.
    connect(row, &QAbstractButton::clicked, this, [this] {
        if (m_attachment.ref && m_onOpen)
            m_onOpen(*m_attachment.ref);
    });
    m_fileRow = row;
    box->addWidget(m_image);
    box->addWidget(m_placeholder);
    box->addWidget(m_fileRow);
    m_image->hide();
    m_placeholder->hide();
    m_fileRow->hide();
    // Runs while the placeholder shows; leaving the screen cancels it.
    m_fetch = new ViewTask(m_placeholder, [this](CancelToken token) { return fetchStoredImage(token); });
    // Comes after m_fetch is set up: the first mode may already be loading, and that has to find
    // the task in place.
    refresh();
}

AttachmentPreview::~AttachmentPreview()
{
    // The fetch works on this object's members, which are gone by the time QWidget's destructor
    // deletes the placeholder, so it is cancelled while they still exist.
    m_fetch->cancel();
}

bool AttachmentPreview::decodes(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return false;
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // canRead() judges by the start of the data; the full read() also turns away a picture whose
    // header is fine but whose content fails to decode.
    return reader.canRead() && !reader.read().isNull();
}

// An image with a reference and a scope but no usable bytes gives loading; with fetchFailed set,
// the same inputs give fileRow, which ends the wait.
AttachmentPreview::Mode AttachmentPreview::modeFor(const MessageAttachment &attachment,
                                                   const std::optional<QByteArray> &fetched, bool fetchFailed,
                                                   bool hasScope)
{
    if (attachment.isImage) {
        if ((attachment.previewData && decodes(*attachment.previewData)) || (fetched && decodes(*fetched)))
            return Mode::image;
        if (!fetchFailed && attachment.ref && hasScope)
            return Mode::loading;
    }
    return Mode::fileRow;
}

// Tests the same sources in the same order as modeFor(). Keep the two in step, since refresh()
// relies on a value here whenever the mode is image.
std::optional<QByteArray> AttachmentPreview::imageBytes() const
{
    if (m_attachment.previewData && decodes(*m_attachment.previewData))
        return m_attachment.previewData;
    if (m_fetched && decodes(*m_fetched))
        return m_fetched;
    return std::nullopt;
}

void AttachmentPreview::setAttachment(const MessageAttachment &attachment)
{
    if (attachment == m_attachment)
        return;
    m_attachment = attachment;
    refresh();
}

// A scope that arrives late can turn an image's file row into the placeholder and so start its
// fetch, unless a fetch has already failed.
void AttachmentPreview::setScope(const std::optional<StackmereScope> &scope)
{
    if (scope == m_scope)
        return;
    m_scope = scope;
    refresh();
}

void AttachmentPreview::refresh()
{
    m_mode = modeFor(m_attachment, m_fetched, m_fetchFailed, m_scope.has_value());
    if (m_mode == Mode::image)
        static_cast<ImageThumbnail *>(m_image)->show(*imageBytes());
    auto *row = static_cast<FileRowButton *>(m_fileRow);
    row->setFile(m_attachment.name, attachmentIconName(m_attachment.name));
    row->setEnabled(m_attachment.ref.has_value());
    row->setToolTip(m_attachment.ref ? tr("Open this file") : QString());
    m_image->setVisible(m_mode == Mode::image);
    m_fileRow->setVisible(m_mode == Mode::fileRow);
    // Last, since showing the placeholder starts the fetch.
    m_placeholder->setVisible(m_mode == Mode::loading);
    updateGeometry();
}

QCoro::Task<> AttachmentPreview::fetchStoredImage(CancelToken token)
{
    // The placeholder may show again after a successful fetch; the bytes in hand spare a second
    // download.
    if (m_fetched)
        co_return;
    // There is nothing to ask for, so this counts as failed and modeFor() settles on the file row.
    if (!m_attachment.ref || !m_scope) {
        m_fetchFailed = true;
        refresh();
        co_return;
    }
    const StackmereFile file = StackmereFile::fromRef(*m_attachment.ref);
    // A copy held by the coroutine, so the callable stays alive while the download is awaited.
    const auto download = m_environment->downloadFile;
    QString path;
    try {
        path = co_await download(file, *m_scope, token);
    } catch (...) {
        const StackmereError error = StackmereError::from(std::current_exception());
        if (token.isCancelled() || error.kind() == StackmereError::Kind::cancelled)
            co_return;  // tried again the next time the placeholder shows
        qCDebug(lcChatui) << "Attachment preview not fetched:" << error.errorDescription().value_or(QString());
        m_fetchFailed = true;
        refresh();
        co_return;
    }
    // Owner-only from here on, and removed when the last view showing it lets go.
    AttachmentFiles::Lease lease = AttachmentFiles::keep(path);
    // The destructor cancels the task, so this is checked before a member is used after the wait.
    // Returning here also drops the local lease.
    if (token.isCancelled())
        co_return;
    QFile local(path);
    QByteArray bytes;
    // A file that will not open leaves the bytes empty, which decodes() rejects below, so it ends
    // as a failed fetch too.
    if (local.open(QIODevice::ReadOnly))
        bytes = local.readAll();
    local.close();
    // Affects the lease alone: bytes already read are still shown if they decode.
    if (!AttachmentFiles::isPrivate(path))
        lease.release();
    if (!decodes(bytes)) {
        // Bytes that are no image are a failed fetch: the file row, not an endless spinner.
        m_fetchFailed = true;
        refresh();
        co_return;
    }
    // Bytes and lease are stored before refresh(), which needs the bytes to choose the image, and
    // the signal comes last so that listeners find both in place.
    m_fetched = bytes;
    m_file = lease;
    refresh();
    emit imageFetched();
}

// Bytes that do not decode are ignored and leave the current state as it was. Good ones also clear
// an earlier failure.
void AttachmentPreview::adoptFetched(QByteArray bytes, AttachmentFiles::Lease file)
{
    if (!decodes(bytes))
        return;
    m_fetched = std::move(bytes);
    m_file = std::move(file);
    m_fetchFailed = false;
    refresh();
}
