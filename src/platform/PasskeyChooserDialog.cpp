/*
 * Shows a frameless, window-modal list of passkeys and hands the picked row to a coroutine.
 * choose() builds the dialog over presentingWindow(), opens it without a nested event loop and
 * suspends on DialogAwaiter, whose shared state wakes it when the dialog finishes or is destroyed.
 * The constructor makes the dialog an event filter on itself, its children and its owner's window,
 * so that eventFilter() sees both clicks inside and moves outside. selectedIndex() enables
 * Continue, guards row activation and supplies the result.
 */
#include "platform/PasskeyChooserDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <coroutine>
#include <memory>

namespace {

// The window a sheet belongs over: the key window, else the first one open.
QWidget *presentingWindow()
{
    // Null while no window of this application has the focus, hence the search below.
    if (QWidget *active = QApplication::activeWindow())
        return active;
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        // Popups such as open menus are passed over because they soon close, and other choosers
        // because they go away with their own request.
        if (w->isWindow() && w->isVisible() && !(w->windowFlags() & Qt::Popup)
            && !qobject_cast<PasskeyChooserDialog *>(w))
            return w;
    }
    return nullptr;
}

// Waits for a dialog to finish; a dialog destroyed first counts as rejected.
class DialogAwaiter {
public:
    explicit DialogAwaiter(QDialog *dialog)
        : m_dialog(dialog)
        , m_shared(std::make_shared<Shared>())
    {}

    // A null dialog does not suspend; await_resume() then gives the initial Rejected.
    bool await_ready() const noexcept { return !m_dialog; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        // The handlers share ownership of this state, so they do not depend on how long the
        // awaiter itself lives.
        auto shared = m_shared;
        shared->handle = handle;
        shared->finished = QObject::connect(m_dialog, &QDialog::finished, [shared](int result) {
            shared->result = result;
            shared->resume();
        });
        // Destruction without a finished signal leaves the result at Rejected but must still wake
        // the coroutine, which would otherwise stay suspended.
        shared->gone = QObject::connect(m_dialog, &QObject::destroyed, [shared] { shared->resume(); });
    }

    int await_resume() const { return m_shared->result; }

private:
    struct Shared {
        std::coroutine_handle<> handle;
        int result = QDialog::Rejected;
        bool resumed = false;
        QMetaObject::Connection finished, gone;

        // Resumed on the next turn of the event loop, outside the dialog's own code.
        void resume()
        {
            // Both signals can fire for one dialog, and a suspended coroutine may be resumed only
            // once, so the first signal wins.
            if (resumed)
                return;
            resumed = true;
            QObject::disconnect(finished);
            QObject::disconnect(gone);
            // Posted to the application object, because a call queued on the dialog would be
            // dropped if the dialog were destroyed first.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h = handle] { h.resume(); }, Qt::QueuedConnection);
        }
    };
    QPointer<QDialog> m_dialog;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace

// Adds the rows in the order of `choices`, so that row 2 stands for choices[2]; choose() relies on
// this when it returns a row as the index.
PasskeyChooserDialog::PasskeyChooserDialog(const QString &rpId, const QList<PasskeyChoice> &choices, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("passkeyChooser"));
    setWindowTitle(tr("Sign In with a Passkey"));
    // A sheet of the window it opens over: transient for it, modal to it alone, and
    // without a frame of the window manager's, so with no minimise or maximise of its
    // own (window managers apply those to the window too). It draws its own edge and
    // stays over the middle of that window.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowModality(Qt::WindowModal);
    if (parent)
        parent->window()->installEventFilter(this);
    setMinimumWidth(380);

    auto *heading = new QLabel(this);
    // Keeps markup characters in `rpId` from being rendered as rich text.
    heading->setTextFormat(Qt::PlainText);
    heading->setText(tr("Sign in to %1").arg(rpId));
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.15);
    heading->setFont(headingFont);

    auto *hint = new QLabel(tr("Choose a passkey. Choosing one confirms that it’s you."), this);
    hint->setWordWrap(true);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("passkeyList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setUniformItemSizes(true);
    m_list->setStyleSheet(QStringLiteral("QListWidget::item { padding: 5px 6px; }"));
    // A long name loses its middle rather than widen the window.
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    int preselected = -1;
    for (const PasskeyChoice &choice : choices) {
        const QString name = choice.userName.trimmed().isEmpty() ? tr("Unnamed passkey") : choice.userName;
        auto *item = new QListWidgetItem(name, m_list);
        item->setToolTip(name);
        // Only the first preselected choice counts. Constructing the item has already appended it,
        // so its row is count() - 1.
        if (choice.preselected && preselected < 0)
            preselected = m_list->count() - 1;
    }
    if (preselected >= 0)
        m_list->setCurrentRow(preselected);
    else
        m_list->setCurrentRow(-1);
    // Shows up to six rows: 3 passkeys give a height of 3 rows, 10 give 6 and the rest scroll. Row
    // 0 can stand for the others because item sizes are uniform.
    const int rows = qBound(1, int(m_list->count()), 6);
    m_list->setFixedHeight(m_list->sizeHintForRow(0) * rows + 2 * m_list->frameWidth() + 4);

    auto *buttons = new QDialogButtonBox(this);
    auto *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("passkeyCancel"));
    cancel->setIcon(QIcon());  // plain text buttons, like Continue beside it
    m_continue = buttons->addButton(tr("Continue"), QDialogButtonBox::AcceptRole);
    m_continue->setObjectName(QStringLiteral("passkeyContinue"));
    m_continue->setDefault(true);
    // Set by hand once, since the connection that keeps it up to date is made after the
    // preselection.
    m_continue->setEnabled(selectedIndex() >= 0);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::currentRowChanged, this, [this] { m_continue->setEnabled(selectedIndex() >= 0); });
    // Activating a row accepts without going through Continue, so the selection is checked here as
    // well.
    connect(m_list, &QListWidget::itemActivated, this, [this] {
        if (selectedIndex() >= 0)
            accept();
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(heading);
    layout->addWidget(hint);
    layout->addWidget(m_list);
    layout->addSpacing(4);
    layout->addWidget(buttons);
    m_list->setFocus();

    // Comes after the widgets are built, because findChildren() sees only those that exist. It
    // also reaches the list's viewport, which gets the mouse events for the rows.
    for (QWidget *child : findChildren<QWidget *>())
        child->installEventFilter(this);
    installEventFilter(this);
}

void PasskeyChooserDialog::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    QPainter painter(this);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.22f);
    painter.setPen(QPen(line, 1));
    // The half-pixel inset puts the 1-pixel pen on whole pixels inside the widget: at a width of
    // 380 the line runs from 0.5 to 379.5.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void PasskeyChooserDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Follows the base handler, which may position the dialog itself.
    centreOverOwner();
}

void PasskeyChooserDialog::centreOverOwner()
{
    QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner)
        return;
    const QRect area = owner->geometry();
    const QSize size = frameGeometry().size();
    // An owner 1000 wide at x 100 has its centre at 599, so a 380 wide dialog goes to 599 - 190 =
    // 409. The next line keeps a dialog taller than its owner from starting above the owner's top
    // edge.
    QPoint topLeft(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2);
    topLeft.setY(std::max(topLeft.y(), area.top()));
    if (pos() != topLeft)
        move(topLeft);
}

bool PasskeyChooserDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Children of the dialog match here too; for them centreOverOwner() usually finds the position
    // unchanged and does nothing.
    if (watched != this && isVisible() && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        // The window it belongs to moved: it goes along.
        centreOverOwner();
        return QDialog::eventFilter(watched, event);
    }
    if (watched == this && event->type() == QEvent::WindowStateChange && isMinimized()) {
        // Hidden, it would still block its window: it comes back unless the window
        // itself was minimised with it.
        QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
        if (!(owner && owner->isMinimized())) {
            // Queued so that the state change completes first; the state is tested again because
            // it may have changed by then.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (isMinimized()) {
                        showNormal();
                        raise();
                        activateWindow();
                    }
                },
                Qt::QueuedConnection);
        }
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // A press seen here means that a following double click began in this window and may pass.
        m_pressedHere = true;
        break;
    case QEvent::MouseButtonDblClick:
        // The user double-clicked the button that opened this window, which appeared
        // under the pointer: the second click must not pick a passkey.
        if (!m_pressedHere) {
            // Marking the press as seen limits this to one double click. Its release is dropped
            // too, so that no widget gets a release without a press.
            m_pressedHere = true;
            m_swallowRelease = true;
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (m_swallowRelease) {
            m_swallowRelease = false;
            return true;
        }
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

// Reads the selection, not the current row, because a list can have a current row for keyboard
// focus that is not selected.
int PasskeyChooserDialog::selectedIndex() const
{
    const auto selected = m_list->selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

QCoro::Task<std::optional<int>> PasskeyChooserDialog::choose(QString rpId, QList<PasskeyChoice> choices,
                                                             std::function<void(PasskeyChooserDialog *)> opened)
{
    QPointer<PasskeyChooserDialog> dialog = new PasskeyChooserDialog(rpId, choices, presentingWindow());
    dialog->open();
    if (opened)
        opened(dialog);
    const int result = co_await DialogAwaiter(dialog);
    std::optional<int> chosen;
    // The owner may have been destroyed during the wait and taken its child dialog with it; that
    // counts as a cancel. Otherwise the row must be read before the dialog is given up for
    // deletion.
    if (dialog) {
        if (result == QDialog::Accepted && dialog->selectedIndex() >= 0)
            chosen = dialog->selectedIndex();
        dialog->deleteLater();
    }
    co_return chosen;
}
