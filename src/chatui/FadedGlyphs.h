#pragma once

#include <QGlyphRun>
#include <QPointF>
#include <QRgba64>

#include <array>
#include <vector>

class QImage;
class QPainter;

// Draws single glyphs, each at an opacity of its own, straight into the image a
// raster painter paints on. A streaming answer fades in thousands of characters per
// frame; through QPainter each such glyph is a draw call of its own and a slow blend,
// which took most of a frame. Here a glyph's coverage is taken once (drawn by QPainter
// itself, so it is the coverage QPainter would blend) and blended with the same
// arithmetic as the raster engine's, so the pixels are the same.
//
// It takes part only where that holds: a raster painter on an image in a 32-bit
// premultiplied (or opaque RGB32) format, moved but not scaled, without a clip of its
// own, source-over, a plain solid pen. Anything else (and any glyph that is not plain
// coverage, such as a colour emoji) is left to the caller, which draws it through the
// painter.
class FadedGlyphs {
public:
    // Reads the painter's state as it is now: its transform must not change while
    // glyphs are drawn through this object.
    explicit FadedGlyphs(QPainter &painter);

    // The slot of a run's font (its glyphs are not looked at); -1 when glyphs of that
    // run are not drawn here.
    int fontSlot(const QGlyphRun &run);

    // Draws `glyph` of the font in `slot` at `position` (logical, as in a glyph run
    // drawn at the origin) at opacity `level` / 256 (1 to 256) of the pen. False
    // when this glyph is not drawn here: the caller draws it through the painter.
    bool draw(int slot, quint32 glyph, QPointF position, int level);

private:
    QImage *m_image = nullptr;  // null where the painter draws everything
    QPointF m_offset;           // logical to device
    struct Clip {
        int left, top, right, bottom;  // device pixels, right and bottom past the last
    };
    std::vector<Clip> m_clip;
    uchar *m_bits = nullptr;
    qsizetype m_stride = 0;
    int m_width = 0;
    int m_masksMade = 0;
    QRgba64 m_pen;
    // The pen premultiplied at each opacity level, made as levels come up.
    static constexpr quint32 kNoSource = 0x00ffffff;  // never premultiplied
    std::array<quint32, 257> m_sources;
};
