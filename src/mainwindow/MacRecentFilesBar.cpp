/*
 * Mirrors the store's state for the selected role's scope: a count, a spinner, an error row and a
 * row of file chips. Changes in the store, the roles, the selected role or the customer all lead
 * to sync, which hands the scope's key to the load task, reads the state once and sets each part
 * from it. rebuildChips replaces the chips only when the shown files differ; a change of the
 * previewer's busy file goes to syncBusy alone. Clicks go to the previewer, drags to startDrag,
 * which marks the file as pending in AppState while the drag runs.
 */
#include "mainwindow/MacRecentFilesBar.h"

#include "session/AppState.h"
#include "chat/ChatStore.h"
#include "mainwindow/RecentFileChip.h"
#include "mainwindow/VisualEffectView.h"
#include "files/StackmereDragItem.h"
#include "files/StackmereFileHelpers.h"
#include "files/StackmerePreviewer.h"
#include "ui/BusyIndicator.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"
#include "ui/ViewTask.h"

#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

MacRecentFilesBar::MacRecentFilesBar(AppState &app, StackmerePreviewer &previewer, std::function<void()> viewAll,
                                     QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_previewer(&previewer)
{
    setObjectName(QStringLiteral("recentFilesBar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(6);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    auto *folder = new QLabel(this);
    const int symbol = Theme::symbolSize(Theme::TextStyle::caption);
    folder->setPixmap(Symbols::pixmap(QStringLiteral("folder"), symbol, Theme::tint(palette()), devicePixelRatioF()));
    header->addWidget(folder);
    auto *title = new QLabel(QStringLiteral("Stackmere"), this);
    title->setFont(Theme::font(Theme::TextStyle::caption, QFont::DemiBold));
    header->addWidget(title);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("recentFilesCount"));
    m_count->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setTextColor(m_count, Theme::secondary(palette()));
    header->addWidget(m_count);
    m_spinner = new BusyIndicator(11, QColor(), this);
    m_spinner->setObjectName(QStringLiteral("recentFilesSpinner"));
    header->addWidget(m_spinner);
    header->addStretch(1);
    auto *all = new QPushButton(QStringLiteral("View all \u2192"), this);
    all->setObjectName(QStringLiteral("viewAllButton"));
    all->setFlat(true);
    all->setCursor(Qt::PointingHandCursor);
    all->setFont(Theme::font(Theme::TextStyle::caption, QFont::Medium));
    all->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }").arg(Theme::tint(palette()).name()));
    // The callback is moved into the connection, so the constructor's parameter is empty from here
    // on. A caller may pass none, in which case the click does nothing.
    connect(all, &QPushButton::clicked, this, [viewAll = std::move(viewAll)] {
        if (viewAll)
            viewAll();
    });
    header->addWidget(all);
    column->addLayout(header);

    m_errorRow = new QWidget(this);
    m_errorRow->setObjectName(QStringLiteral("recentFilesError"));
    auto *error = new QHBoxLayout(m_errorRow);
    error->setContentsMargins(0, 0, 0, 0);
    error->setSpacing(6);
    auto *warning = new QLabel(m_errorRow);
    warning->setPixmap(Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"),
                                       Theme::symbolSize(Theme::TextStyle::caption2),
                                       Theme::systemColor(Theme::SystemColor::orange, palette()), devicePixelRatioF()));
    error->addWidget(warning, 0, Qt::AlignVCenter);
    m_errorText = new QLabel(m_errorRow);
    m_errorText->setObjectName(QStringLiteral("recentFilesErrorText"));
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setWordWrap(true);
    m_errorText->setFont(Theme::font(Theme::TextStyle::caption2));
    // Room for two lines and 2 pixels to spare: a line spacing of 13 gives 13 * 2 + 2 = 28. This
    // keeps a long server message from pushing the strip up.
    m_errorText->setMaximumHeight(QFontMetrics(m_errorText->font()).lineSpacing() * 2 + 2);
    Theme::setTextColor(m_errorText, Theme::secondary(palette()));
    error->addWidget(m_errorText, 0, Qt::AlignVCenter);
    auto *retry = new QPushButton(QStringLiteral("Retry"), m_errorRow);
    retry->setObjectName(QStringLiteral("recentFilesRetry"));
    retry->setFlat(true);
    retry->setCursor(Qt::PointingHandCursor);
    retry->setFont(Theme::font(Theme::TextStyle::caption2, QFont::Medium));
    retry->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0 2px; color: %1; }").arg(Theme::tint(palette()).name()));
    connect(retry, &QPushButton::clicked, this, &MacRecentFilesBar::retry);
    error->addWidget(retry, 0, Qt::AlignVCenter);
    error->addStretch(1);
    column->addWidget(m_errorRow);

    m_chipScroll = new QScrollArea(this);
    m_chipScroll->setObjectName(QStringLiteral("recentFilesChips"));
    m_chipScroll->setFrameShape(QFrame::NoFrame);
    m_chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipScroll->setWidgetResizable(true);
    // The chips are the Tab stops; the strip scrolls to the one that has the keyboard.
    m_chipScroll->setFocusPolicy(Qt::NoFocus);
    m_chipScroll->viewport()->setAutoFillBackground(false);
    auto *chips = new QWidget(m_chipScroll);
    chips->setAutoFillBackground(false);
    m_chipRow = new QHBoxLayout(chips);
    m_chipRow->setContentsMargins(0, 0, 0, 0);
    m_chipRow->setSpacing(8);
    // The stretch stays last: rebuildChips inserts at positions 0, 1, 2 and so on, before it,
    // which keeps the chips to the left at their own width.
    m_chipRow->addStretch(1);
    m_chipScroll->setWidget(chips);
    column->addWidget(m_chipScroll);

    m_empty = new QLabel(emptyText, this);
    m_empty->setObjectName(QStringLiteral("recentFilesEmpty"));
    m_empty->setWordWrap(true);
    m_empty->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setTextColor(m_empty, Theme::secondary(palette()));
    column->addWidget(m_empty);

    // The scope is read when the task runs, not when it is made, so the load is for the role
    // selected at that time. Without a scope there is nothing to ask for and the task ends at
    // once.
    m_load = new ViewTask(this, [this](CancelToken token) -> QCoro::Task<> {
        const std::optional<StackmereScope> target = scope();
        if (!target)
            co_return;
        QPointer<StackmereStore> store(&m_app.stackmere());
        Q_UNUSED(token);
        co_await store->refresh(*target, QStringLiteral("mac-recent-files"));
    });

    StackmereStore &store = m_app.stackmere();
    connect(&store, &StackmereStore::statesChanged, this, &MacRecentFilesBar::sync);
    // Queued: the store announces the account before it takes the customer with it.
    connect(&store, &StackmereStore::accountIdChanged, this, &MacRecentFilesBar::sync, Qt::QueuedConnection);
    connect(&store, &StackmereStore::canonicalCustomerIdChanged, this, &MacRecentFilesBar::sync);
    connect(&m_app, &AppState::rolesChanged, this, &MacRecentFilesBar::sync);
    connect(&m_app.chatStore(), &ChatStore::selectedRoleIdChanged, this, &MacRecentFilesBar::sync);
    connect(&previewer, &StackmerePreviewer::busyIdChanged, this, &MacRecentFilesBar::syncBusy);
    sync();
}

MacRecentFilesBar::~MacRecentFilesBar() = default;

std::optional<StackmereScope> MacRecentFilesBar::scope() const
{
    const std::optional<Role> role = m_app.selectedRole();
    return m_app.stackmere().scope(role ? std::optional<QString>(role->roleId) : std::nullopt);
}

StackmereStore::ScopeState MacRecentFilesBar::scopeState() const
{
    // Without a scope a default state stands in, so sync needs no separate path for it and simply
    // finds an empty file list.
    const std::optional<StackmereScope> s = scope();
    return s ? m_app.stackmere().state(*s) : StackmereStore::ScopeState();
}

std::optional<QString> MacRecentFilesBar::scopeKey() const
{
    const std::optional<StackmereScope> s = scope();
    if (!s)
        return std::nullopt;
    // All three ids take part, so a change of any one makes a new key. Account "a1", customer "c2"
    // and role "r3" give "a1|c2|r3".
    return s->accountId + QLatin1Char('|') + s->customerId + QLatin1Char('|') + s->roleId;
}

QString MacRecentFilesBar::countText(const StackmereStore::ScopeState &state)
{
    if (state.files.isEmpty())
        return QString();
    return QStringLiteral("\u00B7 %1 files").arg(state.files.size());
}

std::optional<QString> MacRecentFilesBar::errorText(const StackmereStore::ScopeState &state)
{
    if (!state.error)
        return std::nullopt;
    // The error's own description is preferred, with a general sentence as the fallback. When
    // files are still held from before, a second sentence says that the list on screen is the
    // earlier one; without files that would be untrue, so it is left out.
    const std::optional<QString> own = state.error->errorDescription();
    if (!state.files.isEmpty())
        return own.value_or(QStringLiteral("Couldn't refresh your files."))
               + QStringLiteral(" Showing the last list we loaded.");
    return own.value_or(QStringLiteral("Couldn't load your files."));
}

void MacRecentFilesBar::retry()
{
    // Asks the store directly instead of going through the load task; the outcome comes back by
    // statesChanged and sync, like any other load.
    const std::optional<StackmereScope> target = scope();
    if (!target)
        return;
    detach(m_app.stackmere().refresh(*target, QStringLiteral("recent-files-retry")));
}

QList<RecentFileChip *> MacRecentFilesBar::chips() const
{
    return m_chipScroll->widget()->findChildren<RecentFileChip *>(Qt::FindDirectChildrenOnly);
}

void MacRecentFilesBar::sync()
{
    const std::optional<QString> key = scopeKey();
    // Set at each sync, with an invalid QVariant when there is no scope. The key is what tells the
    // task that the scope has changed.
    m_load->setKey(key ? QVariant(*key) : QVariant());
    const StackmereStore::ScopeState state = scopeState();
    m_count->setText(countText(state));
    m_spinner->setVisible(state.isLoading);
    const std::optional<QString> error = errorText(state);
    m_errorRow->setVisible(error.has_value());
    // The text has to be in place before the width below is taken from it. A message 200 pixels
    // wide asks for 202; one of 700 is capped at 520 and wraps.
    m_errorText->setText(error.value_or(QString()));
    // As wide as its text up to a point, then two lines: a wrapping label would
    // otherwise squeeze a short message onto two lines.
    m_errorText->setMinimumWidth(std::min(m_errorText->fontMetrics().horizontalAdvance(m_errorText->text()) + 2, 520));
    // With files the chips show, even next to an error. Without files the empty line shows only if
    // there is no error: after a failed first load it would claim there are no files when that is
    // not known.
    m_chipScroll->setVisible(!state.files.isEmpty());
    m_empty->setVisible(state.files.isEmpty() && !state.error);
    rebuildChips(state);
}

void MacRecentFilesBar::rebuildChips(const StackmereStore::ScopeState &state)
{
    // The first 12 at most: of 30 files 12 are shown, of 3 all 3. If these equal the ones on
    // screen, the chips stay, keeping their keyboard focus and scroll position, and only the busy
    // marks are brought up to date.
    const QList<StackmereFile> files = state.files.mid(0, chipLimit);
    if (files == m_shownFiles)
        return syncBusy();
    m_shownFiles = files;
    // Taken out of the layout and hidden at once, but deleted later: this can run while a chip is
    // still handling its own click or drag.
    for (RecentFileChip *chip : chips()) {
        m_chipRow->removeWidget(chip);
        chip->hide();
        chip->deleteLater();
    }
    const std::optional<QString> busy = m_previewer ? m_previewer->busyId() : std::nullopt;
    int at = 0;
    for (const StackmereFile &file : files) {
        auto *chip = new RecentFileChip(file, busy && *busy == file.id(), m_chipScroll->widget());
        // The file is copied into the connection, while the scope and the previewer are looked up
        // at the click, as either may have gone by then.
        connect(chip, &RecentFileChip::clicked, this, [this, file] {
            const std::optional<StackmereScope> target = scope();
            if (target && m_previewer)
                m_previewer->open(file, *target);
        });
        connect(chip, &RecentFileChip::dragStarted, this, [this, chip] { startDrag(chip); });
        m_chipRow->insertWidget(at++, chip);
        chip->show();
    }
    // The strip is as high as its first chip asks for. The test for an empty list also guards
    // constFirst, which needs at least one element.
    const int height = files.isEmpty() ? 0 : chips().constFirst()->sizeHint().height();
    m_chipScroll->setFixedHeight(height);
}

void MacRecentFilesBar::syncBusy()
{
    const std::optional<QString> busy = m_previewer ? m_previewer->busyId() : std::nullopt;
    for (RecentFileChip *chip : chips())
        chip->setBusy(busy && *busy == chip->file().id());
}

void MacRecentFilesBar::startDrag(RecentFileChip *chip)
{
    // A copy, because the chip may be deleted while the drag runs and the file is needed again
    // afterwards.
    const StackmereFile file = chip->file();
    // A drop on the chat attaches this file without reading the payload, but only
    // while the drag lasts: whatever happens to it, it is no longer pending after.
    if (dragPayloadJSON(file))
        m_app.setPendingStageFile(file);
    // Owned by the strip: a refresh may rebuild the chips while the drag runs.
    auto *drag = new QDrag(this);
    drag->setMimeData(new StackmereDragItem(file, scope(), &m_app.api()));
    drag->setPixmap(chip->grab());
    drag->exec(Qt::CopyAction);
    // exec returns only when the drag is over. The pending file is cleared only if it is still
    // this one, so that a different file set in the meantime is left alone.
    if (m_app.pendingStageFile() && *m_app.pendingStageFile() == file)
        m_app.setPendingStageFile(std::nullopt);
}

void MacRecentFilesBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), VisualEffectView::shade(VisualEffectView::Material::titlebar, palette()));
    // The hairline along the top edge.
    painter.fillRect(QRect(0, 0, width(), 1), Theme::withOpacity(palette().color(QPalette::Text), 0.5 * 0.2));
}
