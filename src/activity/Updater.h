#pragma once

#include "platform/UpdateChecker.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// The application's handle on its update checker: starts it with the application,
// mirrors whether a check may begin now, and shows what a check found.
//
// A check the user asked for always answers: a newer version (with a button that
// opens its page in the browser), "up to date", or why the check failed. A check
// in the background stays quiet unless it finds a newer version that was not
// offered in this run already.
//
// The result alert opens with `open()` over the window that `alertParent` names
// (the active window by default); object name "updateAlert", its page button
// "updateOpenPage".
class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)

public:
    using UrlOpener = std::function<bool(const QUrl &)>;
    using AlertParent = std::function<QWidget *()>;

    // The built-in feed, checked against this build's version.
    explicit Updater(QObject *parent = nullptr);
    explicit Updater(std::unique_ptr<UpdateChecker> checker, QObject *parent = nullptr);
    ~Updater() override;

    UpdateChecker &controller() const { return *m_controller; }
    bool canCheck() const { return m_canCheck; }

    // "Check for Updates…".
    void checkForUpdates();
    // Asked each time the main window is shown.
    void checkForUpdatesInBackground();

    // How a release page is opened; the desktop's browser by default.
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }
    void setAlertParent(AlertParent parent) { m_alertParent = std::move(parent); }

    // The result alert on screen, if any.
    QMessageBox *alert() const { return m_alert; }

signals:
    void canCheckChanged();

private:
    void mirrorCanCheck();
    void present(const UpdateCheckResult &result);
    void showAlert(const QString &text, const QString &informative, const QUrl &page);

    std::unique_ptr<UpdateChecker> m_controller;
    bool m_canCheck = false;
    UrlOpener m_openUrl;
    AlertParent m_alertParent;
    QPointer<QMessageBox> m_alert;
    // Versions already offered in this run: a background check does not offer them again.
    QSet<QString> m_offered;
};
