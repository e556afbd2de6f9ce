/*
 * Turns the results of update checks into a message box, with one box on screen at a time. Both
 * check methods only start the checker; its answer comes back later through the checkFinished
 * signal to present. That method decides by outcome, and by whether the user asked, if anything is
 * shown. It hands plain title text, ready-made HTML and an optional page address to showAlert,
 * which builds the box. The guarded pointer to that box lets a later result, or the destructor,
 * find it while it still exists.
 */
#include "activity/Updater.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Feed texts go into a rich-text label: escape them so that markup in a feed is
// shown as written, and keep their line breaks.
QString asHtml(const QString &text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

}  // namespace

Updater::Updater(QObject *parent)
    : Updater(std::make_unique<UpdateChecker>(), parent)
{}

Updater::Updater(std::unique_ptr<UpdateChecker> checker, QObject *parent)
    : QObject(parent)
    , m_controller(std::move(checker))
    , m_openUrl([](const QUrl &url) { return QDesktopServices::openUrl(url); })
    , m_alertParent([] { return QApplication::activeWindow(); })
{
    // Connected before the first mirrorCanCheck, so no change falls between reading the initial
    // value and listening for later ones.
    connect(m_controller.get(), &UpdateChecker::canCheckChanged, this, &Updater::mirrorCanCheck);
    connect(m_controller.get(), &UpdateChecker::checkFinished, this, &Updater::present);
    mirrorCanCheck();
}

Updater::~Updater()
{
    // The box is a child of a window or of nothing, so destroying this object would not take it
    // along. The pointer is null once the box has deleted itself.
    if (m_alert)
        m_alert->deleteLater();
}

void Updater::mirrorCanCheck()
{
    // Every value the checker reports is passed on.
    m_canCheck = m_controller->canCheck();
    emit canCheckChanged();
}

void Updater::checkForUpdates()
{
    m_controller->checkForUpdates();
}

void Updater::checkForUpdatesInBackground()
{
    m_controller->checkForUpdatesInBackground();
}

void Updater::present(const UpdateCheckResult &result)
{
    const QString current = m_controller->currentVersion();
    switch (result.outcome) {
    case UpdateCheckResult::Outcome::updateAvailable: {
        // An updateAvailable result must carry a release, because it is dereferenced without a
        // test.
        const UpdateRelease &release = *result.release;
        // A background check that finds 2.1 shows it once, and the next one returns here. A check
        // by the user shows 2.1 again, and also records it against later background offers.
        if (!result.userInitiated && m_offered.contains(release.version))
            return;
        m_offered.insert(release.version);
        // Both values go into one arg call, so a "%2" inside the version text is not taken for a
        // placeholder.
        QString informative = QStringLiteral("Kestrova %1 is available — you have %2. "
                                             "Would you like to open its download page?")
                                  .arg(asHtml(release.version), asHtml(current));
        if (!release.notes.isEmpty())
            informative += QStringLiteral("<br><br>") + asHtml(release.notes);
        showAlert(QStringLiteral("A new version of Kestrova is available"), informative, release.pageUrl);
        return;
    }
    case UpdateCheckResult::Outcome::upToDate:
        if (result.userInitiated)
            showAlert(QStringLiteral("You’re up to date"),
                      QStringLiteral("Kestrova %1 is the newest version available.").arg(asHtml(current)), QUrl());
        return;
    case UpdateCheckResult::Outcome::failed:
        if (result.userInitiated) {
            const QString reason = result.error ? result.error->localizedDescription()
                                                : QStringLiteral("The update check did not finish.");
            showAlert(QStringLiteral("Couldn’t check for updates"), asHtml(reason), QUrl());
        }
        return;
    }
}

// The caller must escape informative, since it is set as HTML, while text is shown literally. An
// invalid page gives a box with just an OK button.
void Updater::showAlert(const QString &text, const QString &informative, const QUrl &page)
{
    // One answer at a time: a newer result replaces the one on screen.
    if (m_alert)
        m_alert->close();

    auto *box = new QMessageBox(m_alertParent ? m_alertParent() : nullptr);
    box->setObjectName(QStringLiteral("updateAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(QStringLiteral("Software Update"));
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    // The leading tag lets Qt's format detection see rich text even when the message holds no
    // other markup.
    box->setInformativeText(QStringLiteral("<p>") + informative + QStringLiteral("</p>"));

    if (page.isValid()) {
        QPushButton *open = box->addButton(QStringLiteral("Open Download Page"), QMessageBox::AcceptRole);
        open->setObjectName(QStringLiteral("updateOpenPage"));
        box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
        box->setDefaultButton(open);
        // The click handler keeps its own copy of the opener, so an open box does not depend on
        // this object or on a later setUrlOpener.
        const UrlOpener opener = m_openUrl;
        connect(open, &QPushButton::clicked, box, [opener, page] {
            if (opener)
                opener(page);
        });
    } else {
        box->setStandardButtons(QMessageBox::Ok);
    }
    m_alert = box;
    box->open();
}
