/*
 * Draws the tray popup's panel: a fixed header and footer around a scrolling middle that shows
 * activity and unread notifications, or a sign-in prompt. The constructor builds the fixed parts
 * once; refresh() rebuilds the middle whenever the feed or the notification manager reports a
 * change or the sign-in state flips. After each rebuild fitToContent() sizes the scroll area, and
 * an open window around the panel resizes with it. Clicks go out through the callbacks in
 * m_actions, each checked for being set before it is called. The colours, fonts and symbol
 * pictures come from m_look, so the drawing code picks no theme itself.
 */
#include "app/MenuBarView.h"

#include "activity/AgentActivityStream.h"
#include "activity/NotificationManager.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

constexpr int kSide = 12;          // side padding of every part
constexpr int kSymbolColumn = 16;  // width of a row's status symbol

// A filled circle in one colour.
class Dot final : public QWidget {
public:
    Dot(int diameter, QWidget *parent)
        : QWidget(parent)
    {
        // The size is fixed here, so a layout can't stretch the circle into an ellipse.
        setFixedSize(diameter, diameter);
    }
    void setColor(const QColor &color)
    {
        // refreshHeader() sets the colour on every refresh, so an unchanged one returns early and
        // costs no repaint.
        if (m_color == color)
            return;
        m_color = color;
        update();
    }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_color;
};

// Scales the alpha the colour already has instead of replacing it: an opaque colour at 0.35 ends
// at 0.35, one at 0.5 ends at 0.175.
QColor faded(QColor color, qreal opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

// A hairline across the panel, optionally inset from the left.
QWidget *divider(const QColor &color, int insetLeft, QWidget *parent)
{
    // The line sits in a holder because the inset is a layout margin. Callers get the holder, so
    // hiding or moving it takes the inset along.
    auto *holder = new QWidget(parent);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(insetLeft, 0, 0, 0);
    auto *line = new QWidget(holder);
    line->setFixedHeight(1);
    // A plain child widget doesn't paint its Window colour by itself; without this the line would
    // be invisible.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
    row->addWidget(line);
    return holder;
}

// `text` laid out in `width` pixels, at most `maxLines` lines, the last one ending
// in "…" when the text goes on.
QString clampedLines(const QString &text, const QFont &font, int width, int maxLines)
{
    // maxLines must be at least 1 for non-empty text, because the cut-off path below reads
    // lines.last().
    QString plain = text;
    // QTextLayout breaks lines at the Unicode separator, not at a newline. Both are one character,
    // so positions in `plain` match those in `text`.
    plain.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(plain, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    int consumed = 0;
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        lines.append(plain.mid(line.textStart(), line.textLength()));
        // Position just past the last line laid out. If it falls short of the end once the loop
        // stops, some text did not fit.
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    if (consumed >= plain.size())
        return text;
    // The last line is elided from its own start through to the end of the text, so that
    // elidedText() sees there is more. With lines of 20 and 18 characters consumed is 38, and the
    // rest starts at 38 - 18 = 20.
    const QString rest = plain.mid(consumed - lines.last().size());
    // Separators become spaces so that the last line stays a single line. If the joined rest fits
    // the width it is shown whole: "a", newline, "b" at one line gives "a b" without an ellipsis.
    lines.last() = QFontMetrics(font).elidedText(QString(rest).replace(QChar::LineSeparator, QLatin1Char(' ')),
                                                 Qt::ElideRight, width);
    // A line that ended at a hard break still carries its separator. It is removed because join()
    // adds a newline of its own, which would otherwise leave a blank line.
    for (QString &line : lines) {
        while (line.endsWith(QChar::LineSeparator))
            line.chop(1);
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// The feed and the notification manager are held by reference, so both must outlive the panel. The
// launch state is the value the login switch starts with.
MenuBarView::MenuBarView(AgentActivityStream &feed, NotificationManager &notifications, bool launchAtLogin, Look look,
                         Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_feed(feed)
    , m_notifications(notifications)
    , m_launchAtLogin(launchAtLogin)
    , m_look(std::move(look))
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("menuBarView"));
    setFixedWidth(panelWidth);
    const QColor rule = faded(m_look.secondary, 0.35);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header, hairline, the scrolling middle (filled by refresh()), hairline, footer.
    column->addWidget(header());
    column->addWidget(divider(rule, 0, this));

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Lets the scroll area stretch the content to the viewport's width; refresh() and
    // fitToContent() then only have to care about height.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Leaves the viewport unpainted, so the popup's own background shows through behind the
    // content.
    m_scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(m_scroll);
    column->addWidget(divider(rule, 0, this));

    column->addWidget(footer());

    // With the panel as receiver, these connections end when it is destroyed, while the feed and
    // the manager live on.
    connect(&m_feed, &AgentActivityStream::subagentsChanged, this, &MenuBarView::refresh);
    connect(&m_feed, &AgentActivityStream::countsChanged, this, &MenuBarView::refresh);
    // The connection state shows only in the header's dot, so this signal skips the rebuild of the
    // middle.
    connect(&m_feed, &AgentActivityStream::isConnectedChanged, this, &MenuBarView::refreshHeader);
    connect(&m_notifications, &NotificationManager::unreadChanged, this, &MenuBarView::refresh);
    // Must come last: refresh() uses m_dot from header(), m_openRow and the widgets of footer(),
    // and m_scroll.
    refresh();
}

// Logo, name, and while signed in the connection dot.
QWidget *MenuBarView::header()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("menuBarHeader"));
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(kSide, 10, kSide, 10);
    headerRow->setSpacing(8);
    auto *logo = new QLabel(header);
    logo->setFixedSize(16, 16);
    if (!m_look.logo.isNull()) {
        // Scaled to physical pixels, then marked with the same ratio: on a screen with ratio 2 the
        // image is 32 × 32 and still covers 16 × 16 logical pixels, so it stays sharp.
        QPixmap pixmap = QPixmap::fromImage(
            m_look.logo.scaled(QSize(16, 16) * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(devicePixelRatioF());
        logo->setPixmap(pixmap);
    }
    headerRow->addWidget(logo);
    headerRow->addWidget(
        label(QStringLiteral("Kestrova"), m_look.headline, palette().color(QPalette::WindowText), header));
    headerRow->addStretch(1);
    auto *dot = new Dot(8, header);
    dot->setObjectName(QStringLiteral("connectionDot"));
    // refreshHeader() casts this pointer back to Dot without a check, so nothing but a Dot may be
    // stored here.
    m_dot = dot;
    headerRow->addWidget(dot);
    return header;
}

// Open Kestrova (signed in), Open at Login, Quit Kestrova.
QWidget *MenuBarView::footer()
{
    const QColor rule = faded(m_look.secondary, 0.35);
    auto *footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("menuBarFooter"));
    auto *footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(0, 2, 0, 2);
    footerColumn->setSpacing(0);
    // Builds a full-width footer command. The symbol is optional: when the look has no symbol
    // function the button shows its text alone.
    const auto commandButton = [this, footer](const QString &text, const QString &symbol, const QString &name) {
        auto *button = new QPushButton(text, footer);
        button->setObjectName(name);
        button->setFlat(true);
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(m_look.callout);
        if (m_look.symbol)
            button->setIcon(QIcon(m_look.symbol(symbol, 16, palette().color(QPalette::WindowText))));
        button->setIconSize(QSize(16, 16));
        // The side padding is kSide, which gives "6px 12px", so the command's content starts at
        // the same inset as the header and the switch row.
        button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px %1px; border: none;"
                                             " border-radius: 5px; }"
                                             "QPushButton:hover { background-color: palette(highlight);"
                                             " color: palette(highlighted-text); }")
                                  .arg(kSide));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        return button;
    };

    // Groups the command with the divider below it, so that one setVisible() in refresh() hides
    // both and no stray line is left while signed out.
    m_openRow = new QWidget(footer);
    auto *openColumn = new QVBoxLayout(m_openRow);
    openColumn->setContentsMargins(0, 0, 0, 0);
    openColumn->setSpacing(0);
    QPushButton *open = commandButton(QStringLiteral("Open Kestrova"), QStringLiteral("macwindow"),
                                      QStringLiteral("openKestrovaButton"));
    connect(open, &QPushButton::clicked, this, &MenuBarView::openMainWindow);
    openColumn->addWidget(open);
    openColumn->addWidget(divider(rule, kSide, m_openRow));
    footerColumn->addWidget(m_openRow);

    auto *switchRow = new QWidget(footer);
    auto *switchLayout = new QHBoxLayout(switchRow);
    switchLayout->setContentsMargins(kSide, 6, kSide, 6);
    m_loginSwitch = new QCheckBox(QStringLiteral("Open at Login"), switchRow);
    m_loginSwitch->setObjectName(QStringLiteral("openAtLoginSwitch"));
    m_loginSwitch->setFont(m_look.callout);
    m_loginSwitch->setChecked(m_launchAtLogin);
    // Only the user's changes: the initial state is not a change.
    connect(m_loginSwitch, &QCheckBox::toggled, this, &MenuBarView::toggleLaunchAtLogin);
    switchLayout->addWidget(m_loginSwitch);
    footerColumn->addWidget(switchRow);
    footerColumn->addWidget(divider(rule, kSide, footer));

    QPushButton *quit = commandButton(QStringLiteral("Quit Kestrova"), QStringLiteral("power"),
                                      QStringLiteral("quitButton"));
    // Calling an empty std::function throws, hence the test.
    connect(quit, &QPushButton::clicked, this, [this] {
        if (m_actions.quit)
            m_actions.quit();
    });
    footerColumn->addWidget(quit);
    return footer;
}

// A repeated state returns early, since each refresh() throws away and rebuilds the whole middle.
void MenuBarView::setSignedIn(bool signedIn)
{
    if (signedIn == m_signedIn)
        return;
    m_signedIn = signedIn;
    refresh();
}

// The verb follows the count: 1 gives "1 needs your attention", 3 gives "3 need your attention".
QString MenuBarView::attentionText(qint64 count)
{
    return QString::number(count) + QStringLiteral(" need") + (count == 1 ? QStringLiteral("s") : QString())
           + QStringLiteral(" your attention");
}

MenuBarView::StatusIcon MenuBarView::statusIcon(const QString &status) const
{
    if (status == QLatin1String("approval_required"))
        return {QStringLiteral("hand.raised.fill"), m_look.orange};
    if (status == QLatin1String("error"))
        return {QStringLiteral("exclamationmark.triangle.fill"), m_look.red};
    if (status == QLatin1String("running"))
        return {QStringLiteral("gearshape.2.fill"), m_look.blue};
    if (status == QLatin1String("waiting"))
        return {QStringLiteral("clock.fill"), m_look.secondary};
    // A status not listed above still gets a neutral symbol, so a new value from the feed never
    // leaves a row without one.
    return {QStringLiteral("circle.fill"), m_look.secondary};
}

// Shared by the footer's command and the signed-out button. The popup is dismissed before the main
// window is asked to open.
void MenuBarView::openMainWindow()
{
    if (m_actions.dismiss)
        m_actions.dismiss();
    if (m_actions.openMainWindow)
        m_actions.openMainWindow();
}

// The callback's answer, not the user's click, decides the state kept. Without a callback the old
// state stands and the switch flips back.
void MenuBarView::toggleLaunchAtLogin(bool enabled)
{
    // Correcting the switch emits toggled again, so this slot re-enters with the real state. If
    // turning it on is answered with false, the switch goes off and the callback runs once more
    // with false; the recursion ends when answer and switch agree.
    m_launchAtLogin = m_actions.setLaunchAtLogin ? m_actions.setLaunchAtLogin(enabled) : m_launchAtLogin;
    // The switch shows the item's real state: a refused registration turns it off again.
    if (m_loginSwitch->isChecked() != m_launchAtLogin)
        m_loginSwitch->setChecked(m_launchAtLogin);
}

QLabel *MenuBarView::label(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *l = new QLabel(parent);
    // Text from the server is shown as written, never as markup.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font);
    // Works on a copy of the label's palette and changes the text role alone, so the other colours
    // stay as inherited.
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

QLabel *MenuBarView::symbolLabel(const QString &name, int size, const QColor &color, QWidget *parent)
{
    auto *l = new QLabel(parent);
    // Makes a symbol findable by its name, as in "symbol:moon.zzz".
    l->setObjectName(QStringLiteral("symbol:") + name);
    if (m_look.symbol)
        l->setPixmap(m_look.symbol(name, size, color));
    // The size holds even without a picture, so rows keep their alignment when the look has no
    // symbol function.
    l->setFixedSize(size, size);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// Runs alone on a connection change and as the first step of refresh(). Colour and tooltip are
// updated even while the dot is hidden, so they are right the moment it appears.
void MenuBarView::refreshHeader()
{
    auto *dot = static_cast<Dot *>(m_dot);
    dot->setVisible(m_signedIn);
    const bool connected = m_feed.isConnected();
    dot->setColor(connected ? m_look.green : faded(m_look.secondary, 0.4));
    dot->setToolTip(connected ? QStringLiteral("Connected — watching for activity") : QStringLiteral("Reconnecting…"));
}

// Builds the middle from scratch out of the current feed and notifications instead of patching
// widgets, so no row can show stale data.
void MenuBarView::refresh()
{
    refreshHeader();
    m_openRow->setVisible(m_signedIn);

    // Created without a parent; setWidget() below hands ownership to the scroll area.
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(kSide, kSide, kSide, kSide);
    stack->setSpacing(10);
    if (m_signedIn) {
        stack->addWidget(activitySection(content));
        if (!m_notifications.unread().isEmpty())
            stack->addWidget(recentSection(content));
    } else {
        stack->addWidget(signedOutSection(content));
    }
    // Takes up spare height, so the sections stay at the top when the viewport is taller than they
    // are.
    stack->addStretch(1);

    // The new content replaces the old at once; the old goes after this event.
    if (QWidget *old = m_scroll->takeWidget()) {
        old->hide();
        old->setParent(nullptr);
        // takeWidget() gives up ownership, so without this the old content would leak. Deleting it
        // later rather than now keeps its widgets alive if one of them is still handling the event
        // that led here.
        old->deleteLater();
    }
    m_scroll->setWidget(content);
    // Set before the filter is installed and fitToContent() runs, because both rely on it. From
    // here on, events of the old content no longer match.
    m_content = content;
    // Sizes settle once the style has polished the new widgets.
    content->installEventFilter(this);
    fitToContent();
}

// Watches without consuming: the event is passed to the base class, so the content still handles
// its own layout request.
bool MenuBarView::eventFilter(QObject *watched, QEvent *event)
{
    // A filter runs before the watched widget gets the event. Queuing the call lets the content
    // process its layout request first, so the measured size is the new one.
    if (watched == m_content && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(this, &MenuBarView::fitToContent, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

// Measures again on showing, since sizes taken before the widgets were polished may use other
// fonts or margins.
void MenuBarView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    fitToContent();
}

void MenuBarView::fitToContent()
{
    if (!m_content)
        return;
    QLayout *layout = m_content->layout();
    // Applies pending layout changes now, otherwise the size hints read below could be those from
    // before them.
    layout->activate();
    // The height the content needs at the panel's width, never less than it accepts.
    const int wanted = std::max(m_content->hasHeightForWidth() ? m_content->heightForWidth(panelWidth)
                                                               : m_content->sizeHint().height(),
                                m_content->minimumSizeHint().height());
    // Caps the height at the limit. Content of exactly that height still counts as fitting,
    // because the scroll bar policy tests for more than the limit.
    const int height = std::min(wanted, scrollHeightLimit);
    // A scroll bar only when the content is taller than the panel allows: one that
    // came and went would narrow the text and make it wrap anew.
    m_scroll->setVerticalScrollBarPolicy(wanted > scrollHeightLimit ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Stops here when nothing changes, so that a layout request can't keep causing new ones. The
    // minimum is compared too, because a layout may have given the same height by chance without
    // it being fixed yet.
    if (m_scroll->height() == height && m_scroll->minimumHeight() == height)
        return;
    // Fixing the height makes the panel's own size hint follow the content, which the adjustSize()
    // below depends on.
    m_scroll->setFixedHeight(height);
    // An open panel grows and shrinks with its content.
    if (QWidget *top = window(); top != this && top->isVisible())
        top->adjustSize();
}

// Shows up to two parts: a line with the number of tasks needing attention, then either the
// running tasks or a quiet message.
QWidget *MenuBarView::activitySection(QWidget *parent)
{
    auto *section = new QWidget(parent);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    const AgentActivityCounts &counts = m_feed.counts();
    // Counts come from the server: a sum beyond the range stops at its end.
    qint64 attention = 0;
    // The builtin returns true on overflow and leaves a wrapped sum. Overflow needs two addends of
    // the same sign, so the sign of one tells which end was passed: the maximum plus 1 would wrap
    // to a negative number and hide the line, and becomes the maximum instead. In the normal case
    // 2 approvals and 1 error give 3.
    if (__builtin_add_overflow(counts.approvalRequired, counts.error, &attention))
        attention = counts.error > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    if (attention >= 1) {
        auto *line = new QWidget(section);
        line->setObjectName(QStringLiteral("attentionLabel"));
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(symbolLabel(QStringLiteral("exclamationmark.bubble.fill"), 16, m_look.orange, line));
        QLabel *text = label(attentionText(attention), m_look.calloutSemibold, m_look.orange, line);
        text->setObjectName(QStringLiteral("attentionText"));
        row->addWidget(text, 1);
        column->addWidget(line);
    }

    const QList<AgentActivity> active = m_feed.activeSubagents();
    if (!active.isEmpty()) {
        QLabel *caption = label(QStringLiteral("Working now"), m_look.caption, m_look.secondary, section);
        caption->setObjectName(QStringLiteral("workingNowCaption"));
        column->addWidget(caption);
        // Shows the first shownTasks entries in the feed's order. The explicit type lets std::min
        // compare the list's size with the constant.
        for (qsizetype i = 0; i < std::min<qsizetype>(active.size(), shownTasks); ++i)
            column->addWidget(activityRow(active.at(i), section));
    } else if (attention == 0) {
        // Reached only with no active task and a total of exactly 0. A waiting approval or an
        // error therefore never appears beside "All quiet", and a negative total shows neither
        // line.
        auto *quiet = new QWidget(section);
        quiet->setObjectName(QStringLiteral("quietLabel"));
        auto *row = new QHBoxLayout(quiet);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(symbolLabel(QStringLiteral("moon.zzz"), 16, m_look.secondary, quiet));
        QLabel *text = label(QStringLiteral("All quiet — your Tovrins are idle."), m_look.callout, m_look.secondary,
                             quiet);
        text->setObjectName(QStringLiteral("quietText"));
        row->addWidget(text, 1);
        column->addWidget(quiet);
    }
    return section;
}

QWidget *MenuBarView::activityRow(const AgentActivity &task, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("activityRow"));
    // Ties the row to its task, since the visible text need not be unique.
    row->setProperty("taskId", task.id);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    const StatusIcon icon = statusIcon(task.status);
    QLabel *symbol = symbolLabel(icon.symbol, 14, icon.color, row);
    // Must follow symbolLabel(), which fixes the width at 14. Widening it to the 16 pixel column
    // centres the symbol and keeps the titles in line.
    symbol->setFixedWidth(kSymbolColumn);
    line->addWidget(symbol, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    // With side padding 12, the symbol column 16 and the row spacing 8, this is panelWidth - 24 -
    // 16 - 8 - 16 = panelWidth - 64. Change it together with the margins and spacing above.
    const int textWidth = panelWidth - 2 * kSide - kSymbolColumn - 8 - 16;  // room for a scroll bar
    QLabel *title = label(clampedLines(task.title(), m_look.callout, textWidth, 2), m_look.callout,
                          palette().color(QPalette::WindowText), row);
    title->setObjectName(QStringLiteral("activityTitle"));
    title->setToolTip(task.title());
    texts->addWidget(title);
    QLabel *status = label(task.statusLabel(), m_look.caption2, m_look.secondary, row);
    status->setObjectName(QStringLiteral("activityStatus"));
    texts->addWidget(status);
    line->addLayout(texts, 1);
    return row;
}

// Expects at least one unread notification, which refresh() checks; with none it would show a
// heading over nothing.
QWidget *MenuBarView::recentSection(QWidget *parent)
{
    auto *section = new QWidget(parent);
    section->setObjectName(QStringLiteral("recentSection"));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *rule = divider(faded(m_look.secondary, 0.35), 0, section);
    rule->setContentsMargins(0, 2, 0, 2);
    column->addWidget(rule);
    column->addWidget(label(QStringLiteral("Recent"), m_look.caption, m_look.secondary, section));

    // There is no symbol column here, so the text gets more room than in activityRow(): panelWidth
    // - 24 - 16 = panelWidth - 40.
    const int textWidth = panelWidth - 2 * kSide - 16;
    const QList<AppNotification> &unread = m_notifications.unread();
    for (qsizetype i = 0; i < std::min<qsizetype>(unread.size(), shownNotifications); ++i) {
        const AppNotification &n = unread.at(i);
        auto *entry = new QWidget(section);
        entry->setObjectName(QStringLiteral("recentRow"));
        entry->setProperty("notificationId", n.id);
        auto *lines = new QVBoxLayout(entry);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(1);
        // A notification without a title falls back to the application's name, so the entry never
        // starts with a blank line.
        const QString title = n.title.isEmpty() ? QStringLiteral("Kestrova") : n.title;
        QLabel *titleLabel = label(clampedLines(title, m_look.callout, textWidth, 1), m_look.callout,
                                   palette().color(QPalette::WindowText), entry);
        titleLabel->setObjectName(QStringLiteral("recentTitle"));
        lines->addWidget(titleLabel);
        // An empty body gets no label at all, which keeps such an entry one line high.
        if (!n.body.isEmpty()) {
            QLabel *body = label(clampedLines(n.body, m_look.caption2, textWidth, 2), m_look.caption2, m_look.secondary,
                                 entry);
            body->setObjectName(QStringLiteral("recentBody"));
            lines->addWidget(body);
        }
        column->addWidget(entry);
    }
    return section;
}

QWidget *MenuBarView::signedOutSection(QWidget *parent)
{
    auto *section = new QWidget(parent);
    section->setObjectName(QStringLiteral("signedOutSection"));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QLabel *text = label(QStringLiteral("Sign in to see what your Tovrins are working on."), m_look.callout,
                         m_look.secondary, section);
    // Wrapping makes this label's height depend on its width, which is why fitToContent() asks for
    // heightForWidth() before it falls back to the size hint.
    text->setWordWrap(true);
    column->addWidget(text);
    auto *open = new QPushButton(QStringLiteral("Open Kestrova"), section);
    open->setObjectName(QStringLiteral("signedOutOpenButton"));
    open->setAutoDefault(false);
    open->setFont(m_look.callout);
    // With the left alignment below, this keeps the button at its natural size instead of
    // stretching it across the panel.
    open->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(open, &QPushButton::clicked, this, &MenuBarView::openMainWindow);
    column->addWidget(open, 0, Qt::AlignLeft);
    return section;
}
