/*
 * Puts an icon in the system tray and opens a frameless popup beside it, with a context menu as a
 * second route to the same open and quit callbacks. A click on the icon goes through togglePopup
 * to openPopup, which copies the owner's callbacks into a Context and has a factory build the
 * content. That factory is shared by the whole process and looked up at each opening, so replacing
 * it changes the next popup and not one already open.
 */
#include "app/MenuBarExtra.h"

#include "activity/AgentActivityStream.h"
#include "activity/NotificationManager.h"
#include "session/AppState.h"
#include "ui/Theme.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace {

MenuBarExtra::ContentFactory &contentFactory()
{
    // Constructed on first use and empty until setContentFactory assigns through the returned
    // reference; openPopup takes empty as the cue for placeholderContent.
    static MenuBarExtra::ContentFactory factory;
    return factory;
}

QPushButton *menuButton(const QString &text, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px 12px; border-radius: 5px; }"
                                         "QPushButton:hover { background-color: palette(highlight);"
                                         " color: palette(highlighted-text); }"));
    return button;
}

// The popup's content until the activity summary takes its place.
QWidget *placeholderContent(AppState &, const MenuBarExtra::Context &context, QWidget *parent)
{
    auto *content = new QWidget(parent);
    content->setObjectName(QStringLiteral("menuBarPlaceholder"));
    content->setMinimumWidth(220);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(2);
    QPushButton *open = menuButton(QStringLiteral("Open Kestrova"), QStringLiteral("openKestrovaButton"), content);
    QPushButton *quit = menuButton(QStringLiteral("Quit"), QStringLiteral("quitButton"), content);
    // The context is captured by value because the one in openPopup is a local that is gone by the
    // time a button is clicked.
    QObject::connect(open, &QPushButton::clicked, content, [context] {
        // Closing comes first, so the popup is down before the main window comes forward.
        // WA_DeleteOnClose defers the deletion to the event loop, which keeps this lambda and its
        // captures alive for the second call.
        if (context.dismiss)
            context.dismiss();
        if (context.openMainWindow)
            context.openMainWindow();
    });
    QObject::connect(quit, &QPushButton::clicked, content, [context] {
        if (context.quit)
            context.quit();
    });
    column->addWidget(open);
    auto *rule = new QFrame(content);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    column->addWidget(rule);
    column->addWidget(quit);
    return content;
}

}  // namespace

MenuBarView::Look MenuBarExtra::panelLook(const QPalette &palette)
{
    MenuBarView::Look look;
    look.headline = Theme::font(Theme::TextStyle::headline);
    look.callout = Theme::font(Theme::TextStyle::callout);
    look.calloutSemibold = look.callout;
    look.calloutSemibold.setWeight(QFont::DemiBold);
    look.caption = Theme::font(Theme::TextStyle::caption);
    look.caption2 = Theme::font(Theme::TextStyle::caption);
    // A font sized in pixels reports -1 points, so only a positive size is scaled: 10 pt becomes
    // 9.2 pt.
    look.caption2.setPointSizeF(look.caption2.pointSizeF() > 0 ? look.caption2.pointSizeF() * 0.92
                                                               : look.caption2.pointSizeF());
    look.tint = Theme::tint(palette);
    look.secondary = Theme::secondaryText(palette);
    look.orange = Theme::attentionOrange();
    look.red = Theme::errorRed();
    look.blue = QColor(0x0a, 0x7a, 0xff);
    look.green = QColor(0x34, 0xc7, 0x59);
    // Needs look.tint, so it must stay below the line that sets it.
    look.logo = Theme::tinted(Theme::brandLogo(64), look.tint);
    // The pixel ratio is read at each call, not when the look is made.
    look.symbol = [](const QString &name, int size, const QColor &color) {
        return Theme::symbol(name, size, color, qApp->devicePixelRatio());
    };
    return look;
}

QWidget *MenuBarExtra::activityPanel(AppState &app, const Context &context, QWidget *parent)
{
    MenuBarView::Actions actions;
    actions.openMainWindow = context.openMainWindow;
    actions.setLaunchAtLogin = context.setLaunchAtLogin;
    actions.quit = context.quit;
    actions.dismiss = context.dismiss;
    auto *view = new MenuBarView(app.agentStream(), app.notifications(), context.launchAtLogin,
                                 panelLook(parent ? parent->palette() : QApplication::palette()), std::move(actions),
                                 parent);
    // phaseChanged reports later changes only, so the current phase is handed over once here.
    view->setSignedIn(app.phase() == AppState::Phase::signedIn);
    // The view is the connection's context: Qt drops the connection when the popup's content is
    // destroyed, and the captured pointer is not used afterwards.
    QObject::connect(&app, &AppState::phaseChanged, view,
                     [view, &app] { view->setSignedIn(app.phase() == AppState::Phase::signedIn); });
    return view;
}

void MenuBarExtra::setContentFactory(ContentFactory factory)
{
    contentFactory() = std::move(factory);
}

MenuBarExtra::MenuBarExtra(AppState &app, Actions actions, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_actions(std::move(actions))
    , m_label(app)
{
    m_tray = std::make_unique<QSystemTrayIcon>(m_label.icon());
    m_tray->setToolTip(QStringLiteral("Kestrova"));
    connect(&m_label, &MenuBarLabel::changed, this, [this] { m_tray->setIcon(m_label.icon()); });
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as a middle click or a context request, do not touch the popup.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            togglePopup(anchorPoint());
    });

    m_menu = std::make_unique<QMenu>();
    QAction *open = m_menu->addAction(QStringLiteral("Open Kestrova"));
    m_menu->addSeparator();
    QAction *quit = m_menu->addAction(QStringLiteral("Quit"));
    connect(open, &QAction::triggered, this, [this] {
        if (m_actions.openMainWindow)
            m_actions.openMainWindow();
    });
    connect(quit, &QAction::triggered, this, [this] {
        if (m_actions.quit)
            m_actions.quit();
    });
    // The tray icon does not take ownership of the menu, so m_menu has to keep it.
    m_tray->setContextMenu(m_menu.get());
}

MenuBarExtra::~MenuBarExtra()
{
    // The popup has no parent to delete it. It is deleted at once, since close() would leave its
    // content, which may refer to m_app, alive until the event loop runs.
    if (m_popup)
        delete m_popup.data();
}

void MenuBarExtra::show()
{
    m_tray->show();
}

QPoint MenuBarExtra::anchorPoint() const
{
    const QRect icon = m_tray->geometry();
    // Where the platform reports no icon geometry, the pointer's position stands in for it.
    return icon.isValid() && !icon.isEmpty() ? QPoint(icon.center().x(), icon.bottom()) : QCursor::pos();
}

void MenuBarExtra::togglePopup(QPoint anchor)
{
    // Visibility is tested too, because a closed popup still exists until its deferred deletion.
    if (m_popup && m_popup->isVisible())
        closePopup();
    else
        openPopup(anchor);
}

void MenuBarExtra::openPopup(QPoint anchor)
{
    closePopup();
    auto *popup = new QFrame(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    popup->setObjectName(QStringLiteral("menuBarPopup"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);

    Context context;
    // Sampled at each opening; without a callback the item reads as off.
    context.launchAtLogin = m_actions.launchAtLogin ? m_actions.launchAtLogin() : false;
    context.setLaunchAtLogin = m_actions.setLaunchAtLogin;
    context.openMainWindow = m_actions.openMainWindow;
    context.quit = m_actions.quit;
    QPointer<QWidget> guarded(popup);
    // Content may keep this callback longer than the popup lives; the guarded pointer then turns
    // it into a no-op.
    context.dismiss = [guarded] {
        if (guarded)
            guarded->close();
    };
    const ContentFactory &factory = contentFactory();
    layout->addWidget(factory ? factory(m_app, context, popup) : placeholderContent(m_app, context, popup));
    // The size must be settled before the frame below is computed from it.
    popup->adjustSize();

    // Under the icon, kept on the screen it is on.
    QRect frame(QPoint(anchor.x() - popup->width() / 2, anchor.y() + 4), popup->size());
    // No screen is found for an anchor outside them all, and the position then stays unadjusted.
    if (QScreen *screen = QGuiApplication::screenAt(anchor)) {
        const QRect area = screen->availableGeometry();
        // Too low to fit, the popup flips above the anchor. With the area ending at 1039, an
        // anchor at y 1060 and a height of 300, the bottom would be 1363; the flip puts the top at
        // 757, and the clamp below lifts it to 739.
        if (frame.bottom() > area.bottom())
            frame.moveBottom(anchor.y() - 4);
        // std::clamp requires its upper bound not to be below the lower one, hence std::max. A
        // popup 900 wide in an area from 0 to 799 gets the bounds 0 and 0, so its left edge stays
        // visible.
        frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width())));
        frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - frame.height())));
    }
    popup->move(frame.topLeft());
    m_popup = popup;
    popup->show();
}

void MenuBarExtra::closePopup()
{
    if (m_popup)
        m_popup->close();
}
