/*
 * Builds a new QPalette from fixed colours on each call. The two-argument setColor sets Active,
 * Inactive and Disabled alike, so disabled text gets the same colour as enabled text, and a role
 * not set here keeps the default palette's colour.
 */
#pragma once

#include <QColor>
#include <QPalette>

// A dark palette for the galleries' --dark switch, close to a desktop's dark theme.
inline QPalette galleryDarkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x20));
    p.setColor(QPalette::WindowText, QColor(0xec, 0xec, 0xee));
    p.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2d));
    p.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x36));
    p.setColor(QPalette::Text, QColor(0xec, 0xec, 0xee));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3d));
    p.setColor(QPalette::ButtonText, QColor(0xec, 0xec, 0xee));
    p.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x4d, 0xa3, 0xff));
    p.setColor(QPalette::Light, QColor(0x55, 0x55, 0x58));
    return p;
}
