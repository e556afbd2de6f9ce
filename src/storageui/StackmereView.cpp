/*
 * Shows the files of one scope with tabs, quota, banner, uploads and drag and drop, and leaves the
 * decisions to its model. User input goes to the model, which answers by signals that wireModel
 * connects; refresh then reads the state back and updates the widgets that differ. The constructor
 * builds toolbar, header and list area in their order on screen, then alerts and load task, and
 * wires the model before the first refresh. Dialogs follow fields of the model, which are cleared
 * when the dialogs end. StackmereWindow puts the view into a dialog of its own.
 */
#include "storageui/StackmereView.h"

#include "session/AppState.h"
#include "ui/ElidedLabel.h"
#include "ui/LinearProgressBar.h"
#include "ui/SegmentedControl.h"
#include "files/StackmereEmptyState.h"
#include "files/StackmereFailureAlert.h"
#include "files/StackmereFileHelpers.h"
#include "storageui/StackmereFileList.h"
#include "storageui/StackmereFileRow.h"
#include "files/StackmerePreviewWindow.h"
#include "storageui/StackmereSharingSheet.h"
#include "files/StackmereToastModifier.h"
#include "storageui/StackmereUploadRows.h"
#include "ui/KeyboardFocus.h"
#include "ui/WindowFit.h"
#include "ui/AlertBinding.h"
#include "ui/BusyIndicator.h"
#include "ui/Glass.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"
#include "ui/ViewTask.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

using Theme::TextStyle;
using Model = StackmereViewModel;
using FileTab = Model::FileTab;

namespace {

QLabel *plainLabel(const QString &text, TextStyle style, QWidget *parent, QFont::Weight weight = QFont::Normal)
{
    auto *label = new QLabel(text, parent);
    // Without this, QLabel guesses the format, and a text that happens to contain tags would be
    // rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(style, weight));
    return label;
}

QLabel *symbolLabel(const QString &name, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(Symbols::pixmap(name, size, color, parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

// A file's actions as menu entries; `target` names the file when one is picked.
void fillFileActions(QMenu *menu, const QList<Model::MenuItem> &items, const QPalette &pal, QPointer<Model> model,
                     const std::function<StackmereFile()> &target)
{
    const QColor ink = pal.color(QPalette::WindowText);
    const QColor red = Theme::systemColor(Theme::SystemColor::red, pal);
    for (const Model::MenuItem &item : items) {
        if (item.dividerBefore)
            menu->addSeparator();
        QAction *action = menu->addAction(Symbols::icon(item.symbol, item.destructive ? red : ink), item.label);
        action->setEnabled(item.enabled);
        const Model::FileAction kind = item.action;
        // The target is asked for at the click and not while the menu is filled, which lets one
        // menu serve a row whose file changes. The menu is the context of the connection, so the
        // handler goes with it, and the model is held weakly because the menu doesn't own it.
        QObject::connect(action, &QAction::triggered, menu, [model, kind, target] {
            if (model)
                model->perform(kind, target());
        });
    }
}

// Compares what fillFileActions draws, and the action it performs; the four-iterator form of
// std::equal also tells lists of different length apart. A field that is added to the items and
// used there must be compared here too, or rows keep an outdated menu.
bool sameEntries(const QList<Model::MenuItem> &a, const QList<Model::MenuItem> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Model::MenuItem &x, const Model::MenuItem &y) {
        return x.action == y.action && x.label == y.label && x.symbol == y.symbol && x.enabled == y.enabled
               && x.destructive == y.destructive && x.dividerBefore == y.dividerBefore;
    });
}

// The row's trailing controls: the quick buttons while the pointer is over the row,
// then the actions menu button. A row given another file keeps its buttons and menu
// when the new file offers the same actions (they act on the row's file of the moment).
class RowActions : public QWidget {
public:
    RowActions(StackmereView *view, const StackmereFile &file, QWidget *parent)
        : QWidget(parent)
        , m_view(view)
    {
        setObjectName(QStringLiteral("rowActions"));
        m_layout = new QHBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(6);
        m_menuButton = new QToolButton(this);
        m_menuButton->setObjectName(QStringLiteral("rowMenuButton"));
        m_menuButton->setAutoRaise(true);
        m_menuButton->setPopupMode(QToolButton::InstantPopup);
        // Takes away the arrow that Qt adds to a button with a menu, so that just the ellipsis
        // shows.
        m_menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
        m_menuButton->setFixedSize(28, 28);
        m_menuButton->setIconSize(QSize(18, 18));
        m_menuButton->setIcon(Symbols::icon(QStringLiteral("ellipsis.circle"), Theme::secondary(palette())));
        m_layout->addWidget(m_menuButton);
        // m_quick is still empty at this point, which makes setFile build the menu and the quick
        // buttons whatever the file is.
        setFile(file, false);
    }

    void setFile(const StackmereFile &file, bool hovered)
    {
        // A file without quick actions leaves m_quick empty and so counts as changed on each call;
        // rebuild then still keeps the menu if its entries are the same.
        const bool changed = !(file == m_file) || m_quick.isEmpty();
        m_file = file;
        if (changed) {
            rebuild();
            const QString tip = QStringLiteral("Actions for ") + oneLine(displayName(file));
            if (tip != m_menuButton->toolTip()) {
                m_menuButton->setToolTip(tip);
                m_menuButton->setAccessibleName(tip);
            }
        }
        for (QToolButton *button : std::as_const(m_quick))
            if (button->isVisibleTo(this) != hovered)
                button->setVisible(hovered);
    }

private:
    void rebuild()
    {
        const QList<Model::MenuItem> entries = m_view->model().fileActionsMenu(m_file);
        if (!m_menuButton->menu() || !sameEntries(entries, m_entries)) {
            auto *menu = new QMenu(this);
            menu->setObjectName(QStringLiteral("fileActionsMenu"));
            fillFileActions(menu, entries, m_view->palette(), QPointer<Model>(&m_view->model()),
                            [this] { return m_file; });
            // The change may stem from an entry of this very menu whose signal is still being
            // delivered, so it can't be deleted on the spot. A QToolButton doesn't own its menu;
            // without this line, old menus would pile up until the row goes.
            if (QMenu *old = m_menuButton->menu())
                old->deleteLater();
            m_menuButton->setMenu(menu);
            m_entries = entries;
        }
        const QList<Model::QuickAction> actions = m_view->model().quickActions(m_file);
        QList<Model::FileAction> kinds;
        for (const Model::QuickAction &action : actions)
            kinds.append(action.action);
        // Comparing the kinds is enough for the handlers, since they read m_file when clicked and
        // not when they are connected.
        if (!m_quick.isEmpty() && kinds == m_quickKinds)
            return;
        m_quickKinds = kinds;
        for (QToolButton *old : std::as_const(m_quick)) {
            old->hide();
            old->deleteLater();
        }
        m_quick.clear();
        static const QHash<Model::FileAction, QString> names{
            {Model::FileAction::open, QStringLiteral("quickOpen")},
            {Model::FileAction::save, QStringLiteral("quickSave")},
            {Model::FileAction::share, QStringLiteral("quickShare")},
            {Model::FileAction::externalLink, QStringLiteral("quickLink")},
            {Model::FileAction::deleteFile, QStringLiteral("quickDelete")},
        };
        int index = 0;
        for (const Model::QuickAction &action : actions) {
            auto *button = new QToolButton(this);
            button->setObjectName(names.value(action.action));
            button->setAutoRaise(true);
            button->setFixedSize(22, 22);
            button->setIconSize(QSize(16, 16));
            const QColor ink = action.destructive ? Theme::systemColor(Theme::SystemColor::red, palette())
                                                  : palette().color(QPalette::WindowText);
            button->setIcon(Symbols::icon(action.symbol, ink));
            button->setToolTip(action.help);
            button->setAccessibleName(action.help);
            const Model::FileAction kind = action.action;
            QPointer<StackmereView> view(m_view);
            // Uses m_file through `this`, which is also the context of the connection, so the
            // handler can't outlive the file it reads.
            connect(button, &QToolButton::clicked, this, [view, kind, this] {
                if (view)
                    view->model().perform(kind, m_file);
            });
            // Inserting from index 0 upwards keeps the buttons in the model's order and ahead of
            // the menu button, which was added to the layout first.
            m_layout->insertWidget(index++, button);
            m_quick.append(button);
        }
    }

    StackmereView *m_view;
    StackmereFile m_file;
    QList<Model::MenuItem> m_entries;
    QList<Model::FileAction> m_quickKinds;
    QHBoxLayout *m_layout;
    QList<QToolButton *> m_quick;
    QToolButton *m_menuButton;
};

// The label over the window while files are dragged over it.
class DropHighlight : public QWidget {
public:
    explicit DropHighlight(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("dropHighlight"));
        // The highlight covers the window, so mouse events have to pass through it to the widgets
        // below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = Theme::tint(palette());
        const QRectF box = QRectF(rect()).adjusted(8, 8, -8, -8);
        QPainterPath shape;
        shape.addRoundedRect(box, 16, 16);
        painter.fillPath(shape, Theme::withOpacity(accent, 0.06));
        QPen pen(accent, 2);
        pen.setDashPattern({4, 4});  // dashes of 8 points at this pen width
        painter.setPen(pen);
        painter.drawPath(shape);

        const QFont font = Theme::font(TextStyle::headline);
        const QFontMetrics metrics(font);
        const QString text = QStringLiteral("Drop to upload");
        const int symbol = metrics.height();
        const int width = symbol + 6 + metrics.horizontalAdvance(text) + 2 * 12;
        const int height = metrics.height() + 2 * 12;
        // The pill is centred in the box and holds the symbol, a gap of 6 and the text, with 12
        // around them. For a font 18 high and a text 100 wide it is 18 + 6 + 100 + 24 = 148 wide
        // and 42 high; the radius of 21 below rounds its ends to half circles.
        const QRectF capsule(box.center().x() - width / 2.0, box.center().y() - height / 2.0, width, height);
        QPainterPath pill;
        pill.addRoundedRect(capsule, height / 2.0, height / 2.0);
        painter.fillPath(pill, Theme::withOpacity(palette().color(QPalette::Window), 0.8));
        glassBackground(painter, pill, palette());
        const QPointF at(capsule.left() + 12, capsule.top() + 12);
        painter.drawPixmap(at, Symbols::pixmap(QStringLiteral("arrow.down.doc"), symbol, accent, devicePixelRatioF()));
        painter.setFont(font);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRectF(at.x() + symbol + 6, capsule.top(), metrics.horizontalAdvance(text) + 2, height),
                         Qt::AlignVCenter | Qt::AlignLeft, text);
    }
};

}  // namespace

StackmereView::StackmereView(AppState &app, QWidget *parent, ViewClock *clock)
    : QWidget(parent)
    , m_model(new Model(app, this))
    , m_clock(clock)
{
    setObjectName(QStringLiteral("stackmereView"));
    setAcceptDrops(true);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // Each of these three appends its part to the root layout, so the order of the calls is the
    // order from top to bottom.
    buildToolbar();
    buildHeader();
    buildListArea();

    m_dropHighlight = new DropHighlight(this);
    // The toast and the alerts below get one function that reads a field of the model and one that
    // clears it, so the model alone holds what is to be shown. wireModel connects the signals that
    // make them look again.
    m_toast = stackmereToast(
        this, [this] { return m_model->toast(); }, [this] { m_model->setToast(std::nullopt); }, m_clock);
    m_failureAlert = stackmereFailureAlert(
        this, [this] { return m_model->failure(); }, [this] { m_model->setFailure(std::nullopt); },
        [this] { m_model->errorActionRefresh(); });
    m_linkConfirm = new AlertBinding(
        this, [this] { return m_model->linkTarget().has_value(); }, [this] { m_model->setLinkTarget(std::nullopt); },
        [this] {
            AlertBinding::Content content;
            content.title = QStringLiteral("Create external link?");
            if (const std::optional<StackmereFile> file = m_model->linkTarget()) {
                content.text = Model::linkMessage(*file);
                QPointer<Model> model(m_model);
                // The handler keeps its own copy of the file, because linkTarget is cleared when
                // the alert is done and may be empty by the time the handler runs.
                const StackmereFile target = *file;
                content.buttons.append({QStringLiteral("Create Link"), QMessageBox::AcceptRole, [model, target] {
                                            // The request is a coroutine that nobody here awaits;
                                            // detach lets it run on after the alert has closed.
                                            if (model)
                                                detach(model->createLink(target));
                                        }});
            }
            // Stands outside the condition, so the alert has a way out even if the target is gone
            // when its content is built.
            content.buttons.append({QStringLiteral("Cancel"), QMessageBox::RejectRole, {}});
            return content;
        },
        this);
    m_deleteConfirm = new AlertBinding(
        this, [this] { return m_model->deleteTarget().has_value(); },
        [this] { m_model->setDeleteTarget(std::nullopt); },
        [this] {
            AlertBinding::Content content;
            content.title = QStringLiteral("Delete this file?");
            if (const std::optional<StackmereFile> file = m_model->deleteTarget()) {
                content.text = Model::deleteMessage(*file);
                QPointer<Model> model(m_model);
                // Copied for the same reason as the link's target: the confirmed file must not
                // depend on deleteTarget, which the alert clears.
                const StackmereFile target = *file;
                content.buttons.append(
                    {QStringLiteral("Delete ") + displayName(target), QMessageBox::DestructiveRole, [model, target] {
                         if (model)
                             detach(model->deleteFile(target));
                     }});
            }
            content.buttons.append({QStringLiteral("Cancel"), QMessageBox::RejectRole, {}});
            return content;
        },
        this);
    m_linkCreatedAlert = new AlertBinding(
        this, [this] { return m_model->linkCreated().has_value(); }, [this] { m_model->setLinkCreated(std::nullopt); },
        [this] {
            AlertBinding::Content content;
            content.title = QStringLiteral("Link copied");
            if (const std::optional<Model::CreatedLink> link = m_model->linkCreated())
                content.text = m_model->linkCreatedMessage(*link);
            content.buttons.append({QStringLiteral("Done"), QMessageBox::RejectRole, {}});
            return content;
        },
        this);
    m_roleHintAlert = new AlertBinding(
        this, [this] { return m_model->showRoleHint(); }, [this] { m_model->setShowRoleHint(false); },
        [] {
            AlertBinding::Content content;
            content.title = QStringLiteral("Select a Tovrin first");
            content.text = QStringLiteral(
                "Files are stored per Tovrin. Pick a Tovrin in the sidebar, then upload here.");
            content.buttons.append({QStringLiteral("OK"), QMessageBox::RejectRole, {}});
            return content;
        },
        this);
    m_preview = new StackmerePreviewWindow(m_model->previewer(), this);

    // The load task, keyed by the scope: on screen and on every change of Tovrin,
    // account or customer, cancelled when the window goes.
    QPointer<Model> model(m_model);
    m_load = new ViewTask(this, [model](CancelToken token) -> QCoro::Task<> {
        if (!model || token.isCancelled())
            co_return;
        co_await model->refresh(QStringLiteral("appear-or-scope"));
    });
    // Wired before the first refresh, so a change that this refresh brings about in the model
    // isn't missed. The load task has to exist by now as well, since refresh sets its key and
    // thereby starts the first load.
    wireModel();
    refresh();
    refreshUploads();
}

StackmereView::~StackmereView()
{
    m_load->cancel();
    // The sheet is a child of this view and is deleted only after this body has run. Were it still
    // connected, a finished signal from it could call the handler of showSharingSheet on a view
    // that is half destroyed.
    if (m_sharing)
        m_sharing->disconnect(this);
}

void StackmereView::buildToolbar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("stackmereToolbar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(18, 12, 14, 4);
    row->setSpacing(6);
    row->addWidget(plainLabel(QStringLiteral("Stackmere"), TextStyle::title3, bar, QFont::Bold));
    row->addStretch(1);

    m_uploadsButton = new QToolButton(bar);
    m_uploadsButton->setObjectName(QStringLiteral("uploadsMenuButton"));
    m_uploadsButton->setToolTip(QStringLiteral("Upload files to this Tovrin's Stackmere"));
    m_uploadsButton->setPopupMode(QToolButton::InstantPopup);
    m_uploadsButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_uploadsButton->setAutoRaise(true);
    auto *menu = new QMenu(m_uploadsButton);
    menu->setObjectName(QStringLiteral("uploadsMenu"));
    const QColor ink = palette().color(QPalette::WindowText);
    QAction *addFiles = menu->addAction(Symbols::icon(QStringLiteral("folder"), ink),
                                        QStringLiteral("Add Files\u2026"));
    addFiles->setObjectName(QStringLiteral("addFilesAction"));
    // No dialog is opened here; showFileImporter does that when the model's flag of that name
    // changes. The photo entry below works the same way through showPhotoPicker.
    connect(addFiles, &QAction::triggered, this, [this] { m_model->addFiles(); });
    QAction *photos = menu->addAction(Symbols::icon(QStringLiteral("photo"), ink), QStringLiteral("Add Photos\u2026"));
    photos->setObjectName(QStringLiteral("photoLibraryAction"));
    connect(photos, &QAction::triggered, this, [this] { m_model->photoLibrary(); });
    m_uploadsButton->setMenu(menu);
    row->addWidget(m_uploadsButton);

    m_refreshButton = new QToolButton(bar);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    m_refreshButton->setToolTip(QStringLiteral("Refresh files"));
    m_refreshButton->setAccessibleName(QStringLiteral("Refresh files"));
    m_refreshButton->setAutoRaise(true);
    m_refreshButton->setIcon(Symbols::icon(QStringLiteral("arrow.clockwise"), ink));
    m_refreshButton->setFixedSize(30, 28);
    connect(m_refreshButton, &QToolButton::clicked, this, [this] { m_model->toolbarRefresh(); });
    row->addWidget(m_refreshButton);
    // Takes the place of the refresh button while files load; refreshHeader shows one of the two
    // at a time.
    m_refreshSpinner = new BusyIndicator(BusyIndicator::ControlSize::small, QColor(), bar);
    m_refreshSpinner->setObjectName(QStringLiteral("refreshSpinner"));
    m_refreshSpinner->setToolTip(QStringLiteral("Refresh files"));
    row->addWidget(m_refreshSpinner);
    // An empty slot at the right end for the owner of the view to fill; StackmereWindow puts its
    // "Done" button there.
    m_toolbarTrailing = new QHBoxLayout;
    m_toolbarTrailing->setSpacing(6);
    row->addLayout(m_toolbarTrailing);
    // The cast relies on the constructor, which sets a QVBoxLayout before it calls the three build
    // methods.
    static_cast<QVBoxLayout *>(layout())->addWidget(bar);
}

void StackmereView::buildHeader()
{
    auto *header = new QWidget(this);
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(16, 10, 16, 8);
    column->setSpacing(8);
    m_tabs = new SegmentedControl(header);
    m_tabs->setObjectName(QStringLiteral("tabPicker"));
    m_tabs->setAccessibleDescription(QStringLiteral("View"));
    // The index counts the segments on screen, and m_shownTabs turns it back into a tab. The range
    // check drops an index that has no tab: 3 means the "other" tab, which is there only while it
    // has files.
    connect(m_tabs, &SegmentedControl::activated, this, [this](int index) {
        if (index >= 0 && index < m_shownTabs.size())
            m_model->setTab(m_shownTabs.at(index));
    });
    column->addWidget(m_tabs);

    const QColor secondary = Theme::secondary(palette());
    m_roleHint = new QWidget(header);
    m_roleHint->setObjectName(QStringLiteral("roleHint"));
    auto *hint = new QHBoxLayout(m_roleHint);
    hint->setContentsMargins(2, 0, 2, 0);
    hint->setSpacing(6);
    const int small = Theme::symbolSize(TextStyle::caption);
    hint->addWidget(symbolLabel(QStringLiteral("info.circle"), secondary, small, m_roleHint));
    auto *hintText = plainLabel(QStringLiteral("Select a Tovrin in the sidebar to upload files here."),
                                TextStyle::caption, m_roleHint);
    Theme::setTextColor(hintText, secondary);
    hint->addWidget(hintText, 1);
    column->addWidget(m_roleHint);

    m_quotaBar = new QWidget(header);
    m_quotaBar->setObjectName(QStringLiteral("quotaBar"));
    auto *quota = new QVBoxLayout(m_quotaBar);
    quota->setContentsMargins(2, 0, 2, 0);
    quota->setSpacing(3);
    m_quotaText = plainLabel(QString(), TextStyle::caption, m_quotaBar);
    m_quotaText->setObjectName(QStringLiteral("quotaText"));
    Theme::setTextColor(m_quotaText, secondary);
    quota->addWidget(m_quotaText);
    m_quotaProgress = new LinearProgressBar(m_quotaBar);
    m_quotaProgress->setObjectName(QStringLiteral("quotaProgress"));
    quota->addWidget(m_quotaProgress);
    column->addWidget(m_quotaBar);
    static_cast<QVBoxLayout *>(layout())->addWidget(header);
}

void StackmereView::buildListArea()
{
    // The stack holds four pages: sign-in, loading, load error and the scrolling list. refresh
    // picks one of them by the model's listArea.
    m_stack = new QStackedWidget(this);
    m_signIn = new StackmereEmptyState(QStringLiteral("Sign in to see your files"), QStringLiteral("tray"),
                                       std::nullopt, {}, m_stack);
    m_signIn->setObjectName(QStringLiteral("signInState"));
    m_stack->addWidget(m_signIn);

    m_loading = new QWidget(m_stack);
    m_loading->setObjectName(QStringLiteral("loadingState"));
    auto *loading = new QVBoxLayout(m_loading);
    loading->addStretch(1);
    loading->addWidget(new BusyIndicator(BusyIndicator::ControlSize::regular, QColor(), m_loading), 0, Qt::AlignHCenter);
    auto *loadingText = plainLabel(QStringLiteral("Loading files\u2026"), TextStyle::callout, m_loading);
    Theme::setTextColor(loadingText, Theme::secondary(palette()));
    loading->addWidget(loadingText, 0, Qt::AlignHCenter);
    loading->addStretch(1);
    m_stack->addWidget(m_loading);

    // Made without a message or a button; refresh fills them in when there is an error to show.
    m_loadError = new StackmereEmptyState(QStringLiteral("Couldn't load your files"),
                                          QStringLiteral("exclamationmark.triangle"), std::nullopt, {}, m_stack);
    m_loadError->setObjectName(QStringLiteral("loadErrorState"));
    m_stack->addWidget(m_loadError);

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setAccessibleName(QStringLiteral("Files"));
    KeyboardFocus::showRing(m_scroll);
    m_scroll->setObjectName(QStringLiteral("fileListPage"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is shown at all times, so the width left for the rows doesn't jump when the list
    // grows past the height of the page or shrinks below it.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *content = new QWidget(m_scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    m_banner = new GlassPanel(16, content);
    m_banner->setObjectName(QStringLiteral("refreshBanner"));
    auto *banner = new QHBoxLayout(m_banner);
    banner->setContentsMargins(12, 12, 12, 12);
    banner->setSpacing(10);
    const int symbol = Theme::symbolSize(TextStyle::body);
    banner->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                  Theme::systemColor(Theme::SystemColor::orange, palette()), symbol, m_banner),
                      0, Qt::AlignTop);
    auto *bannerTexts = new QVBoxLayout;
    bannerTexts->setSpacing(4);
    m_bannerTitle = plainLabel(QString(), TextStyle::subheadline, m_banner, QFont::DemiBold);
    m_bannerTitle->setObjectName(QStringLiteral("bannerTitle"));
    bannerTexts->addWidget(m_bannerTitle);
    m_bannerMessage = plainLabel(QString(), TextStyle::caption, m_banner);
    m_bannerMessage->setObjectName(QStringLiteral("bannerMessage"));
    m_bannerMessage->setWordWrap(true);
    Theme::setTextColor(m_bannerMessage, Theme::secondary(palette()));
    bannerTexts->addWidget(m_bannerMessage);
    m_bannerLastList = plainLabel(QString(), TextStyle::caption2, m_banner);
    m_bannerLastList->setObjectName(QStringLiteral("bannerLastList"));
    Theme::setTextColor(m_bannerLastList, Theme::tertiary(palette()));
    bannerTexts->addWidget(m_bannerLastList);
    banner->addLayout(bannerTexts, 1);
    // A holder for the banner's one button, so that refreshBanner can exchange the button without
    // touching the texts beside it.
    m_bannerActionSlot = new QWidget(m_banner);
    auto *slot = new QHBoxLayout(m_bannerActionSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    banner->addWidget(m_bannerActionSlot, 0, Qt::AlignTop);
    column->addWidget(m_banner);

    m_uploadRows = new StackmereUploadRows(m_model->store().uploader(), m_clock, content);
    column->addWidget(m_uploadRows);

    // The list makes and updates its rows through these two callbacks. A row made for one file can
    // later be passed to updateRow with another, so nothing in a row may depend on the file it was
    // made for.
    m_fileList = new StackmereFileList(
        m_scroll, [this](const StackmereFile &file, QWidget *parent) { return makeRow(file, parent); },
        [this](QWidget *row, const StackmereFile &file) { updateRow(row, file); }, content);
    column->addWidget(m_fileList);

    // The box gives the empty text its distance of 32 from what is above it, and refresh a single
    // widget to show or hide.
    m_tabEmptyBox = new QWidget(content);
    auto *empty = new QVBoxLayout(m_tabEmptyBox);
    empty->setContentsMargins(0, 32, 0, 0);
    m_tabEmpty = new StackmereEmptyState(QString(), QStringLiteral("tray"), std::nullopt, {}, m_tabEmptyBox);
    m_tabEmpty->setObjectName(QStringLiteral("tabEmptyState"));
    empty->addWidget(m_tabEmpty);
    column->addWidget(m_tabEmptyBox);
    // Takes up the spare height, so that a short list stays at the top of the page instead of
    // being spread over it.
    column->addStretch(1);
    m_scroll->setWidget(content);
    m_stack->addWidget(m_scroll);
    // Whatever moves the list under a still pointer (upload rows or the banner leaving
    // above it, files coming or going above the first one in view) is made up for by
    // the scroll, so the rows in view stay put; a scroll by the user picks the new anchor.
    m_fileList->installEventFilter(this);
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // The user's scrolling sets a new anchor. A scroll made by keepAnchor must not: if it was
    // clamped at the end of the range, the position it reached would replace the one that is
    // wanted.
    connect(bar, &QScrollBar::valueChanged, this, [this] {
        if (!m_keepingAnchor)
            takeAnchor();
    });
    // After rows are added above, the wanted position can lie beyond the old maximum, where
    // setValue would stop short. Trying again once the range has changed reaches it.
    connect(bar, &QScrollBar::rangeChanged, this, [this] { keepAnchor(); });
    static_cast<QVBoxLayout *>(layout())->addWidget(m_stack, 1);
}

void StackmereView::wireModel()
{
    connect(m_model, &Model::changed, this, &StackmereView::refresh);
    connect(m_model, &Model::uploadsChanged, this, &StackmereView::refreshUploads);
    // Goes straight to the list, past refresh, so the files aren't grouped again and the header
    // isn't recomputed just for the marks on rows.
    connect(m_model, &Model::rowMarksChanged, m_fileList, &StackmereFileList::refreshRows);
    connect(m_model, &Model::toastChanged, m_toast, &StackmereToastModifier::sync);
    connect(m_model, &Model::failureChanged, m_failureAlert, &StackmereFailureAlert::sync);
    connect(m_model, &Model::linkTargetChanged, m_linkConfirm, &AlertBinding::sync);
    connect(m_model, &Model::deleteTargetChanged, m_deleteConfirm, &AlertBinding::sync);
    connect(m_model, &Model::linkCreatedChanged, m_linkCreatedAlert, &AlertBinding::sync);
    connect(m_model, &Model::showRoleHintChanged, m_roleHintAlert, &AlertBinding::sync);
    connect(m_model, &Model::shareTargetChanged, this, &StackmereView::showSharingSheet);
    connect(m_model, &Model::showFileImporterChanged, this, &StackmereView::showFileImporter);
    connect(m_model, &Model::showPhotoPickerChanged, this, &StackmereView::showPhotoPicker);
    connect(m_model, &Model::dropTargetedChanged, this, [this] {
        m_dropHighlight->setGeometry(rect());
        // Widgets made after the highlight lie above it in the stacking order until it is raised.
        m_dropHighlight->raise();
        m_dropHighlight->setVisible(m_model->dropTargeted());
    });
}

// Reads the state of the model anew and can be called at any time, however often. The error page's
// content, the file list and the empty text are replaced only when they differ from what is shown,
// so a refresh for some other reason doesn't take a button or a row from under the pointer.
void StackmereView::refresh()
{
    const Model::GroupedFiles groups = m_model->groupedFiles();
    refreshHeader(groups);
    // The load task follows the scope.
    m_load->setKey(m_model->scopeKey().value_or(QString()));

    switch (m_model->listArea()) {
    case Model::ListArea::signIn:
        m_stack->setCurrentWidget(m_signIn);
        break;
    case Model::ListArea::loading:
        m_stack->setCurrentWidget(m_loading);
        break;
    case Model::ListArea::loadError: {
        const std::optional<StackmereError> error = m_model->scopeState().error;
        // The last error shown is remembered because setContent replaces the action button; a
        // repeated report of the same error leaves the page as it is.
        if (error != m_shownLoadError) {
            QList<QWidget *> actions;
            if (error)
                if (QPushButton *button = errorActionButton(Model::errorAction(*error), m_loadError))
                    actions.append(button);
            m_loadError->setContent(QStringLiteral("Couldn't load your files"),
                                    QStringLiteral("exclamationmark.triangle"),
                                    error ? error->errorDescription() : std::nullopt, actions);
            m_shownLoadError = error;
        }
        m_stack->setCurrentWidget(m_loadError);
        break;
    }
    case Model::ListArea::list:
        m_stack->setCurrentWidget(m_scroll);
        break;
    }

    refreshBanner();
    // refreshHeader asks effectiveTab with the same arguments, so the marked segment and the files
    // listed belong to the same tab.
    const FileTab tab = Model::effectiveTab(m_model->tab(), groups);
    const QList<StackmereFile> &files = groups.of(tab);
    if (files != m_fileList->files()) {
        m_fileList->setFiles(files);
        // Needed besides the rangeChanged connection: if one file replaces another and the height
        // stays the same, the range doesn't change, yet the anchored row may have moved.
        keepAnchor();
    }
    m_fileList->setVisible(!files.isEmpty());
    // With no files and no leave from the model, neither the list nor the empty text is shown, and
    // the page holds just the banner and the uploads, if there are some.
    const bool emptyShown = files.isEmpty() && m_model->showsTabEmptyState();
    if (emptyShown) {
        const Model::EmptyContent content = m_model->tabEmptyState(tab);
        if (content.title != m_tabEmpty->title() || content.message != m_tabEmpty->message())
            m_tabEmpty->setContent(content.title, content.symbol, content.message);
    }
    m_tabEmptyBox->setVisible(emptyShown);
}

void StackmereView::refreshHeader(const Model::GroupedFiles &groups)
{
    QList<FileTab> tabs{FileTab::mine, FileTab::shared, FileTab::legacy};
    // The fourth tab comes and goes with its files, so the number of segments is 3 or 4 and the
    // index of a segment is valid only together with m_shownTabs.
    if (!groups.other.isEmpty())
        tabs.append(FileTab::other);
    QStringList labels;
    for (const FileTab tab : tabs)
        labels.append(Model::tabLabel(tab, int(groups.of(tab).size())));
    // Stored before the segments change, so an activation that arrives from then on is looked up
    // in the new tabs and not in the old ones.
    m_shownTabs = tabs;
    m_tabs->setSegments(labels);
    m_tabs->setCurrentIndex(int(tabs.indexOf(Model::effectiveTab(m_model->tab(), groups))));

    m_roleHint->setVisible(m_model->showsRoleHint());
    m_quotaBar->setVisible(m_model->showsQuotaBar());
    // Without a quota, text and bar keep their last values; whether they are visible was decided
    // separately in the line above.
    if (m_model->quota()) {
        const Model::QuotaBar bar = Model::quotaBar(*m_model->quota());
        m_quotaText->setText(bar.text);
        m_quotaProgress->setValue(bar.fraction);
        // The tint is set in both cases, so the orange goes away again once the space is no longer
        // nearly used up.
        m_quotaProgress->setTint(bar.nearlyFull ? Theme::systemColor(Theme::SystemColor::orange, palette()) : QColor());
    }

    const bool loading = m_model->isLoading();
    m_refreshButton->setVisible(!loading);
    m_refreshSpinner->setVisible(loading);
    m_refreshButton->setEnabled(m_model->refreshEnabled());
}

void StackmereView::refreshBanner()
{
    const std::optional<Model::Banner> banner = m_model->banner();
    m_banner->setVisible(banner.has_value());
    if (!banner)
        return;
    m_bannerTitle->setText(banner->title);
    m_bannerMessage->setText(banner->message);
    m_bannerLastList->setText(banner->lastList.value_or(QString()));
    m_bannerLastList->setVisible(banner->lastList.has_value());
    // The button is exchanged only for a different action. The early return above leaves
    // m_shownBannerAction as it is, so a banner that goes and comes back with the same action
    // finds its button still in the slot.
    if (m_shownBannerAction != banner->action) {
        // Direct children are the buttons themselves; the search doesn't go into them, and the
        // slot's layout isn't a widget and so isn't found.
        for (QWidget *old : m_bannerActionSlot->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            old->hide();
            old->deleteLater();
        }
        if (QPushButton *button = errorActionButton(banner->action, m_bannerActionSlot)) {
            button->setObjectName(QStringLiteral("bannerAction"));
            m_bannerActionSlot->layout()->addWidget(button);
            button->show();
        }
        m_shownBannerAction = banner->action;
    }
}

void StackmereView::refreshUploads()
{
    const QList<StackmereUploader::Job> jobs = m_model->scopeJobs();
    m_uploadRows->setJobs(jobs);
    const Model::Label label = m_model->uploadsMenuLabel();
    m_uploadsButton->setText(label.text);
    m_uploadsButton->setIcon(Symbols::icon(label.symbol, palette().color(QPalette::WindowText)));
    // Jobs decide the list area while nothing else is there.
    const Model::ListArea area = m_model->listArea();
    // A full refresh is needed only when the list page should be in front and isn't, or the other
    // way round. If the first upload turns the area from another page to the list, the two sides
    // differ and refresh switches the page; the progress reports that follow update the upload
    // rows alone.
    if ((area == Model::ListArea::list) != (m_stack->currentWidget() == m_scroll))
        refresh();
}

// Returns null for the action none, so callers have to check. Otherwise the button belongs to
// `parent`, and the caller places it.
QPushButton *StackmereView::errorActionButton(Model::ErrorAction action, QWidget *parent)
{
    if (action == Model::ErrorAction::none)
        return nullptr;
    auto *button = new QPushButton(Model::errorActionText(action), parent);
    button->setFont(Theme::font(TextStyle::caption, QFont::DemiBold));
    QPointer<Model> model(m_model);
    connect(button, &QPushButton::clicked, this, [model, action] {
        if (model)
            model->performErrorAction(action);
    });
    return button;
}

// This menu is bound to a copy of the file it was opened for, unlike the one in RowActions, which
// asks the row. If the row is given another file while the menu is open, the entries still act on
// the file the user clicked.
QMenu *StackmereView::fileActionsMenu(const StackmereFile &file, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("fileActionsMenu"));
    fillFileActions(menu, m_model->fileActionsMenu(file), palette(), QPointer<Model>(m_model), [file] { return file; });
    return menu;
}

QWidget *StackmereView::makeRow(const StackmereFile &file, QWidget *parent)
{
    // Made before the row, whose constructor takes the controls as its trailing part.
    auto *actions = new RowActions(this, file, nullptr);
    auto *row = new StackmereFileRow(file, m_model->isRowBusy(file), actions, parent);
    // The constructor of RowActions assumes that nothing hovers. This second call corrects it for
    // a row that is made for the file already marked as hovered.
    actions->setFile(file, m_model->hoveredFileId() == file.id());
    // The handlers ask for row->file() when the signal comes instead of capturing `file`, because
    // updateRow may have given the row another file by then.
    connect(row, &StackmereFileRow::clicked, this, [this, row] { m_model->openFile(row->file()); });
    connect(row, &StackmereFileRow::hoverChanged, this,
            [this, row](bool hovering) { m_model->trackHover(hovering, row->file()); });
    connect(row, &StackmereFileRow::contextMenuRequested, this, [this, row](const QPoint &at) {
        QMenu *menu = fileActionsMenu(row->file(), row);
        // popup returns at once, so the menu has to delete itself when it closes; otherwise each
        // right click would leave one more menu under the row.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(at);
    });
    connect(row, &StackmereFileRow::dragRequested, this, [this, row] { startDrag(row->file(), row); });
    return row;
}

void StackmereView::updateRow(QWidget *widget, const StackmereFile &file)
{
    auto *row = static_cast<StackmereFileRow *>(widget);
    // A row handed to another file under a still pointer: the hover goes with it.
    if (row->file().id() != file.id() && row->underMouse())
        m_model->trackHover(true, file);
    // Has to follow the hover test above, which compares the row's old file with the new one.
    row->setFile(file);
    row->setBusy(m_model->isRowBusy(file));
    // hoveredFileId is read after the call of trackHover above, so the quick buttons go by the
    // hover as it stands for the new file.
    if (auto *actions = static_cast<RowActions *>(row->trailing()))
        actions->setFile(file, m_model->hoveredFileId() == file.id());
}

// Remembers the row at the top edge of the view and where its top lies relative to that edge. With
// the scroll at 500 and the list at y 120, the edge is at 380 within the list; a row that starts
// at 360 is stored by its key with the offset -20, since 20 pixels of it are scrolled out.
void StackmereView::takeAnchor()
{
    const int top = m_scroll->verticalScrollBar()->value() - m_fileList->y();
    // No anchor is taken at the very top, so that there a new banner, upload or file comes into
    // view instead of being scrolled past. A hidden list has no row to hold on to either.
    const int index = m_fileList->isVisible() && m_scroll->verticalScrollBar()->value() > 0 ? m_fileList->rowAt(top)
                                                                                            : -1;
    if (index < 0) {
        m_anchor.reset();
        return;
    }
    m_anchor = Anchor{m_fileList->row(index).key, m_fileList->rowTop(index) - top};
}

// Scrolls so that the anchored row is back at its old offset. Say the row starts at 360 in the
// list with the offset -20, and the list moves up from y 120 to 60: the target is 60 + 360 + 20 =
// 440 instead of 500, and the row stays where it was on screen.
void StackmereView::keepAnchor()
{
    if (!m_anchor)
        return;
    const int index = m_fileList->indexOf(m_anchor->key);
    // The anchored file was removed or belongs to another tab than the one now shown. The anchor
    // is given up and the scroll position left alone; the next scroll picks a new one.
    if (index < 0 || !m_fileList->isVisible()) {
        m_anchor.reset();
        return;
    }
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const int target = std::max(0, m_fileList->y() + m_fileList->rowTop(index) - m_anchor->offset);
    if (target == bar->value())
        return;
    // valueChanged is delivered while setValue runs, so the flag needs to be up just for this one
    // call to keep takeAnchor out.
    m_keepingAnchor = true;
    bar->setValue(target);
    m_keepingAnchor = false;
}

// The list moves when something above it appears, grows or goes, and that can happen without a
// change of the scroll range. The event is only watched: the base class decides the result, so the
// list still gets it.
bool StackmereView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_fileList && event->type() == QEvent::Move)
        keepAnchor();
    return QWidget::eventFilter(watched, event);
}

void StackmereView::startDrag(const StackmereFile &file, QWidget *source)
{
    // The row is the source of the drag, and this is how acceptsDrag later recognises it as one of
    // our own.
    auto *drag = new QDrag(source);
    drag->setMimeData(m_model->dragItem(file));
    drag->setPixmap(Symbols::pixmap(fileIconName(file), 32, Theme::tint(palette()), devicePixelRatioF()));
    // exec returns only when the drag is over and handles events meanwhile, in which the row can
    // be given another file. `file` refers into the row, so it must not be used after this call.
    drag->exec(Qt::CopyAction);
}

bool StackmereView::acceptsDrag(const QMimeData *mime, QObject *source) const
{
    // Our own rows dragged over the window are not uploads.
    if (source || !mime || mime->hasFormat(smfileType()) || !mime->hasUrls())
        return false;
    // One local file is enough to accept the drag. A web link dragged together with a file passes,
    // and handleDrop then gets both.
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            return true;
    return false;
}

void StackmereView::dragEnterEvent(QDragEnterEvent *event)
{
    // Qt sends the move and drop events of a drag only to a widget that accepted its enter event,
    // so a refusal here also keeps the highlight from showing.
    if (!acceptsDrag(event->mimeData(), event->source())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    m_model->setDropTargeted(true);
}

void StackmereView::dragMoveEvent(QDragMoveEvent *event)
{
    if (acceptsDrag(event->mimeData(), event->source()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void StackmereView::dragLeaveEvent(QDragLeaveEvent *event)
{
    // A drag that leaves brings no drop event, so this is the one place where the highlight goes
    // when the user changes their mind.
    m_model->setDropTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void StackmereView::dropEvent(QDropEvent *event)
{
    // A drop isn't followed by a leave event, so the highlight is taken down here first, whether
    // the drop is accepted or not.
    m_model->setDropTargeted(false);
    // handleDrop runs only for a drag that passes the test. If it returns false, the event is
    // ignored, which tells the source that nothing was taken.
    if (!acceptsDrag(event->mimeData(), event->source()) || !m_model->handleDrop(event->mimeData()->urls())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void StackmereView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout holds the highlight, so it has to be given the new size by hand.
    m_dropHighlight->setGeometry(rect());
}

void StackmereView::showFileImporter()
{
    // The signal also comes when the flag is lowered, and a second request can come while the
    // dialog is open; both end here.
    if (!m_model->showFileImporter() || m_importer)
        return;
    auto *dialog = new QFileDialog(this, QStringLiteral("Add Files"));
    dialog->setObjectName(QStringLiteral("fileImporter"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // The user's home, never the folder the program happened to start in.
    dialog->setDirectory(QDir::homePath());
    m_importer = dialog;
    connect(dialog, &QFileDialog::finished, this, [this, dialog](int result) {
        m_model->setShowFileImporter(false);
        // The model hears of a cancelled dialog as well, as nullopt, which sets it apart from a
        // list of files.
        if (result == QDialog::Accepted)
            m_model->handleImport(dialog->selectedFiles());
        else
            m_model->handleImport(std::nullopt);
    });
    // open makes the dialog modal to its window and returns at once, so the chosen files are read
    // in the finished handler, while the dialog still exists.
    dialog->open();
}

void StackmereView::showPhotoPicker()
{
    // Works like the check in showFileImporter: no second picker while one is open, and nothing to
    // do when the flag is lowered.
    if (!m_model->showPhotoPicker() || m_photoPicker)
        return;
    // The Pictures folder: this desktop has no photo library of its own.
    auto *dialog = new QFileDialog(this, QStringLiteral("Add Photos"));
    dialog->setObjectName(QStringLiteral("photoPicker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setMimeTypeFilters({QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/gif"),
                                QStringLiteral("image/webp"), QStringLiteral("image/heic")});
    dialog->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.heic *.heif *.tif *.tiff *.bmp)"));
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The location can be empty or name a folder that doesn't exist; the dialog then starts in the
    // home folder.
    dialog->setDirectory(!pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath());
    m_photoPicker = dialog;
    connect(dialog, &QFileDialog::finished, this, [this, dialog](int result) {
        m_model->setShowPhotoPicker(false);
        // Only an accepted choice is passed on. After a cancel, the lowered flag is all the model
        // sees.
        if (result == QDialog::Accepted)
            m_model->photoItemsChanged(dialog->selectedFiles());
    });
    dialog->open();
}

// Follows shareTarget in both directions: a target opens a sheet for it, and an empty target
// closes the one that is open.
void StackmereView::showSharingSheet()
{
    const std::optional<StackmereFile> file = m_model->shareTarget();
    if (!file) {
        if (m_sharing)
            m_sharing->close();
        return;
    }
    const std::optional<StackmereScope> scope = m_model->scope();
    // A sheet needs a scope. Clearing the target keeps the model from naming a file as being
    // shared while no sheet is open.
    if (!scope) {
        m_model->setShareTarget(std::nullopt);
        return;
    }
    // A sheet for an earlier target makes way for the new one. It is disconnected before it
    // closes, because m_sharing still points to it and its finished handler would clear the target
    // that was just set.
    if (m_sharing) {
        m_sharing->disconnect(this);
        m_sharing->close();
    }
    // A change started in the sheet goes on after the sheet has closed and may report when this
    // view is gone too. The callback therefore holds the store weakly and the role's id by value,
    // and doesn't use `this`.
    QPointer<StackmereStore> store(&m_model->store());
    const QString roleId = scope->roleId;
    auto *sheet = new StackmereSharingSheet(
        *file, *scope,
        [store, roleId] {
            if (store)
                store->filesChanged(roleId);
        },
        &m_model->app().api(), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sharing = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // Only the sheet that is current may clear the target; one that has been replaced no
        // longer equals m_sharing.
        if (m_sharing == sheet)
            m_model->setShareTarget(std::nullopt);
    });
    sheet->open();
}

QWidget *StackmereView::linkConfirmation() const
{
    return m_linkConfirm->box();
}

QWidget *StackmereView::deleteConfirmation() const
{
    return m_deleteConfirm->box();
}

QWidget *StackmereView::linkCreatedAlert() const
{
    return m_linkCreatedAlert->box();
}

QWidget *StackmereView::roleHintAlert() const
{
    return m_roleHintAlert->box();
}

QWidget *StackmereView::failureAlert() const
{
    return m_failureAlert->box();
}

StackmereWindow::StackmereWindow(AppState &app, QWidget *parent, ViewClock *clock)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("stackmereWindow"));
    setWindowTitle(QStringLiteral("Stackmere"));
    setMinimumSize(660, 540);
    resize(760, 640);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new StackmereView(app, this, clock);
    layout->addWidget(m_view);
    auto *done = new QPushButton(QStringLiteral("Done"), m_view);
    done->setObjectName(QStringLiteral("doneButton"));
    // The default button of a dialog answers to the Return key, so the window can be closed from
    // the keyboard.
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    // The slot's layout belongs to the toolbar, so adding the button there also makes the toolbar
    // its parent in place of the view.
    m_view->toolbarTrailing()->addWidget(done);
    // Tab as the window reads: "Done" with the toolbar, not among the file rows made
    // after it.
    KeyboardFocus::useReadingOrder(this);
}

void StackmereWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Runs on each show and not just once, so a window that is opened again after its surroundings
    // have changed is fitted anew.
    WindowFit::fitSheet(this);
}
