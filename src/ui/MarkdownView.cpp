#include "ui/MarkdownView.h"

#include "base/WorkerPools.h"
#include "ui/MarkdownCodeBlock.h"
#include "ui/MarkdownParagraph.h"
#include "ui/MarkdownTable.h"
#include "ui/SelectableText.h"
#include "ui/LinkOpener.h"
#include "ui/OffThread.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using Theme::TextStyle;

namespace {

constexpr int kBlockSpacing = 8;
// Wider than any screen, narrow enough that layouts adding margins never overflow.
constexpr int kFullWidth = 100000;
// A windowed answer makes the views of blocks up to a window's height beyond what
// shows, and keeps them up to three; one slice of making them takes at most about
// this much of the main thread, so that no frame waits long for it.
constexpr int kMakeAheadWindows = 1;
constexpr int kKeepAheadWindows = 3;
constexpr qint64 kSliceNs = 4'000'000;
// A frame's time: slices wait this long for each other, so that frames come between.
constexpr std::chrono::milliseconds kSliceInterval{16};
// Padding of a code block and of a table's cells, for estimates.
constexpr int kCodePadding = 10;
constexpr int kCellPadding = 12;

// Index of a kind in MDBlock::Kind, part of a block view's key.
int kindIndex(const MDBlock &block)
{
    return int(block.kind.index());
}

QString kindName(const MDBlock &block)
{
    return std::visit(
        [](const auto &kind) -> QString {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, MDBlock::Heading>)
                return QStringLiteral("mdHeading");
            else if constexpr (std::is_same_v<K, MDBlock::Numbered>)
                return QStringLiteral("mdNumbered");
            else if constexpr (std::is_same_v<K, MDBlock::Code>)
                return QStringLiteral("mdCode");
            else if constexpr (std::is_same_v<K, MDBlock::Table>)
                return QStringLiteral("mdTable");
            else if constexpr (std::is_same_v<K, MDBlock::Bullet>)
                return QStringLiteral("mdBullet");
            else if constexpr (std::is_same_v<K, MDBlock::Divider>)
                return QStringLiteral("mdDivider");
            else
                return QStringLiteral("mdParagraph");
        },
        block.kind);
}

// A heading, a paragraph, or a list item: an optional mark in the secondary style,
// then the inline text, aligned on their first baselines (same font, same top).
class InlineBlockView : public QWidget {
public:
    InlineBlockView(bool withMark, QWidget *parent)
        : QWidget(parent)
    {
        row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        if (withMark) {
            mark = new QLabel(this);
            mark->setObjectName(QStringLiteral("mdMark"));
            mark->setTextFormat(Qt::PlainText);
            mark->setAlignment(Qt::AlignRight | Qt::AlignTop);
            row->addWidget(mark, 0, Qt::AlignTop);
        }
        label = new SelectableText(this);
        label->setObjectName(QStringLiteral("mdText"));
        row->addWidget(label, 1, Qt::AlignTop);
    }

    void show(const QString &markText, const QFont &font, const InlineText &text)
    {
        // The mark leads the text in the text's own direction: a right-to-left item
        // has its mark on the right, next to where its text starts.
        const bool rightToLeftText = Inline::plainText(text).isRightToLeft();
        const bool mirrored = rightToLeftText != (layoutDirection() == Qt::RightToLeft);
        row->setDirection(mirrored ? QBoxLayout::RightToLeft : QBoxLayout::LeftToRight);
        if (mark) {
            mark->setFont(font);
            mark->setText(markText);
            Theme::setTextColor(mark, Theme::secondary(palette()));
        }
        // A very long paragraph is drawn in pieces, laid out as they come into view;
        // a label would lay all of it out to know its height.
        const bool isLong = Inline::plainText(text).size() > MarkdownParagraph::longerThan;
        if (isLong && !longText) {
            longText = new MarkdownParagraph(this);
            row->addWidget(longText, 1, Qt::AlignTop);
            QObject::connect(longText, &MarkdownParagraph::linkClicked, label, &SelectableText::linkClicked);
        }
        if (longText) {
            longText->setVisible(isLong);
            longText->setFont(font);
            longText->setInline(isLong ? text : InlineText());
        }
        label->setVisible(!isLong);
        label->setFont(font);
        label->setInline(isLong ? InlineText() : text);
    }

    QHBoxLayout *row;
    QLabel *mark = nullptr;
    SelectableText *label = nullptr;
    MarkdownParagraph *longText = nullptr;
};

// A thin separator with 2 points of space above and below.
class DividerView : public QWidget {
public:
    explicit DividerView(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(5);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return QSize(40, 5); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, 2, width(), 1), Theme::withOpacity(palette().color(QPalette::WindowText), 0.18));
    }
};

// The view's own column of block views. A windowed answer places its block views
// itself: its layout then answers for it, as the layouts around ask a widget's
// layout rather than the widget.
class BlockColumn : public QVBoxLayout {
public:
    explicit BlockColumn(MarkdownView *view)
        : QVBoxLayout(view)
        , m_view(view)
    {}

    bool hasHeightForWidth() const override { return m_view->windowed() || QVBoxLayout::hasHeightForWidth(); }
    int heightForWidth(int width) const override
    {
        return m_view->windowed() ? m_view->heightForWidth(width) : QVBoxLayout::heightForWidth(width);
    }
    int minimumHeightForWidth(int width) const override
    {
        return m_view->windowed() ? m_view->heightForWidth(width) : QVBoxLayout::minimumHeightForWidth(width);
    }
    QSize sizeHint() const override { return m_view->windowed() ? m_view->sizeHint() : QVBoxLayout::sizeHint(); }
    QSize minimumSize() const override
    {
        return m_view->windowed() ? m_view->minimumSizeHint() : QVBoxLayout::minimumSize();
    }

private:
    MarkdownView *m_view;
};

QFont headingFont(int level)
{
    if (level <= 1)
        return Theme::font(TextStyle::title2, true);
    if (level == 2)
        return Theme::font(TextStyle::title3, true);
    return Theme::font(TextStyle::headline, true);
}

}  // namespace

MarkdownView::MarkdownView(QWidget *parent)
    : MarkdownView(QString(), {}, parent)
{}

MarkdownView::MarkdownView(const QString &text, LinkHandler linkHandler, QWidget *parent)
    : QWidget(parent)
    , m_linkHandler(std::move(linkHandler))
    , m_layout(new BlockColumn(this))
    , m_views(m_layout)
{
    setObjectName(QStringLiteral("markdownView"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(kBlockSpacing);
    m_slice.setSingleShot(true);
    m_slice.setInterval(kSliceInterval);
    m_slice.setTimerType(Qt::PreciseTimer);
    connect(&m_slice, &QTimer::timeout, this, [this] { fillWindow(true); });
    setText(text);
}

void MarkdownView::setText(const QString &text)
{
    if (text == m_text && m_built)
        return;
    cancelPreparation();
    m_built = true;
    m_text = text;
    rebuild(false);
}

bool MarkdownView::prepareText(const QString &text, int width)
{
    if (m_parsing && text == m_preparing)
        return false;
    if (m_built && text == m_text)
        return !m_tailPending;
    cancelPreparation();
    if (text.size() <= windowedFrom) {
        setText(text);
        return true;
    }
    m_preparing = text;
    m_parsing = true;
    if (width > 0 && isHidden())
        resize(width, height());
    m_parse.start([this, text](CancelToken token) -> QCoro::Task<> {
        // Named, not a temporary: this compiler destroys a temporary of an awaited call twice.
        std::function<QList<MDBlock>()> parse = [text] { return parseBlocks(text); };
        QList<MDBlock> blocks = co_await offMainThread<QList<MDBlock>>(std::move(parse), &WorkerPools::decode());
        if (token.isCancelled())
            co_return;
        m_parsing = false;
        m_preparing.clear();
        m_built = true;
        m_text = text;
        adoptBlocks(std::move(blocks), false);
        // The views at its end next, in slices; or at once when it shows by now.
        m_tailPending = true;
        if (isVisible())
            m_tailPending = false;
        else if (!m_slice.isActive())
            m_slice.start();
        if (!m_tailPending)
            emit prepared();
    });
    return false;
}

void MarkdownView::cancelPreparation()
{
    m_parse.cancel();
    m_parsing = false;
    m_preparing.clear();
    m_tailPending = false;
}

void MarkdownView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Paragraphs and list items take the view's own font.
    if (event->type() == QEvent::FontChange && m_built) {
        // A text being prepared is prepared again in the new font: someone waits for it.
        const QString preparing = m_parsing ? m_preparing : QString();
        const bool tailPending = m_tailPending;
        cancelPreparation();
        rebuild(true);
        if (!preparing.isNull()) {
            prepareText(preparing, width());
        } else if (tailPending) {
            m_tailPending = true;
            if (!m_slice.isActive())
                m_slice.start();
        }
    }
}

void MarkdownView::rebuild(bool redrawAll)
{
    adoptBlocks(parseBlocks(m_text), redrawAll);
}

void MarkdownView::adoptBlocks(QList<MDBlock> blocks, bool redrawAll)
{
    // While an answer grows only its last block changes: the views of blocks whose
    // kind and text are the same as before keep what they show, unparsed.
    QList<MDBlock> previous = std::exchange(m_blocks, std::move(blocks));
    const bool windowed = m_text.size() > windowedFrom && m_blocks.size() > 1;
    if (windowed != m_windowed) {
        if (windowed)
            m_views.reconcile({}, [](const QString &) -> QWidget * { return nullptr; });
        else
            dropWindowedViews();
        m_windowed = windowed;
        if (windowed && !m_canvas) {
            // The blocks' views sit on a plain child: showing one then lays out nothing
            // around it (a view shown in a laid-out widget lays out all its parents).
            m_canvas = new QWidget(this);
            m_canvas->setObjectName(QStringLiteral("mdBlocks"));
        }
        if (m_canvas) {
            m_canvas->setGeometry(rect());
            m_canvas->setVisible(windowed);
        }
        previous.clear();
    }
    if (m_windowed) {
        measureFonts();
        rebuildWindowed(redrawAll, previous);
        return;
    }
    QList<QString> keys;
    for (int i = 0; i < m_blocks.size(); ++i)
        keys.append(QString::number(i) + QLatin1Char(':') + QString::number(kindIndex(m_blocks.at(i))));
    m_views.reconcile(
        keys,
        [this](const QString &key) {
            const int index = key.section(QLatin1Char(':'), 0, 0).toInt();
            QWidget *view = makeBlockView(m_blocks.at(index), this);
            updateBlockView(view, m_blocks.at(index));
            return view;
        },
        [this, &previous, redrawAll](QWidget *view, const QString &key) {
            const int index = key.section(QLatin1Char(':'), 0, 0).toInt();
            if (!redrawAll && index < previous.size() && previous.at(index).sameContent(m_blocks.at(index)))
                return;
            updateBlockView(view, m_blocks.at(index));
        });
    updateGeometry();
}

QWidget *MarkdownView::blockView(int index) const
{
    if (m_windowed)
        return index >= 0 && size_t(index) < m_slots.size() ? m_slots[size_t(index)].view : nullptr;
    if (index < 0 || index >= m_views.keys().size())
        return nullptr;
    return m_views.widget(m_views.keys().at(index));
}

QSize MarkdownView::sizeHint() const
{
    // A windowed answer is long enough to fill any column.
    if (m_windowed)
        return QSize(kFullWidth, heightForWidth(width() > 0 ? width() : 400));
    QSize hint = QWidget::sizeHint();
    for (const MDBlock &block : m_blocks) {
        if (std::holds_alternative<MDBlock::Code>(block.kind) || std::holds_alternative<MDBlock::Table>(block.kind)) {
            hint.setWidth(kFullWidth);
            break;
        }
    }
    return hint;
}

void MarkdownView::activateLink(const QUrl &url)
{
    if (m_linkHandler && m_linkHandler(url))
        return;
    LinkOpener::open(url);
}

QWidget *MarkdownView::makeBlockView(const MDBlock &block, QWidget *parent)
{
    QWidget *view = nullptr;
    const auto wire = [this](SelectableText *label) {
        connect(label, &SelectableText::linkClicked, this, &MarkdownView::activateLink);
    };
    if (std::holds_alternative<MDBlock::Divider>(block.kind)) {
        view = new DividerView(parent);
    } else if (std::holds_alternative<MDBlock::Code>(block.kind)) {
        view = new MarkdownCodeBlock(parent);
    } else if (std::holds_alternative<MDBlock::Table>(block.kind)) {
        auto *table = new MarkdownTable(parent);
        connect(table, &MarkdownTable::linkClicked, this, &MarkdownView::activateLink);
        view = table;
    } else {
        const bool withMark = std::holds_alternative<MDBlock::Bullet>(block.kind)
                              || std::holds_alternative<MDBlock::Numbered>(block.kind);
        auto *inlineView = new InlineBlockView(withMark, parent);
        wire(inlineView->label);
        view = inlineView;
    }
    view->setObjectName(kindName(block));
    return view;
}

void MarkdownView::updateBlockView(QWidget *view, const MDBlock &block)
{
    std::visit(
        [&](const auto &kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, MDBlock::Code>) {
                static_cast<MarkdownCodeBlock *>(view)->setCode(kind.code);
            } else if constexpr (std::is_same_v<K, MDBlock::Table>) {
                static_cast<MarkdownTable *>(view)->setTable(kind.headers, kind.rows);
            } else if constexpr (std::is_same_v<K, MDBlock::Divider>) {
            } else {
                auto *inlineView = static_cast<InlineBlockView *>(view);
                const InlineText text = inlineText(block.text);
                if constexpr (std::is_same_v<K, MDBlock::Heading>) {
                    inlineView->show({}, headingFont(kind.level), text);
                } else if constexpr (std::is_same_v<K, MDBlock::Numbered>) {
                    inlineView->show(QString::number(kind.number) + QLatin1Char('.'), font(), text);
                } else if constexpr (std::is_same_v<K, MDBlock::Bullet>) {
                    inlineView->show(QStringLiteral("•"), font(), text);
                } else {
                    inlineView->show({}, font(), text);
                }
            }
        },
        block.kind);
}

// ----- Windowed answers

QSize MarkdownView::minimumSizeHint() const
{
    if (m_windowed)
        return QSize(fontMetrics().averageCharWidth() * 4, 0);
    return QWidget::minimumSizeHint();
}

bool MarkdownView::hasHeightForWidth() const
{
    return m_windowed || QWidget::hasHeightForWidth();
}

int MarkdownView::heightForWidth(int width) const
{
    if (!m_windowed)
        return QWidget::heightForWidth(width);
    if (width == this->width() && m_tops.size() == m_slots.size() + 1)
        return m_tops.back();
    int height = 0;
    for (size_t i = 0; i < m_slots.size(); ++i)
        height += windowedHeight(int(i), width) + (i > 0 ? kBlockSpacing : 0);
    return height;
}

QRect MarkdownView::blockRect(int index) const
{
    if (!m_windowed || index < 0 || size_t(index) + 1 >= m_tops.size())
        return {};
    return QRect(0, m_tops[size_t(index)], width(), windowedHeight(index, width()));
}

int MarkdownView::blockViewCount() const
{
    if (!m_windowed)
        return int(m_views.keys().size());
    return int(std::count_if(m_slots.begin(), m_slots.end(), [](const Slot &slot) { return slot.view; }));
}

void MarkdownView::rebuildWindowed(bool redrawAll, const QList<MDBlock> &previous)
{
    std::vector<Slot> fresh(size_t(m_blocks.size()));
    for (size_t i = 0; i < m_slots.size(); ++i) {
        Slot &old = m_slots[i];
        if (!redrawAll && i < fresh.size() && qsizetype(i) < previous.size()
            && previous.at(qsizetype(i)).sameContent(m_blocks.at(qsizetype(i)))) {
            fresh[i] = old;
        } else if (old.view) {
            old.view->hide();
            // Later, not now: the change may come from a signal of this very view.
            old.view->deleteLater();
        }
    }
    m_slots = std::move(fresh);
    placeWindowed();
    updateGeometry();
    scheduleFill();
}

void MarkdownView::dropWindowedViews()
{
    for (Slot &slot : m_slots) {
        if (slot.view) {
            slot.view->hide();
            slot.view->deleteLater();
        }
    }
    m_slots.clear();
    m_tops.clear();
}

void MarkdownView::measureFonts()
{
    const QFontMetricsF body(font());
    m_metrics.averageAdvance = body.averageCharWidth();
    m_metrics.lineSpacing = body.lineSpacing();
    m_metrics.markIndent = 8 + body.horizontalAdvance(QStringLiteral("00."));
    for (int level = 1; level <= 3; ++level) {
        const QFontMetricsF heading(headingFont(level));
        m_metrics.headingAdvance[level - 1] = heading.averageCharWidth();
        m_metrics.headingSpacing[level - 1] = heading.lineSpacing();
    }
    m_metrics.codeSpacing = QFontMetricsF(Theme::font(TextStyle::footnote, false, true)).lineSpacing();
}

int MarkdownView::estimatedHeight(int index, int width) const
{
    // The text's characters at the font's average advance, wrapped at the width: near
    // enough for a list's scroll bar, and corrected once the block comes near the view.
    const MDBlock &block = m_blocks.at(index);
    const Metrics &m = m_metrics;
    const auto lines = [width](qreal advance, qsizetype characters, qreal indent) {
        const qreal room = std::max<qreal>(1, width - indent);
        return std::max<qreal>(1, std::ceil(qreal(characters) * advance / room));
    };
    return std::visit(
        [&](const auto &kind) -> int {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, MDBlock::Divider>) {
                return 5;
            } else if constexpr (std::is_same_v<K, MDBlock::Code>) {
                return int(std::ceil((kind.code.count(QLatin1Char('\n')) + 1) * m.codeSpacing)) + 2 * kCodePadding;
            } else if constexpr (std::is_same_v<K, MDBlock::Table>) {
                return int((kind.rows.size() + 1) * std::ceil(m.lineSpacing + kCellPadding));
            } else if constexpr (std::is_same_v<K, MDBlock::Heading>) {
                const int level = std::clamp(kind.level, 1, 3) - 1;
                return int(std::ceil(lines(m.headingAdvance[level], block.text.size(), 0) * m.headingSpacing[level]));
            } else {
                const bool marked = std::is_same_v<K, MDBlock::Bullet> || std::is_same_v<K, MDBlock::Numbered>;
                return int(
                    std::ceil(lines(m.averageAdvance, block.text.size(), marked ? m.markIndent : 0) * m.lineSpacing));
            }
        },
        block.kind);
}

int MarkdownView::windowedHeight(int index, int width) const
{
    const Slot &slot = m_slots[size_t(index)];
    if (slot.height >= 0 && slot.width == width)
        return slot.height;
    if (!slot.view)
        return estimatedHeight(index, width);
    int height = slot.view->hasHeightForWidth() ? slot.view->heightForWidth(width) : -1;
    if (height < 0)
        height = slot.view->sizeHint().height();
    return std::clamp(height, slot.view->minimumHeight(), slot.view->maximumHeight());
}

void MarkdownView::placeWindowed()
{
    // All heights first: placing a view may make the layouts around ask this view's.
    const int w = width();
    std::vector<int> tops(m_slots.size() + 1, 0);
    int y = 0;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        Slot &slot = m_slots[i];
        if (i > 0)
            y += kBlockSpacing;
        tops[i] = y;
        const int height = windowedHeight(int(i), w);
        if (slot.view && w > 0) {
            slot.height = height;
            slot.width = w;
        }
        y += height;
    }
    tops.back() = y;
    m_tops = std::move(tops);
    if (w <= 0)
        return;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        QWidget *view = m_slots[i].view;
        if (!view)
            continue;
        const QRect rect(0, m_tops[i], w, m_tops[i + 1] - m_tops[i] - (i + 1 < m_slots.size() ? kBlockSpacing : 0));
        if (view->geometry() != rect)
            view->setGeometry(rect);
        if (view->isHidden())
            view->show();
    }
}

void MarkdownView::scheduleFill()
{
    if (!m_windowed || m_fillPosted)
        return;
    m_fillPosted = true;
    QMetaObject::invokeMethod(
        this, [this] { fillWindow(false); }, Qt::QueuedConnection);
}

void MarkdownView::fillWindow(bool ahead)
{
    m_fillPosted = false;
    // Hidden with a prepared text: its end is what will show when the view takes over
    // from the text that streamed in (the list follows an answer to its end).
    const bool tail = m_tailPending && isHidden();
    if (!m_windowed || (!tail && !isVisible()) || width() <= 0 || m_slots.empty()) {
        if (tail) {
            m_tailPending = false;
            emit prepared();
        }
        return;
    }
    if (m_tops.size() != m_slots.size() + 1)
        placeWindowed();
    const int reach = window()->height();
    const int total = m_tops.back();
    const QRect shown = tail ? QRect(0, std::max(0, total - reach), width(), std::max(1, std::min(total, reach)))
                             : visibleRegion().boundingRect();
    if (shown.isEmpty())
        return;
    const auto blockAt = [this](int y) {
        // The last block starting at or above y.
        const auto it = std::upper_bound(m_tops.begin(), m_tops.end() - 1, y);
        return std::max(0, int(it - m_tops.begin()) - 1);
    };
    const int count = int(m_slots.size());
    const int firstShown = blockAt(shown.top());
    const int lastShown = blockAt(shown.bottom());
    const int firstMade = tail ? firstShown : blockAt(shown.top() - kMakeAheadWindows * reach);
    const int lastMade = tail ? lastShown : blockAt(shown.bottom() + kMakeAheadWindows * reach);
    const int firstKept = blockAt(shown.top() - kKeepAheadWindows * reach);
    const int lastKept = blockAt(shown.bottom() + kKeepAheadWindows * reach);

    // A view holding the keyboard focus stays (with its selection): dropping it would
    // move the focus, and the scroll area with it.
    QWidget *focus = QApplication::focusWidget();
    for (int i = 0; i < count; ++i) {
        Slot &slot = m_slots[size_t(i)];
        if (slot.view && (i < firstKept || i > lastKept) && !(focus && slot.view->isAncestorOf(focus))) {
            slot.view->hide();
            slot.view->deleteLater();
            slot.view = nullptr;  // its measured height stays
        }
    }

    // What shows first, then below it, then above it.
    QList<int> order;
    for (int i = firstShown; i <= lastShown; ++i)
        order.append(i);
    for (int i = lastShown + 1; i <= lastMade && i < count; ++i)
        order.append(i);
    for (int i = firstShown - 1; i >= firstMade; --i)
        order.append(i);
    QElapsedTimer clock;
    clock.start();
    int shiftAbove = 0;
    bool more = false;
    const int shownCount = lastShown - firstShown + 1;
    for (int at = 0; at < order.size(); ++at) {
        const int i = order.at(at);
        Slot &slot = m_slots[size_t(i)];
        if (slot.view)
            continue;
        // What shows is made now, for this frame; what is near it in slices, one
        // after each frame. A prepared text's end is all made in slices.
        if ((tail || at >= shownCount) && (!ahead || clock.nsecsElapsed() > kSliceNs)) {
            more = true;
            break;
        }
        const int before = windowedHeight(i, width());
        const MDBlock &block = m_blocks.at(i);
        slot.view = makeBlockView(block, m_canvas);
        updateBlockView(slot.view, block);
        slot.view->ensurePolished();
        slot.height = -1;
        const int height = windowedHeight(i, width());
        if (height != before && m_tops[size_t(i)] + before <= shown.top())
            shiftAbove += height - before;
    }
    placeWindowed();
    if (m_tops.back() != total)
        updateGeometry();
    if (shiftAbove != 0 && !tail) {
        // Blocks above what shows were measured: what shows moved down by their change.
        HeightShiftEvent shift(this, shown.top(), shiftAbove);
        for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
            shift.ignore();
            QCoreApplication::sendEvent(up, &shift);
            if (shift.isAccepted())
                break;
        }
    }
    if (more && !m_slice.isActive())
        m_slice.start();
    if (tail && !more) {
        m_tailPending = false;
        emit prepared();
    }
}

void MarkdownView::watchAncestors(bool watch)
{
    for (const QPointer<QWidget> &up : std::as_const(m_watched))
        if (up)
            up->removeEventFilter(this);
    m_watched.clear();
    if (!watch)
        return;
    // A scrolling list moves the rows that hold the view: each move may bring blocks near.
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        up->installEventFilter(this);
        m_watched.append(up);
        if (up->isWindow())
            break;
    }
}

bool MarkdownView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
        watchAncestors(true);
        scheduleFill();
        if (m_tailPending) {
            // Shown before its end was made: it is made as for any text that shows.
            m_tailPending = false;
            emit prepared();
        }
        break;
    case QEvent::Hide:
        watchAncestors(false);
        break;
    case QEvent::ParentChange:
        if (isVisible())
            watchAncestors(true);
        break;
    case QEvent::LayoutRequest:
        // A block's view asks for another height.
        if (m_windowed) {
            const int total = m_tops.empty() ? -1 : m_tops.back();
            for (Slot &slot : m_slots)
                if (slot.view)
                    slot.height = -1;
            placeWindowed();
            if (m_tops.back() != total)
                updateGeometry();
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool MarkdownView::eventFilter(QObject *watched, QEvent *event)
{
    if (m_windowed && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        scheduleFill();
    return QWidget::eventFilter(watched, event);
}

void MarkdownView::paintEvent(QPaintEvent *event)
{
    if (!m_windowed || m_tops.size() != m_slots.size() + 1)
        return;
    // A block that shows without a view yet gets one in the next slice.
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (!m_slots[i].view && event->rect().intersects(QRect(0, m_tops[i], width(), m_tops[i + 1] - m_tops[i]))) {
            scheduleFill();
            break;
        }
    }
}

void MarkdownView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_canvas)
        m_canvas->setGeometry(rect());
    if (!m_windowed)
        return;
    const int total = m_tops.empty() ? -1 : m_tops.back();
    placeWindowed();
    if (m_tops.back() != total)
        updateGeometry();
    // Laid out where it shows, the blocks there are made before the frame is painted;
    // while the layouts around still have to take in its new height, a little later.
    if (height() == m_tops.back())
        fillWindow(false);
    else
        scheduleFill();
}
