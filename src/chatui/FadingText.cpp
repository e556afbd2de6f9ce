#include "chatui/FadingText.h"

#include "chatui/FrameTicker.h"

#include <QTextCursor>

#include "base/TextUnits.h"
#include "ui/ViewClock.h"
#include "ui/ViewTask.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>
#include <QSet>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <functional>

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

} // namespace

FadingText::State FadingText::State::initial(const QString &text, double now)
{
    State state;
    if (!text.isEmpty())
        state.pieces.append({text, {now, StreamingFade::spread(graphemeCount(text))}});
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
    const int shownCount = graphemeCount(shown);
    if (text.startsWith(shown) && leftGraphemes(text, shownCount) == shown) {
        const QString added = text.mid(leftGraphemes(text, shownCount).size());
        if (!added.isEmpty())
            pieces.append({added, {now, StreamingFade::spread(graphemeCount(added))}});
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
    : QWidget(parent), m_clock(clock ? clock : &ViewClock::system())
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
    m_state.settleAll();
    changed();
}

void FadingText::ingest(const QString &text)
{
    if (text == m_state.shown)
        return;
    const bool grows = !m_state.shown.isEmpty() && text.startsWith(m_state.shown);
    m_grownFromWidth = grows && m_idealWidth >= 0 ? m_idealWidth : -1;
    // Appended text changes only the last paragraph and the ones after it.
    m_grownFrom = grows ? int(m_state.shown.lastIndexOf(QLatin1Char('\n')) + 1) : 0;
    m_state.ingest(text, m_clock->now());
    m_settle->setKey(m_state.shown);
    m_idealWidth = -1;
    updateGeometry();
    changed();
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
    const int settledEnd = int(m_state.settled.size());
    if (m_tailSettled != settledEnd || m_tailShown != m_state.shown.size()) {
        m_tailStarts.clear();
        const QList<int> tail = characterStarts(m_state.shown.mid(settledEnd));
        m_tailStarts.reserve(tail.size());
        for (int at : tail)
            m_tailStarts.append(settledEnd + at);
        m_tailSettled = settledEnd;
        m_tailShown = m_state.shown.size();
    }
    return m_tailStarts;
}

QList<double> FadingText::tailOpacities(double now) const
{
    const QList<int> &starts = tailStarts();
    QList<std::optional<StreamingFade::Arrival>> arrivals;
    arrivals.reserve(starts.size());
    int end = int(m_state.settled.size());
    qsizetype piece = 0;
    for (qsizetype i = 0; i + 1 < starts.size(); ++i) {
        while (piece < m_state.pieces.size() && starts.at(i) >= end + int(m_state.pieces.at(piece).text.size())) {
            end += int(m_state.pieces.at(piece).text.size());
            ++piece;
        }
        arrivals.append(piece < m_state.pieces.size() ? std::optional(m_state.pieces.at(piece).fade) : std::nullopt);
    }
    return StreamingFade::Renderer{now}.opacities(arrivals);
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
    if (m_paintedAt < 0) {
        m_requested = rect();
        update();
        return;
    }
    const QTextDocument &document = layoutFor(width());
    const QList<int> &starts = tailStarts();
    const QList<double> before = tailOpacities(m_paintedAt);
    const QList<double> now = tailOpacities(m_clock->now());
    qsizetype first = 0;
    while (first < before.size() && before.at(first) >= 1 && now.at(first) >= 1)
        ++first;
    qsizetype last = now.size() - 1;
    while (last >= first && now.at(last) <= 0 && before.at(last) <= 0)
        --last;
    if (last < first)
        return;
    const QRectF top = lineRect(document, starts.at(first));
    const QRectF bottom = lineRect(document, starts.at(last));
    if (top.isNull() || bottom.isNull()) {
        m_requested = rect();
        update();
        return;
    }
    const int y = std::max(0, int(std::floor(top.top())));
    const QRect changedLines(0, y, width(), std::max(0, int(std::ceil(bottom.bottom())) - y));
    m_requested = m_requested.united(changedLines);
    update(changedLines);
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
    if (slot->text != m_state.shown) {
        // Streamed text only grows: appending lays out the last paragraph alone.
        if (!slot->text.isEmpty() && m_state.shown.startsWith(slot->text)) {
            QTextCursor end(&document);
            end.movePosition(QTextCursor::End);
            end.insertText(m_state.shown.mid(slot->text.size()));
        } else {
            document.setPlainText(m_state.shown);
            ++slot->generation;
        }
        slot->text = m_state.shown;
    }
    // Setting the same width again would lay out the whole text anew.
    if (document.textWidth() != width) {
        document.setTextWidth(width);
        ++slot->generation;
    }
    return document;
}

const QList<QGlyphRun> &FadingText::glyphRunsOf(const QTextDocument &document, const QTextBlock &block,
                                                const QTextLine &line, int from, int length) const
{
    quint64 generation = 0;
    for (const Laid &laid : m_laid)
        if (laid.document.get() == &document)
            generation = laid.generation;
    if (m_runs.document != &document || m_runs.generation != generation || m_runs.width != document.textWidth()) {
        m_runs.blocks.clear();
        m_runs.document = &document;
        m_runs.generation = generation;
        m_runs.width = document.textWidth();
    }
    // Appending changes the last block's length (and adds blocks after it); the
    // blocks before it keep their text and their lines.
    BlockRuns &runs = m_runs.blocks[block.position()];
    if (runs.length != block.length()) {
        runs.ranges.clear();
        runs.length = block.length();
    }
    const int start = from - block.position();
    const quint64 key = (quint64(quint32(start)) << 32) | quint32(length);
    auto found = runs.ranges.find(key);
    if (found == runs.ranges.end())
        found = runs.ranges.insert(key, line.glyphRuns(start, length));
    return *found;
}

QSize FadingText::sizeHint() const
{
    // The width of the longest line, measured once per text and font.
    if (m_idealWidth < 0) {
        // A text already wider than the widget may be keeps that width as it grows.
        if (m_grownFromWidth >= maximumWidth()) {
            m_idealWidth = m_grownFromWidth;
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
    const int width = std::min(int(std::ceil(m_idealWidth)) + 1, maximumWidth());
    return QSize(width, heightForWidth(width));
}

QSize FadingText::minimumSizeHint() const
{
    const int narrow = std::min(sizeHint().width(), fontMetrics().averageCharWidth() * 4);
    return QSize(narrow, fontMetrics().height());
}

int FadingText::heightForWidth(int width) const
{
    return int(std::ceil(layoutFor(width).size().height()));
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
    return StreamingFade::Renderer{m_clock->now()}.opacities(arrivalsPerCharacter());
}

void FadingText::paintEvent(QPaintEvent *event)
{
    const QTextDocument &document = layoutFor(width());
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect exposed = event->rect();
    const int settledEnd = int(m_state.settled.size());
    const double now = m_clock->now();
    if (m_requested.isEmpty() || exposed.contains(m_requested)) {
        m_paintedAt = now;
        m_requested = QRect();
    }
    // Only the fading tail is walked character by character: the settled text is
    // drawn line by line, and per frame nothing grows with the whole answer.
    const QList<int> &starts = tailStarts();
    const QList<double> opacity = tailOpacities(now);

    // Neighbouring characters of one opacity (the painter keeps opacity in 1/256
    // steps) and one font are drawn as one glyph run.
    struct Batch {
        QGlyphRun run;
        QList<quint32> glyphs;
        QList<QPointF> positions;
        int level = -1;
    } batch;
    QPointF origin;
    const auto flush = [&] {
        if (batch.glyphs.isEmpty())
            return;
        batch.run.setGlyphIndexes(batch.glyphs);
        batch.run.setPositions(batch.positions);
        painter.setOpacity(batch.level / 256.0);
        painter.drawGlyphRun(origin, batch.run);
        batch.glyphs.clear();
        batch.positions.clear();
    };
    // A glyph shared by two neighbouring characters (a ligature such as "fi") comes
    // back for each of them; it is drawn once, with the first one's opacity.
    QList<std::pair<quint32, QPointF>> previous, current;
    const auto add = [&](const QList<QGlyphRun> &runs, int level) {
        current.clear();
        for (const QGlyphRun &run : runs) {
            const QList<quint32> glyphs = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            if (batch.level != level || batch.run.rawFont() != run.rawFont() || batch.run.flags() != run.flags()) {
                flush();
                batch.run = run;
                batch.level = level;
            }
            for (qsizetype g = 0; g < glyphs.size(); ++g) {
                const std::pair<quint32, QPointF> glyph{glyphs.at(g), positions.at(g)};
                current.append(glyph);
                if (previous.contains(glyph))
                    continue;
                batch.glyphs.append(glyph.first);
                batch.positions.append(glyph.second);
            }
        }
        std::swap(previous, current);
    };

    // Text positions in the document run on across blocks (one block per line feed).
    int character = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        const QRectF bounds = document.documentLayout()->blockBoundingRect(block);
        if (bounds.bottom() < exposed.top())
            continue;
        if (bounds.top() > exposed.bottom())
            break;
        origin = bounds.topLeft();
        const int blockStart = block.position();
        for (int l = 0; l < layout->lineCount(); ++l) {
            const QTextLine line = layout->lineAt(l);
            const qreal lineTop = origin.y() + line.y();
            if (lineTop + line.height() < exposed.top())
                continue;
            if (lineTop > exposed.bottom())
                break;
            const int lineStart = blockStart + line.textStart();
            const int lineEnd = lineStart + line.textLength();
            if (lineEnd <= settledEnd) {
                // A settled line: drawn from the layout's own glyphs.
                painter.setOpacity(1.0);
                line.draw(&painter, origin);
                continue;
            }
            previous.clear();
            // Settled text of the line in one go.
            const int plainEnd = std::min(lineEnd, settledEnd);
            if (plainEnd > lineStart)
                add(glyphRunsOf(document, block, line, lineStart, plainEnd - lineStart), 256);
            // Fading characters one by one.
            while (character + 1 < starts.size() && starts.at(character) < lineStart)
                ++character;
            for (; character + 1 < starts.size() && starts.at(character) < lineEnd; ++character) {
                const int from = starts.at(character);
                const int level = int(std::lround(std::clamp(opacity.at(character), 0.0, 1.0) * 256));
                if (level <= 0) {
                    previous.clear();
                    continue;
                }
                const int length = std::min(starts.at(character + 1), lineEnd) - from;
                add(glyphRunsOf(document, block, line, from, length), level);
            }
            flush();
        }
    }
    painter.setOpacity(1.0);
}
