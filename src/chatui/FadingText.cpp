#include "chatui/FadingText.h"

#include "chatui/FadedGlyphs.h"
#include "chatui/FrameTicker.h"

#include <QTextCursor>

#include "base/TextUnits.h"
#include "ui/ViewClock.h"
#include "ui/ViewTask.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QSet>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace {

// Start positions (UTF-16) of the user-perceived characters of `text`, and its end.
QList<int> characterStarts(const QString &text)
{
    QList<int> starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = 0; at >= 0 && at < text.size(); at = finder.toNextBoundary())
        starts.append(int(at));
    starts.append(int(text.size()));
    return starts;
}

// User-perceived characters of `text`, counted up to `limit` + 1: a piece's spread
// only asks whether it has more than the limit.
int graphemesUpTo(const QString &text, int limit)
{
    if (text.size() <= limit)
        return graphemeCount(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, QStringView(text).left(4 * (limit + 1)));
    int count = 0;
    while (count <= limit && finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// A paragraph this long is wider than any view shows: its exact width is not measured.
constexpr qsizetype kWideParagraph = 1000;

// How long after its tick a paint still draws that tick's frame (seconds): within
// one frame of a 60 Hz display.
constexpr double kFrameTimeReuse = 1.0 / 60;

}  // namespace

FadingText::State FadingText::State::initial(const QString &text, double now)
{
    State state;
    if (!text.isEmpty())
        state.pieces.append(
            {text, {now, StreamingFade::spread(graphemesUpTo(text, StreamingFade::timing().wholeAbove))}});
    state.shown = text;
    return state;
}

void FadingText::State::ingest(const QString &text, double now)
{
    const double fade = StreamingFade::timing().fade;
    while (!pieces.isEmpty() && now - pieces.first().fade.start >= pieces.first().fade.spread + fade) {
        settled += pieces.first().text;
        pieces.removeFirst();
    }
    // Compared by user-perceived characters: a combining mark that joins the last
    // shown character changes that character, so the text no longer extends `shown`.
    // Only the paragraph that grows is looked at: a line feed always ends a
    // character, so what lies before it cannot join what comes after.
    bool extends = text.startsWith(shown);
    if (extends && !shown.isEmpty()) {
        // Only the characters just before the end can join what follows: the check
        // starts at a space (always a boundary) a little before it.
        const qsizetype window = std::max<qsizetype>(0, shown.size() - 256);
        qsizetype from = window + QStringView(shown).mid(window).lastIndexOf(QLatin1Char('\n')) + 1;
        if (from == window && from > 0 && shown.at(from - 1) != QLatin1Char('\n')) {
            const qsizetype space = shown.indexOf(QLatin1Char(' '), from);
            from = space >= 0 ? space : shown.lastIndexOf(QLatin1Char('\n')) + 1;
        }
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme,
                                   QStringView(text).mid(from,
                                                         shown.size() - from
                                                             + std::min<qsizetype>(64, text.size() - shown.size())));
        finder.setPosition(shown.size() - from);
        extends = finder.isAtBoundary();
    }
    if (extends) {
        const QString added = text.mid(shown.size());
        if (!added.isEmpty())
            pieces.append(
                {added, {now, StreamingFade::spread(graphemesUpTo(added, StreamingFade::timing().wholeAbove))}});
    } else {
        settled = text;
        pieces.clear();
    }
    shown = text;
}

void FadingText::State::settleAll()
{
    for (const Piece &piece : std::as_const(pieces))
        settled += piece.text;
    pieces.clear();
}

FadingText::FadingText(const QString &text, ViewClock *clock, QWidget *parent)
    : QWidget(parent)
    , m_clock(clock ? clock : &ViewClock::system())
{
    setObjectName(QStringLiteral("fadingText"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_state = State::initial(text, m_clock->now());
    m_frames = new FrameTicker([this] { updateFading(); }, this);
    // Keyed on the shown text: every change starts the quiet period again.
    m_settle = new ViewTask(this, [this](CancelToken token) { return settleAll(token); });
    m_settle->setKey(m_state.shown);
    changed();
}

FadingText::~FadingText()
{
    m_settle->cancel();
}

QCoro::Task<> FadingText::settleAll(CancelToken token)
{
    co_await m_clock->sleep(StreamingFade::timing().settleAfter, token);
    if (token.isCancelled())
        co_return;
    if (m_pending) {
        // A text still waiting for its frame starts the quiet time again.
        takePending();
        co_return;
    }
    m_state.settleAll();
    ++m_stateVersion;
    updateBase(true);
    changed();
}

void FadingText::ingest(const QString &text)
{
    if (m_frames->state() == QAbstractAnimation::Running && m_paintedAt >= 0 && isVisible()) {
        m_pending = text;
        return;
    }
    m_pending.reset();
    take(text);
}

void FadingText::takePending() const
{
    if (m_pending)
        const_cast<FadingText *>(this)->take(*std::exchange(const_cast<FadingText *>(this)->m_pending, std::nullopt));
}

void FadingText::take(const QString &text)
{
    if (text == m_state.shown)
        return;
    const bool grows = !m_state.shown.isEmpty() && text.startsWith(m_state.shown);
    m_grownFromWidth = grows && m_idealWidth >= 0 ? m_idealWidth : -1;
    // Appended text changes only the last paragraph and the ones after it.
    // Looked for near the end only: a paragraph longer than that is wide whatever
    // its start (see sizeHint).
    if (grows) {
        const qsizetype window = std::max<qsizetype>(0, m_state.shown.size() - kWideParagraph - 1);
        m_grownFrom = int(window + QStringView(m_state.shown).mid(window).lastIndexOf(QLatin1Char('\n')) + 1);
    } else {
        m_grownFrom = 0;
    }
    m_state.ingest(text, m_clock->now());
    ++m_stateVersion;
    updateBase(grows);
    m_settle->setKey(m_state.shown);
    m_idealWidth = -1;
    updateGeometryIfChanged();
    changed();
}

void FadingText::updateGeometryIfChanged()
{
    // Most chunks end on a line that was already there: the layouts keep what they
    // were told and do not lay the message out again. They were told the size hint
    // and the height at the current width; a height they asked for at another width
    // may have changed, so then they are told anew.
    const QSize hint = sizeHint();
    const int height = heightAt(width());
    if (m_told.known && !m_told.askedElsewhere && m_told.hint == hint && m_told.width == width()
        && m_told.height == height)
        return;
    m_told = {true, false, hint, width(), height};
    updateGeometry();
}

void FadingText::updateBase(bool grown)
{
    const QString &shown = m_state.shown;
    if (shown.size() <= longText) {
        m_base = 0;
        m_head.setText(QString());
        return;
    }
    // Appending lays out the tail's last paragraph alone: the tail stays as it is
    // until it is long, or its last paragraph is.
    if (grown && m_base <= shown.size() && m_head.length() <= m_base) {
        const QStringView tail = QStringView(shown).mid(m_base);
        const qsizetype lastParagraph = tail.size() - (tail.lastIndexOf(QLatin1Char('\n')) + 1);
        if (tail.size() <= longestTail && lastParagraph <= longText)
            return;
    }
    // The tail keeps every character that fades on its own; the head takes settled
    // text and pieces that fade as one.
    qsizetype limit = m_state.settled.size();
    for (const Piece &piece : std::as_const(m_state.pieces)) {
        if (piece.fade.spread > 0)
            break;
        limit += piece.text.size();
    }
    // Piece starts never move as the text grows: the search goes on from the last.
    const int from = grown && m_base <= shown.size() ? m_base : 0;
    int base = from <= limit ? from : 0;
    for (const int start : SegmentedText::pieceStarts(shown, from)) {
        if (start > limit)
            break;
        base = start;
    }
    // A tail that starts a paragraph: the head ends before the line feed between them.
    const int headEnd = base > 0 && shown.at(base - 1) == QLatin1Char('\n') ? base - 1 : base;
    if (base == m_base && m_head.length() == headEnd && (base == 0 || grown))
        return;
    m_base = base;
    m_head.setText(shown, {}, headEnd);
}

void FadingText::changed()
{
    if (m_state.pieces.isEmpty())
        m_frames->stop();
    else if (m_frames->state() != QAbstractAnimation::Running)
        m_frames->start();
    m_requested = rect();
    update();
}

const QList<int> &FadingText::tailStarts() const
{
    // In positions of the laid-out tail's document.
    const int settledEnd = int(m_state.settled.size());
    if (m_tailSettled != settledEnd || m_tailShown != m_state.shown.size() || m_tailBase != m_base) {
        m_tailStarts.clear();
        const int from = std::max(settledEnd, m_base);
        const QList<int> tail = characterStarts(m_state.shown.mid(from));
        m_tailStarts.reserve(tail.size());
        for (int at : tail)
            m_tailStarts.append(from - m_base + at);
        m_tailSettled = settledEnd;
        m_tailShown = m_state.shown.size();
        m_tailBase = m_base;
    }
    return m_tailStarts;
}

QList<double> FadingText::tailOpacities(double now) const
{
    // A frame asks for the opacities at the last painted time and at now; the next
    // asks again for what this one painted.
    for (const Opacities &kept : m_opacities)
        if (kept.version == m_stateVersion && kept.settled == m_state.settled.size() + m_base && kept.now == now)
            return kept.values;
    Opacities &slot = m_opacities[m_nextOpacities];
    m_nextOpacities = (m_nextOpacities + 1) % int(m_opacities.size());
    slot.values = computeTailOpacities(now);
    slot.version = m_stateVersion;
    slot.settled = m_state.settled.size() + m_base;
    slot.now = now;
    return slot.values;
}

QList<double> FadingText::computeTailOpacities(double now) const
{
    const QList<int> &starts = tailStarts();
    const qsizetype characters = starts.size() - 1;
    if (m_arrivalsFor != m_stateVersion || m_tailArrival.size() != characters) {
        // Which piece each character belongs to; pieces that arrived alike fade as one
        // (the renderer's rule for equal arrivals).
        m_tailArrival.clear();
        m_arrivals.clear();
        m_arrivalTotals.clear();
        m_tailArrival.reserve(characters);
        QList<int> pieceArrival;
        for (const Piece &piece : m_state.pieces) {
            const qsizetype found = m_arrivals.indexOf(piece.fade);
            if (found >= 0) {
                pieceArrival.append(int(found));
            } else {
                pieceArrival.append(int(m_arrivals.size()));
                m_arrivals.append(piece.fade);
                m_arrivalTotals.append(0);
            }
        }
        int end = int(m_state.settled.size());
        qsizetype piece = 0;
        for (qsizetype i = 0; i < characters; ++i) {
            while (piece < m_state.pieces.size()
                   && starts.at(i) + m_base >= end + int(m_state.pieces.at(piece).text.size())) {
                end += int(m_state.pieces.at(piece).text.size());
                ++piece;
            }
            const int arrival = piece < m_state.pieces.size() ? pieceArrival.at(piece) : -1;
            m_tailArrival.append(arrival);
            if (arrival >= 0)
                ++m_arrivalTotals[arrival];
        }
        m_arrivalsFor = m_stateVersion;
    }
    // As StreamingFade::Renderer: the k-th character of an arrival with n characters
    // starts k × spread ÷ n after it. Those offsets stay while the text does; a frame
    // takes each arrival's age once.
    if (m_offsetsFor != m_stateVersion || qsizetype(m_tailOffset.size()) != characters) {
        m_tailOffset.assign(std::size_t(characters), 0.0);
        std::vector<int> passed(std::size_t(m_arrivals.size()), 0);
        for (qsizetype i = 0; i < characters; ++i) {
            const int arrival = m_tailArrival.at(i);
            if (arrival < 0 || m_arrivals.at(arrival).spread <= 0)
                continue;
            const int total = m_arrivalTotals.at(arrival);
            const int n = total < 2 ? 1 : total;
            m_tailOffset[std::size_t(i)] = passed[std::size_t(arrival)]++ * m_arrivals.at(arrival).spread / n;
        }
        m_offsetsFor = m_stateVersion;
    }
    std::vector<double> ages(std::size_t(m_arrivals.size()));
    for (qsizetype a = 0; a < m_arrivals.size(); ++a)
        ages[std::size_t(a)] = now - m_arrivals.at(a).start;
    QList<double> result(characters);
    double *out = result.data();
    const int *arrivalOf = m_tailArrival.constData();
    const double *offset = m_tailOffset.data();
    for (qsizetype i = 0; i < characters; ++i) {
        const int arrival = arrivalOf[i];
        out[i] = arrival < 0 ? 1.0 : StreamingFade::curve(ages[std::size_t(arrival)] - offset[i]);
    }
    return result;
}

QRectF FadingText::lineRect(const QTextDocument &document, int position) const
{
    const QTextBlock block = document.findBlock(position);
    if (!block.isValid() || !block.layout())
        return {};
    const QRectF bounds = document.documentLayout()->blockBoundingRect(block);
    const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
    if (!line.isValid())
        return bounds;
    return QRectF(0, bounds.top() + line.y(), width(), line.height());
}

void FadingText::updateFading()
{
    takePending();
    if (m_paintedAt < 0) {
        m_requested = rect();
        update();
        return;
    }
    const double nowTime = m_clock->now();
    m_frameTime = nowTime;
    // The head's pieces fade as one each: while one does, the head's part in view is
    // drawn again.
    QRect changed;
    const qreal head = m_base > 0 ? m_head.height(width()) : 0;
    int at = int(m_state.settled.size());
    for (const Piece &piece : std::as_const(m_state.pieces)) {
        if (at >= m_base)
            break;
        if (StreamingFade::curve(m_paintedAt - piece.fade.start) < 1
            || StreamingFade::curve(nowTime - piece.fade.start) < 1) {
            changed = QRect(0, 0, width(), int(std::ceil(head))) & visibleRegion().boundingRect();
            break;
        }
        at += int(piece.text.size());
    }
    const QTextDocument &document = layoutFor(width());
    const QList<int> &starts = tailStarts();
    const QList<double> before = tailOpacities(m_paintedAt);
    const QList<double> now = tailOpacities(nowTime);
    qsizetype first = 0;
    // Characters drawn alike in both frames (the painter keeps opacity in 1/256
    // steps: near the end of its fade a character keeps its step for frames) need
    // no repaint at either end of the band.
    const auto step = [](double opacity) { return std::lround(std::clamp(opacity, 0.0, 1.0) * 256); };
    while (first < before.size() && step(before.at(first)) == step(now.at(first)))
        ++first;
    qsizetype last = now.size() - 1;
    while (last >= first && step(now.at(last)) == step(before.at(last)))
        --last;
    if (last >= first) {
        const QRectF top = lineRect(document, starts.at(first));
        const QRectF bottom = lineRect(document, starts.at(last));
        if (top.isNull() || bottom.isNull()) {
            m_requested = rect();
            update();
            return;
        }
        const int y = std::max(0, int(std::floor(head + top.top())));
        changed = changed.united(QRect(0, y, width(), std::max(0, int(std::ceil(head + bottom.bottom())) - y)));
    }
    if (changed.isEmpty())
        return;
    m_requested = m_requested.united(changed);
    update(changed);
}

const QTextDocument &FadingText::layoutFor(qreal width) const
{
    ++m_uses;
    Laid *slot = nullptr;
    for (Laid &laid : m_laid)
        if (laid.document && laid.document->textWidth() == width)
            slot = &laid;
    if (!slot) {
        slot = &m_laid[0];
        for (Laid &laid : m_laid)
            if (!laid.document || laid.used < slot->used)
                slot = &laid;
    }
    slot->used = m_uses;
    if (!slot->document) {
        slot->document = std::make_unique<QTextDocument>();
        slot->document->setDocumentMargin(0);
    }
    QTextDocument &document = *slot->document;
    if (document.defaultFont() != font()) {
        document.setDefaultFont(font());
        ++slot->generation;
    }
    const qsizetype tailLength = m_state.shown.size() - m_base;
    if (slot->base != m_base || slot->text.size() != tailLength
        || QStringView(slot->text) != QStringView(m_state.shown).mid(m_base)) {
        const QString tail = m_state.shown.mid(m_base);
        // Streamed text only grows: appending lays out the last paragraph alone.
        if (slot->base == m_base && !slot->text.isEmpty() && tail.startsWith(slot->text)) {
            QTextCursor end(&document);
            end.movePosition(QTextCursor::End);
            // In an edit block the cursor does not shape its line to find its x.
            end.beginEditBlock();
            end.insertText(tail.mid(slot->text.size()));
            end.endEditBlock();
        } else {
            document.setPlainText(tail);
            ++slot->generation;
        }
        slot->text = tail;
        slot->base = m_base;
    }
    // Setting the same width again would lay out the whole text anew.
    if (document.textWidth() != width) {
        document.setTextWidth(width);
        ++slot->generation;
    }
    return document;
}

namespace {

// The glyphs of a line's tail in one go, when each of its characters is one code
// unit of a script drawn left to right without joining (Latin and the like) and the
// run has a glyph per character, in order, but for trailing spaces: then the i-th
// glyph is the i-th character's. Asking for each character's glyphs alone costs far
// more, and lines of such text are most of what streams.
template<typename Glyphs, typename FontOf>
bool simpleTailGlyphs(Glyphs &glyphs, const QTextLine &line, int blockStart, const QList<int> &starts, qsizetype first,
                      const QString &text, FontOf fontOf)
{
    const int characters = glyphs.characters;
    if (characters == 0)
        return false;
    const int from = starts.at(first);
    const int to = glyphs.lineEnd;
    if (to - from != characters)
        return false;
    int trailingSpaces = 0;
    for (int at = from; at < to; ++at) {
        const char16_t unit = text.at(at).unicode();
        // Below the combining marks; no control characters but the tab.
        if (unit >= 0x0300 || (unit < 0x20 && unit != u'\t'))
            return false;
        trailingSpaces = unit == u' ' ? trailingSpaces + 1 : 0;
    }
    const QList<QGlyphRun> runs = line.glyphRuns(from - blockStart, to - from);
    if (runs.size() != 1)
        return false;
    const QList<quint32> indexes = runs.first().glyphIndexes();
    const QList<QPointF> positions = runs.first().positions();
    const qsizetype count = indexes.size();
    if (count != characters && count != characters - trailingSpaces)
        return false;
    for (qsizetype g = 1; g < count; ++g)
        if (positions.at(g).x() < positions.at(g - 1).x())
            return false;
    const int font = fontOf(runs.first());
    for (int c = 0; c < characters; ++c) {
        glyphs.characterBegin.append(int(glyphs.glyphs.size()));
        if (c < count)
            glyphs.glyphs.append({indexes.at(c), positions.at(c), font, false});
    }
    glyphs.characterBegin.append(int(glyphs.glyphs.size()));
    return true;
}

}  // namespace

const FadingText::LineGlyphs &FadingText::lineGlyphsOf(const QTextDocument &document, const QTextBlock &block,
                                                       int lineNumber, int settledEnd, int firstCharacter,
                                                       int characters) const
{
    quint64 generation = 0;
    for (const Laid &laid : m_laid)
        if (laid.document.get() == &document)
            generation = laid.generation;
    if (m_lines.document != &document || m_lines.generation != generation || m_lines.width != document.textWidth()) {
        m_lines.lines.clear();
        m_lines.document = &document;
        m_lines.generation = generation;
        m_lines.width = document.textWidth();
    }
    const QTextLine line = block.layout()->lineAt(lineNumber);
    const int blockStart = block.position();
    const int lineStart = blockStart + line.textStart();
    const int lineEnd = lineStart + line.textLength();
    // Clamped to the line: a line wholly past the settled text keeps its glyphs
    // while the settled text grows before it.
    const int plainEnd = std::clamp(settledEnd, lineStart, lineEnd);
    // Appending lays out the last block again: its earlier lines keep their text and
    // place, so their glyphs stay good.
    LineGlyphs &cached = m_lines.lines[(quint64(quint32(blockStart)) << 32) | quint32(lineNumber)];
    if (cached.lineStart == lineStart && cached.lineEnd == lineEnd && cached.plainEnd == plainEnd
        && cached.firstCharacter == firstCharacter && cached.characters == characters && cached.y == line.y())
        return cached;

    LineGlyphs glyphs;
    glyphs.lineStart = lineStart;
    glyphs.lineEnd = lineEnd;
    glyphs.plainEnd = plainEnd;
    glyphs.firstCharacter = firstCharacter;
    glyphs.characters = characters;
    glyphs.y = line.y();
    const auto fontOf = [&](const QGlyphRun &run) {
        for (qsizetype f = 0; f < glyphs.fonts.size(); ++f)
            if (glyphs.fonts.at(f).rawFont() == run.rawFont() && glyphs.fonts.at(f).flags() == run.flags())
                return int(f);
        QGlyphRun font;
        font.setRawFont(run.rawFont());
        font.setFlags(run.flags());
        glyphs.fonts.append(font);
        return int(glyphs.fonts.size() - 1);
    };
    qsizetype previousBegin = 0;
    const auto add = [&](int from, int length) {
        const qsizetype begin = glyphs.glyphs.size();
        for (const QGlyphRun &run : line.glyphRuns(from - blockStart, length)) {
            const int font = fontOf(run);
            const QList<quint32> indexes = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            for (qsizetype g = 0; g < indexes.size(); ++g) {
                bool shared = false;
                for (qsizetype p = previousBegin; p < begin && !shared; ++p)
                    shared = glyphs.glyphs.at(p).index == indexes.at(g)
                             && glyphs.glyphs.at(p).position == positions.at(g);
                glyphs.glyphs.append({indexes.at(g), positions.at(g), font, shared});
            }
        }
        previousBegin = begin;
    };
    if (plainEnd > lineStart)
        add(lineStart, plainEnd - lineStart);
    glyphs.headEnd = int(glyphs.glyphs.size());
    const QList<int> &starts = tailStarts();
    const qsizetype first = std::lower_bound(starts.begin(), starts.end(), firstCharacter) - starts.begin();
    glyphs.characterBegin.reserve(characters + 1);
    const QString *tailText = &m_state.shown;
    for (const Laid &laid : m_laid)
        if (laid.document.get() == &document)
            tailText = &laid.text;
    if (!simpleTailGlyphs(glyphs, line, blockStart, starts, first, *tailText, fontOf)) {
        // Each character's glyphs asked for alone: right whatever the script.
        for (qsizetype c = first; c < first + characters; ++c) {
            glyphs.characterBegin.append(int(glyphs.glyphs.size()));
            add(starts.at(c), std::min(starts.at(c + 1), lineEnd) - starts.at(c));
        }
        glyphs.characterBegin.append(int(glyphs.glyphs.size()));
    }
    // Lines that settled since are drawn from the layout: their glyphs go.
    if (m_lines.lines.size() > 512) {
        for (auto it = m_lines.lines.begin(); it != m_lines.lines.end();) {
            if (it->lineEnd <= settledEnd)
                it = m_lines.lines.erase(it);
            else
                ++it;
        }
    }
    return m_lines.lines[(quint64(quint32(blockStart)) << 32) | quint32(lineNumber)] = std::move(glyphs);
}

QSize FadingText::sizeHint() const
{
    // The width of the longest line, measured once per text and font.
    if (m_idealWidth < 0) {
        // A text already wider than the widget may be (by its own limit or that of
        // a view it sits in) keeps that width as it grows: no layout gives it more.
        // Within each, less the margins of the layouts it sits in (while each sits in
        // its parent's layout).
        int widest = maximumWidth();
        int margins = 0;
        bool laidOut = true;
        for (const QWidget *child = this, *above = parentWidget(); above && !above->isWindow();
             child = above, above = above->parentWidget()) {
            const QLayout *layout = above->layout();
            laidOut = laidOut && layout && layout->indexOf(child) >= 0;
            if (laidOut) {
                const QMargins inner = layout->contentsMargins() + above->contentsMargins();
                margins += inner.left() + inner.right();
            }
            widest = std::min(widest, above->maximumWidth() - margins);
        }
        m_widest = widest;
        // A paragraph wider than any view: its exact width changes nothing.
        bool wide = false;
        for (qsizetype start = m_grownFromWidth >= 0 ? m_grownFrom : 0, end; start <= m_state.shown.size() && !wide;
             start = end + 1) {
            end = m_state.shown.indexOf(QLatin1Char('\n'), start);
            if (end < 0)
                end = m_state.shown.size();
            wide = end - start > kWideParagraph;
        }
        if (m_grownFromWidth >= widest) {
            m_idealWidth = m_grownFromWidth;
        } else if (wide) {
            m_idealWidth = std::min<qreal>(widest, QFontMetricsF(font()).averageCharWidth() * kWideParagraph);
        } else {
            // Grown text: the lines before its last paragraph kept their widths.
            const bool grown = m_grownFromWidth >= 0;
            QTextDocument probe;
            probe.setDocumentMargin(0);
            probe.setDefaultFont(font());
            probe.setPlainText(grown ? m_state.shown.mid(m_grownFrom) : m_state.shown);
            m_idealWidth = grown ? std::max(m_grownFromWidth, probe.idealWidth()) : probe.idealWidth();
        }
    }
    // Never more than the layouts can give: the text is then laid out at the width it
    // gets, not once more at one it never gets.
    const int width = std::min({int(std::ceil(m_idealWidth)) + 1, maximumWidth(), std::max(1, m_widest)});
    return QSize(width, heightAt(width));
}

QSize FadingText::minimumSizeHint() const
{
    const int narrow = std::min(sizeHint().width(), fontMetrics().averageCharWidth() * 4);
    return QSize(narrow, fontMetrics().height());
}

int FadingText::heightForWidth(int width) const
{
    if (width != this->width() && width != m_told.hint.width())
        m_told.askedElsewhere = true;
    return heightAt(width);
}

int FadingText::heightAt(int width) const
{
    qreal head = 0;
    if (m_base > 0) {
        m_head.setFont(font());
        head = m_head.height(width);
    }
    return int(std::ceil(head + layoutFor(width).size().height()));
}

void FadingText::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
}

void FadingText::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_idealWidth = -1;
        m_told.known = false;
        updateGeometry();
    }
}

QList<std::optional<StreamingFade::Arrival>> FadingText::arrivalsPerCharacter() const
{
    QList<std::optional<StreamingFade::Arrival>> arrivals;
    const QList<int> starts = characterStarts(m_state.shown);
    // Which piece covers each character, by the UTF-16 ranges of settled and pieces.
    QList<std::pair<int, std::optional<StreamingFade::Arrival>>> ranges;  // end, arrival
    int end = int(m_state.settled.size());
    ranges.append({end, std::nullopt});
    for (const Piece &piece : m_state.pieces) {
        end += int(piece.text.size());
        ranges.append({end, piece.fade});
    }
    int range = 0;
    for (int i = 0; i + 1 < starts.size(); ++i) {
        while (range + 1 < ranges.size() && starts.at(i) >= ranges.at(range).first)
            ++range;
        arrivals.append(ranges.at(range).second);
    }
    return arrivals;
}

QList<double> FadingText::characterOpacities() const
{
    takePending();
    return StreamingFade::Renderer{m_clock->now()}.opacities(arrivalsPerCharacter());
}

bool FadingText::drawHead(QPainter &painter, const QRect &exposed, double now)
{
    m_head.setFont(font());
    // The head's pieces that fade as one are drawn at their opacity.
    const QColor colour = palette().color(QPalette::WindowText);
    QList<QTextLayout::FormatRange> overlays;
    int at = int(m_state.settled.size());
    for (const Piece &piece : std::as_const(m_state.pieces)) {
        if (at >= m_base)
            break;
        const double opacity = std::clamp(StreamingFade::curve(now - piece.fade.start), 0.0, 1.0);
        if (opacity < 1) {
            QColor faded = colour;
            faded.setAlphaF(float(colour.alphaF() * opacity));
            QTextCharFormat format;
            format.setForeground(faded);
            overlays.append({at, std::min(int(piece.text.size()), m_base - at), format});
        }
        at += int(piece.text.size());
    }
    painter.setOpacity(1.0);
    return m_head.draw(painter, QPointF(0, 0), QRectF(exposed), width(), overlays);
}

void FadingText::paintEvent(QPaintEvent *event)
{
    takePending();
    const QTextDocument &document = layoutFor(width());
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect exposed = event->rect();
    const int settledEnd = std::max(0, int(m_state.settled.size()) - m_base);
    // Drawn at the time of the tick that asked for it, unless that frame is already
    // late (a paint for another cause, or a busy event loop).
    double now = m_clock->now();
    if (m_frameTime >= 0 && now >= m_frameTime && now - m_frameTime < kFrameTimeReuse)
        now = m_frameTime;
    m_frameTime = -1;
    // What was asked for outside the widget (before a resize) can never be exposed.
    const QRect requested = m_requested & rect();
    if (requested.isEmpty() || exposed.contains(requested)) {
        m_paintedAt = now;
        m_requested = QRect();
    }
    // A long text's head first, then the tail below it.
    qreal head = 0;
    if (m_base > 0) {
        if (drawHead(painter, exposed, now)) {
            m_told.known = false;
            updateGeometry();
        }
        head = m_head.height(width());
        painter.translate(0, head);
    }
    const QRectF tail = QRectF(exposed).translated(0, -head);
    // Only the fading tail is walked character by character: the settled text is
    // drawn line by line, and per frame nothing grows with the whole answer.
    const QList<int> &starts = tailStarts();
    const QList<double> opacity = tailOpacities(now);

    // Neighbouring characters of one opacity (the painter keeps opacity in 1/256
    // steps) and one font are drawn as one glyph run. A frame draws thousands of
    // them: the glyphs are gathered in buffers kept for the whole paint, and each
    // line's runs are copied once and pointed at the buffers, not filled anew.
    struct Batch {
        int font = -1;
        int level = -1;
        std::vector<quint32> glyphs;
        std::vector<QPointF> positions;
    } batch;
    const LineGlyphs *current = nullptr;
    QList<QGlyphRun> runs;
    QPointF origin;
    // The glyphs of the fading lines are blended straight into the image where the
    // painter allows it (see FadedGlyphs); the rest go through the painter.
    FadedGlyphs faded(painter);
    std::vector<int> fontSlots;
    const auto flush = [&] {
        if (batch.glyphs.empty())
            return;
        QGlyphRun &run = runs[batch.font];
        run.setRawData(batch.glyphs.data(), batch.positions.data(), int(batch.glyphs.size()));
        painter.setOpacity(batch.level / 256.0);
        painter.drawGlyphRun(origin, run);
        batch.glyphs.clear();
        batch.positions.clear();
    };
    // A glyph shared by two neighbouring characters (a ligature such as "fi") comes
    // back for each of them; it is drawn once, with the first one's opacity.
    const auto add = [&](int begin, int end, int level, bool afterDrawn) {
        for (int g = begin; g < end; ++g) {
            const LineGlyphs::Glyph &glyph = current->glyphs.at(g);
            if (afterDrawn && glyph.shared)
                continue;
            if (fontSlots[glyph.font] >= 0) {
                flush();  // what came before is drawn first, as it overlaps
                if (faded.draw(fontSlots[glyph.font], glyph.index, origin + glyph.position, level))
                    continue;
            }
            if (batch.level != level || batch.font != glyph.font) {
                flush();
                batch.level = level;
                batch.font = glyph.font;
            }
            batch.glyphs.push_back(glyph.index);
            batch.positions.push_back(glyph.position);
        }
    };

    // Text positions in the document run on across blocks (one block per line feed).
    int character = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        const QRectF bounds = document.documentLayout()->blockBoundingRect(block);
        if (bounds.bottom() < tail.top())
            continue;
        if (bounds.top() > tail.bottom())
            break;
        origin = bounds.topLeft();
        const int blockStart = block.position();
        for (int l = 0; l < layout->lineCount(); ++l) {
            const QTextLine line = layout->lineAt(l);
            const qreal lineTop = origin.y() + line.y();
            if (lineTop + line.height() < tail.top())
                continue;
            if (lineTop > tail.bottom())
                break;
            const int lineStart = blockStart + line.textStart();
            const int lineEnd = lineStart + line.textLength();
            if (lineEnd <= settledEnd) {
                // A settled line: drawn from the layout's own glyphs.
                painter.setOpacity(1.0);
                line.draw(&painter, origin);
                continue;
            }
            while (character + 1 < starts.size() && starts.at(character) < lineStart)
                ++character;
            int characters = 0;
            while (character + characters + 1 < starts.size() && starts.at(character + characters) < lineEnd)
                ++characters;
            const int firstCharacter = character + 1 < starts.size() ? starts.at(character) : -1;
            current = &lineGlyphsOf(document, block, l, settledEnd, firstCharacter, characters);
            runs = current->fonts;
            fontSlots.resize(std::size_t(runs.size()));
            for (qsizetype f = 0; f < runs.size(); ++f)
                fontSlots[std::size_t(f)] = faded.fontSlot(runs.at(f));
            batch.font = -1;
            batch.level = -1;
            // The settled text of the line in one go, then the fading characters.
            add(0, current->headEnd, 256, false);
            bool afterDrawn = current->headEnd > 0;
            for (int i = 0; i < characters; ++i) {
                const int level = int(std::lround(std::clamp(opacity.at(character + i), 0.0, 1.0) * 256));
                if (level <= 0) {
                    afterDrawn = false;
                    continue;
                }
                add(current->characterBegin.at(i), current->characterBegin.at(i + 1), level, afterDrawn);
                afterDrawn = true;
            }
            flush();
            character += characters;
        }
    }
    painter.setOpacity(1.0);
}
