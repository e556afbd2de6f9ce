#include "app/MenuBarLabel.h"

#include "activity/AgentActivityStream.h"
#include "session/AppState.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

#include <cmath>

namespace {
// Rendered larger than its logical size so that the tray can scale it down crisply.
constexpr int kTemplateScale = 4;
}  // namespace

MenuBarLabel::MenuBarLabel(AppState &app, QObject *parent)
    : QObject(parent)
    , m_app(app)
{
    m_dot = showsAttentionDot();
    connect(&m_app.agentStream(), &AgentActivityStream::countsChanged, this, [this] {
        const bool dot = showsAttentionDot();
        if (dot == m_dot)
            return;
        m_dot = dot;
        emit changed();
    });
}

const QImage &MenuBarLabel::templateLogo()
{
    static const QImage logo = [] {
        const int side = kSide * kTemplateScale;
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QSvgRenderer renderer(QStringLiteral(":/BrandLogo.svg"));
        if (renderer.isValid()) {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter,
                            QRectF(1 * kTemplateScale, 1 * kTemplateScale, 22 * kTemplateScale, 22 * kTemplateScale));
        }
        image.setDevicePixelRatio(kTemplateScale);
        return image;
    }();
    return logo;
}

bool MenuBarLabel::showsAttentionDot() const
{
    return m_app.agentStream().counts().needsAttention();
}

QPixmap MenuBarLabel::pixmap(qreal devicePixelRatio) const
{
    const int side = int(std::ceil(kSide * devicePixelRatio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(devicePixelRatio);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // A tray has no template tinting: the mark takes the accent colour, which
        // reads on light and dark panels alike.
        const QImage mark = Theme::tinted(templateLogo(), Theme::tint(QApplication::palette()));
        painter.drawImage(QRectF(0, 0, kSide, kSide), mark);
        if (showsAttentionDot()) {
            // 5 × 5 at the top-right corner. A tray clips whatever lies outside the
            // icon, so the dot sits in the very corner instead of sticking out.
            const QRectF dot(kSide - 5, 0, 5, 5);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::attentionOrange());
            painter.drawEllipse(dot);
        }
    }
    return QPixmap::fromImage(image);
}

QIcon MenuBarLabel::icon() const
{
    QIcon icon;
    icon.addPixmap(pixmap(1.0));
    icon.addPixmap(pixmap(2.0));
    return icon;
}
