/*
 * Runs a replaceable check when launching has finished, by default the move offer; an empty
 * function set in its place skips it.
 */
#include "app/AppDelegate.h"

AppDelegate::AppDelegate(bool trayAvailable, QObject *parent)
    : QObject(parent)
    , m_trayAvailable(trayAvailable)
    , m_launchCheck([] { promptMoveToApplications(); })
{}

void AppDelegate::applicationDidFinishLaunching()
{
    if (m_launchCheck)
        m_launchCheck();
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) const
{
    Q_UNUSED(hasVisibleWindows);
    return true;
}
