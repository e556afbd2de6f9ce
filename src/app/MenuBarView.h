#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class AgentActivityStream;
class NotificationManager;
class QCheckBox;
class QLabel;
class QScrollArea;
class QVBoxLayout;
struct AgentActivity;

// The tray's panel: what the Tovrins are doing (the connection, the attention line,
// the working tasks), the latest server notifications, and the commands to open the
// main window, switch the login item and quit. It reads the activity feed and the
// notification manager and follows their changes; whether the user is signed in
// comes from its creator.
//
// Object names: "menuBarView"; "menuBarHeader" with "connectionDot"; activity
// "attentionLabel" (text "attentionText"), "workingNowCaption", "activityRow" (property
// "taskId"; "activityTitle", "activityStatus", the symbol "symbol:<name>"), "quietLabel"
// (text "quietText"); "recentSection" with "recentRow" (property "notificationId";
// "recentTitle", "recentBody"); "signedOutSection" with "signedOutOpenButton";
// "menuBarFooter" with "openKestrovaButton", "openAtLoginSwitch", "quitButton".
class MenuBarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 320;
    static constexpr int scrollHeightLimit = 320;
    static constexpr int shownTasks = 6;
    static constexpr int shownNotifications = 3;

    // The panel's look, given by the application so that it matches the other views.
    struct Look {
        QFont headline;
        QFont callout;
        QFont calloutSemibold;
        QFont caption;
        QFont caption2;  // the small caption
        QColor tint;
        QColor secondary;
        QColor orange;
        QColor red;
        QColor blue;
        QColor green;
        QImage logo;  // the brand logo as a one-colour image; may be null
        // A symbol by name in one colour at `size` logical pixels; null when unknown.
        std::function<QPixmap(const QString &name, int size, const QColor &color)> symbol;
    };

    struct Actions {
        // Brings the main window forward (making one when it was closed).
        std::function<void()> openMainWindow;
        // Registers or unregisters the login item; answers whether it is registered.
        std::function<bool(bool enabled)> setLaunchAtLogin;
        std::function<void()> quit;
        // Closes the panel.
        std::function<void()> dismiss;
    };

    MenuBarView(AgentActivityStream &feed, NotificationManager &notifications, bool launchAtLogin, Look look,
                Actions actions, QWidget *parent = nullptr);

    bool isSignedIn() const { return m_signedIn; }
    void setSignedIn(bool signedIn);
    bool launchAtLogin() const { return m_launchAtLogin; }

    // "1 needs your attention", "3 need your attention".
    static QString attentionText(qint64 count);
    // A task status's symbol and colour: "hand.raised.fill" orange,
    // "exclamationmark.triangle.fill" red, "gearshape.2.fill" blue, "clock.fill"
    // secondary, else "circle.fill" secondary.
    struct StatusIcon {
        QString symbol;
        QColor color;
    };
    StatusIcon statusIcon(const QString &status) const;

    void openMainWindow();
    void toggleLaunchAtLogin(bool enabled);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void refreshHeader();
    void fitToContent();
    QWidget *header();
    QWidget *footer();
    QWidget *activitySection(QWidget *parent);
    QWidget *activityRow(const AgentActivity &task, QWidget *parent);
    QWidget *recentSection(QWidget *parent);
    QWidget *signedOutSection(QWidget *parent);
    QLabel *label(const QString &text, const QFont &font, const QColor &color, QWidget *parent);
    QLabel *symbolLabel(const QString &name, int size, const QColor &color, QWidget *parent);

    AgentActivityStream &m_feed;
    NotificationManager &m_notifications;
    bool m_signedIn = false;
    bool m_launchAtLogin;
    Look m_look;
    Actions m_actions;

    QWidget *m_dot = nullptr;
    QScrollArea *m_scroll = nullptr;
    QPointer<QWidget> m_content;
    QWidget *m_openRow = nullptr;
    QCheckBox *m_loginSwitch = nullptr;
};
