/*
 * Keeps one dialog in step with AppState::postLoginModal. Changes of the field and the host
 * window's Show event both lead to sync(), which opens the dialog, swaps its content or closes it;
 * a dialog closed by the user writes back to the field, and the resulting sync() finds nothing
 * left to do. A second path confirms a new passkey: m_settingUp is raised when the offer starts a
 * registration and is settled in onAuthenticatingChanged(), which may bring up the banner.
 */
#include "signin/PostLoginModalHost.h"

#include "signin/PasskeyPromptSheet.h"
#include "signin/RecoveryCodesSheet.h"
#include "ui/ViewHelpers.h"
#include "ui/Theme.h"
#include "ui/ViewClock.h"
#include "ui/ViewTask.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// A rounded note on the window's background, above its content.
class ConfirmationBanner : public QWidget {
public:
    explicit ConfirmationBanner(QWidget *parent)
        : QWidget(parent)
    {
        // The banner lies over live content, so clicks pass through to whatever is beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A pen 1 wide is centred on its path, so half of it would fall outside the widget on an
        // edge at 0. Moved in by 0.5, the stroke covers exactly the outermost pixels. A radius of
        // half the height turns the ends into half circles.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        shape.addRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.fillPath(shape, palette().color(QPalette::Base));
        painter.setPen(QPen(Theme::withOpacity(palette().color(QPalette::WindowText), 0.18), 1));
        painter.drawPath(shape);
    }
};

// The sheet's window: a hairline edge against the dimmed window behind it, and it
// stays over the middle of that window when its content changes size.
class PostLoginSheet : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QDialog::paintEvent(event);
        QPainter painter(this);
        Sheet::paintEdge(painter, rect(), palette());
    }

    void showEvent(QShowEvent *event) override
    {
        QDialog::showEvent(event);
        // Comes after the base class, which may place the dialog itself while handling the event.
        Sheet::centreOverOwner(this);
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QDialog::resizeEvent(event);
        // Size changes before the dialog is on screen need no move, since showEvent() centres it.
        if (isVisible())
            Sheet::centreOverOwner(this);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (!pressFocusedButton(this, event))
            QDialog::keyPressEvent(event);
    }
};

}  // namespace

PostLoginModalHost::PostLoginModalHost(AppState &app, QWidget *host, ViewClock *clock)
    : QObject(host)
    , m_app(app)
    , m_host(host)
    , m_clock(clock ? clock : &ViewClock::system())
{
    connect(&m_app, &AppState::postLoginModalChanged, this, &PostLoginModalHost::sync);
    connect(&m_app, &AppState::isAuthenticatingChanged, this, &PostLoginModalHost::onAuthenticatingChanged);
    // A sheet belongs over a window on screen: wait for the host to show.
    host->installEventFilter(this);
    // A host already on screen sends no Show event for the event filter to catch, so a field set
    // earlier is picked up here.
    if (host->isVisible())
        sync();
}

PostLoginModalHost::~PostLoginModalHost()
{
    if (m_sheet) {
        // Cut off first, so that nothing the dialog emits while being destroyed can call into this
        // half-destroyed object.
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
            // Forgotten before close(), which emits finished while still running. The handler then
            // finds no sheet and a field that is already none, and the round ends there.
            m_sheet = nullptr;
            sheet->close();
        }
        return;
    }
    // The wish is not lost: it stays in the field, and the Show event calls sync() again.
    if (!m_host || !m_host->isVisible())
        return;

    if (!m_sheet) {
        auto *sheet = new PostLoginSheet(m_host->window());
        sheet->setObjectName(QStringLiteral("postLoginSheet"));
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        Sheet::setUp(sheet);
        auto *layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(Sheet::edge, Sheet::edge, Sheet::edge, Sheet::edge);
        // The dialog takes its size from its content and cannot be resized by hand. Going from the
        // recovery codes, 380 wide, to the offer, 360 wide, narrows it by 20, and resizeEvent()
        // centres it again.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        connect(sheet, &QDialog::finished, this, [this] {
            // Both members are reset before the field is cleared, because clearing it can call
            // sync() at once, which must not find a sheet that is already closing.
            m_sheet = nullptr;
            m_shownKind.reset();
            setPresented(false);
        });
        // showContent() works on m_sheet, so the pointer is set first. The content goes in before
        // open(), so the dialog first appears at its final size.
        m_sheet = sheet;
        showContent(*wanted);
        sheet->open();
        return;
    }
    // The same kind announced again keeps its widget, along with any error text it shows.
    if (m_shownKind != wanted)
        showContent(*wanted);
}

void PostLoginModalHost::showContent(AppState::PostLoginModal kind)
{
    QLayout *layout = m_sheet->layout();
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
    case AppState::PostLoginModal::passkey: {
        auto *offer = new PasskeyPromptSheet(m_app, m_sheet);
        // The flag lives in this object because the offer may be gone by the time the registration
        // ends.
        connect(offer, &PasskeyPromptSheet::setUpStarted, this, [this] { m_settingUp = true; });
        content = offer;
        m_sheet->setWindowTitle(QStringLiteral("Kestrova"));
        break;
    }
    }
    layout->addWidget(content);
    m_shownKind = kind;
}

void PostLoginModalHost::onAuthenticatingChanged()
{
    // A registration passes here twice: the change to busy returns, the change back goes on. Other
    // sign-in work never gets past the flag.
    if (!m_settingUp || m_app.isAuthenticating())
        return;
    // Lowered whatever the outcome, so a failed attempt cannot make a later, unrelated one show
    // the banner.
    m_settingUp = false;
    // The registration closes the offer only when it stands; a failure leaves its text
    // in the offer, and a registration cut short by a sign-out reports nothing.
    if (!m_app.errorMessage() && !m_app.postLoginModal() && m_app.phase() == AppState::Phase::signedIn)
        confirmPasskey();
}

void PostLoginModalHost::confirmPasskey()
{
    if (!m_host)
        return;
    QWidget *window = m_host->window();
    // Removes the banner of an earlier confirmation, visible or merely hidden, so there is at most
    // one. Deleting null does nothing.
    delete m_confirmation.data();

    auto *banner = new ConfirmationBanner(window);
    banner->setObjectName(QStringLiteral("passkeyConfirmationBanner"));
    auto *row = new QHBoxLayout(banner);
    row->setContentsMargins(14, 8, 16, 8);
    row->setSpacing(8);
    const int iconSize = Theme::symbolSize(Theme::TextStyle::body);
    auto *icon = new QLabel(banner);
    icon->setPixmap(Theme::symbol(QStringLiteral("checkmark.circle.fill"), iconSize,
                                  Theme::systemColor(Theme::SystemColor::green, banner->palette()),
                                  banner->devicePixelRatioF()));
    row->addWidget(icon);
    auto *text = new QLabel(QStringLiteral("Passkey set up. Next time, sign in with it."), banner);
    text->setObjectName(QStringLiteral("passkeyConfirmation"));
    text->setTextFormat(Qt::PlainText);
    text->setFont(Theme::font(Theme::TextStyle::callout));
    row->addWidget(text);
    // No layout manages the banner within the window, so it has to be given its size before its
    // width can be used for centring.
    banner->adjustSize();

    // At the top of the content, in the middle.
    const QPoint top = m_host->mapTo(window, QPoint(m_host->width() / 2, 0));
    // With a host 800 wide at the window's left edge and a banner 300 wide, x is 400 - 150 = 250.
    // The top sits 16 below the host's upper edge.
    banner->move(top.x() - banner->width() / 2, top.y() + 16);
    banner->show();
    banner->raise();
    m_confirmation = banner;

    // It goes by itself; hidden or gone first, it simply stops waiting.
    auto *leaving = new ViewTask(banner, [banner, clock = m_clock](CancelToken token) -> QCoro::Task<> {
        QCoro::Task<> waiting = clock->sleep(4.0, token);
        co_await std::move(waiting);
        // The banner is held as a plain pointer and may no longer exist after a cancelled wait, so
        // this test must come before any use of it.
        if (token.isCancelled())
            co_return;
        // Only hidden here; the widget stays until the next confirmation replaces it or its window
        // is destroyed.
        banner->hide();
    });
    Q_UNUSED(leaving);
}
