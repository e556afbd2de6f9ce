/*
 * Fills the exposed area with a single colour worked out from the current palette at each paint,
 * so no colour is stored that a palette change would make stale.
 */
#include "mainwindow/VisualEffectView.h"

#include "ui/Theme.h"

#include <QPaintEvent>
#include <QPainter>

VisualEffectView::VisualEffectView(Material material, QWidget *parent)
    : QWidget(parent)
    , m_material(material)
{
    // Qt skips erasing the background, so paintEvent() must cover the whole exposed area.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor VisualEffectView::shade(Material material, const QPalette &palette)
{
    const QColor base = palette.color(QPalette::Window);
    if (material == Material::underWindowBackground)
        return palette.color(QPalette::Base);
    // The strip sits a step apart from the chat above it.
    const bool dark = Theme::isDark(palette);
    // The arguments are percentages: a brightness of 100 becomes 112 under a dark palette, and 206
    // becomes 200 under a light one.
    return dark ? base.lighter(112) : base.darker(103);
}

void VisualEffectView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    QColor fill = shade(m_material, palette());
    fill.setAlpha(255);
    painter.fillRect(event->rect(), fill);
}
