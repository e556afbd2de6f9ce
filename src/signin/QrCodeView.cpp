#include "signin/QrCodeView.h"

#include "ui/Theme.h"
#include "ui/ViewHelpers.h"

#include <QPainter>
#include <QPainterPath>

QrCodeView::QrCodeView(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(sizeHint());
}

QSize QrCodeView::sizeHint() const
{
    return QSize(kSide + 2 * kPadding, kSide + 2 * kPadding);
}

void QrCodeView::setText(const QString &text)
{
    if (text == m_text && (!m_image.isNull() || text.isEmpty()))
        return;
    m_text = text;
    m_image = qrCodeImage(text, kSide).value_or(QImage());
    // The same code at one pixel per module, for drawing whole pixels per module.
    m_modules = qrCodeImage(text, 1).value_or(QImage());
    update();
}

void QrCodeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(card, Qt::white);

    const QRect frame(kPadding, kPadding, kSide, kSide);
    if (m_image.isNull()) {
        const QPixmap symbol = Theme::symbol(QStringLiteral("qrcode"), kSide, Qt::black, devicePixelRatioF());
        painter.drawPixmap(frame, symbol);
        return;
    }
    // Sharp, even modules: a whole number of device pixels per module, centred in
    // the frame on its white card, drawn without interpolation.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const qreal ratio = devicePixelRatioF();
    const int modules = m_modules.width();
    const int perModule = modules > 0 ? int(kSide * ratio) / modules : 0;
    if (perModule < 1) {
        painter.drawImage(QRectF(frame), m_image, QRectF(m_image.rect()));
        return;
    }
    const qreal side = perModule * modules / ratio;
    const QRectF target(frame.x() + (kSide - side) / 2.0, frame.y() + (kSide - side) / 2.0, side, side);
    painter.drawImage(target, m_modules, QRectF(m_modules.rect()));
}
