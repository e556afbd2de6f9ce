#pragma once

#include "base/TaskHandle.h"
#include "chatui/StreamingFade.h"
#include "ui/SegmentedText.h"

#include <QAbstractAnimation>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class ViewClock;
class ViewTask;

// The live text of a streaming answer: plain text whose newly arrived characters
// fade in one after another. The layout never moves: glyphs that are not visible
// yet keep their place. A frame timer runs only while pieces are fading; every
// piece is merged into the settled text 0.7 s after the text last changed.
class FadingText : public QWidget {
    Q_OBJECT
public:
    // Characters that arrived together, and when.
    struct Piece {
        QString text;
        StreamingFade::Arrival fade;
        bool operator==(const Piece &) const = default;
    };

    // The fade's state: `settled` followed by the pieces' texts is `shown`.
    struct State {
        QString settled;
        QList<Piece> pieces;
        QString shown;

        // A new live period: the whole text as one piece arriving now.
        static State initial(const QString &text, double now);
        // Takes in a new value of the text at `now`.
        void ingest(const QString &text, double now);
        // Merges every piece into the settled text.
        void settleAll();
        bool operator==(const State &) const = default;
    };

    explicit FadingText(const QString &text, ViewClock *clock = nullptr, QWidget *parent = nullptr);
    ~FadingText() override;

    // Takes in a new value of the text at the clock's now (State::ingest), when it
    // differs from `shown`.
    // While pieces fade, a new text waits for the next frame's tick, so that it reaches
    // the screen in the frame that moves the fade and the list's scroll, not in one of
    // its own; what this view reports takes it in at once.
    void ingest(const QString &text);
    void setText(const QString &text) { ingest(text); }
    // The delayed merge: waits 0.7 s after the last change of the text, then settles
    // every piece. Runs as a task keyed on `shown`.
    QCoro::Task<> settleAll(CancelToken token);
    const State &state() const
    {
        takePending();
        return m_state;
    }
    // True while the frame timer runs.
    bool isAnimating() const { return m_frames->state() == QAbstractAnimation::Running; }

    // The opacity of each user-perceived character of `shown` at the clock's now.
    QList<double> characterOpacities() const;

    // A long text is shown as a head, drawn in pieces laid out as they are painted,
    // and the tail from here on (the start of its last piece), laid out whole and
    // faded character by character. 0 for a text short enough to lay out whole.
    int headLength() const
    {
        takePending();
        return m_base;
    }
    // The tail is cut down to its last piece when it grows longer than `longestTail`,
    // or its last paragraph longer than `longText`.
    static constexpr int longText = 2 * SegmentedText::pieceLength;
    static constexpr int longestTail = 64000;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void changed();
    void take(const QString &text);
    void updateGeometryIfChanged();
    int heightAt(int width) const;
    // Moves the start of the tail to the last piece start the fade allows (see
    // headLength): only text that is settled or fades as a whole goes to the head.
    void updateBase(bool grown);
    // Draws the head; true when a piece's height turned out other than counted.
    bool drawHead(QPainter &painter, const QRect &exposed, double now);
    // Takes in the text waiting for the frame, if any.
    void takePending() const;
    // Redraws only the lines whose characters may look different from the last
    // frame: from the first one not yet fully visible then to the last one visible
    // now. The settled text above and the characters not started yet below do not
    // change from frame to frame.
    void updateFading();
    // The starts of the user-perceived characters of the unsettled tail (document
    // positions, with the end last), kept while the text and its settled part stay.
    const QList<int> &tailStarts() const;
    // The opacity of each character of the tail at `now`.
    QList<double> tailOpacities(double now) const;
    QList<double> computeTailOpacities(double now) const;
    // The rectangle of the line holding document position `position`.
    QRectF lineRect(const QTextDocument &document, int position) const;
    // The text laid out at `width`. Layouts ask for heights at other widths than the
    // one painted; each width asked last keeps a document of its own, so that no
    // question makes the whole answer be laid out again.
    const QTextDocument &layoutFor(qreal width) const;
    QList<std::optional<StreamingFade::Arrival>> arrivalsPerCharacter() const;
    // The glyphs of one laid-out line, shaped once per layout of that line and kept
    // for the frames after it: its settled head as one range, then each character of
    // the unsettled tail in it.
    struct LineGlyphs {
        struct Glyph {
            quint32 index;
            QPointF position;
            int font;     // into `fonts`
            bool shared;  // the previous character's too (a ligature): drawn once, with it
        };
        int lineStart = -1;
        int lineEnd = -1;
        int plainEnd = -1;
        int firstCharacter = -1;  // document position of the tail's first character in the line
        int characters = 0;
        qreal y = 0;
        int headEnd = 0;            // glyphs [0, headEnd) are the settled head
        QList<int> characterBegin;  // glyphs of tail character i: [begin[i], begin[i + 1])
        QList<Glyph> glyphs;
        QList<QGlyphRun> fonts;  // a run per font and flags, without glyphs
    };
    const LineGlyphs &lineGlyphsOf(const QTextDocument &document, const QTextBlock &block, int lineNumber,
                                   int settledEnd, int firstCharacter, int characters) const;
    ViewClock *m_clock;
    State m_state;
    // Ticks with the application's other animations (the list's scroll to the
    // bottom among them), so that their changes reach the screen in one frame.
    QAbstractAnimation *m_frames;
    ViewTask *m_settle;
    struct Laid {
        std::unique_ptr<QTextDocument> document;
        QString text;  // the tail's text
        int base = 0;
        quint64 used = 0;
        // Counts the times the text was laid out anew from the start.
        quint64 generation = 0;
    };
    mutable std::array<Laid, 2> m_laid;
    mutable quint64 m_uses = 0;
    // Glyphs of the painted layout's lines: a frame draws each fading character alone,
    // and shaping or copying glyph runs again at every frame would cost far more than
    // drawing them. A line's glyphs hold while the layout and the line stay.
    struct LineCache {
        const QTextDocument *document = nullptr;
        quint64 generation = 0;
        qreal width = -1;
        QHash<quint64, LineGlyphs> lines;  // (block position << 32 | line number)
    };
    mutable LineCache m_lines;
    // Where the user-perceived characters of the unsettled tail start (document
    // positions), for the settled length and text they were found for.
    mutable QList<int> m_tailStarts;
    mutable qsizetype m_tailSettled = -1;
    mutable qsizetype m_tailShown = -1;
    mutable int m_tailBase = -1;
    // Each tail character's arrival, as an index into the distinct arrivals of the
    // pieces (-1: settled), with how many characters share each; kept per state.
    mutable QList<int> m_tailArrival;
    mutable QList<StreamingFade::Arrival> m_arrivals;
    mutable QList<int> m_arrivalTotals;
    mutable quint64 m_arrivalsFor = 0;
    mutable std::vector<double> m_tailOffset;  // each tail character's start after its arrival
    mutable quint64 m_offsetsFor = 0;
    quint64 m_stateVersion = 1;
    struct Opacities {
        quint64 version = 0;
        qsizetype settled = -1;
        double now = -1;
        QList<double> values;
    };
    mutable std::array<Opacities, 3> m_opacities;
    mutable int m_nextOpacities = 0;
    std::optional<QString> m_pending;
    // The clock's time at the last frame that painted all that was asked for; -1
    // before the first. A frame asks only for what changed since then.
    double m_paintedAt = -1;
    // The time of the frame tick that asked for the next paint: that paint draws the
    // frame at it (and reuses the opacities the tick worked out).
    double m_frameTime = -1;
    // What the layouts were last told (see updateGeometryIfChanged).
    struct Told {
        bool known = false;
        bool askedElsewhere = false;  // a height at another width since
        QSize hint;
        int width = -1;
        int height = -1;
    };
    mutable Told m_told;
    QRect m_requested;
    mutable qreal m_idealWidth = -1;
    // The most the layouts it sits in can give it, found with the ideal width.
    mutable int m_widest = QWIDGETSIZE_MAX;
    // The ideal width before the text last grew; -1 when it did not grow.
    qreal m_grownFromWidth = -1;
    // Where the last paragraph of the text before it grew starts.
    int m_grownFrom = 0;
    // Where the tail starts in `shown`, and the head before it.
    int m_base = 0;
    mutable SegmentedText m_head;
};
