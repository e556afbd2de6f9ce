/*
 * Draws the background-work page and keeps it in step with its model and store. A click or
 * keystroke only changes the model or the store; their change signals then refresh the rows,
 * chips, header and error, or open and close a sheet. The anonymous namespace holds the
 * hand-painted widgets and the row drawing, whose measuring and painting code must agree on every
 * margin. The rows live in three parallel lists that refreshList fills together before the row
 * list reloads. Store events run only between a show and the next hide, and sheets are held by
 * pointers that are cleared before the view closes them.
 */
#include "background/MacBackgroundWorkView.h"

#include "api/APIClient.h"
#include "session/AppState.h"
#include "background/BGEmpty.h"
#include "background/BackgroundSheet.h"
#include "ui/InsetSection.h"
#include "background/MacSchedulesView.h"
#include "background/MacSubagentDetailView.h"
#include "background/MacWorkflowFormView.h"
#include "ui/NavigationBar.h"
#include "ui/PaintedRowList.h"
#include "background/RelativeTime.h"
#include "ui/StatusChip.h"
#include "background/StatusDot.h"
#include "ui/StatusStyle.h"
#include "ui/TextPainting.h"
#include "ui/MarkdownView.h"
#include "ui/BusyIndicator.h"
#include "ui/Theme.h"
#include "ui/ViewTask.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// One workflow starter: the kind's symbol on a tinted rounded square, its title and
// subtitle, and a chevron.
class WorkflowStarterRow : public QAbstractButton {
public:
    WorkflowStarterRow(const MacBackgroundWorkModel::Starter &starter, QWidget *parent)
        : QAbstractButton(parent)
        , m_starter(starter)
    {
        setObjectName(QStringLiteral("starter-") + rawValue(starter.kind));
        // Painting reads m_starter directly, so the text and the accessible strings set here serve
        // Qt's button interface and screen readers, not the drawing.
        setText(starter.title);
        setAccessibleName(starter.title);
        setAccessibleDescription(starter.subtitle);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Makes Qt repaint the row when the pointer enters or leaves, which paintEvent needs
        // because it picks the background from underMouse().
        setAttribute(Qt::WA_Hover);
    }

    // Layouts ask this before they call heightForWidth. The override is needed because the size
    // policy set in the constructor does not carry the height-for-width flag.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Must match the text width in paintEvent, or the subtitle would wrap differently from
        // what was measured. The 34 on the right leaves room for the 14 margin and the chevron: a
        // width of 420 gives 420 - 60 - 34 = 326 for text.
        const int textWidth = width - textLeft() - 34;
        const int title = QFontMetrics(titleFont()).height();
        const int subtitle = TextPainting::height(m_starter.subtitle, subtitleFont(), textWidth, 2);
        // The 34 is the symbol tile's side, so a short text never squeezes the tile; the 20 is the
        // space above and below together. A title of 16 with a subtitle of 28 gives max(34, 46) +
        // 20 = 66, and a text block of 30 gives 54.
        return std::max(34, title + 2 + subtitle) + 20;
    }
    QSize sizeHint() const override { return QSize(420, heightForWidth(420)); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette &pal = palette();
        if (isDown() || underMouse())
            painter.fillRect(rect(), Theme::withOpacity(pal.color(QPalette::WindowText), isDown() ? 0.08 : 0.04));
        const QColor tint = Theme::tint(pal);
        // The tile is centred on the row's full height, independently of the text: in a row 66
        // high it starts at 16.
        const QRectF tile(14, (height() - 34) / 2.0, 34, 34);
        QPainterPath path;
        path.addRoundedRect(tile, 9, 9);
        painter.fillPath(path, Theme::withOpacity(tint, 0.12));
        const int size = Theme::symbolSize(Theme::TextStyle::title3);
        painter.drawPixmap(QPointF(tile.center().x() - size / 2.0, tile.center().y() - size / 2.0),
                           Theme::symbol(m_starter.symbol, size, tint, devicePixelRatioF()));

        const int left = textLeft();
        const int textWidth = width() - left - 34;
        const int titleHeight = QFontMetrics(titleFont()).height();
        const int subtitleHeight = TextPainting::height(m_starter.subtitle, subtitleFont(), textWidth, 2);
        // Centres title, gap and subtitle as one block. With a height of 66 and a block of 16 + 2
        // + 28 = 46, the title starts at 10 and the subtitle at 28.
        int y = (height() - (titleHeight + 2 + subtitleHeight)) / 2;
        painter.setFont(titleFont());
        painter.setPen(pal.color(QPalette::WindowText));
        painter.drawText(QRect(left, y, textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(titleFont()).elidedText(m_starter.title, Qt::ElideRight, textWidth));
        y += titleHeight + 2;
        TextPainting::draw(painter, QRect(left, y, textWidth, subtitleHeight), m_starter.subtitle, subtitleFont(),
                           Theme::secondary(pal), 2);
        const int chevron = Theme::symbolSize(Theme::TextStyle::caption) - 4;
        painter.drawPixmap(QPointF(width() - 14 - chevron, (height() - chevron) / 2.0),
                           Theme::symbol(QStringLiteral("chevron.right"), chevron, Theme::tertiary(pal),
                                         devicePixelRatioF()));
        if (hasFocus()) {
            painter.setPen(QPen(Theme::withOpacity(tint, 0.7), 2));
            painter.setBrush(Qt::NoBrush);
            // The pen is 2 wide and straddles its path, so the rectangle is pulled in by 1 to keep
            // the ring inside the widget.
            painter.drawRect(rect().adjusted(1, 1, -1, -1));
        }
    }

private:
    // Left margin, symbol tile and gap, 60 in all; the 14 and 34 are the same numbers the tile is
    // drawn with in paintEvent.
    static int textLeft() { return 14 + 34 + 12; }
    static QFont titleFont() { return Theme::font(Theme::TextStyle::subheadline, QFont::DemiBold); }
    static QFont subtitleFont() { return Theme::font(Theme::TextStyle::caption); }

    MacBackgroundWorkModel::Starter m_starter;
};

// One filter chip: the filter's title and its count on a capsule; the selected chip
// sits on the accent colour.
class FilterChip : public QAbstractButton {
public:
    FilterChip(BackgroundWorkStore::Filter filter, QWidget *parent)
        : QAbstractButton(parent)
        , m_filter(filter)
    {
        setText(BackgroundWorkStore::title(filter));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Checked while selected, for a screen reader; a click always selects.
        setCheckable(true);
    }

    // Called by refreshChips for every chip on each refresh, so an unchanged chip returns early
    // and costs neither a layout pass nor a repaint. The checked state is set before that test,
    // which keeps it equal to the selection whatever the cached values say.
    void set(int count, bool selected)
    {
        setChecked(selected);
        if (count == m_count && selected == m_selected)
            return;
        m_count = count;
        m_selected = selected;
        setAccessibleName(text() + QStringLiteral(", ") + QString::number(count));
        // The count is part of sizeHint, so going from 9 to 10 can widen the badge and the layout
        // has to ask again.
        updateGeometry();
        update();
    }
    int count() const { return m_count; }
    bool isSelected() const { return m_selected; }

protected:
    // Checked follows the selection alone, never the click.
    void nextCheckState() override {}

public:
    QSize sizeHint() const override
    {
        const QFontMetrics title(titleFont());
        const QFontMetrics badge(badgeFont());
        // The badge is at least 18 wide so that a single digit still sits on a rounded pill. A
        // number 7 wide gives max(17, 18) = 18; one 21 wide gives 31.
        const int badgeWidth = std::max(badge.horizontalAdvance(QString::number(m_count)) + 10, 18);
        // These widths are repeated in paintEvent and have to change together. With a title of 50
        // and a badge of 18 the chip is 10 + 50 + 6 + 18 + 6 = 90 wide.
        return QSize(10 + title.horizontalAdvance(text()) + 6 + badgeWidth + 6,
                     std::max(title.height(), badge.height()) + 10);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette &pal = palette();
        const QColor secondary = Theme::secondary(pal);
        QPainterPath capsule;
        // Half a pixel is taken off each side so that the antialiased edge of the capsule is not
        // cut by the widget's bounds.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
        QColor fill = m_selected ? Theme::tint(pal) : Theme::withOpacity(secondary, 0.14);
        // Only an unselected chip reacts to the pointer; the selected one keeps the full tint
        // while hovered or pressed.
        if (!m_selected && (underMouse() || isDown()))
            fill = Theme::withOpacity(secondary, isDown() ? 0.26 : 0.2);
        painter.fillPath(capsule, fill);
        const QColor textColor = m_selected ? QColor(Qt::white) : pal.color(QPalette::WindowText);
        const QFontMetrics title(titleFont());
        painter.setFont(titleFont());
        painter.setPen(textColor);
        const QRect titleRect(10, 0, title.horizontalAdvance(text()), height());
        painter.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft, text());
        const QFontMetrics badge(badgeFont());
        const QString number = QString::number(m_count);
        const int badgeWidth = std::max(badge.horizontalAdvance(number) + 10, 18);
        // QRect::right() is left + width - 1, so adding 7 gives the gap of 6 that sizeHint counts.
        // For a title of 50, right() is 59, the badge starts at 66, and a badge of 18 ends at 84,
        // leaving the final 6 of a chip 90 wide.
        const QRectF badgeBox(titleRect.right() + 7, (height() - badge.height() - 2) / 2.0, badgeWidth,
                              badge.height() + 2);
        QPainterPath pill;
        pill.addRoundedRect(badgeBox, badgeBox.height() / 2, badgeBox.height() / 2);
        painter.fillPath(pill, m_selected ? QColor(255, 255, 255, 64) : Theme::withOpacity(secondary, 0.18));
        painter.setFont(badgeFont());
        painter.drawText(badgeBox, Qt::AlignCenter, number);
        if (hasFocus()) {
            painter.setPen(QPen(Theme::withOpacity(Theme::tint(pal), 0.7), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(capsule);
        }
    }
    void enterEvent(QEnterEvent *event) override
    {
        QAbstractButton::enterEvent(event);
        // The chip does not set WA_Hover as the starter row does, so it asks for the repaint
        // itself on entering and leaving.
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    static QFont titleFont() { return Theme::font(Theme::TextStyle::caption, QFont::Medium); }
    static QFont badgeFont() { return Theme::font(Theme::TextStyle::caption2, QFont::DemiBold); }

    BackgroundWorkStore::Filter m_filter;
    int m_count = 0;
    bool m_selected = false;
};

// Gives each chip its object name. The strings must stay Latin-1, since build() converts them with
// fromLatin1. The switch has no default label, so a compiler can warn when a filter is added; the
// last return covers a value outside the enumeration.
const char *chipName(BackgroundWorkStore::Filter filter)
{
    switch (filter) {
    case BackgroundWorkStore::Filter::all:
        return "chip-all";
    case BackgroundWorkStore::Filter::inProgress:
        return "chip-inProgress";
    case BackgroundWorkStore::Filter::needsAttention:
        return "chip-needsAttention";
    case BackgroundWorkStore::Filter::finished:
        return "chip-finished";
    }
    return "chip";
}

// A result as a row shows it: its markdown read as plain words, on a few lines. Only
// the start is read, so a 100 KB result costs no more than a short one.
QString readPreview(const QString &text)
{
    // Each block gives one piece: code as it stands, a table by its headers alone, anything else
    // by the text of its inline runs. Blocks that come out blank are dropped, so they leave no
    // double space. A block with the run "Done" and one with the runs "Saved " and "3 files" give
    // "Done Saved 3 files".
    QStringList parts;
    for (const MDBlock &block : MarkdownView::parseBlocks(text.left(800))) {
        QString plain;
        if (const auto *code = std::get_if<MDBlock::Code>(&block.kind))
            plain = code->code;
        else if (const auto *table = std::get_if<MDBlock::Table>(&block.kind))
            plain = table->headers.join(QStringLiteral(" \u00b7 "));
        else
            for (const InlineRun &run : MarkdownView::inlineText(block.text))
                plain += run.text;
        plain = plain.simplified();
        if (!plain.isEmpty())
            parts.append(plain);
    }
    return parts.join(QLatin1Char(' '));
}

// Declared ahead because SubagentRow's functions call it, while its definition follows further
// down.
QString plainPreview(const QString &text);

// How one task row reads and is drawn: its status dot; its title, preview and the
// line of its status chip and relative time; a chevron.
struct SubagentRow {
    static QFont titleFont() { return Theme::font(Theme::TextStyle::subheadline, QFont::Medium); }
    static QFont previewFont() { return Theme::font(Theme::TextStyle::caption); }
    static QFont timeFont() { return Theme::font(Theme::TextStyle::caption2); }
    // Where the text column starts: margin, status dot and gap. The height, the estimate and the
    // painting all derive their text width from this and from right.
    static constexpr int left = 14 + StatusDot::diameter + 10;
    static constexpr int right = 14 + 12 + 8;

    // Every status's chip is as tall as the others.
    static int chipHeight() { return StatusChip::sizeFor(SubagentStatus::running).height(); }

    // The exact height, which has to add up the same steps paint() takes: 9 above, title, 3 and
    // the preview if there is one, 5, the chip line, 9 below. With a title of 16, a preview of 28
    // and a chip of 18 that is 16 + 3 + 28 + 5 + 18 + 18 = 88; without a preview it is 57.
    static int height(const Subagent &task, int width)
    {
        const int textWidth = width - left - right;
        int h = QFontMetrics(titleFont()).height();
        const QString preview = plainPreview(MacBackgroundWorkModel::preview(task));
        if (!preview.isEmpty())
            h += 3 + TextPainting::height(preview, previewFont(), textWidth, 2);
        h += 5 + chipHeight();
        return h + 18;
    }

    // What a row's height is made of, read from the fonts once per list rather than per row.
    struct Metrics {
        int fixed = 0;  // title, chip and margins
        qreal previewLine = 0;
        qreal previewChar = 0;
    };
    static Metrics metrics()
    {
        const QFontMetricsF preview(previewFont());
        return {QFontMetrics(titleFont()).height() + 5 + chipHeight() + 18, preview.lineSpacing(),
                preview.averageCharWidth()};
    }

    // The height without laying out the preview: its length at the font's average
    // character width says whether it takes one line or two. Usually right; the
    // list measures each row as it comes into view.
    static int estimate(const Metrics &m, qsizetype previewLength, int width)
    {
        // With no preview the gap of 3 is dropped too, as in height().
        if (previewLength <= 0)
            return m.fixed;
        // With an average character of 6 and 350 of text width, 40 characters need 240 and count
        // as one line, while 80 need 480 and count as two. If a line is 14.5 high and the fixed
        // part 57, the second case gives 57 + 3 + 29 = 89.
        const int lines = double(previewLength) * m.previewChar > width - left - right ? 2 : 1;
        return m.fixed + 3 + int(std::ceil(lines * m.previewLine));
    }

    // Draws from the top down, moving y by the same amounts height() adds up; a change to one
    // needs the same change in the other. The dot and the chip both use the status mapped by
    // StatusStyle::displayed, so they agree with each other.
    static void paint(QPainter &painter, const QRect &rect, const Subagent &task, const QPalette &pal, qreal dpr,
                      const QDateTime &now)
    {
        painter.setRenderHint(QPainter::Antialiasing);
        const SubagentStatus status = StatusStyle::displayed(task.status);
        const int textWidth = rect.width() - left - right;
        int y = rect.top() + 9;
        const QFontMetrics title(titleFont());
        StatusDot::paint(painter,
                         QRectF(rect.left() + 14, y + (title.height() - StatusDot::diameter) / 2.0, StatusDot::diameter,
                                StatusDot::diameter),
                         status, pal);
        painter.setFont(titleFont());
        painter.setPen(pal.color(QPalette::WindowText));
        // The title is cut to 500 characters before its whitespace is collapsed, so a very long
        // one is not processed in full for a single elided line.
        painter.drawText(QRect(rect.left() + left, y, textWidth, title.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         title.elidedText(task.title().left(500).simplified(), Qt::ElideRight, textWidth));
        y += title.height();
        const QString preview = plainPreview(MacBackgroundWorkModel::preview(task));
        if (!preview.isEmpty()) {
            y += 3;
            // The 1000 is only room to draw in; the limit of two lines bounds the text, and the
            // height returned moves y to the chip line.
            y += TextPainting::draw(painter, QRect(rect.left() + left, y, textWidth, 1000), preview, previewFont(),
                                    Theme::secondary(pal), 2);
        }
        y += 5;
        const QSize chip = StatusChip::paint(painter, QPoint(rect.left() + left, y), status, pal);
        // A task without a relative time just leaves the space beside the chip empty. The row's
        // height does not change, because the chip alone sets the height of that line.
        if (const std::optional<QString> time = relativeTimeText(task.updatedAt, now)) {
            painter.setFont(timeFont());
            painter.setPen(Theme::tertiary(pal));
            painter.drawText(QRect(rect.left() + left + chip.width() + 8, y, textWidth - chip.width() - 8,
                                   chip.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, *time);
        }
        const int chevron = Theme::symbolSize(Theme::TextStyle::caption) - 4;
        painter.drawPixmap(QPointF(rect.right() - 14 - chevron, rect.center().y() - chevron / 2.0),
                           Theme::symbol(QStringLiteral("chevron.right"), chevron, Theme::tertiary(pal), dpr));
    }
};

// A row's height follows from its preview alone (the title takes one line, every chip
// is as tall): the key names the task and the start of what it previews.
QString rowKey(const Subagent &task, const QString &preview)
{
    // Hashes the same first 800 characters that readPreview reads. A change beyond them keeps the
    // key, which is right because the text shown, and so the height, stays the same.
    return task.id + QLatin1Char('|') + QString::number(qHash(QStringView(preview).left(800)), 36);
}

// Previews are read once per task version: rows are measured again at every width.
QString plainPreview(const QString &text)
{
    // Shared by all rows and not locked, so it must be used from one thread only; the calls here
    // come from measuring and painting widgets.
    static QHash<QString, QString> cache;
    if (text.isEmpty())
        return {};
    // The first 800 characters are enough as a key, because readPreview looks at nothing else: two
    // results with the same start have the same preview.
    const QString key = text.left(800);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return it.value();
    // Bounds the memory by dropping everything at once, with no record of which entries are in
    // use. Visible rows are simply read again when next measured or painted.
    if (cache.size() > 4000)
        cache.clear();
    const QString plain = readPreview(text);
    cache.insert(key, plain);
    return plain;
}

}  // namespace

// The lambda keeps a reference to app, so the application state must outlive this view. The roles
// are fetched when a sheet asks for them, not copied here.
MacBackgroundWorkView::MacBackgroundWorkView(AppState &app, QWidget *parent)
    : MacBackgroundWorkView(
        app.api(), [&app] { return app.roles(); }, nullptr, parent)
{}

MacBackgroundWorkView::MacBackgroundWorkView(APIClient &api, std::function<QList<Role>()> roles, ViewClock *clock,
                                             QWidget *parent)
    : SheetPage(QStringLiteral("Background work"), parent)
    , m_model(api, std::move(roles), clock)
{
    setObjectName(QStringLiteral("backgroundWorkView"));
    setMinimumSize(460, 560);
    // Runs last because it connects to the store inside m_model and calls navigationBar(), which
    // needs the page's base class to be built.
    build();
}

// Deletes open sheets in the destructor's body, while m_model still exists. Each is disconnected
// first, since its finished handler would otherwise write to the model and start another sync
// during teardown.
MacBackgroundWorkView::~MacBackgroundWorkView()
{
    for (QDialog *sheet : {m_workflowSheet.data(), m_detailSheet.data(), m_schedulesSheet.data()})
        if (sheet) {
            sheet->disconnect(this);
            delete sheet;
        }
}

// Builds the sections in the order they appear, then connects the signals, then sets the starting
// state by hand. The last step is needed because the signals report only later changes.
void MacBackgroundWorkView::build()
{
    BackgroundWorkStore &store = m_model.store();
    QToolButton *schedules = navigationBar()->addSymbolButton(QStringLiteral("calendar"), QStringLiteral("Scheduled"),
                                                              "schedulesButton");
    QToolButton *refresh = navigationBar()->addSymbolButton(QStringLiteral("arrow.clockwise"),
                                                            QStringLiteral("Refresh"), "refreshButton");
    // Only the model's flag changes here; showSchedulesChanged then leads to syncSchedulesSheet,
    // which opens the sheet. The workflow starters and the task rows work the same way.
    connect(schedules, &QToolButton::clicked, this, [this] { m_model.setShowSchedules(true); });
    connect(refresh, &QToolButton::clicked, this, [this] {
        // Not tied to the view: closing it does not cancel the load.
        detach([](QPointer<MacBackgroundWorkView> self) -> QCoro::Task<> {
            // The guarded pointer is passed as a parameter so that it is copied into the
            // coroutine's frame. A capture would live in the temporary lambda, which is gone by
            // the time the coroutine resumes.
            if (!self)
                co_return;
            try {
                co_await self->store().load();
            } catch (...) {
                // A load never fails: its failure is the store's error message.
            }
        }(QPointer<MacBackgroundWorkView>(this)));
    });

    m_search = searchField(QStringLiteral("Search tasks and results\u2026"));
    // textEdited fires for the user's typing but not for setText, so writing the store's query
    // back into the field does not call setQuery again.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.store().setQuery(text); });

    // 1. Introduction.
    auto *intro = new QLabel(MacBackgroundWorkModel::intro, this);
    intro->setObjectName(QStringLiteral("backgroundIntro"));
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    intro->setFont(Theme::font(Theme::TextStyle::callout));
    intro->setContentsMargins(4, 0, 4, 0);
    Theme::setTextColor(intro, Theme::secondary(palette()));
    sections()->addWidget(intro);

    // 2. Workflow starters.
    auto *starters = new InsetSection(QStringLiteral("Start with a workflow"), this);
    for (const MacBackgroundWorkModel::Starter &starter : MacBackgroundWorkModel::starters()) {
        auto *row = new WorkflowStarterRow(starter, starters->card());
        connect(row, &QAbstractButton::clicked, this, [this, kind = starter.kind] { m_model.setWorkflowKind(kind); });
        starters->addRow(row, false);
    }
    sections()->addWidget(starters);

    // 3. Filters: header with the count and progress, then the chips.
    auto *filters = new InsetSection(QString(), this);
    auto *headerRow = new QWidget;
    auto *headerLayout = new QHBoxLayout(headerRow);
    headerLayout->setContentsMargins(12, 0, 12, 0);
    m_header = new QLabel(headerRow);
    m_header->setObjectName(QStringLiteral("listHeader"));
    m_header->setTextFormat(Qt::PlainText);
    m_header->setFont(Theme::font(Theme::TextStyle::footnote, QFont::DemiBold));
    Theme::setTextColor(m_header, Theme::secondary(palette()));
    m_progress = new BusyIndicator(BusyIndicator::ControlSize::small, QColor(), headerRow);
    m_progress->setObjectName(QStringLiteral("listProgress"));
    headerLayout->addWidget(m_header);
    headerLayout->addStretch(1);
    headerLayout->addWidget(m_progress);
    filters->setHeaderWidget(headerRow);
    filters->setPlain(true);
    auto *chips = new QWidget;
    chips->setObjectName(QStringLiteral("filterChips"));
    auto *chipLayout = new QHBoxLayout(chips);
    chipLayout->setContentsMargins(0, 2, 0, 0);
    chipLayout->setSpacing(6);
    // Chips are appended in the order of allFilters(), and refreshChips pairs them with their
    // filters by position. Skipping or reordering one here would put counts on the wrong chips.
    for (const BackgroundWorkStore::Filter filter : BackgroundWorkStore::allFilters()) {
        auto *chip = new FilterChip(filter, chips);
        chip->setObjectName(QString::fromLatin1(chipName(filter)));
        // The click does not mark the chip as selected; that happens when filterChanged reaches
        // refreshChips.
        connect(chip, &QAbstractButton::clicked, this, [this, filter] { m_model.store().setFilter(filter); });
        chipLayout->addWidget(chip);
        m_chips.append(chip);
    }
    chipLayout->addStretch(1);
    filters->addRow(chips, false);

    // 4. The error of the last load.
    m_error = new QWidget(filters);
    m_error->setObjectName(QStringLiteral("loadError"));
    auto *errorLayout = new QHBoxLayout(m_error);
    errorLayout->setContentsMargins(2, 6, 2, 0);
    errorLayout->setSpacing(6);
    const QColor orange = Theme::systemColor(Theme::SystemColor::orange, palette());
    auto *errorIcon = new QLabel(m_error);
    const int iconSize = Theme::symbolSize(Theme::TextStyle::callout) - 2;
    errorIcon->setPixmap(
        Theme::symbol(QStringLiteral("exclamationmark.triangle.fill"), iconSize, orange, devicePixelRatioF()));
    m_errorText = new QLabel(m_error);
    m_errorText->setObjectName(QStringLiteral("loadErrorText"));
    // Without this, QLabel guesses the format and could render an error message containing tags as
    // rich text.
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setWordWrap(true);
    m_errorText->setFont(Theme::font(Theme::TextStyle::callout));
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setTextColor(m_errorText, orange);
    errorLayout->addWidget(errorIcon, 0, Qt::AlignTop);
    errorLayout->addWidget(m_errorText, 1);
    filters->rows()->addWidget(m_error);
    sections()->addWidget(filters);

    // 5. Tasks.
    m_tasks = new InsetSection(QString(), this);
    // Every callback looks a row up by index in m_rows, m_keys or m_previewLengths, so the three
    // must have the same length and order whenever the list asks.
    PaintedRowList::Delegate delegate;
    delegate.count = [this] { return int(m_rows.size()); };
    delegate.key = [this](int row) { return m_keys.at(row); };
    delegate.height = [this](int row, int width) { return SubagentRow::height(m_rows.at(row), width); };
    // The font metrics are kept inside the lambda, hence mutable. They are read at the first
    // estimate, so later rows cost only a multiplication and a comparison.
    delegate.estimate = [this, metrics = std::optional<SubagentRow::Metrics>()](int row, int width) mutable {
        if (!metrics)
            metrics = SubagentRow::metrics();
        return SubagentRow::estimate(*metrics, m_previewLengths.at(row), width);
    };
    // The time comes from m_now when one is set, else from the system clock in UTC, and is read
    // again for each row painted.
    delegate.paint = [this](QPainter &painter, int row, const QRect &rect, const PaintedRowList::RowState &) {
        SubagentRow::paint(painter, rect, m_rows.at(row), palette(), devicePixelRatioF(),
                           m_now ? m_now() : QDateTime::currentDateTimeUtc());
    };
    delegate.text = [this](int row) { return m_rows.at(row).title(); };
    m_list = new PaintedRowList(delegate, true, m_tasks->card());
    m_list->setObjectName(QStringLiteral("taskList"));
    m_list->setAccessibleName(QStringLiteral("Tasks"));
    connect(m_list, &PaintedRowList::activated, this, [this](int row) {
        if (row >= 0 && row < m_rows.size())
            m_model.setOpenSubagent(m_rows.at(row));
    });
    m_tasks->addRow(m_list, false);
    m_empty = new BGEmpty(QString(), MacBackgroundWorkModel::emptyMessage, this);
    m_empty->setObjectName(QStringLiteral("tasksEmpty"));
    sections()->addWidget(m_tasks);
    sections()->addWidget(m_empty);
    sections()->addStretch(1);

    connect(&store, &BackgroundWorkStore::subagentsChanged, this, [this] {
        refreshList();
        refreshChips();
        refreshHeader();
    });
    connect(&store, &BackgroundWorkStore::filterChanged, this, [this] {
        refreshList();
        refreshChips();
        refreshHeader();
    });
    connect(&store, &BackgroundWorkStore::queryChanged, this, [this] {
        // Compared first because setText moves the cursor to the end; without the test, typing in
        // the middle of the search text would make the cursor jump.
        if (m_search->text() != m_model.store().query())
            m_search->setText(m_model.store().query());
        refreshList();
    });
    connect(&store, &BackgroundWorkStore::loadingChanged, this,
            [this] { m_progress->setVisible(m_model.store().loading()); });
    connect(&store, &BackgroundWorkStore::errorMessageChanged, this, [this] {
        const std::optional<QString> &error = m_model.store().errorMessage();
        m_errorText->setText(error.value_or(QString()));
        m_error->setVisible(error.has_value());
    });
    connect(&m_model, &MacBackgroundWorkModel::workflowKindChanged, this, &MacBackgroundWorkView::syncWorkflowSheet);
    connect(&m_model, &MacBackgroundWorkModel::openSubagentChanged, this, &MacBackgroundWorkView::syncDetailSheet);
    connect(&m_model, &MacBackgroundWorkModel::showSchedulesChanged, this, &MacBackgroundWorkView::syncSchedulesSheet);

    // The first showing loads; later showings do not, once a load has finished.
    m_firstLoad = new ViewTask(this, [this](CancelToken token) -> QCoro::Task<> {
        if (m_model.store().hasLoaded())
            co_return;
        try {
            // Unlike the refresh button's load, this one receives the task's token and so can be
            // cancelled.
            co_await m_model.store().load(token);
        } catch (...) {
            // A load never fails: only a cancellation (the view going) comes here.
        }
    });

    m_progress->setVisible(false);
    m_error->setVisible(false);
    refreshList();
    refreshChips();
    refreshHeader();
}

// Takes a fresh copy of the store's visible tasks and rebuilds everything derived from it. All
// three lists must be complete before reload(), since the list's callbacks read them by row index.
void MacBackgroundWorkView::refreshList()
{
    m_rows = m_model.store().visible();
    m_keys.clear();
    m_previewLengths.clear();
    m_keys.reserve(m_rows.size());
    m_previewLengths.reserve(m_rows.size());
    for (const Subagent &task : std::as_const(m_rows)) {
        const QString preview = MacBackgroundWorkModel::preview(task);
        m_keys.append(rowKey(task, preview));
        m_previewLengths.append(std::min<qsizetype>(QStringView(preview).trimmed().size(), 800));
    }
    m_list->reload();
    const bool empty = m_rows.isEmpty();
    // Exactly one of the task section and the empty state is shown.
    m_tasks->setVisible(!empty);
    m_empty->setVisible(empty);
    // The title depends on the filter and the search text, so it is set again on each refresh that
    // finds no rows.
    if (empty)
        m_empty->setTexts(m_model.emptyTitle(), MacBackgroundWorkModel::emptyMessage);
}

void MacBackgroundWorkView::refreshChips()
{
    const BackgroundWorkStore &store = m_model.store();
    const QList<BackgroundWorkStore::Filter> filters = BackgroundWorkStore::allFilters();
    // The cast holds because build() puts nothing but FilterChip objects into m_chips. Every chip
    // is updated, so the one losing the selection is redrawn along with the one gaining it.
    for (int i = 0; i < m_chips.size(); ++i)
        static_cast<FilterChip *>(m_chips.at(i))->set(store.count(filters.at(i)), store.filter() == filters.at(i));
}

void MacBackgroundWorkView::refreshHeader()
{
    m_header->setText(m_model.header());
}

void MacBackgroundWorkView::showEvent(QShowEvent *event)
{
    SheetPage::showEvent(event);
    // Paired with stopEvents in hideEvent, so a hidden page does not keep listening for events.
    m_model.store().startEvents();
}

void MacBackgroundWorkView::hideEvent(QHideEvent *event)
{
    SheetPage::hideEvent(event);
    m_model.store().stopEvents();
}

void MacBackgroundWorkView::syncWorkflowSheet()
{
    const std::optional<WorkflowKind> kind = m_model.workflowKind();
    if (!kind) {
        // The pointer is cleared before close(), so the finished handler finds no current sheet,
        // and a sync it sets off has nothing left to close.
        if (m_workflowSheet)
            std::exchange(m_workflowSheet, nullptr)->close();
        return;
    }
    // One form at a time: while a sheet is open, it stays as it is.
    if (m_workflowSheet)
        return;
    // The form reports the new task's id through this callback. workflowCreated then works on the
    // model alone, and the sheets follow through the change signals.
    auto *form = new MacWorkflowFormView(m_model.api(), *kind, m_model.roles(),
                                         [this](QString id) { m_model.workflowCreated(id); });
    QDialog *sheet = BackgroundSheet::present(this, form, MacWorkflowFormView::sheetSize, "workflowSheet");
    m_workflowSheet = sheet;
    // Also covers the user closing the sheet: the model's kind is reset, so choosing the same
    // starter again counts as a change. The comparison keeps a sheet that finishes late from
    // clearing the pointer to a newer one.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_workflowSheet == sheet)
            m_workflowSheet = nullptr;
        m_model.setWorkflowKind(std::nullopt);
    });
}

void MacBackgroundWorkView::syncDetailSheet()
{
    // A reference into the model, read again below after an old sheet may have been closed. It
    // stays filled because the finished handler resets the model only for the current sheet.
    const std::optional<Subagent> &task = m_model.openSubagent();
    if (!task) {
        if (m_detailSheet)
            std::exchange(m_detailSheet, nullptr)->close();
        return;
    }
    // Unlike the other two sheets, an open detail is replaced, as another task may have been
    // chosen. Clearing the pointer first marks the old sheet as no longer current.
    if (m_detailSheet)
        std::exchange(m_detailSheet, nullptr)->close();
    // The list follows the detail's changes through the events or the refresh button.
    auto *detail = new MacSubagentDetailView(m_model.api(), task->id, *task, [] {});
    QDialog *sheet = BackgroundSheet::present(this, detail, MacSubagentDetailView::sheetSize, "detailSheet");
    m_detailSheet = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // The reset belongs inside this test: when task B replaces task A, A's sheet also
        // finishes, and an unconditional reset would drop B from the model before or just after
        // its sheet opens.
        if (m_detailSheet == sheet) {
            m_detailSheet = nullptr;
            m_model.setOpenSubagent(std::nullopt);
        }
    });
}

void MacBackgroundWorkView::syncSchedulesSheet()
{
    // Runs on every change of the flag, including the one made by the finished handler below. By
    // then the pointer is already null, so that second pass closes nothing and ends here.
    if (!m_model.showSchedules()) {
        if (m_schedulesSheet)
            std::exchange(m_schedulesSheet, nullptr)->close();
        return;
    }
    if (m_schedulesSheet)
        return;
    auto *schedules = new MacSchedulesView(m_model.api(), m_model.roles());
    QDialog *sheet = BackgroundSheet::present(this, schedules, MacSchedulesView::sheetSize, "schedulesSheet");
    m_schedulesSheet = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_schedulesSheet == sheet)
            m_schedulesSheet = nullptr;
        // Puts the flag back when the user closes the sheet, so that the next click on the
        // calendar button is a change again and reopens it.
        m_model.setShowSchedules(false);
    });
}
