/*
 * Builds the sidebar and keeps its list in step with MacSidebarModel. User actions go to the
 * model; its changed signal comes back through scheduleRefresh, which gathers several changes into
 * one refreshNow. That calls rebuildList, which describes the rows as entries with a key, a height
 * and functions to make and update a widget, and hands them to SidebarRows. The dates on the rows
 * follow one shared clock through followClock and refreshDates. The model's prompt state is
 * separate: promptsChanged leads to syncPrompts, which opens or dismisses the text prompts.
 */
#include "mainwindow/MacSidebar.h"

#include "session/AppState.h"
#include "chat/ChatStore.h"
#include "mainwindow/MacHistoryRow.h"
#include "mainwindow/MacProfileBar.h"
#include "mainwindow/MacWorkforceRow.h"
#include "mainwindow/SidebarNavRow.h"
#include "mainwindow/SidebarRows.h"
#include "mainwindow/TextPrompt.h"
#include "mainwindow/TovrinDropTarget.h"
#include "files/StackmereFileHelpers.h"
#include "ui/RelativeTimes.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace {

// Plain text format makes a label show a name with markup characters as written instead of
// interpreting it; names here come from users.
QLabel *textLabel(const QString &text, Theme::TextStyle style, QFont::Weight weight, const QColor &color,
                  QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(style, weight));
    Theme::setTextColor(label, color);
    return label;
}

// The help text is only the tooltip. Callers that need a name for screen readers set it themselves
// on the returned button.
QToolButton *symbolButton(const QString &symbol, const QColor &color, int size, const QString &help, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(Symbols::icon(symbol, color));
    button->setIconSize(QSize(size, size));
    button->setToolTip(help);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A section's header: chevron, name, member count and the "…" button. A click, Return
// or Space collapses or expands it, Left collapses and Right expands; its context menu
// comes by a right click, the Menu key or Shift+F10.
class SectionHeaderRow : public QWidget {
public:
    // The labels start empty and setState fills them at the end, once the chevron, the count and
    // the menu button exist. Creation and later updates so share one path.
    SectionHeaderRow(const QString &name, int count, bool collapsed, const QPalette &pal)
    {
        setObjectName(QStringLiteral("sectionHeader"));
        setProperty("sidebarListItem", true);
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(4, 2 + 4, 4, 2);
        row->setSpacing(5);
        m_chevron = new QLabel(this);
        m_chevron->setObjectName(QStringLiteral("sectionChevron"));
        m_chevron->setFixedSize(kChevron + 2, kChevron + 2);
        m_chevron->setAlignment(Qt::AlignCenter);
        m_secondary = Theme::secondary(pal);
        row->addWidget(m_chevron);
        m_name = textLabel(QString(), Theme::TextStyle::caption, QFont::DemiBold, m_secondary, this);
        m_name->setObjectName(QStringLiteral("sectionName"));
        m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(m_name, 1);
        m_count = textLabel(QString(), Theme::TextStyle::caption2, QFont::Normal, Theme::tertiary(pal), this);
        m_count->setObjectName(QStringLiteral("sectionCount"));
        row->addWidget(m_count);
        row->addSpacing(4);
        m_menu = symbolButton(QStringLiteral("ellipsis"), m_secondary, 12,
                              QStringLiteral("Rename or delete this section"), this);
        m_menu->setObjectName(QStringLiteral("sectionMenuButton"));
        m_menu->setStyleSheet(QStringLiteral("QToolButton { padding: 3px 5px; }"));
        row->addWidget(m_menu);
        m_tint = Theme::tint(pal);
        setState(name, count, collapsed);
    }

    // Callbacks in place of signals, as the class has no Q_OBJECT. Both may be empty and are
    // tested before each call. The flag given to onMenu is true when the menu was asked for from
    // the keyboard.
    std::function<void()> onToggle;
    std::function<void(QPoint, bool)> onMenu;

    QToolButton *menuButton() const { return m_menu; }

    void setState(const QString &name, int count, bool collapsed)
    {
        // Compared in the form that is displayed, so an update with the same name touches neither
        // the label nor the accessible names.
        const QString shown = oneLine(name);
        if (shown != m_name->text()) {
            m_name->setText(shown);
            // Read out as plain words, without the marks that keep its direction on screen.
            const QString spoken = name.simplified();
            setAccessibleName(spoken);
            m_menu->setAccessibleName(QStringLiteral("Section options: %1").arg(spoken));
        }
        m_count->setText(QString::number(count));
        setAccessibleDescription(count == 1 ? QStringLiteral("1 Tovrin") : QStringLiteral("%1 Tovrins").arg(count));
        // The chevron is redrawn only when the state flips. The test for a missing pixmap lets the
        // first call through: a section that starts expanded equals the default of m_collapsed and
        // would otherwise get no chevron.
        if (m_collapsed == collapsed && !m_chevron->pixmap().isNull())
            return;
        m_collapsed = collapsed;
        setProperty("collapsed", collapsed);
        // One symbol serves both states: it points right when collapsed and is turned by 90
        // degrees to point down when expanded.
        QPixmap pixmap = Symbols::pixmap(QStringLiteral("chevron.right"), kChevron, m_secondary, devicePixelRatioF());
        if (!collapsed)
            pixmap = pixmap.transformed(QTransform().rotate(90), Qt::SmoothTransformation);
        m_chevron->setPixmap(pixmap);
        // The flags in this event name the states that changed, not their new values. Expanded and
        // collapsed always flip together, so both are set.
        QAccessible::State state;
        state.expanded = true;
        state.collapsed = true;
        QAccessibleStateChangeEvent event(this, state);
        QAccessible::updateAccessibility(&event);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Acts on release, and only inside the row, so a press can be called off by moving away
        // before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onToggle)
            onToggle();
    }
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        if (onMenu)
            onMenu(event->globalPos(), event->reason() == QContextMenuEvent::Keyboard);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        const int key = event->key();
        // Left and Right act only where they change something: Left on an expanded section, Right
        // on a collapsed one. In the other case the key goes on to the base class and can be used
        // further up.
        const bool toggle = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space
                            || (key == Qt::Key_Left && !m_collapsed) || (key == Qt::Key_Right && m_collapsed);
        if (toggle) {
            // A held key toggles once. Its repeats are swallowed here as well, otherwise the
            // section would flicker open and shut.
            if (!event->isAutoRepeat() && onToggle)
                onToggle();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent *event) override
    {
        // The focus ring is drawn in paintEvent only while the row has the focus, so gaining or
        // losing it needs a repaint.
        QWidget::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QWidget::focusOutEvent(event);
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        if (!hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::withOpacity(m_tint, 0.8), 2));
        // The pen is 2 wide and centred on its path, so an inset of 1 keeps the outer half of the
        // stroke inside the widget; at the top the inset is 3.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 3, -1, -1), 6, 6);
    }

private:
    static constexpr int kChevron = 9;
    QLabel *m_chevron;
    QLabel *m_name;
    QLabel *m_count;
    QToolButton *m_menu;
    // Taken from the palette at construction and kept, since setState draws the chevron again
    // later without being given a palette.
    QColor m_secondary;
    QColor m_tint;
    bool m_collapsed = false;
};

// A menu opened from the keyboard starts on its first entry, as the desktop's menus
// do, without opening a submenu.
void selectFirstEntry(QMenu *menu)
{
    // The menu must already be open. A Down key sent to an open menu with nothing selected moves
    // to the first entry, and a submenu there stays closed.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &down);
}

// The Tovrin a nickname prompt renames: its shown name, with its own name when a
// nickname hides it.
QString nicknameSubject(const Role &role, const QString &shown)
{
    // A role named "Ada" with the nickname "Bo" gives "For Bo (Ada)". With no nickname, or one
    // equal to the name, it gives "For Ada", without saying the name twice.
    if (shown.isEmpty() || shown == role.name)
        return QStringLiteral("For ") + oneLine(role.name);
    return QStringLiteral("For ") + oneLine(shown) + QStringLiteral(" (") + oneLine(role.name) + QStringLiteral(")");
}

}  // namespace

// The order matters. The model comes first because the build functions read it and connect to it;
// refreshNow comes last because it uses the search field, the count label, the rows and the clock,
// which are all set by then.
MacSidebar::MacSidebar(AppState &app, MacSidebarModel::Bindings bindings, QWidget *parent)
    : QWidget(parent)
    , m_model(new MacSidebarModel(app, std::move(bindings), this))
{
    setObjectName(QStringLiteral("sidebar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(buildSearchField());

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("sidebarList"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list inside takes the keyboard; the scroll area itself is no Tab stop.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // A slim bar that leaves the rows their width, in place of the desktop's arrows.
    m_scroll->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(127,127,127,0.35); border-radius: 3px; min-height: 28px;"
        " margin: 1px; }"
        "QScrollBar::handle:vertical:hover { background: rgba(127,127,127,0.55); }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    auto *content = new QWidget(m_scroll);
    content->setObjectName(QStringLiteral("sidebarContent"));
    content->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(10, 2, 10, 10);
    list->setSpacing(0);
    list->addWidget(buildWorkforceHeader());
    // The workforce, the navigation rows and the history: one list for the keyboard,
    // with widgets only for the rows in view.
    m_rows = new SidebarRows(m_scroll, content);
    // The key is read when it is asked for, so it follows the selection that rebuildList last
    // found.
    m_rows->setPreferredKey([this] { return m_selectedKey; });
    list->addWidget(m_rows);
    list->addStretch(1);
    m_scroll->setWidget(content);
    column->addWidget(m_scroll, 1);

    auto *divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("sidebarDivider"));
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, Theme::withOpacity(palette().color(QPalette::Text), 0.4 * 0.25));
    divider->setPalette(dividerPalette);
    column->addWidget(divider);
    column->addWidget(new MacProfileBar(app, this));

    // Two separate paths: a change of content is put off and gathered, while a change of prompt
    // state is acted on at once.
    connect(m_model, &MacSidebarModel::changed, this, &MacSidebar::scheduleRefresh);
    connect(m_model, &MacSidebarModel::promptsChanged, this, &MacSidebar::syncPrompts);
    // The list follows the shared clock for all its rows' dates (see followClock).
    m_clock = &RelativeTimes::shared();
    m_clock->follow(m_rows, [this] { refreshDates(); });
    refreshNow();
}

MacSidebar::~MacSidebar()
{
    // The prompts and the popover are windows of their own: they go with the sidebar.
    delete m_newSectionPrompt;
    delete m_renamePrompt;
    delete m_nicknamePrompt;
    // Its destroyed handler reads m_model. Deleted here, it runs while the model still exists;
    // left to the destruction of the children, the model could be gone first.
    delete m_popover;
}

QWidget *MacSidebar::buildHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("brandHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(12, 12, 12, 8);
    row->setSpacing(9);
    auto *logo = new QLabel(header);
    logo->setObjectName(QStringLiteral("brandLogo"));
    const qreal ratio = devicePixelRatioF();
    // The logo is drawn at twice its size or more and then scaled down, which smooths its edges on
    // a plain screen. At ratio 1 it is drawn at 44 and scaled to 22 pixels; at 1.5 it is drawn at
    // 44 and scaled to 33. The ratio set on the pixmap keeps it 22 units wide in the layout.
    QImage image = Theme::tinted(Theme::brandLogo(int(22 * std::max<qreal>(ratio, 2))), Theme::tint(palette()));
    QPixmap pixmap = QPixmap::fromImage(image).scaled(int(22 * ratio), int(22 * ratio), Qt::KeepAspectRatio,
                                                      Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(ratio);
    logo->setPixmap(pixmap);
    logo->setFixedSize(22, 22);
    row->addWidget(logo);
    auto *names = new QVBoxLayout;
    names->setSpacing(0);
    names->addWidget(textLabel(QStringLiteral("Kestrova"), Theme::TextStyle::headline, QFont::DemiBold,
                               palette().color(QPalette::Text), header));
    names->addWidget(textLabel(QStringLiteral("Stackmere Console"), Theme::TextStyle::caption2, QFont::Normal,
                               Theme::secondary(palette()), header));
    row->addLayout(names);
    row->addStretch(1);
    QToolButton *newChat = symbolButton(QStringLiteral("square.and.pencil"), palette().color(QPalette::Text),
                                        Theme::symbolSize(Theme::TextStyle::body), QStringLiteral("New Chat"), header);
    newChat->setObjectName(QStringLiteral("newChatButton"));
    newChat->setAccessibleName(QStringLiteral("New Chat"));
    connect(newChat, &QToolButton::clicked, this, [this] { m_model->newChat(); });
    row->addWidget(newChat);
    return header;
}

QWidget *MacSidebar::buildSearchField()
{
    auto *outer = new QWidget(this);
    auto *outerLayout = new QHBoxLayout(outer);
    outerLayout->setContentsMargins(12, 0, 12, 8);
    auto *box = new QFrame(outer);
    box->setObjectName(QStringLiteral("searchBox"));
    const QColor fill = Theme::withOpacity(Theme::quaternary(palette()), 0.6);
    box->setStyleSheet(QStringLiteral("QFrame#searchBox { background: rgba(%1,%2,%3,%4); border-radius: 8px; }")
                           .arg(fill.red())
                           .arg(fill.green())
                           .arg(fill.blue())
                           .arg(fill.alphaF()));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(9, 6, 9, 6);
    row->setSpacing(6);
    auto *glass = new QLabel(box);
    const int size = Theme::symbolSize(Theme::TextStyle::callout);
    glass->setPixmap(
        Symbols::pixmap(QStringLiteral("magnifyingglass"), size, Theme::secondary(palette()), devicePixelRatioF()));
    row->addWidget(glass);
    m_search = new QLineEdit(box);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Search"));
    m_search->setFrame(false);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    m_search->setAccessibleName(QStringLiteral("Search"));
    // The desktop's habit for a search field: a clear button while it holds text.
    m_search->setClearButtonEnabled(true);
    // Filled before textChanged is connected, so the starting text is not sent back to the model
    // as if it had been typed.
    m_search->setText(m_model->search());
    // Typed, cleared by its button or by Escape: the search follows at once.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) { m_model->setSearch(text); });
    // eventFilter sees the field's keys before the field does; Escape, Return and Down get a
    // meaning for the list there.
    m_search->installEventFilter(this);
    row->addWidget(m_search, 1);
    outerLayout->addWidget(box);
    return outer;
}

QWidget *MacSidebar::buildWorkforceHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("workforceHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(6);
    row->addWidget(textLabel(QStringLiteral("My workforce"), Theme::TextStyle::caption, QFont::DemiBold,
                             Theme::secondary(palette()), header));
    row->addStretch(1);
    QToolButton *add = symbolButton(QStringLiteral("folder.badge.plus"), Theme::secondary(palette()), 14,
                                    QStringLiteral("New section"), header);
    add->setObjectName(QStringLiteral("newSectionButton"));
    add->setAccessibleName(QStringLiteral("New section"));
    connect(add, &QToolButton::clicked, this, [this] { m_model->beginNewSection(); });
    row->addWidget(add);
    m_workforceCount = textLabel(QString(), Theme::TextStyle::caption, QFont::Normal, Theme::secondary(palette()),
                                 header);
    m_workforceCount->setObjectName(QStringLiteral("workforceCount"));
    row->addWidget(m_workforceCount);
    return header;
}

void MacSidebar::scheduleRefresh()
{
    // Many changes in one turn of the event loop cost one rebuild. Waiting for the next turn also
    // means that a row whose click caused the change has finished handling it before the list is
    // rebuilt. refreshNow clears the flag, so when it is called directly the waiting timer finds
    // nothing to do.
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_refreshPending)
            refreshNow();
    });
}

void MacSidebar::refreshNow()
{
    m_refreshPending = false;
    // Written only when the texts differ, as setText would move the cursor to the end while the
    // user types. The textChanged it causes brings back the text the search already has, and
    // MacRootView ignores an equal one.
    if (m_search->text() != m_model->search())
        m_search->setText(m_model->search());
    m_workforceCount->setText(QString::number(m_model->workforceCount()));
    rebuildList();
    followClock();
    // A popover whose section went away closes.
    if (m_popover && m_popover->isVisible()) {
        // Looked up by id, so a section that was only renamed or moved keeps its popover open.
        bool exists = false;
        for (const WorkforceSection &section : m_model->app().workforceSections())
            exists = exists || section.id == m_popoverSectionId;
        if (!exists)
            m_popover->hide();
    }
}

namespace {

// How long until the text of a date `ageMs` old (negative: ahead) next changes, by the
// shared clock's rule: every second while it is under a minute away, every minute after.
qint64 nextDateChangeIn(qint64 ageMs)
{
    // The step is chosen by distance, past or future: 12,300 ms away counts in seconds, 150,000 ms
    // away in minutes.
    const qint64 span = ageMs < 0 ? -ageMs : ageMs;
    const qint64 unit = span < 60'000 ? 1'000 : 60'000;
    // For a past date this is the rest of the current step: an age of 12,300 gives 1,000 - 300 =
    // 700, and 150,000 gives 60,000 - 30,000 = 30,000. A future date comes nearer, so its text
    // changes just after the remainder is used up: 12,300 ahead gives 300 + 1 = 301. The result is
    // at least 1, so the clock is never asked to wake at once.
    return ageMs >= 0 ? unit - ageMs % unit : span % unit + 1;
}

}  // namespace

void MacSidebar::refreshDates()
{
    if (!m_clock)
        return;
    const QDateTime now = m_clock->now();
    // All rows are given the same reading of the clock, so two equal dates cannot show different
    // texts. Hidden rows are passed over; they get their date when they are updated and shown
    // again.
    for (auto *row : m_rows->findChildren<MacWorkforceRow *>(Qt::FindDirectChildrenOnly))
        if (row->isVisible())
            row->refreshLastUsed(now);
    followClock();
}

// The list, not each row, follows the clock, with the date of the row whose text
// changes first: every row coming or going would make the clock look at every date on
// screen again (a trip through the time zone each), and a search keystroke over a long
// workforce brings dozens of rows in and out. The clock wakes when that text changes,
// the list refreshes every row in view, and the next date to change is picked again.
void MacSidebar::followClock()
{
    m_followClockPending = false;
    if (!m_clock)
        return;
    const qint64 nowMs = m_clock->now().toMSecsSinceEpoch();
    std::optional<QDateTime> first;
    qint64 firstDelay = 0;
    for (auto *row : m_rows->findChildren<MacWorkforceRow *>(Qt::FindDirectChildrenOnly)) {
        // Rows without a date or out of view must not wake the clock, since nothing on screen
        // would change.
        if (!row->lastUsed() || !row->isVisible())
            continue;
        // With ages of 12,300 and 150,000 ms the delays are 700 and 30,000, so the first row's
        // date is chosen. On equal delays the earlier one stays, which makes no difference to the
        // time of waking.
        const qint64 delay = nextDateChangeIn(nowMs - row->lastUsed()->toMSecsSinceEpoch());
        if (!first || delay < firstDelay) {
            first = row->lastUsed();
            firstDelay = delay;
        }
    }
    // When no visible row has a date, none is passed, which replaces the date set earlier.
    m_clock->setMoment(m_rows, first);
}

void MacSidebar::scheduleFollowClock()
{
    // Rows made as the list scrolls: their dates count from the next turn of the loop.
    if (std::exchange(m_followClockPending, true))
        return;
    // However many rows ask within one turn, followClock runs once for them. It clears the flag
    // itself, so a direct call in between makes this timer do nothing.
    QTimer::singleShot(0, this, [this] {
        if (m_followClockPending)
            followClock();
    });
}

bool MacSidebar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // The Enter key of the number pad carries the keypad modifier; without masking it out,
        // that key would not count as pressed alone.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        // Escape is taken only while there is text to clear. In an empty field it passes on and
        // keeps whatever meaning it has elsewhere.
        if (key->key() == Qt::Key_Escape && mods == Qt::NoModifier && !m_search->text().isEmpty()) {
            m_search->clear();
            return true;
        }
        // Return is used up here even when nothing matches or the field is empty.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
            openFirstMatch();
            return true;
        }
        if (key->key() == Qt::Key_Down && mods == Qt::NoModifier) {
            // Typing only schedules a refresh, so the list may still show the rows of the previous
            // text. Bringing it up to date first makes Down land on a row that fits what was
            // typed.
            if (m_refreshPending)
                refreshNow();
            // The first row that can take the focus: the line for an empty workforce, the
            // \"Ungrouped\" header and the history titles are skipped.
            for (qsizetype i = 0; i < m_rows->count(); ++i)
                if (m_rows->entry(i).focusable)
                    return m_rows->focusRow(i, Qt::TabFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MacSidebar::openFirstMatch()
{
    // Without a query there is no match to open, and Return must not select some role by accident.
    if (m_model->query().isEmpty())
        return;
    // The matches are read from the model, not from the rows, so a refresh still waiting makes no
    // difference. Roles come before conversations: the history is tried only when no role matches.
    const QList<Role> roles = m_model->filteredRoles();
    if (!roles.isEmpty()) {
        m_model->selectRole(roles.first());
        return;
    }
    const QList<HistoryGroup> groups = m_model->historyGroups();
    if (!groups.isEmpty() && !groups.first().conversations.isEmpty())
        m_model->openHistoryConversation(groups.first().conversations.first());
}

int MacSidebar::probeHeight(const QString &kind, const std::function<QWidget *()> &make)
{
    // Rows are placed by height before their widgets exist, so one sample per kind is measured and
    // its height kept. This holds only for kinds whose height does not depend on their content;
    // wrapped text and roles are handled separately in rebuildList.
    auto it = m_heights.constFind(kind);
    if (it != m_heights.constEnd())
        return *it;
    // The sample is never shown and is deleted on return. It has to be polished before it is
    // measured, or its fonts and style sheet might not count yet.
    std::unique_ptr<QWidget> probe(make());
    probe->ensurePolished();
    const int height = probe->sizeHint().height();
    m_heights.insert(kind, height);
    return height;
}

// Role "r7" in section "s2" has the key "role:r7@s2", and "role:r7@" when ungrouped. rebuildList
// and the remembered selection use the same form.
QString MacSidebar::roleKey(const QString &roleId, const std::optional<QString> &sectionId)
{
    // The row's section is part of what it does (its drops and its menu), so a Tovrin
    // moved between sections gets a new row.
    return QStringLiteral("role:") + roleId + QLatin1Char('@') + sectionId.value_or(QString());
}

void MacSidebar::rebuildList()
{
    using Kind = MacSidebarModel::Item::Kind;
    using Entry = SidebarRows::Entry;
    QList<Entry> entries;
    const QList<Conversation> conversations = m_model->conversations();
    // Worked out once from the conversations and shared by the functions of all role entries. They
    // run after this method has returned, so a reference to a local map would dangle, and a copy
    // in each would be wasteful.
    const auto activity = std::make_shared<const QMap<QString, QDateTime>>(lastActivityByTovrin(conversations));
    const std::optional<Role> selected = m_model->app().selectedRole();
    // Cleared first, so that a selected role that is filtered out or inside a collapsed section
    // leaves no key of a row that is not in the list.
    m_selectedKey.clear();
    const QList<MacSidebarModel::Item> items = m_model->workforceItems();
    entries.reserve(items.size() + conversations.size() + 12);
    const int rowHeight = MacWorkforceRow::heightFor(false);
    const int rowHeightWithDate = MacWorkforceRow::heightFor(true);
    // The rows kept through this change draw their dates against one reading of the
    // shared clock (reading it costs a look at the time zone).
    const QDateTime now = m_clock ? m_clock->now() : RelativeTimes::shared().now();

    for (const MacSidebarModel::Item &item : items) {
        Entry entry;
        switch (item.kind) {
        case Kind::emptyLine: {
            entry.key = QStringLiteral("empty");
            const QString text = item.text;
            auto make = [this, text] {
                QLabel *line = textLabel(text, Theme::TextStyle::caption, QFont::Normal, Theme::secondary(palette()),
                                         nullptr);
                line->setObjectName(QStringLiteral("workforceEmpty"));
                line->setWordWrap(true);
                line->setContentsMargins(4, 2, 4, 2);
                return line;
            };
            // This text wraps, so its height depends on the width and is measured anew at each
            // rebuild, not kept by probeHeight. The floor of 120 is for a list that has no real
            // width yet: at 0 it would be measured as if it were 120 wide, not as a tall column.
            std::unique_ptr<QLabel> probe(make());
            entry.height = probe->heightForWidth(std::max(m_rows->width(), 120));
            entry.make = make;
            entry.update = [text](QWidget *w) { static_cast<QLabel *>(w)->setText(text); };
            break;
        }
        case Kind::sectionHeader: {
            const QString sectionId = *item.sectionId;
            // The key holds the id and not the name, so a section that is renamed, collapsed or
            // gains members keeps its widget, and with it the focus, and is only updated.
            entry.key = QStringLiteral("section:") + sectionId;
            entry.focusable = true;
            entry.height = probeHeight(QStringLiteral("sectionHeader"),
                                       [this, item] { return makeSectionHeader(item); });
            entry.make = [this, item] { return makeSectionHeader(item); };
            // The item is copied into the function, since the list it comes from is gone when this
            // method ends.
            entry.update = [item](QWidget *w) {
                static_cast<SectionHeaderRow *>(w)->setState(item.text, item.count, item.collapsed);
            };
            break;
        }
        case Kind::ungroupedHeader: {
            entry.key = QStringLiteral("ungrouped");
            entry.height = probeHeight(QStringLiteral("ungroupedHeader"),
                                       [this, item] { return makeUngroupedHeader(item); });
            entry.make = [this, item] { return makeUngroupedHeader(item); };
            const int count = item.count;
            entry.update = [count](QWidget *w) {
                // The count is found by its object name, which makeUngroupedHeader sets; the two
                // have to stay the same.
                if (auto *label = w->findChild<QLabel *>(QStringLiteral("ungroupedCount")))
                    label->setText(QString::number(count));
            };
            break;
        }
        case Kind::role: {
            const Role role = *item.role;
            const std::optional<QString> sectionId = item.sectionId;
            entry.key = roleKey(role.roleId, sectionId);
            entry.focusable = true;
            // A role found in the activity map gets the taller row, which has a line for its date.
            // The height is decided here, before any widget is made.
            entry.height = activity->contains(role.roleId) ? rowHeightWithDate : rowHeight;
            // Only the first row of the selected role is remembered, so the key stays at the
            // topmost one if the role is listed more than once.
            if (selected && selected->roleId == role.roleId && m_selectedKey.isEmpty())
                m_selectedKey = entry.key;
            // make and update both ask the model for the row's inputs when they run, so the name,
            // star and selection are those of that moment, not of the rebuild.
            entry.make = [this, role, sectionId, activity] { return makeRoleRow(role, sectionId, *activity); };
            entry.update = [this, role, activity, now](QWidget *w) {
                const MacSidebarModel::RowInputs inputs = m_model->rowInputs(role, *activity);
                static_cast<MacWorkforceRow *>(w)->setInputs(role, inputs.displayName, inputs.starred, inputs.selected,
                                                             inputs.lastUsed, now);
                // A row kept hidden and shown again (a search cleared) counts its date as a
                // new one does; rows on screen are counted by the refresh itself.
                if (inputs.lastUsed && w->isHidden())
                    scheduleFollowClock();
            };
            break;
        }
        case Kind::showMore: {
            // There is one such button in the list, so a fixed key is enough; makeShowMore looks
            // the row up by this same key.
            entry.key = QStringLiteral("showMore");
            entry.focusable = true;
            const QString text = item.text;
            entry.height = probeHeight(QStringLiteral("showMore"), [this, text] { return makeShowMore(text); });
            entry.make = [this, text] { return makeShowMore(text); };
            entry.update = [text](QWidget *w) {
                auto *button = static_cast<QPushButton *>(w);
                button->setText(text);
                button->setAccessibleName(text);
            };
            break;
        }
        }
        entries.append(std::move(entry));
    }

    // The two navigation rows, 12 below the workforce.
    entries.append(Entry{QStringLiteral("gap"), 12, false, {}, {}});
    // Both navigation rows are built alike, so one measurement serves for both. Their text is
    // fixed, which is why their entries have no update function; the gap above has no make
    // function either and is just space.
    const int navHeight = probeHeight(QStringLiteral("nav"), [this] { return makeNavRow(false); });
    entries.append(Entry{QStringLiteral("nav:work"), navHeight, true, [this] { return makeNavRow(false); }, {}});
    entries.append(Entry{QStringLiteral("nav:files"), navHeight, true, [this] { return makeNavRow(true); }, {}});

    const int historyHeight = MacHistoryRow::heightFor(false);
    const int historyHeightWithPreview = MacHistoryRow::heightFor(true);
    for (const HistoryGroup &group : m_model->historyGroups()) {
        const QString title = group.title;
        auto makeTitle = [this, title] {
            QLabel *label = textLabel(title, Theme::TextStyle::caption, QFont::DemiBold, Theme::secondary(palette()),
                                      nullptr);
            label->setObjectName(QStringLiteral("historyHeader"));
            label->setContentsMargins(4, 12, 4, 4);
            return label;
        };
        // The title takes the place of an id: a group that is still there under the same title
        // keeps its header, and the header needs no update because its text is its key.
        entries.append(Entry{QStringLiteral("history:") + title,
                             probeHeight(QStringLiteral("historyHeader"), makeTitle),
                             false,
                             makeTitle,
                             {}});
        for (const Conversation &conversation : group.conversations) {
            Entry entry;
            entry.key = QStringLiteral("conversation:") + conversation.id;
            entry.focusable = true;
            entry.height = MacHistoryRow::hasPreview(conversation) ? historyHeightWithPreview : historyHeight;
            entry.make = [this, conversation] {
                // The click reads the conversation from the row and not from the copy captured
                // here, because update may since have given the row a newer one.
                auto *row = new MacHistoryRow(conversation);
                connect(row, &MacHistoryRow::clicked, this,
                        [this, row] { m_model->openHistoryConversation(row->conversation()); });
                return row;
            };
            entry.update = [conversation](QWidget *w) {
                static_cast<MacHistoryRow *>(w)->setConversation(conversation);
            };
            entries.append(std::move(entry));
        }
    }
    // The complete list is handed over each time. An entry whose key was there before keeps its
    // widget and is updated; the others are made when they come into view.
    m_rows->setEntries(std::move(entries));
}

QWidget *MacSidebar::makeNavRow(bool files)
{
    SidebarNavRow *row = nullptr;
    if (files) {
        // The action is looked up in the model at the click and tested, as a binding may be empty.
        // MacRootView binds this one to opening the storage sheet, and the other row's to the
        // background-work sheet.
        row = new SidebarNavRow(QStringLiteral("Stackmere Files"), QStringLiteral("folder"), [this] {
            if (m_model->bindingsOpenFiles())
                m_model->bindingsOpenFiles()();
        });
        row->setObjectName(QStringLiteral("stackmereFilesRow"));
    } else {
        row = new SidebarNavRow(QStringLiteral("Background work"), QStringLiteral("square.stack.3d.up"), [this] {
            if (m_model->bindingsOpenWork())
                m_model->bindingsOpenWork()();
        });
        row->setObjectName(QStringLiteral("backgroundWorkRow"));
    }
    return row;
}

QWidget *MacSidebar::makeShowMore(const QString &text)
{
    auto *button = new QPushButton(text);
    button->setObjectName(QStringLiteral("showMoreButton"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Theme::font(Theme::TextStyle::caption, QFont::Medium));
    // The text does not shift when the button gets the focus: a border of 2 and a padding of 2
    // take the place of the padding of 4.
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; text-align: left; padding: 4px 4px; color: %1; }"
                       "QPushButton:focus { border: 2px solid %2; border-radius: 6px; padding: 2px 2px; }")
            .arg(Theme::tint(palette()).name(), Theme::withOpacity(Theme::tint(palette()), 0.8).name(QColor::HexArgb)));
    connect(button, &QPushButton::clicked, this, [this, button] {
        // Asked before the toggle, which can lead to the list being rebuilt and the focus moving.
        const bool byKeys = button->hasFocus();
        // The button's own position is where the newly shown roles begin: with the button at 9,
        // the first of them is at 9 after expanding and the button has moved down behind them.
        const qsizetype at = m_rows->indexOf(QStringLiteral("showMore"));
        m_model->toggleShowAllUngrouped();
        // Pressed from the keyboard: the focus goes on to the first Tovrin it brought,
        // which stays near "My workforce", rather than following the button down.
        if (byKeys && m_model->showAllUngrouped()) {
            // The toggle by itself only schedules a refresh. The rows have to exist before one can
            // take the focus, so the list is rebuilt at once. The button is not used after this.
            refreshNow();
            m_rows->focusRow(at, Qt::OtherFocusReason);
        }
    });
    return button;
}

QWidget *MacSidebar::makeSectionHeader(const MacSidebarModel::Item &item)
{
    const QString sectionId = *item.sectionId;
    auto *header = new SectionHeaderRow(item.text, item.count, item.collapsed, palette());
    header->setProperty("sectionId", sectionId);
    QToolButton *menu = header->menuButton();

    // Only the id is kept, and the section is looked up when needed. The header outlives a rename,
    // so a captured section could carry an old name; if the section has been deleted, nothing is
    // found and no menu opens.
    auto findSection = [this, sectionId]() -> std::optional<WorkforceSection> {
        for (const WorkforceSection &section : m_model->app().workforceSections())
            if (section.id == sectionId)
                return section;
        return std::nullopt;
    };
    connect(menu, &QToolButton::clicked, this, [this, findSection, menu] {
        if (const std::optional<WorkforceSection> section = findSection()) {
            m_model->setSettingsSection(*section);
            showPopover(*section, menu);
        }
    });
    header->onToggle = [this, sectionId] { m_model->toggleCollapse(sectionId); };
    header->onMenu = [this, findSection, header](QPoint at, bool byKeyboard) {
        if (const std::optional<WorkforceSection> section = findSection()) {
            // A new menu for each request, deleted when it closes. It is shown before
            // selectFirstEntry, which needs an open menu to send its key to.
            QMenu *contextMenu = sectionContextMenu(*section, header);
            contextMenu->setAttribute(Qt::WA_DeleteOnClose);
            contextMenu->popup(at);
            if (byKeyboard)
                selectFirstEntry(contextMenu);
        }
    };
    // A Tovrin dropped on the header is filed in this section. The model turns what was dropped
    // into ids first, from the application's own data or from text.
    new TovrinDropTarget(header, [this, sectionId](const QStringList &inApp, const QString &text) {
        return m_model->dropTovrins(m_model->droppedTovrinIds(inApp, text), sectionId);
    });
    return header;
}

QWidget *MacSidebar::makeUngroupedHeader(const MacSidebarModel::Item &item)
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("ungroupedHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(4, 2 + 4, 4, 2);
    row->addWidget(textLabel(QStringLiteral("Ungrouped"), Theme::TextStyle::caption, QFont::DemiBold,
                             Theme::secondary(palette()), header));
    row->addStretch(1);
    QLabel *count = textLabel(QString::number(item.count), Theme::TextStyle::caption2, QFont::Normal,
                              Theme::tertiary(palette()), header);
    count->setObjectName(QStringLiteral("ungroupedCount"));
    row->addWidget(count);
    // The same drop as on a section's header, with no section as the target: it takes a Tovrin out
    // of its section.
    new TovrinDropTarget(header, [this](const QStringList &inApp, const QString &text) {
        return m_model->dropTovrins(m_model->droppedTovrinIds(inApp, text), std::nullopt);
    });
    return header;
}

QWidget *MacSidebar::makeRoleRow(const Role &role, const std::optional<QString> &sectionId,
                                 const QMap<QString, QDateTime> &activity)
{
    const MacSidebarModel::RowInputs inputs = m_model->rowInputs(role, activity);
    auto *row = new MacWorkforceRow(role, inputs.displayName, inputs.starred, inputs.selected, inputs.lastUsed);
    // A row made while scrolling may hold the date that changes next. The clock is set again on
    // the next turn, when the row is in place and visible; followClock would skip it now.
    if (inputs.lastUsed)
        scheduleFollowClock();
    row->setCursor(Qt::PointingHandCursor);
    row->setAccessibleDescription(QStringLiteral("Menu key: move, star or rename"));
    // The row's Tovrin is read when asked: the row outlives changes of its inputs.
    connect(row, &MacWorkforceRow::clicked, this, [this, row] { m_model->selectRole(row->role()); });
    connect(row, &MacWorkforceRow::dragStarted, this, [this, row] { startRoleDrag(row->role(), row); });
    connect(row, &MacWorkforceRow::contextMenuRequested, this, [this, sectionId, row](QPoint at, bool byKeyboard) {
        QMenu *menu = roleContextMenu(row->role(), sectionId, row);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(at);
        if (byKeyboard)
            selectFirstEntry(menu);
    });
    // A drop on a row counts for the section the row is in, so a whole section accepts drops and
    // not just its header. The section is fixed for the life of the row, which is why it is part
    // of roleKey.
    new TovrinDropTarget(row, [this, sectionId](const QStringList &inApp, const QString &text) {
        return m_model->dropTovrins(m_model->droppedTovrinIds(inApp, text), sectionId);
    });
    return row;
}

void MacSidebar::startRoleDrag(const Role &role, QWidget *row)
{
    // Owned by the sidebar: a drop may rebuild the list, and this row with it, while
    // the drag still runs.
    auto *drag = new QDrag(this);
    // Everything needed from the role and the row is taken before exec, because either may be gone
    // once the drag has begun. Nothing after exec touches them.
    drag->setMimeData(TovrinDropTarget::dragData(role.roleId));
    drag->setPixmap(row->grab());
    // The picture hangs from a point 20 in from its left edge and at half its height: for a row 40
    // high, (20, 20).
    drag->setHotSpot(QPoint(20, row->height() / 2));
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

QMenu *MacSidebar::roleContextMenu(const Role &role, const std::optional<QString> &sectionId, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("roleContextMenu"));
    const QColor text = palette().color(QPalette::Text);
    QMenu *moveTo = menu->addMenu(QStringLiteral("Move to\u2026"));
    moveTo->setObjectName(QStringLiteral("moveToMenu"));
    // The actions keep ids and copies, not references, as the roles and sections may change while
    // the menu is open.
    const QString roleId = role.roleId;
    QAction *ungrouped = moveTo->addAction(QStringLiteral("Ungrouped"));
    // The check mark shows where the Tovrin is now: here when it has no section, otherwise at its
    // section below. The entry stays enabled either way.
    if (!sectionId)
        ungrouped->setIcon(Symbols::icon(QStringLiteral("checkmark"), text));
    connect(ungrouped, &QAction::triggered, this, [this, roleId] { m_model->moveRole(roleId, std::nullopt); });
    const QList<WorkforceSection> &sections = m_model->app().workforceSections();
    if (!sections.isEmpty())
        moveTo->addSeparator();
    // Sections are listed in the application's order. A name such as "R&D" becomes "R&&D" in the
    // entry and is displayed as "R&D".
    for (const WorkforceSection &section : sections) {
        // "&" is shown as written, not taken as a mnemonic.
        QAction *entry = moveTo->addAction(
            QString(oneLine(section.name)).replace(QLatin1Char('&'), QStringLiteral("&&")));
        if (sectionId && *sectionId == section.id)
            entry->setIcon(Symbols::icon(QStringLiteral("checkmark"), text));
        const QString id = section.id;
        connect(entry, &QAction::triggered, this, [this, roleId, id] { m_model->moveRole(roleId, id); });
    }
    moveTo->addSeparator();
    QAction *newSection = moveTo->addAction(Symbols::icon(QStringLiteral("folder.badge.plus"), text),
                                            QStringLiteral("New Section\u2026"));
    // The role's id goes along, unlike with the header's button for a new section, so the model
    // knows which Tovrin the section was started for.
    connect(newSection, &QAction::triggered, this, [this, roleId] { m_model->beginNewSection(roleId); });
    menu->addSeparator();
    // Read when the menu is made; the symbol and the word are chosen from the same reading, so
    // they cannot disagree.
    const bool starred = m_model->app().isStarred(role);
    QAction *star = menu->addAction(Symbols::icon(starred ? QStringLiteral("star.slash") : QStringLiteral("star"), text),
                                    starred ? QStringLiteral("Unstar") : QStringLiteral("Star"));
    star->setObjectName(QStringLiteral("starAction"));
    connect(star, &QAction::triggered, this, [this, role] { m_model->toggleStar(role); });
    QAction *rename = menu->addAction(Symbols::icon(QStringLiteral("pencil"), text), QStringLiteral("Rename\u2026"));
    rename->setObjectName(QStringLiteral("nicknameAction"));
    connect(rename, &QAction::triggered, this, [this, role] { m_model->beginNickname(role); });
    return menu;
}

// Renaming takes a copy of the section, whose present name the prompt can start from; deleting
// needs only the id. The caller shows the menu and sees to its deletion.
QMenu *MacSidebar::sectionContextMenu(const WorkforceSection &section, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("sectionContextMenu"));
    QAction *rename = menu->addAction(QStringLiteral("Rename Section"));
    connect(rename, &QAction::triggered, this, [this, section] { m_model->beginRenameSection(section); });
    QAction *remove = menu->addAction(QStringLiteral("Delete Section"));
    const QString id = section.id;
    connect(remove, &QAction::triggered, this, [this, id] { m_model->deleteSection(id); });
    return menu;
}

void MacSidebar::showPopover(const WorkforceSection &section, QWidget *anchor)
{
    // There is one popover at a time, so an earlier one goes before the next is made. Deleting is
    // harmless when there is none.
    delete m_popover;
    auto *popover = new QFrame(this, Qt::Popup);
    popover->setObjectName(QStringLiteral("sectionPopover"));
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setFrameShape(QFrame::StyledPanel);
    popover->setFixedWidth(180);
    auto *column = new QVBoxLayout(popover);
    column->setContentsMargins(0, 5, 0, 5);
    column->setSpacing(2);
    auto button = [popover, this](const QString &symbol, const QString &title, const QColor &color) {
        auto *b = new QPushButton(Symbols::icon(symbol, color), title, popover);
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 7px 12px; color: %1; }"
                                        "QPushButton:hover { background: rgba(127,127,127,0.15); }")
                             .arg(color.name()));
        Q_UNUSED(this);
        return b;
    };
    QPushButton *rename = button(QStringLiteral("pencil"), QStringLiteral("Rename"), palette().color(QPalette::Text));
    rename->setObjectName(QStringLiteral("popoverRename"));
    column->addWidget(rename);
    auto *line = new QFrame(popover);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(127,127,127,0.3);"));
    column->addWidget(line);
    QPushButton *remove = button(QStringLiteral("trash"), QStringLiteral("Delete Section"),
                                 Theme::systemColor(Theme::SystemColor::red, palette()));
    remove->setObjectName(QStringLiteral("popoverDelete"));
    column->addWidget(remove);
    connect(rename, &QPushButton::clicked, this, [this, section, popover] {
        popover->hide();
        m_model->beginRenameSection(section);
    });
    const QString id = section.id;
    connect(remove, &QPushButton::clicked, this, [this, id, popover] {
        popover->hide();
        m_model->deleteSection(id);
    });
    // Closing by itself (a click outside) lets go of the section.
    connect(popover, &QObject::destroyed, this, [this, id] {
        if (m_model->settingsSection() && m_model->settingsSection()->id == id)
            m_model->setSettingsSection(std::nullopt);
    });
    m_popover = popover;
    // Kept so that refreshNow can tell whether the section this popover belongs to still exists.
    m_popoverSectionId = id;
    popover->adjustSize();
    // Centred under the button, 2 below it. With a button 22 wide and the popover at 180, the left
    // edge is 11 - 90 = -79 from the button's. adjustSize has to come first, so that the width is
    // the final one.
    const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2 - popover->width() / 2, anchor->height() + 2));
    popover->move(below);
    popover->show();
}

// Brings the three prompts in line with the model. For each one, a state that is set without an
// open prompt opens one, and an open prompt whose state is gone is dismissed; if both agree
// nothing happens, so this can run after any change of prompt state.
void MacSidebar::syncPrompts()
{
    MacSidebarModel &m = *m_model;
    // A prompt that was answered is gone for this purpose, even before it is deleted.
    auto open = [](const QPointer<TextPrompt> &prompt) { return prompt && !prompt->isFinished(); };
    // The prompt starts with the model's text and sends each edit back to it. That is why the
    // commit callback takes no text: the model already has it.
    if (m.showNewSection() && !open(m_newSectionPrompt)) {
        m_newSectionPrompt = new TextPrompt(
            this, "newSectionPrompt",
            {QStringLiteral("New Section"), QStringLiteral("Section name"),
             QStringLiteral("Then right-click any Tovrin \u2192 \u201CMove to\u2026\u201D to file it here (or back to "
                            "Ungrouped)."),
             QStringLiteral("Create"), m.newSectionName(), QString()},
            [this](QString text) { m_model->setNewSectionName(text); }, [this] { m_model->commitNewSection(); },
            [this] { m_model->cancelNewSection(); });
        m_newSectionPrompt->open();
    } else if (!m.showNewSection() && open(m_newSectionPrompt)) {
        // The model has already ended the new section, by creating or cancelling it, so the prompt
        // only has to disappear.
        m_newSectionPrompt->dismissQuietly();
    }
    // The same pattern for renaming a section. It has no explanatory text and no subject line, so
    // those strings are empty.
    if (m.renaming() && !open(m_renamePrompt)) {
        m_renamePrompt = new TextPrompt(
            this, "renameSectionPrompt",
            {QStringLiteral("Rename Section"), QStringLiteral("Section name"), QString(), QStringLiteral("Save"),
             m.renameName(), QString()},
            [this](QString text) { m_model->setRenameName(text); }, [this] { m_model->commitRenameSection(); },
            [this] { m_model->cancelRenameSection(); });
        m_renamePrompt->open();
    } else if (!m.renaming() && open(m_renamePrompt)) {
        m_renamePrompt->dismissQuietly();
    }
    // The role is optional and is read below only in this branch, where it is known to be set. The
    // last string names the Tovrin, since the field itself holds only the nickname, which may be
    // empty.
    if (m.renamingRole() && !open(m_nicknamePrompt)) {
        m_nicknamePrompt = new TextPrompt(
            this, "nicknamePrompt",
            {QStringLiteral("Nickname"), QStringLiteral("Private nickname"),
             QStringLiteral("A private name only you see \u2014 it doesn't rename the Tovrin for anyone else."),
             QStringLiteral("Save"), m.renameNick(),
             nicknameSubject(*m.renamingRole(), m.app().displayName(*m.renamingRole()))},
            [this](QString text) { m_model->setRenameNick(text); }, [this] { m_model->commitNickname(); },
            [this] { m_model->cancelNickname(); });
        m_nicknamePrompt->open();
    } else if (!m.renamingRole() && open(m_nicknamePrompt)) {
        m_nicknamePrompt->dismissQuietly();
    }
}
