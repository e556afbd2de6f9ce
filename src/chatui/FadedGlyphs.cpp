#include "chatui/FadedGlyphs.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRawFont>
#include <QRgba64>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>

namespace {

// A glyph's coverage, cropped to its pixels, and where it sits from the pixel of its
// pen position (the whole part of x, the rounded y).
struct Mask {
    int dx = 0;
    int dy = 0;
    int width = 0;
    int height = 0;
    int stride = 0;     // a row's coverage, its width rounded up to four (clear past it)
    bool plain = true;  // coverage alone; otherwise the painter draws the glyph
    std::vector<uchar> coverage;
    bool operator==(const Mask &) const = default;
};

// Shared by every fading text: the same glyphs fade in every answer. Painting happens
// on the GUI thread only.
struct FontMasks {
    QGlyphRun font;  // its font and flags, without glyphs
    // By glyph index: its mask at each 64th of a pixel across (in `Store::masks`), or
    // null before it is made.
    std::vector<std::unique_ptr<std::array<const Mask *, 64>>> glyphs;
};

struct Store {
    QPainter::RenderHints hints;
    std::deque<FontMasks> fonts;  // kept in place: they hold what cannot be copied
    std::deque<Mask> masks;       // kept in place: the fonts point at them
};

Store &store()
{
    static Store shared;
    return shared;
}

constexpr std::size_t kMostMasks = 40000;
constexpr std::size_t kMostFonts = 256;
constexpr quint32 kMostGlyphs = 1u << 18;
constexpr int kMasksPerPaint = 32;

// x * a / 255 per channel, rounded, as the raster engine computes it.
inline quint32 byteMul(quint32 x, quint32 a)
{
    quint32 t = (x & 0xff00ff) * a;
    t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
    t &= 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = x + ((x >> 8) & 0xff00ff) + 0x800080;
    x &= 0xff00ff00;
    return x | t;
}

// The pen (`source`, premultiplied) over `count` pixels at the coverages given: for
// each, s = source × coverage, then pixel = s + pixel × (1 − alpha of s), every
// product rounded as `byteMul` rounds it. The first `even` pixels (a multiple of four,
// possibly past `count`) may be taken four at a time: pixels of the image's row
// whose coverage is clear, which the blend leaves as they were.
void blendRow(quint32 *pixel, const uchar *coverage, int count, int even, quint32 source)
{
    int x = 0;
#if defined(__SSE2__)
    // Four pixels at a time, each channel in a 16-bit lane; x × a stays below 2^16.
    const auto mul = [](__m128i value, __m128i by) {
        __m128i t = _mm_mullo_epi16(value, by);
        t = _mm_add_epi16(t, _mm_srli_epi16(t, 8));
        return _mm_srli_epi16(_mm_add_epi16(t, _mm_set1_epi16(0x80)), 8);
    };
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(0xff);
    const __m128i pen = _mm_unpacklo_epi8(_mm_set1_epi32(int(source)), zero);
    for (; x < even; x += 4) {
        quint32 four;
        std::memcpy(&four, coverage + x, sizeof four);
        if (four == 0)
            continue;
        // Coverage per pixel, repeated in its four channels' lanes.
        const __m128i covers = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(four)), zero),
                                                  _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(four)), zero));
        const __m128i coverLow = _mm_unpacklo_epi32(covers, covers);
        const __m128i coverHigh = _mm_unpackhi_epi32(covers, covers);
        const __m128i sLow = mul(pen, coverLow);
        const __m128i sHigh = mul(pen, coverHigh);
        // 255 − alpha of s, in every lane of its pixel (alpha is the fourth channel).
        const __m128i restLow = _mm_sub_epi16(full, _mm_shufflehi_epi16(_mm_shufflelo_epi16(sLow, 0xff), 0xff));
        const __m128i restHigh = _mm_sub_epi16(full, _mm_shufflehi_epi16(_mm_shufflelo_epi16(sHigh, 0xff), 0xff));
        const __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixel + x));
        const __m128i low = _mm_add_epi16(sLow, mul(_mm_unpacklo_epi8(under, zero), restLow));
        const __m128i high = _mm_add_epi16(sHigh, mul(_mm_unpackhi_epi8(under, zero), restHigh));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixel + x), _mm_packus_epi16(low, high));
    }
#endif
    for (; x < count; ++x) {
        const quint32 cover = coverage[x];
        if (cover == 0)
            continue;
        const quint32 s = byteMul(source, cover);
        pixel[x] = s + byteMul(pixel[x], 255 - (s >> 24));
    }
}

// Drawn by QPainter in opaque white on clear pixels: each pixel's alpha is the
// coverage the painter blends the pen with. The glyph's pen position is at a whole
// pixel plus `fx` / 64 across (the painter places glyphs in 64ths of a pixel; a
// glyph's shape depends on where it falls across a pixel, not down one).
Mask makeMask(const QGlyphRun &font, quint32 glyph, int fx, QPainter::RenderHints hints)
{
    Mask mask;
    const QRectF bounds = font.rawFont().boundingRect(glyph);
    constexpr int pad = 4;
    const int left = int(std::floor(bounds.left())) - pad;
    const int top = int(std::floor(bounds.top())) - pad;
    const int width = int(std::ceil(bounds.right())) + pad + 2 - left;
    const int height = int(std::ceil(bounds.bottom())) + pad + 2 - top;
    if (width <= 0 || height <= 0 || width > 1024 || height > 1024) {
        mask.plain = false;
        return mask;
    }
    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHints(hints);
        painter.setPen(QColor(Qt::white));
        QGlyphRun run;
        run.setRawFont(font.rawFont());
        run.setFlags(font.flags());
        const quint32 index = glyph;
        const QPointF at(-left + fx / 64.0, -top);
        run.setRawData(&index, &at, 1);
        painter.drawGlyphRun(QPointF(), run);
    }
    int x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (int y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const quint32 *>(canvas.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const quint32 pixel = line[x];
            if (pixel == 0)
                continue;
            const quint32 alpha = pixel >> 24;
            if (((pixel >> 16) & 0xff) != alpha || ((pixel >> 8) & 0xff) != alpha || (pixel & 0xff) != alpha) {
                mask.plain = false;  // colour (an emoji) or per-channel coverage
                return mask;
            }
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
        }
    }
    if (x1 < 0)
        return mask;  // nothing to draw (a space)
    if (x0 == 0 || y0 == 0 || x1 == width - 1 || y1 == height - 1) {
        mask.plain = false;  // may reach past what was drawn
        return mask;
    }
    mask.dx = x0 + left;
    mask.dy = y0 + top;
    mask.width = x1 - x0 + 1;
    mask.height = y1 - y0 + 1;
    mask.stride = (mask.width + 3) & ~3;
    mask.coverage.assign(std::size_t(mask.stride) * std::size_t(mask.height), 0);
    for (int y = 0; y < mask.height; ++y) {
        const auto *line = reinterpret_cast<const quint32 *>(canvas.constScanLine(y0 + y)) + x0;
        uchar *out = mask.coverage.data() + std::size_t(y) * std::size_t(mask.stride);
        for (int x = 0; x < mask.width; ++x)
            out[x] = uchar(line[x] >> 24);
    }
    return mask;
}

}  // namespace

FadedGlyphs::FadedGlyphs(QPainter &painter)
{
    QPaintEngine *engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice()
        || engine->paintDevice()->devType() != QInternal::Image)
        return;
    auto *image = static_cast<QImage *>(engine->paintDevice());
    // Writing into a shared image would detach it from the one being painted.
    if (!image->isDetached() || image->devicePixelRatio() != 1.0
        || (image->format() != QImage::Format_ARGB32_Premultiplied && image->format() != QImage::Format_RGB32))
        return;
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxTranslate || painter.hasClipping()
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.pen().style() == Qt::NoPen
        || painter.pen().brush().style() != Qt::SolidPattern)
        return;
    const QRect bounds = image->rect();
    const QRegion system = engine->systemClip();
    const auto clipTo = [this](const QRect &rect) {
        if (!rect.isEmpty())
            m_clip.push_back({rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1});
    };
    if (system.isEmpty()) {
        clipTo(bounds);
    } else {
        for (const QRect &rect : system)
            clipTo(rect & bounds);
    }
    m_offset = QPointF(transform.dx(), transform.dy());
    m_pen = painter.pen().color().rgba64();
    m_sources.fill(kNoSource);
    Store &shared = store();
    if (shared.hints != painter.renderHints() || shared.fonts.size() > kMostFonts) {
        shared.hints = painter.renderHints();
        shared.fonts.clear();
        shared.masks.clear();
    }
    m_bits = image->bits();
    m_stride = image->bytesPerLine();
    m_width = image->width();
    m_image = image;
}

int FadedGlyphs::fontSlot(const QGlyphRun &run)
{
    if (!m_image)
        return -1;
    int slot = -1;
    // Lines drawn decorated are left to the painter, which draws the lines too.
    if (!(run.flags() & (QGlyphRun::Overline | QGlyphRun::Underline | QGlyphRun::StrikeOut))) {
        std::deque<FontMasks> &fonts = store().fonts;
        for (std::size_t f = 0; f < fonts.size() && slot < 0; ++f)
            if (fonts[f].font.rawFont() == run.rawFont() && fonts[f].font.flags() == run.flags())
                slot = int(f);
        if (slot < 0) {
            FontMasks &font = fonts.emplace_back();
            font.font.setRawFont(run.rawFont());
            font.font.setFlags(run.flags());
            slot = int(fonts.size() - 1);
        }
    }
    return slot;
}

bool FadedGlyphs::draw(int slot, quint32 glyph, QPointF position, int level)
{
    if (!m_image || slot < 0 || level <= 0 || level > 256 || glyph >= kMostGlyphs)
        return false;

    // Pen positions in 64ths of a device pixel, cut as the painter cuts them.
    const qreal x = (position.x() + m_offset.x()) * 64;
    const qreal y = (position.y() + m_offset.y()) * 64;
    if (!(std::abs(x) < 1e12 && std::abs(y) < 1e12))
        return false;
    const qint64 x64 = qint64(x);
    const qint64 y64 = qint64(y);
    const int fx = int(x64 & 63);
    Store &shared = store();
    FontMasks &font = shared.fonts[std::size_t(slot)];
    if (font.glyphs.size() <= glyph)
        font.glyphs.resize(std::size_t(glyph) + 1);
    std::unique_ptr<std::array<const Mask *, 64>> &made = font.glyphs[glyph];
    if (!made)
        made = std::make_unique<std::array<const Mask *, 64>>();  // all null
    const Mask *found = (*made)[std::size_t(fx)];
    if (!found) {
        // Masks are made a few per paint: the first frames of an answer meet hundreds
        // of new glyphs and places, which the painter draws meanwhile.
        if (m_masksMade >= kMasksPerPaint)
            return false;
        ++m_masksMade;
        if (shared.masks.size() >= kMostMasks) {
            // Forgotten all at once; remade as glyphs come back.
            shared.masks.clear();
            for (FontMasks &each : shared.fonts)
                for (auto &masks : each.glyphs)
                    if (masks)
                        masks->fill(nullptr);
        }
        Mask fresh = makeMask(font.font, glyph, fx, shared.hints);
        // The painter draws a glyph in a few shapes across a pixel (not 64): places
        // that come out alike share one mask, so a frame's masks stay few and close.
        for (const Mask *other : *made)
            if (other && *other == fresh) {
                found = other;
                break;
            }
        if (!found)
            found = &shared.masks.emplace_back(std::move(fresh));
        (*made)[std::size_t(fx)] = found;
    }
    const Mask &mask = *found;
    if (!mask.plain)
        return false;
    if (mask.width == 0)
        return true;

    // The pen at this opacity, premultiplied, as the raster engine makes it.
    quint32 &source = m_sources[std::size_t(level)];
    if (source == kNoSource) {
        QRgba64 colour = m_pen;
        colour.setAlpha(quint16((quint32(colour.alpha()) * quint32(level)) >> 8));
        source = colour.premultiplied().toArgb32();
    }
    if (source == 0)
        return true;

    const int left = int(x64 >> 6) + mask.dx;
    const int top = int((y64 + 32) >> 6) + mask.dy;
    const int right = left + mask.width;  // past the last
    const int bottom = top + mask.height;
    for (const Clip &clip : m_clip) {
        const int areaLeft = std::max(left, clip.left);
        const int areaRight = std::min(right, clip.right);
        const int areaTop = std::max(top, clip.top);
        const int areaBottom = std::min(bottom, clip.bottom);
        if (areaLeft >= areaRight || areaTop >= areaBottom)
            continue;
        // Four pixels at a time up to the row's padding, where the glyph's right edge
        // is not clipped and the image's row goes on that far.
        const int skipped = areaLeft - left;
        const int count = areaRight - areaLeft;
        const int even = areaRight == right && areaLeft + mask.stride - skipped <= m_width
                             ? (mask.stride - skipped) & ~3
                             : count & ~3;
        const uchar *coverage = mask.coverage.data() + std::size_t(areaTop - top) * std::size_t(mask.stride)
                                + std::size_t(skipped);
        uchar *row = m_bits + qsizetype(areaTop) * m_stride + qsizetype(areaLeft) * 4;
        for (int rowY = areaTop; rowY < areaBottom; ++rowY, coverage += mask.stride, row += m_stride)
            blendRow(reinterpret_cast<quint32 *>(row), coverage, count, even, source);
    }
    return true;
}
