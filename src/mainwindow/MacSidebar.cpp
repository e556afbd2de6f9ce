#include "mainwindow/MacSidebar.h"

#include "app/AppState.h"
#include "chat/ChatStore.h"
#include "mainwindow/MacHistoryRow.h"
#include "mainwindow/MacProfileBar.h"
#include "mainwindow/MacWorkforceRow.h"
#include "mainwindow/SidebarNavRow.h"
#include "mainwindow/TextPrompt.h"
#include "mainwindow/TovrinDropTarget.h"
#include "storageui/StackmereFileHelpers.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QFrame>
#include <QHBoxLayout>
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

namespace {

// A row that answers a click and a right click: the section headers.
class ClickRow : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> onClick;
    std::function<void(QPoint)> onMenu;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
            onClick();
    }
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        if (onMenu)
            onMenu(event->globalPos());
    }
};

QLabel *textLabel(const QString &text, Theme::TextStyle style, QFont::Weight weight, const QColor &color,
                  QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(style, weight));
    Theme::setTextColor(label, color);
    return label;
}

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

} // namespace

MacSidebar::MacSidebar(AppState &app, MacSidebarModel::Bindings bindings, QWidget *parent)
    : QWidget(parent), m_model(new MacSidebarModel(app, std::move(bindings), this))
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
    m_workforce = new QVBoxLayout;
    m_workforce->setSpacing(0);
    list->addLayout(m_workforce);
    list->addSpacing(12);
    auto *work = new SidebarNavRow(QStringLiteral("Background work"), QStringLiteral("square.stack.3d.up"),
                                   [this] {
                                       if (m_model->bindingsOpenWork())
                                           m_model->bindingsOpenWork()();
                                   },
                                   content);
    work->setObjectName(QStringLiteral("backgroundWorkRow"));
    auto *files = new SidebarNavRow(QStringLiteral("Stackmere Files"), QStringLiteral("folder"),
                                    [this] {
                                        if (m_model->bindingsOpenFiles())
                                            m_model->bindingsOpenFiles()();
                                    },
                                    content);
    files->setObjectName(QStringLiteral("stackmereFilesRow"));
    list->addWidget(work);
    list->addWidget(files);
    m_history = new QVBoxLayout;
    m_history->setSpacing(0);
    list->addLayout(m_history);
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

    connect(m_model, &MacSidebarModel::changed, this, &MacSidebar::scheduleRefresh);
    connect(m_model, &MacSidebarModel::promptsChanged, this, &MacSidebar::syncPrompts);
    refreshNow();
}

MacSidebar::~MacSidebar()
{
    // The prompts and the popover are windows of their own: they go with the sidebar.
    delete m_newSectionPrompt;
    delete m_renamePrompt;
    delete m_nicknamePrompt;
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
    glass->setPixmap(Symbols::pixmap(QStringLiteral("magnifyingglass"), size, Theme::secondary(palette()),
                                     devicePixelRatioF()));
    row->addWidget(glass);
    m_search = new QLineEdit(box);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Search"));
    m_search->setFrame(false);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    m_search->setText(m_model->search());
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString &text) { m_model->setSearch(text); });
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
    if (m_search->text() != m_model->search())
        m_search->setText(m_model->search());
    m_workforceCount->setText(QString::number(m_model->workforceCount()));
    rebuildWorkforce();
    rebuildHistory();
    // A popover whose section went away closes.
    if (m_popover && m_popover->isVisible()) {
        bool exists = false;
        for (const WorkforceSection &section : m_model->app().workforceSections())
            exists = exists || section.id == m_popoverSectionId;
        if (!exists)
            m_popover->hide();
    }
}

void MacSidebar::clear(QVBoxLayout *layout)
{
    // Not deleted at once: the change may come from inside one of these rows (a drop,
    // a click, a menu).
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

void MacSidebar::rebuildWorkforce()
{
    clear(m_workforce);
    const QMap<QString, QDateTime> activity = lastActivityByTovrin(m_model->conversations());
    for (const MacSidebarModel::Item &item : m_model->workforceItems()) {
        QWidget *widget = makeItem(item, activity);
        m_workforce->addWidget(widget);
        widget->show();
    }
}

QWidget *MacSidebar::makeItem(const MacSidebarModel::Item &item, const QMap<QString, QDateTime> &activity)
{
    using Kind = MacSidebarModel::Item::Kind;
    QWidget *content = m_workforce->parentWidget();
    switch (item.kind) {
    case Kind::emptyLine: {
        QLabel *line = textLabel(item.text, Theme::TextStyle::caption, QFont::Normal, Theme::secondary(palette()),
                                 content);
        line->setObjectName(QStringLiteral("workforceEmpty"));
        line->setWordWrap(true);
        line->setContentsMargins(4, 2, 4, 2);
        return line;
    }
    case Kind::sectionHeader:
        return makeSectionHeader(item);
    case Kind::ungroupedHeader:
        return makeUngroupedHeader(item);
    case Kind::role:
        return makeRoleRow(*item.role, item.sectionId, activity);
    case Kind::showMore: {
        auto *button = new QPushButton(item.text, content);
        button->setObjectName(QStringLiteral("showMoreButton"));
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(Theme::font(Theme::TextStyle::caption, QFont::Medium));
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; padding: 4px 4px; color: %1; }")
                                  .arg(Theme::tint(palette()).name()));
        connect(button, &QPushButton::clicked, this, [this] { m_model->toggleShowAllUngrouped(); });
        return button;
    }
    }
    return new QWidget(content);
}

QWidget *MacSidebar::makeSectionHeader(const MacSidebarModel::Item &item)
{
    const QString sectionId = *item.sectionId;
    auto *header = new ClickRow(m_workforce->parentWidget());
    header->setObjectName(QStringLiteral("sectionHeader"));
    header->setProperty("sectionId", sectionId);
    header->setProperty("collapsed", item.collapsed);
    header->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(4, 2 + 4, 4, 2);
    row->setSpacing(5);
    auto *chevron = new QLabel(header);
    chevron->setObjectName(QStringLiteral("sectionChevron"));
    const int size = 9;
    QPixmap pixmap = Symbols::pixmap(QStringLiteral("chevron.right"), size, Theme::secondary(palette()),
                                     devicePixelRatioF());
    if (!item.collapsed)
        pixmap = pixmap.transformed(QTransform().rotate(90), Qt::SmoothTransformation);
    chevron->setPixmap(pixmap);
    chevron->setFixedSize(size + 2, size + 2);
    chevron->setAlignment(Qt::AlignCenter);
    row->addWidget(chevron);
    QLabel *name = textLabel(oneLine(item.text), Theme::TextStyle::caption, QFont::DemiBold,
                             Theme::secondary(palette()), header);
    name->setObjectName(QStringLiteral("sectionName"));
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(name, 1);
    QLabel *count = textLabel(QString::number(item.count), Theme::TextStyle::caption2, QFont::Normal,
                              Theme::tertiary(palette()), header);
    count->setObjectName(QStringLiteral("sectionCount"));
    row->addWidget(count);
    row->addSpacing(4);
    QToolButton *menu = symbolButton(QStringLiteral("ellipsis"), Theme::secondary(palette()), 12,
                                     QStringLiteral("Rename or delete this section"), header);
    menu->setObjectName(QStringLiteral("sectionMenuButton"));
    menu->setStyleSheet(QStringLiteral("QToolButton { padding: 3px 5px; }"));
    row->addWidget(menu);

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
    header->onClick = [this, sectionId] { m_model->toggleCollapse(sectionId); };
    header->onMenu = [this, findSection, header](QPoint at) {
        if (const std::optional<WorkforceSection> section = findSection()) {
            QMenu *menu = sectionContextMenu(*section, header);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(at);
        }
    };
    new TovrinDropTarget(header, [this, sectionId](const QStringList &inApp, const QString &text) {
        return m_model->dropTovrins(m_model->droppedTovrinIds(inApp, text), sectionId);
    });
    return header;
}

QWidget *MacSidebar::makeUngroupedHeader(const MacSidebarModel::Item &item)
{
    auto *header = new QWidget(m_workforce->parentWidget());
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
    new TovrinDropTarget(header, [this](const QStringList &inApp, const QString &text) {
        return m_model->dropTovrins(m_model->droppedTovrinIds(inApp, text), std::nullopt);
    });
    return header;
}

QWidget *MacSidebar::makeRoleRow(const Role &role, const std::optional<QString> &sectionId,
                                 const QMap<QString, QDateTime> &activity)
{
    const MacSidebarModel::RowInputs inputs = m_model->rowInputs(role, activity);
    auto *row = new MacWorkforceRow(role, inputs.displayName, inputs.starred, inputs.selected, inputs.lastUsed,
                                    m_workforce->parentWidget());
    row->setCursor(Qt::PointingHandCursor);
    connect(row, &MacWorkforceRow::clicked, this, [this, role] { m_model->selectRole(role); });
    connect(row, &MacWorkforceRow::dragStarted, this, [this, role, row] { startRoleDrag(role, row); });
    connect(row, &MacWorkforceRow::contextMenuRequested, this, [this, role, sectionId, row](QPoint at) {
        QMenu *menu = roleContextMenu(role, sectionId, row);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(at);
    });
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
    drag->setMimeData(TovrinDropTarget::dragData(role.roleId));
    drag->setPixmap(row->grab());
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
    const QString roleId = role.roleId;
    QAction *ungrouped = moveTo->addAction(QStringLiteral("Ungrouped"));
    if (!sectionId)
        ungrouped->setIcon(Symbols::icon(QStringLiteral("checkmark"), text));
    connect(ungrouped, &QAction::triggered, this, [this, roleId] { m_model->moveRole(roleId, std::nullopt); });
    const QList<WorkforceSection> &sections = m_model->app().workforceSections();
    if (!sections.isEmpty())
        moveTo->addSeparator();
    for (const WorkforceSection &section : sections) {
        // "&" is shown as written, not taken as a mnemonic.
        QAction *entry = moveTo->addAction(QString(oneLine(section.name)).replace(QLatin1Char('&'), QStringLiteral("&&")));
        if (sectionId && *sectionId == section.id)
            entry->setIcon(Symbols::icon(QStringLiteral("checkmark"), text));
        const QString id = section.id;
        connect(entry, &QAction::triggered, this, [this, roleId, id] { m_model->moveRole(roleId, id); });
    }
    moveTo->addSeparator();
    QAction *newSection = moveTo->addAction(Symbols::icon(QStringLiteral("folder.badge.plus"), text),
                                            QStringLiteral("New Section\u2026"));
    connect(newSection, &QAction::triggered, this, [this, roleId] { m_model->beginNewSection(roleId); });
    menu->addSeparator();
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
    m_popoverSectionId = id;
    popover->adjustSize();
    const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2 - popover->width() / 2, anchor->height() + 2));
    popover->move(below);
    popover->show();
}

void MacSidebar::syncPrompts()
{
    MacSidebarModel &m = *m_model;
    // A prompt that was answered is gone for this purpose, even before it is deleted.
    auto open = [](const QPointer<TextPrompt> &prompt) { return prompt && !prompt->isFinished(); };
    if (m.showNewSection() && !open(m_newSectionPrompt)) {
        m_newSectionPrompt = new TextPrompt(
            this, "newSectionPrompt",
            {QStringLiteral("New Section"), QStringLiteral("Section name"),
             QStringLiteral("Then right-click any Tovrin \u2192 \u201CMove to\u2026\u201D to file it here (or back to "
                            "Ungrouped)."),
             QStringLiteral("Create"), m.newSectionName()},
            [this](QString text) { m_model->setNewSectionName(text); }, [this] { m_model->commitNewSection(); },
            [this] { m_model->cancelNewSection(); });
        m_newSectionPrompt->open();
    } else if (!m.showNewSection() && open(m_newSectionPrompt)) {
        m_newSectionPrompt->dismissQuietly();
    }
    if (m.renaming() && !open(m_renamePrompt)) {
        m_renamePrompt = new TextPrompt(this, "renameSectionPrompt",
                                        {QStringLiteral("Rename Section"), QStringLiteral("Section name"), QString(),
                                         QStringLiteral("Save"), m.renameName()},
                                        [this](QString text) { m_model->setRenameName(text); },
                                        [this] { m_model->commitRenameSection(); },
                                        [this] { m_model->cancelRenameSection(); });
        m_renamePrompt->open();
    } else if (!m.renaming() && open(m_renamePrompt)) {
        m_renamePrompt->dismissQuietly();
    }
    if (m.renamingRole() && !open(m_nicknamePrompt)) {
        m_nicknamePrompt = new TextPrompt(
            this, "nicknamePrompt",
            {QStringLiteral("Nickname"), QStringLiteral("Private nickname"),
             QStringLiteral("A private name only you see \u2014 it doesn't rename the Tovrin for anyone else."),
             QStringLiteral("Save"), m.renameNick()},
            [this](QString text) { m_model->setRenameNick(text); }, [this] { m_model->commitNickname(); },
            [this] { m_model->cancelNickname(); });
        m_nicknamePrompt->open();
    } else if (!m.renamingRole() && open(m_nicknamePrompt)) {
        m_nicknamePrompt->dismissQuietly();
    }
}

void MacSidebar::rebuildHistory()
{
    clear(m_history);
    QWidget *content = m_history->parentWidget();
    for (const HistoryGroup &group : m_model->historyGroups()) {
        QLabel *title = textLabel(group.title, Theme::TextStyle::caption, QFont::DemiBold, Theme::secondary(palette()),
                                  content);
        title->setObjectName(QStringLiteral("historyHeader"));
        title->setContentsMargins(4, 12, 4, 4);
        m_history->addWidget(title);
        title->show();
        for (const Conversation &conversation : group.conversations) {
            auto *row = new MacHistoryRow(conversation, content);
            connect(row, &MacHistoryRow::clicked, this,
                    [this, conversation] { m_model->openHistoryConversation(conversation); });
            m_history->addWidget(row);
            row->show();
        }
    }
}
