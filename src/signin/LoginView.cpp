/*
 * Lays out the signed-out page once and afterwards only refreshes it. Clicks go out as calls on
 * AppState, some of them coroutines that run on unattended, and the outcome comes back through
 * four AppState signals that all lead to render(). The e-mail path is separate: setShowEmail() is
 * the one place that opens the sheet and tears it down, with m_showEmail and m_sheet as its
 * record. The logo is kept as a ready-tinted pixmap, while the gradient behind it is computed on
 * each paint.
 */
#include "signin/LoginView.h"

#include "session/AppState.h"
#include "signin/EmailLoginView.h"
#include "ui/ViewHelpers.h"
#include "ui/WrappingLabel.h"
#include "ui/PrimaryButton.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

using Theme::TextStyle;

namespace {
constexpr int kLogoSide = 84;
constexpr int kButtonInset = 24;
constexpr int kMaxColumnWidth = 420;

// A QCoro task starts running when it is called and does not depend on its Task object. Dropping
// the object at the end of this function therefore leaves the coroutine going, to be resumed from
// the event loop. The caller gets neither result nor completion and has to watch AppState instead.
void runDetached(QCoro::Task<> task)
{
    QCoro::Task<> running = std::move(task);
    Q_UNUSED(running);
}
}  // namespace

LoginView::LoginView(AppState &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
{
    setObjectName(QStringLiteral("loginView"));

    // One centred column; its content keeps a comfortable width in a wide window.
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *columnWidget = new QWidget(this);
    columnWidget->setMaximumWidth(kMaxColumnWidth);
    // In a window 1000 wide the column stops at 420 and the two stretches share the other 580. In
    // a narrow window the 1:100:1 shares leave nearly all the width to the column.
    outer->addStretch(1);
    outer->addWidget(columnWidget, 100);
    outer->addStretch(1);

    auto *column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    // This stretch and the one after the tagline share the spare height equally, which keeps the
    // brand block in the middle of the free space and the notices and buttons at the bottom.
    column->addStretch(1);

    m_logo = new QLabel(columnWidget);
    m_logo->setObjectName(QStringLiteral("brandLogo"));
    m_logo->setFixedSize(kLogoSide, kLogoSide);
    m_logo->setAlignment(Qt::AlignCenter);
    column->addWidget(m_logo, 0, Qt::AlignHCenter);

    QLabel *name = Theme::makeLabel(QStringLiteral("Kestrova"), TextStyle::largeTitle, columnWidget, true);
    name->setObjectName(QStringLiteral("productName"));
    column->addWidget(name);
    QLabel *tagline = Theme::makeLabel(QStringLiteral("Your AI workforce, in your pocket."), TextStyle::body,
                                       columnWidget);
    tagline->setObjectName(QStringLiteral("tagline"));
    Theme::setTextColor(tagline, Theme::secondaryText(palette()));
    column->addWidget(tagline);

    column->addStretch(1);

    m_unreachable = new WrappingLabel(columnWidget);
    m_unreachable->setFont(Theme::font(TextStyle::footnote));
    m_unreachable->setMaximumLines(8);
    m_unreachable->setObjectName(QStringLiteral("unreachableNotice"));
    m_unreachable->setContentsMargins(16, 0, 16, 0);
    m_unreachable->setPlainCaption(AppState::consoleUnreachableMessage);
    column->addWidget(m_unreachable);
    m_tryAgain = Theme::makeLinkButton(QStringLiteral("Try Again"), columnWidget, TextStyle::subheadline);
    m_tryAgain->setObjectName(QStringLiteral("tryAgainButton"));
    column->addWidget(m_tryAgain, 0, Qt::AlignHCenter);

    m_error = new WrappingLabel(columnWidget);
    m_error->setFont(Theme::font(TextStyle::footnote));
    m_error->setMaximumLines(8);
    m_error->setObjectName(QStringLiteral("loginError"));
    Theme::setTextColor(m_error, Theme::errorRed());
    m_error->setContentsMargins(16, 0, 16, 0);
    column->addWidget(m_error);

    m_passkey = new PrimaryButton(QStringLiteral("Sign in with passkey"), QStringLiteral("Signing in…"), columnWidget);
    m_passkey->setObjectName(QStringLiteral("passkeySignInButton"));
    m_passkey->setSymbol(QStringLiteral("person.badge.key.fill"));
    m_passkey->setRowSpacing(8);
    auto *passkeyRow = new QHBoxLayout;
    passkeyRow->setContentsMargins(kButtonInset, 0, kButtonInset, 0);
    passkeyRow->addWidget(m_passkey);
    column->addLayout(passkeyRow);

    // Qt reads a single ampersand in a button's text as a shortcut mark, so it is doubled to show
    // one.
    m_useEmail = Theme::makeLinkButton(QStringLiteral("Use email && password"), columnWidget, TextStyle::subheadline);
    m_useEmail->setObjectName(QStringLiteral("useEmailButton"));
    // 4 above the button (on top of the column's spacing) and 40 below it.
    auto *emailRow = new QVBoxLayout;
    emailRow->setContentsMargins(0, 4, 0, 40);
    emailRow->addWidget(m_useEmail, 0, Qt::AlignHCenter);
    column->addLayout(emailRow);

    connect(m_passkey, &QPushButton::clicked, this, &LoginView::signInWithPasskey);
    connect(m_useEmail, &QPushButton::clicked, this, &LoginView::useEmail);
    connect(m_tryAgain, &QPushButton::clicked, this, &LoginView::tryAgain);
    connect(&m_app, &AppState::consoleUnreachableChanged, this, &LoginView::render);
    connect(&m_app, &AppState::isRestoringChanged, this, &LoginView::render);
    connect(&m_app, &AppState::isAuthenticatingChanged, this, &LoginView::render);
    connect(&m_app, &AppState::errorMessageChanged, this, &LoginView::render);
    // The signals report only later changes, so the first state has to be drawn here.
    renderLogo();
    render();
}

LoginView::~LoginView()
{
    // The sheet's parent is the window, not this page, so it would outlive the page unless deleted
    // here. The guarded pointer is null if the sheet has already gone.
    if (m_sheet)
        delete m_sheet.data();
}

void LoginView::signInWithPasskey()
{
    runDetached(m_app.signInWithPasskey());
}

void LoginView::tryAgain()
{
    // The button is disabled during a restore, but this method is public, so it also keeps a
    // second restore from starting itself.
    if (m_app.isRestoring())
        return;
    runDetached(m_app.restoreSession());
}

void LoginView::useEmail()
{
    // The e-mail way starts over: a passkey sign-in still on its way is given up.
    m_app.cancelSignIn();
    m_app.resetLogin();
    setShowEmail(true);
}

void LoginView::setShowEmail(bool show)
{
    // Besides ignoring repeats, this ends nested calls: the flag changes before anything else
    // happens, so a second request to close finds it already false.
    if (m_showEmail == show)
        return;
    m_showEmail = show;
    if (show) {
        // A new sheet each time, with its fields empty.
        auto *sheet = new EmailLoginView(m_app, window());
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // Closing by the user arrives here. m_sheet is still set at that point, so the closing
        // branch below handles it just like a call from code.
        connect(sheet, &QDialog::finished, this, [this] { setShowEmail(false); });
        m_sheet = sheet;
        sheet->open();
        return;
    }
    if (m_sheet) {
        EmailLoginView *sheet = m_sheet;
        // The pointer is cleared and the connection cut before close(), because close() can emit
        // finished, which would lead back into this method. WA_DeleteOnClose then disposes of the
        // sheet.
        m_sheet = nullptr;
        sheet->disconnect(this);
        sheet->close();
    }
    // Closed by the user: the step in flight ends with the sheet. Closed because
    // sign-in completed: nothing is left to cancel.
    if (m_app.phase() != AppState::Phase::signedIn)
        m_app.cancelSignIn();
    m_app.resetLogin();
}

// Reads the whole state afresh whichever signal called it, so the order in which the signals
// arrive does not matter and extra calls do no harm.
void LoginView::render()
{
    const bool busy = m_app.isAuthenticating();
    m_passkey->setBusy(busy);
    m_passkey->setEnabled(!busy);
    const bool unreachable = m_app.consoleUnreachable();
    m_unreachable->setVisible(unreachable);
    m_tryAgain->setVisible(unreachable);
    m_tryAgain->setEnabled(!m_app.isRestoring());
    m_tryAgain->setText(m_app.isRestoring() ? QStringLiteral("Trying Again…") : QStringLiteral("Try Again"));
    const std::optional<QString> &error = m_app.errorMessage();
    m_error->setVisible(error.has_value());
    // Without an error the caption is emptied as well as hidden, so no old text is left in the
    // label.
    m_error->setPlainCaption(error.value_or(QString()));
}

void LoginView::renderLogo()
{
    // The logo drawn as a template: one colour, the tint.
    const qreal ratio = devicePixelRatioF();
    // The image is requested in device pixels: at a ratio of 2 it is 84 * 2 = 168 pixels a side.
    // Setting the same ratio on the pixmap below brings it back to 84 units on screen; without
    // that it would be too large for the label.
    QImage logo = Theme::brandLogo(int(kLogoSide * ratio));
    // With no image the label is emptied but keeps its fixed size, so the layout does not shift.
    if (logo.isNull()) {
        m_logo->clear();
        return;
    }
    logo = Theme::tinted(logo, Theme::tint(palette()));
    QPixmap pixmap = QPixmap::fromImage(logo);
    pixmap.setDevicePixelRatio(ratio);
    m_logo->setPixmap(pixmap);
}

void LoginView::keyPressEvent(QKeyEvent *event)
{
    if (!pressFocusedButton(this, event))
        QWidget::keyPressEvent(event);
}

void LoginView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The tint is baked into the logo's pixels, so a new palette needs a new pixmap. The gradient
    // needs nothing here, since paintEvent() reads the palette itself.
    if (event->type() == QEvent::PaletteChange)
        renderLogo();
}

void LoginView::paintEvent(QPaintEvent *)
{
    // The accent colour fading out towards the middle of the window.
    QPainter painter(this);
    QColor top = Theme::tint(palette());
    top.setAlphaF(0.35f);
    QColor clear = top;
    clear.setAlphaF(0.0f);
    QLinearGradient gradient(0, 0, 0, height() / 2.0);
    gradient.setColorAt(0.0, top);
    gradient.setColorAt(1.0, clear);
    // The extra row makes up for integer halving. At a height of 701 the gradient ends at 350.5
    // and the rectangle covers 351 rows; at 700 the additional row is simply fully transparent.
    painter.fillRect(QRect(0, 0, width(), height() / 2 + 1), gradient);
}
