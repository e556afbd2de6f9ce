#include "ui/ViewHelpers.h"

#include "ui/ModalScrim.h"
#include "ui/WindowFit.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDialog>
#include <QEvent>
#include <QImageWriter>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Sheet {

void paintEdge(QPainter &painter, const QRect &rect, const QPalette &palette)
{
    painter.save();
    QColor line = palette.color(QPalette::WindowText);
    line.setAlphaF(0.22f);
    painter.setPen(QPen(line, edge));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect).adjusted(edge / 2.0, edge / 2.0, -edge / 2.0, -edge / 2.0));
    painter.restore();
}

namespace {

// Keeps a sheet with its window: over its middle when the window moves or changes
// size, and back on screen when it was minimised on its own.
class SheetKeeper : public QObject {
public:
    SheetKeeper(QWidget *sheet, QWidget *owner)
        : QObject(sheet)
        , m_sheet(sheet)
        , m_owner(owner)
    {
        sheet->installEventFilter(this);
        if (owner)
            owner->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_owner && m_sheet && m_sheet->isVisible()
            && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
            centreOverOwner(m_sheet);
        } else if (watched == m_sheet && event->type() == QEvent::WindowStateChange) {
            // Minimised with its window, it comes back with it; alone, at once:
            // hidden, it would still block its window.
            if (m_sheet->isMinimized() && !(m_owner && m_owner->isMinimized())) {
                QPointer<QWidget> sheet = m_sheet;
                QMetaObject::invokeMethod(
                    this,
                    [sheet] {
                        if (sheet && sheet->isMinimized()) {
                            sheet->showNormal();
                            sheet->raise();
                            sheet->activateWindow();
                        }
                    },
                    Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> m_sheet;
    QPointer<QWidget> m_owner;
};

}  // namespace

void setUp(QDialog *sheet)
{
    // No frame of the window manager's: a sheet has no title bar, no minimise and no
    // maximise of its own (some window managers offer those whatever a dialog asks,
    // and minimise its window with it). It draws its own edge and header.
    sheet->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    sheet->setWindowModality(Qt::WindowModal);
    new SheetKeeper(sheet, sheet->parentWidget() ? sheet->parentWidget()->window() : nullptr);
}

namespace {

// The hairline edge, drawn over the content: it follows the sheet's size and stays
// above whatever the sheet holds, and takes no clicks.
class EdgeOverlay : public QWidget {
public:
    explicit EdgeOverlay(QWidget *sheet)
        : QWidget(sheet)
    {
        setObjectName(QStringLiteral("sheetEdge"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        sheet->installEventFilter(this);
        setGeometry(sheet->rect());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent()) {
            if (event->type() == QEvent::Resize)
                setGeometry(parentWidget()->rect());
            else if (event->type() == QEvent::Show || event->type() == QEvent::ChildAdded
                     || event->type() == QEvent::LayoutRequest)
                raise();
        }
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintEdge(painter, rect(), palette());
    }
};

}  // namespace

void setUpWindow(QDialog *sheet, WindowOptions options)
{
    setUp(sheet);
    if (options.drawEdge)
        new EdgeOverlay(sheet);
    sheet->setSizeGripEnabled(options.growable);
    new ModalScrim(sheet);
}

void centreOverOwner(QWidget *sheet)
{
    QWidget *owner = sheet->parentWidget() ? sheet->parentWidget()->window() : nullptr;
    if (!owner || !sheet->isWindow())
        return;
    const QRect area = owner->geometry();
    const QSize size = sheet->frameGeometry().size();
    QPoint topLeft(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2);
    // Never over the owner's menu bar.
    topLeft.setY(std::max(topLeft.y(), WindowFit::sheetTop(owner)));
    if (sheet->pos() != topLeft)
        sheet->move(topLeft);
}

}  // namespace Sheet

bool pressFocusedButton(QWidget *scope, QKeyEvent *event)
{
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!returnKey || (event->modifiers() & ~Qt::KeypadModifier))
        return false;
    auto *button = qobject_cast<QAbstractButton *>(scope->window()->focusWidget());
    if (!button || !(button == scope || scope->isAncestorOf(button)) || !button->isEnabled()
        || !button->isVisibleTo(scope->window()))
        return false;
    button->click();
    event->accept();
    return true;
}

std::optional<QByteArray> jpegData(const QImage &image, double compressionFactor)
{
    if (image.isNull())
        return std::nullopt;

    const auto encode = [&image](const char *format, int quality) -> std::optional<QByteArray> {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        if (quality >= 0)
            writer.setQuality(quality);
        if (!writer.write(image) || bytes.isEmpty())
            return std::nullopt;
        return bytes;
    };

    const int quality = int(std::lround(std::clamp(compressionFactor, 0.0, 1.0) * 100.0));
    if (std::optional<QByteArray> jpeg = encode("jpeg", quality))
        return jpeg;
    return encode("png", -1);
}

std::optional<QImage> qrCodeImage(const QString &text, double size)
{
    if (!(size > 0) || !std::isfinite(size))
        return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return std::nullopt;

    struct Free {
        void operator()(QRcode *code) const { QRcode_free(code); }
    };
    const std::unique_ptr<QRcode, Free> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                          QR_ECLEVEL_M));
    if (!code || code->width <= 0)
        return std::nullopt;

    // The generator's own resolution: one pixel per module plus the quiet zone.
    constexpr int quiet = 1;
    const int modules = code->width + 2 * quiet;
    QImage raw(modules, modules, QImage::Format_Grayscale8);
    raw.fill(255);
    for (int y = 0; y < code->width; ++y) {
        uchar *line = raw.scanLine(y + quiet);
        for (int x = 0; x < code->width; ++x) {
            if (code->data[y * code->width + x] & 1)
                line[x + quiet] = 0;
        }
    }

    // Enlarged towards the wanted size by nearest-neighbour scaling, never shrunk.
    const double scale = std::max(1.0, size / modules);
    const int pixels = std::max(modules, int(std::lround(modules * scale)));
    QImage image = pixels == modules ? raw : raw.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    image.setDevicePixelRatio(double(pixels) / size);
    return image;
}
