#pragma once

#include <QList>
#include <QtGlobal>

#include <optional>

// The fade of streamed text: each chunk that arrives fades in glyph by glyph, the
// starts of its glyphs spread over a short time, each glyph taking 0.35 s on an
// ease-out curve. Pure arithmetic on times in seconds of a view clock.
struct StreamingFade {
    // When a piece arrived and over how long its glyphs' starts are spread.
    struct Arrival {
        double start = 0;
        double spread = 0;
        bool operator==(const Arrival &) const = default;
    };

    // The numbers of the reveal, in one place so that a test or a preview may change them.
    struct Timing {
        double fade = 0.35;           // one glyph's fade
        double perCharacter = 0.012;  // spread per user-perceived character
        double maxSpread = 0.3;
        int wholeAbove = 400;       // longer chunks fade in as one block
        double settleAfter = 0.7;   // quiet time after which every piece is merged
        double handOffAfter = 0.7;  // time from the end of the stream to the final view
    };
    static const Timing &timing();

    // The spread of a piece of `characters` user-perceived characters: 12 ms each up
    // to 0.3 s, and 0 (the whole piece at once) above 400 characters.
    static double spread(int characters);
    // The opacity at `x` seconds into a fade: 0 before it starts, then 1 − (1 − t)³
    // with t = x / 0.35, capped at 1.
    static double curve(double x);

    // Draws one frame: the opacity of each glyph, given in drawing order with the
    // arrival of the piece it belongs to (none for settled text).
    struct Renderer {
        double now = 0;
        QList<double> opacities(const QList<std::optional<Arrival>> &glyphs) const;
    };
};

size_t qHash(const StreamingFade::Arrival &arrival, size_t seed = 0);
