/*
 * Works out how opaque each glyph of streamed text is at a given moment, from nothing but the
 * arrival times passed in. No state is kept between frames.
 */
#include "chatui/StreamingFade.h"

#include <QHash>

#include <algorithm>
#include <cmath>

const StreamingFade::Timing &StreamingFade::timing()
{
    static const Timing values;
    return values;
}

double StreamingFade::spread(int characters)
{
    const Timing &t = timing();
    if (characters > t.wholeAbove)
        return 0;
    // 10 characters spread over 0.12 s, 25 reach the 0.3 s cap, and 401 have already returned 0
    // above.
    return std::min(t.maxSpread, t.perCharacter * characters);
}

double StreamingFade::curve(double x)
{
    const double t = x / timing().fade;
    if (t <= 0)
        return 0;
    const double capped = std::min(t, 1.0);
    const double rest = 1 - capped;
    // Half way through the fade (0.175 s) the opacity is already 1 − 0.5³ = 0.875.
    return 1 - rest * rest * rest;
}

QList<double> StreamingFade::Renderer::opacities(const QList<std::optional<Arrival>> &glyphs) const
{
    // First pass: how many glyphs each spread-out arrival has in this frame.
    QHash<Arrival, int> totals;
    for (const std::optional<Arrival> &arrival : glyphs)
        if (arrival && arrival->spread > 0)
            ++totals[*arrival];
    // Second pass: each glyph starts k × spread ÷ n after its piece arrived.
    QHash<Arrival, int> passed;
    QList<double> result;
    result.reserve(glyphs.size());
    for (const std::optional<Arrival> &arrival : glyphs) {
        if (!arrival) {
            result.append(1.0);
            continue;
        }
        const double age = now - arrival->start;
        if (arrival->spread <= 0) {
            result.append(curve(age));
            continue;
        }
        const int total = totals.value(*arrival);
        const int n = total < 2 ? 1 : total;
        int &k = passed[*arrival];
        // With three glyphs and a spread of 0.3 s the starts lie 0, 0.1 and 0.2 s after the
        // arrival. Pieces with equal start and spread share one count.
        result.append(curve(age - k * arrival->spread / n));
        ++k;
    }
    return result;
}

// Hashes the same two fields that equality compares, as QHash needs for its keys.
size_t qHash(const StreamingFade::Arrival &arrival, size_t seed)
{
    return qHashMulti(seed, arrival.start, arrival.spread);
}
