/*
 * Keeps a single sheet over the host window in step with the app state's post-login modal.
 * Everything meets in sync, which runs when the modal changes, when the host is shown, and at
 * construction if the host is already visible; it opens the sheet, swaps its content or closes it.
 * In the other direction, a sheet that finishes clears the modal through setPresented. m_sheet and
 * m_shownKind record what is on screen.
 */
#include "app/PostLoginModalHost.h"

#include "app/PasskeyPromptSheet.h"
#include "app/RecoveryCodesSheet.h"
#include "app/ViewHelpers.h"

#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The sheet's window: a hairline edge against the dimmed window behind it, and it
// stays over the middle of that window when its content changes size.
class PostLoginSheet : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The base paints first so that the edge ends up on top.
        QDialog::paintEvent(event);
        QPainter painter(this);
        Sheet::paintEdge(painter, rect(), palette());
    }

    void showEvent(QShowEvent *event) override
    {
        QDialog::showEvent(event);
        Sheet::centreOverOwner(this);
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QDialog::resizeEvent(event);
        // Before the first show there is nothing to keep centred; showEvent does the initial
        // placing.
        if (isVisible())
            Sheet::centreOverOwner(this);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // QDialog's own key handling, such as Escape, applies only when pressFocusedButton returns
        // false.
        if (!pressFocusedButton(this, event))
            QDialog::keyPressEvent(event);
    }
};

} // namespace

PostLoginModalHost::PostLoginModalHost(AppState &app, QWidget *host) : QObject(host), m_app(app), m_host(host)
{
    connect(&m_app, &AppState::postLoginModalChanged, this, &PostLoginModalHost::sync);
    // A sheet belongs over a window on screen: wait for the host to show.
    host->installEventFilter(this);
    if (host->isVisible())
        sync();
}

PostLoginModalHost::~PostLoginModalHost()
{
    if (m_sheet) {
        // Cutting the connection first keeps the finished handler from clearing the app state's
        // modal during teardown.
        m_sheet->disconnect(this);
        delete m_sheet.data();
    }
}

bool PostLoginModalHost::isPresented() const
{
    return m_app.postLoginModal().has_value();
}

void PostLoginModalHost::setPresented(bool presented)
{
    // Passing true does nothing: a sheet is requested through the app state, and this only
    // dismisses.
    if (!presented && m_app.postLoginModal().has_value())
        m_app.setPostLoginModal(std::nullopt);
}

bool PostLoginModalHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Show)
        sync();
    return QObject::eventFilter(watched, event);
}

void PostLoginModalHost::sync()
{
    const std::optional<AppState::PostLoginModal> wanted = m_app.postLoginModal();
    if (!wanted) {
        m_shownKind.reset();
        if (m_sheet) {
            QDialog *sheet = m_sheet;
            // The member is cleared before close(), whose finished signal runs the handler below.
            // By then the modal is empty, so setPresented changes nothing and no loop arises.
            m_sheet = nullptr;
            sheet->close();
        }
        return;
    }
    // The request stays in the app state, and the host's next Show event runs sync again.
    if (!m_host || !m_host->isVisible())
        return;

    if (!m_sheet) {
        auto *sheet = new PostLoginSheet(m_host->window());
        sheet->setObjectName(QStringLiteral("postLoginSheet"));
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        Sheet::setUp(sheet);
        auto *layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(Sheet::edge, Sheet::edge, Sheet::edge, Sheet::edge);
        // The window follows its content's size hint, so swapping content resizes it and
        // resizeEvent centres it again.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        connect(sheet, &QDialog::finished, this, [this] {
            m_sheet = nullptr;
            m_shownKind.reset();
            setPresented(false);
        });
        // showContent works on m_sheet, so it is set first; the content goes in before open() so
        // that the sheet is shown with something to size itself by.
        m_sheet = sheet;
        showContent(*wanted);
        sheet->open();
        return;
    }
    if (m_shownKind != wanted)
        showContent(*wanted);
}

void PostLoginModalHost::showContent(AppState::PostLoginModal kind)
{
    QLayout *layout = m_sheet->layout();
    // takeAt only detaches an item, so the widget and its layout item are each deleted here.
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget *content = nullptr;
    switch (kind) {
    case AppState::PostLoginModal::recovery:
        content = new RecoveryCodesSheet(m_app, m_sheet);
        m_sheet->setWindowTitle(QStringLiteral("Kestrova"));
        break;
    case AppState::PostLoginModal::passkey:
        content = new PasskeyPromptSheet(m_app, m_sheet);
        m_sheet->setWindowTitle(QStringLiteral("Kestrova"));
        break;
    }
    layout->addWidget(content);
    m_shownKind = kind;
}
