/*
 * Builds a fixed-width dialog that holds five stacked sign-in pages and shows the one for the
 * application's current login step. Control runs in a loop: typed text and clicks go to `m_model`,
 * the model signals `changed`, and `render` reads model and `AppState` again and rewrites titles,
 * visibility, buttons, fields and errors. The widgets therefore hold no sign-in state of their
 * own. What `render` remembers from its last run (step, code variant, busy flag, page count)
 * drives the focus, the resizing and the double-click filter. Each resize measures the visible
 * content, then caps the height by the owner window.
 */
#include "signin/EmailLoginView.h"

#include "ui/ModalScrim.h"
#include "ui/PrimaryButton.h"
#include "signin/QrCodeView.h"
#include "ui/Theme.h"
#include "ui/ViewHelpers.h"
#include "ui/WrappingLabel.h"
#include "ui/Glass.h"

#include <QFrame>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <utility>

using Theme::TextStyle;

namespace {

// The sheet never changes width, so wrapped text can be measured for this value before any layout
// has happened.
constexpr int kSheetWidth = 420;
// Used both for the header's fixed height and in `sizeHint`, which adds it to the measured
// content; the two must agree or the page is cut off or left with a gap.
constexpr int kHeaderHeight = 48;

// Installs the layout on `page` and leaves the margins at zero, because the content column around
// the pages already has its own 24 pixels on each side.
QVBoxLayout *column(QWidget *page, int spacing)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The colour is worked out from the parent's palette at the time of the call, so the parent must
// already exist with the palette it is to be shown in.
QLabel *secondaryLabel(const QString &text, TextStyle style, QWidget *parent)
{
    QLabel *label = Theme::makeLabel(text, style, parent);
    Theme::setTextColor(label, Theme::secondaryText(parent->palette()));
    return label;
}

// A caption that may embed the typed address: it wraps anywhere rather than widen the page.
WrappingLabel *captionLabel(TextStyle style, const QColor &color, QWidget *parent)
{
    auto *label = new WrappingLabel(parent);
    label->setFont(Theme::font(style));
    Theme::setTextColor(label, color);
    return label;
}

// The alignment keeps the widget at its preferred width in the middle of the column; without it a
// link button or symbol would be stretched across the page.
void addCentred(QVBoxLayout *layout, QWidget *widget)
{
    layout->addWidget(widget, 0, Qt::AlignHCenter);
}

// The height the content needs at the sheet's width (wrapped texts included).
int neededHeight(QWidget *content)
{
    QLayout *layout = content->layout();
    // A page whose parts were just shown or hidden still has its old height cached
    // in this layout until its own (posted) layout request runs: drop that first.
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget *widget = layout->itemAt(i)->widget())
            widget->updateGeometry();
    // Invalidating discards this layout's own cached sizes, and activating recomputes them at once
    // instead of waiting for the event loop. Without both, the sheet would be fitted to the page
    // shown before.
    layout->invalidate();
    layout->activate();
    // The content's own 24-pixel margins are not subtracted here, since the layout takes them off
    // itself when it works out a height for a width.
    const int width = kSheetWidth - 2 * Sheet::edge;
    // Wrapped labels make the layout's height depend on its width, and the plain size hint would
    // then assume another line length. The hint is used only when nothing in the layout depends on
    // width.
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
}

}  // namespace

// `m_model` is declared before `m_shownVariant`, which is initialised from it; that order must
// stay. Because step and variant start at their current values, the first `render` sees no page
// change: it neither moves the focus nor fits the sheet. The explicit resize at the end gives the
// first size, and `showEvent` gives the first focus. The event filter goes on the children
// existing at that point, so a widget created later would need it installed separately.
EmailLoginView::EmailLoginView(AppState &app, QWidget *parent)
    : QDialog(parent)
    , m_model(app)
    , m_shownStep(app.loginStep())
    , m_shownVariant(m_model.codeVariant())
{
    setObjectName(QStringLiteral("emailLoginSheet"));
    Sheet::setUp(this);

    auto *outer = new QVBoxLayout(this);
    // The sheet's hairline edge stays free around the content.
    outer->setContentsMargins(Sheet::edge, Sheet::edge, Sheet::edge, Sheet::edge);
    outer->setSpacing(0);

    // The navigation bar: "Cancel" at the cancellation place, the step's title centred.
    auto *header = new QWidget(this);
    header->setFixedHeight(kHeaderHeight);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 8, 12, 8);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), header);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    // Push buttons in a QDialog are auto-default unless told otherwise, so Return in a text field
    // could press "Cancel".
    m_cancel->setAutoDefault(false);
    m_title = new QLabel(header);
    m_title->setObjectName(QStringLiteral("sheetTitle"));
    m_title->setFont(Theme::font(TextStyle::headline));
    m_title->setAlignment(Qt::AlignCenter);
    // An empty widget as wide as "Cancel" on the other side. Without it the title would be centred
    // in the room left beside the button, and so sit right of the sheet's middle.
    auto *balance = new QWidget(header);
    balance->setFixedWidth(m_cancel->sizeHint().width());
    headerRow->addWidget(m_cancel);
    headerRow->addWidget(m_title, 1);
    headerRow->addWidget(balance);
    outer->addWidget(header);

    // A hairline under the bar, as soft as the sheet's edge.
    auto *rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Plain);
    rule->setFixedHeight(1);
    // Starting from the palette's text colour at 14 % opacity keeps the line faint on light and
    // dark backgrounds alike.
    QColor ruleColor = palette().color(QPalette::WindowText);
    ruleColor.setAlphaF(0.14f);
    Theme::setTextColor(rule, ruleColor);
    outer->addWidget(rule);
    m_rule = rule;

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("emailLoginScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which is what makes its labels wrap; with the
    // horizontal bar off, anything wider would simply be cut.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Not a stop of its own: Tab goes from field to button, and the page scrolls to
    // whichever has the keyboard.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_content = new QWidget(m_scroll);
    auto *content = new QVBoxLayout(m_content);
    content->setContentsMargins(24, 24, 24, 24);
    content->setSpacing(18);

    // All five pages are built up front and stay in one column. A hidden widget takes no room in a
    // box layout, so height measurements cover just the page `render` has made visible, plus the
    // error text.
    m_credentialsPage = buildCredentialsPage();
    m_passkeyPage = buildPasskeyPage();
    m_codePage = buildCodePage();
    m_verifyEmailPage = buildVerifyEmailPage();
    m_enrollPage = buildEnrollPage();
    for (QWidget *page : {m_credentialsPage, m_passkeyPage, m_codePage, m_verifyEmailPage, m_enrollPage})
        content->addWidget(page);

    // A server's message may repeat the address: it wraps like the captions.
    m_error = captionLabel(TextStyle::footnote, Theme::errorRed(), m_content);
    m_error->setObjectName(QStringLiteral("errorLabel"));
    m_error->setMaximumLines(8);
    content->addWidget(m_error);
    // Takes up spare height, so that a short page stays at the top instead of being spread out.
    content->addStretch(1);
    m_scroll->setWidget(m_content);
    outer->addWidget(m_scroll, 1);

    // The first text field comes first when the sheet takes the keyboard.
    setTabOrder(m_emailField, m_continue);
    // "Cancel" was created before the fields and would otherwise come ahead of them in the Tab
    // order.
    setTabOrder(m_continue, m_cancel);

    // The passkey chooser opens over the sheet: the sheet steps back behind it.
    new ModalScrim(this);

    // The button does not close the dialog itself: the click goes to the model, and the sheet is
    // rejected when the model emits `dismissRequested`.
    connect(m_cancel, &QPushButton::clicked, &m_model, &EmailLoginModel::cancel);
    connect(&m_model, &EmailLoginModel::dismissRequested, this, &QDialog::reject);
    connect(&m_model, &EmailLoginModel::changed, this, &EmailLoginView::render);
    // Every widget of the sheet: wherever a double-click's first click landed.
    for (QWidget *child : findChildren<QWidget *>())
        child->installEventFilter(this);
    render();
    resize(kSheetWidth, sizeHint().height());
}

EmailLoginView::~EmailLoginView() = default;

// Width is constant and height is the fixed parts plus the measured page, so the result changes
// whenever `render` shows or hides something. `fitToContent` relies on that and reads it again
// each time.
QSize EmailLoginView::sizeHint() const
{
    // The sheet grows with its page; the scroll area takes over only when the
    // window is too small for it.
    const int chrome = kHeaderHeight + m_rule->sizeHint().height() + 2 * Sheet::edge;
    return QSize(kSheetWidth, chrome + neededHeight(m_content));
}

// Moves `field` into a new panel and returns the panel. Callers must add, show or hide the panel,
// not the field, or an empty frame would stay on the page.
QWidget *EmailLoginView::glassField(QLineEdit *field, QWidget *parent)
{
    auto *panel = new GlassPanel(16, parent);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(0);
    field->setParent(panel);
    field->setFrame(false);
    // The field's own background and border are removed so that the panel behind it is the visible
    // box.
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    layout->addWidget(field);
    return panel;
}

// Makes a code entry field, returns it, and hands its surrounding panel back through `panel`,
// which is written unconditionally and so must not be null. All code fields write to the same
// model code, whichever page they are on; `render` copies that code back into each of them.
QLineEdit *EmailLoginView::makeCodeField(const QString &objectName, const QString &accessibleName, bool backup,
                                         QWidget *parent, QWidget **panel)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setAccessibleName(accessibleName);
    field->setAlignment(Qt::AlignCenter);
    // Backup codes can hold letters and the others are digits, hence the different hints. Hints
    // only guide on-screen keyboards: they check nothing, and whatever is typed reaches the model
    // as it is.
    if (backup) {
        field->setPlaceholderText(QStringLiteral("XXXXX-XXXXX"));
        field->setFont(Theme::font(TextStyle::title3, false, true));
        field->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhPreferUppercase);
    } else {
        field->setPlaceholderText(QStringLiteral("000000"));
        field->setFont(Theme::font(TextStyle::title2));
        field->setInputMethodHints(Qt::ImhPreferNumbers);
    }
    // `textEdited` fires for the user's typing but not for `setText`. With `textChanged`, the
    // writes that `render` makes through `syncField` would come back into the model as if they had
    // been typed.
    connect(field, &QLineEdit::textEdited, &m_model, [this](const QString &text) { m_model.setCode(text); });
    *panel = glassField(field, parent);
    return field;
}

QWidget *EmailLoginView::buildCredentialsPage()
{
    auto *page = new QWidget(m_content);
    page->setObjectName(QStringLiteral("credentialsPage"));
    QVBoxLayout *layout = column(page, 14);

    m_emailField = new QLineEdit(page);
    m_emailField->setObjectName(QStringLiteral("emailField"));
    m_emailField->setPlaceholderText(QStringLiteral("Email"));
    // The placeholder goes once the user types; a screen reader keeps the name.
    m_emailField->setAccessibleName(QStringLiteral("Email"));
    m_emailField->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhPreferLowercase);
    connect(m_emailField, &QLineEdit::textEdited, &m_model, [this](const QString &text) { m_model.setEmail(text); });
    layout->addWidget(glassField(m_emailField, page));

    m_continue = new PrimaryButton(QStringLiteral("Continue"), QStringLiteral("Signing in…"), page);
    m_continue->setObjectName(QStringLiteral("continueButton"));
    connect(m_continue, &QPushButton::clicked, &m_model, &EmailLoginModel::submitEmail);
    layout->addWidget(m_continue);
    return page;
}

// This page has no text field, so `firstField` names its main button as the place for the
// keyboard.
QWidget *EmailLoginView::buildPasskeyPage()
{
    auto *page = new QWidget(m_content);
    page->setObjectName(QStringLiteral("passkeyPage"));
    QVBoxLayout *layout = column(page, 16);

    addCentred(layout, Theme::makeSymbolLabel(QStringLiteral("person.badge.key.fill"), TextStyle::largeTitle, page));
    layout->addWidget(Theme::makeLabel(QStringLiteral("Sign in with your passkey"), TextStyle::headline, page));
    m_passkeyDetail = captionLabel(TextStyle::callout, Theme::secondaryText(page->palette()), page);
    m_passkeyDetail->setObjectName(QStringLiteral("passkeyDetail"));
    layout->addWidget(m_passkeyDetail);

    m_passkeyButton = new PrimaryButton(QStringLiteral("Sign in with passkey"), QStringLiteral("Signing in…"), page);
    m_passkeyButton->setObjectName(QStringLiteral("passkeyButton"));
    connect(m_passkeyButton, &QPushButton::clicked, &m_model, &EmailLoginModel::usePasskey);
    layout->addWidget(m_passkeyButton);

    QPushButton *codeInstead = Theme::makeLinkButton(QStringLiteral("Use a code instead"), page);
    codeInstead->setObjectName(QStringLiteral("useCodeInsteadButton"));
    connect(codeInstead, &QPushButton::clicked, &m_model, &EmailLoginModel::useCodeInstead);
    addCentred(layout, codeInstead);

    QPushButton *other = Theme::makeLinkButton(QStringLiteral("Use a different account"), page);
    other->setObjectName(QStringLiteral("passkeyDifferentAccount"));
    connect(other, &QPushButton::clicked, &m_model, &EmailLoginModel::useDifferentAccount);
    addCentred(layout, other);
    return page;
}

// One page serves three variants: e-mail code, authenticator code and backup code. Icon, headline,
// detail and toggle text are left blank here because `render` fills them per variant. Both entry
// panels are created and one is shown at a time.
QWidget *EmailLoginView::buildCodePage()
{
    auto *page = new QWidget(m_content);
    page->setObjectName(QStringLiteral("codePage"));
    QVBoxLayout *layout = column(page, 14);

    m_codeIcon = new QLabel(page);
    m_codeIcon->setObjectName(QStringLiteral("codeIcon"));
    m_codeIcon->setAlignment(Qt::AlignCenter);
    addCentred(layout, m_codeIcon);
    m_codeHeadline = Theme::makeLabel(QString(), TextStyle::headline, page);
    m_codeHeadline->setObjectName(QStringLiteral("codeHeadline"));
    layout->addWidget(m_codeHeadline);
    m_codeDetail = captionLabel(TextStyle::caption, Theme::secondaryText(page->palette()), page);
    m_codeDetail->setObjectName(QStringLiteral("codeDetail"));
    layout->addWidget(m_codeDetail);

    // The panel is kept in a member, as is the digit panel below, because `render` switches
    // between the two; the other pages need theirs only while being built.
    m_backupField = makeCodeField(QStringLiteral("backupCodeField"), QStringLiteral("Backup code"), true, page,
                                  &m_backupPanel);
    layout->addWidget(m_backupPanel);
    m_digitField = makeCodeField(QStringLiteral("digitCodeField"), QStringLiteral("Code"), false, page, &m_digitPanel);
    layout->addWidget(m_digitPanel);

    m_verifyCode = new PrimaryButton(QStringLiteral("Verify"), QStringLiteral("Verifying…"), page);
    m_verifyCode->setObjectName(QStringLiteral("verifyCodeButton"));
    connect(m_verifyCode, &QPushButton::clicked, &m_model, &EmailLoginModel::submitCode);
    layout->addWidget(m_verifyCode);

    m_backupToggle = Theme::makeLinkButton(QString(), page);
    m_backupToggle->setObjectName(QStringLiteral("backupToggle"));
    connect(m_backupToggle, &QPushButton::clicked, &m_model, &EmailLoginModel::toggleBackupCode);
    addCentred(layout, m_backupToggle);

    QPushButton *other = Theme::makeLinkButton(QStringLiteral("Use a different account"), page);
    other->setObjectName(QStringLiteral("codeDifferentAccount"));
    // This page has its own slot for leaving; the passkey, verification and enrolment pages use
    // `useDifferentAccount`.
    connect(other, &QPushButton::clicked, &m_model, &EmailLoginModel::useDifferentAccountFromCodePage);
    addCentred(layout, other);
    return page;
}

QWidget *EmailLoginView::buildVerifyEmailPage()
{
    auto *page = new QWidget(m_content);
    page->setObjectName(QStringLiteral("verifyEmailPage"));
    QVBoxLayout *layout = column(page, 14);

    addCentred(layout, Theme::makeSymbolLabel(QStringLiteral("envelope.badge"), TextStyle::largeTitle, page));
    layout->addWidget(Theme::makeLabel(QStringLiteral("Verify your email"), TextStyle::headline, page));
    m_verifyEmailDetail = captionLabel(TextStyle::caption, Theme::secondaryText(page->palette()), page);
    m_verifyEmailDetail->setObjectName(QStringLiteral("verifyEmailDetail"));
    layout->addWidget(m_verifyEmailDetail);

    QWidget *panel = nullptr;
    m_verifyEmailField = makeCodeField(QStringLiteral("verifyEmailCodeField"),
                                       QStringLiteral("Email verification code"), false, page, &panel);
    layout->addWidget(panel);

    m_verifyEmail = new PrimaryButton(QStringLiteral("Verify"), QStringLiteral("Verifying…"), page);
    m_verifyEmail->setObjectName(QStringLiteral("verifyEmailButton"));
    connect(m_verifyEmail, &QPushButton::clicked, &m_model, &EmailLoginModel::verifyEmail);
    layout->addWidget(m_verifyEmail);

    QPushButton *resend = Theme::makeLinkButton(QStringLiteral("Resend code"), page);
    resend->setObjectName(QStringLiteral("resendCodeButton"));
    connect(resend, &QPushButton::clicked, &m_model, &EmailLoginModel::resendCode);
    addCentred(layout, resend);
    m_resendNote = secondaryLabel(QStringLiteral("A new code is on its way."), TextStyle::caption, page);
    m_resendNote->setObjectName(QStringLiteral("resendNote"));
    // Starts hidden; `render` shows it for as long as the model reports `codeResent`.
    m_resendNote->hide();
    layout->addWidget(m_resendNote);

    QPushButton *other = Theme::makeLinkButton(QStringLiteral("Use a different account"), page);
    other->setObjectName(QStringLiteral("verifyEmailDifferentAccount"));
    connect(other, &QPushButton::clicked, &m_model, &EmailLoginModel::useDifferentAccount);
    addCentred(layout, other);
    return page;
}

QWidget *EmailLoginView::buildEnrollPage()
{
    auto *page = new QWidget(m_content);
    page->setObjectName(QStringLiteral("enrollPage"));
    QVBoxLayout *layout = column(page, 16);

    addCentred(layout, Theme::makeSymbolLabel(QStringLiteral("lock.shield"), TextStyle::largeTitle, page));
    layout->addWidget(Theme::makeLabel(QStringLiteral("Set up two-factor authentication"), TextStyle::headline, page));
    layout->addWidget(
        secondaryLabel(QStringLiteral(
                           "Kestrova requires an authenticator app. Scan this with Google Authenticator, 1Password, "
                           "Authy, etc., then enter the 6-digit code it shows."),
                       TextStyle::caption, page));

    m_qr = new QrCodeView(page);
    m_qr->setObjectName(QStringLiteral("qrCode"));
    addCentred(layout, m_qr);

    auto *manual = new QWidget(page);
    QVBoxLayout *manualColumn = column(manual, 4);
    manualColumn->addWidget(secondaryLabel(QStringLiteral("Can't scan? Enter this key:"), TextStyle::caption, manual));
    m_manualKey = new QLabel(manual);
    m_manualKey->setObjectName(QStringLiteral("manualKey"));
    m_manualKey->setFont(Theme::font(TextStyle::footnote, false, true));
    m_manualKey->setAlignment(Qt::AlignCenter);
    m_manualKey->setWordWrap(true);
    // The key comes from outside this class, and plain text keeps a label from reading any of it
    // as markup. It is selectable so that it can be copied into an authenticator on the same
    // computer.
    m_manualKey->setTextFormat(Qt::PlainText);
    m_manualKey->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    manualColumn->addWidget(m_manualKey);
    layout->addWidget(manual);

    QWidget *panel = nullptr;
    m_enrollField = makeCodeField(QStringLiteral("enrollCodeField"), QStringLiteral("Authenticator code"), false, page,
                                  &panel);
    layout->addWidget(panel);

    m_verifyEnrollment = new PrimaryButton(QStringLiteral("Verify & enable"), QStringLiteral("Verifying…"), page);
    m_verifyEnrollment->setObjectName(QStringLiteral("verifyEnrollmentButton"));
    connect(m_verifyEnrollment, &QPushButton::clicked, &m_model, &EmailLoginModel::verifyEnrollment);
    layout->addWidget(m_verifyEnrollment);

    QPushButton *other = Theme::makeLinkButton(QStringLiteral("Use a different account"), page);
    other->setObjectName(QStringLiteral("enrollDifferentAccount"));
    connect(other, &QPushButton::clicked, &m_model, &EmailLoginModel::useDifferentAccount);
    addCentred(layout, other);
    return page;
}

// Qt sends a double-click as press, release, double-click, release, and a button treats the third
// event as another press. Say the press is recorded at page count 3 and its release moves to the
// next page, making the count 4: the double-click finds 3 against 4 and is dropped. If the page
// has not changed by then, the counts match and the click goes through as usual.
bool EmailLoginView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        m_pressGeneration = m_pageGeneration;
        // A fresh press clears a leftover flag, so that its own release is not lost.
        m_swallowRelease = false;
        break;
    case QEvent::MouseButtonDblClick:
        // A double-click's first click pressed "Continue" or "Verify" and the next
        // page came before the second: that click was not meant for what is here now.
        if (m_pressGeneration != m_pageGeneration) {
            // Brings the record up to date, so that one outdated press drops one double-click and
            // no later one.
            m_pressGeneration = m_pageGeneration;
            // The release that follows must go too, so that the widget sees neither half of the
            // click. The release case clears the flag as it reads it, which limits this to a
            // single release.
            m_swallowRelease = true;
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (std::exchange(m_swallowRelease, false))
            return true;
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

// `setText` moves the cursor to the end and drops the selection and undo history. Skipping equal
// text matters because typing itself leads to a `render`: after a 5 is typed into the middle of
// 1234, a needless write would throw the cursor to the end.
void EmailLoginView::syncField(QLineEdit *field, const QString &text)
{
    if (field->text() != text)
        field->setText(text);
}

// Brings every widget in line with the model and can run at any time, any number of times. The
// comparisons with the last run depend on order: `m_shownStep`, `m_shownVariant` and `m_wasBusy`
// must each be read before they are overwritten.
void EmailLoginView::render()
{
    AppState &app = m_model.app();
    const AppState::LoginStep step = app.loginStep();
    const bool busy = app.isAuthenticating();

    const QString title = m_model.title();
    m_title->setText(title);
    setWindowTitle(title);

    // Each page is tied to one step, so at most one is visible.
    m_credentialsPage->setVisible(step == AppState::LoginStep::credentials);
    m_passkeyPage->setVisible(step == AppState::LoginStep::passkeyAvailable);
    m_codePage->setVisible(step == AppState::LoginStep::awaitingCode);
    m_verifyEmailPage->setVisible(step == AppState::LoginStep::emailBootstrap);
    m_enrollPage->setVisible(step == AppState::LoginStep::enrolling);

    // Credentials.
    syncField(m_emailField, m_model.email());
    // One busy flag serves the main buttons of all pages; as just one page shows, the others can
    // follow it unseen.
    m_continue->setBusy(busy);
    m_continue->setEnabled(m_model.canSubmitEmail());

    // Passkey offer.
    m_passkeyDetail->setCaption(QStringLiteral("Use the passkey saved on this computer for "), app.pendingEmail(),
                                QStringLiteral("."));
    m_passkeyButton->setBusy(busy);
    m_passkeyButton->setEnabled(m_model.canUsePasskey());

    // Code.
    const EmailLoginModel::CodeVariant variant = m_model.codeVariant();
    // Switching between authenticator and backup code keeps the step but replaces the field under
    // the pointer, so it counts as a new page for the double-click filter and the focus.
    const bool pageChanged = step != m_shownStep || variant != m_shownVariant;
    if (pageChanged)
        ++m_pageGeneration;
    // Can be stored already, because `pageChanged` holds the result. `m_shownStep` has to wait:
    // the fitting at the end still compares against it.
    m_shownVariant = variant;
    const QColor tint = Theme::tint(palette());
    const int iconSize = Theme::symbolSize(TextStyle::largeTitle);
    switch (variant) {
    case EmailLoginModel::CodeVariant::backup:
        m_codeIcon->setPixmap(Theme::symbol(QStringLiteral("key.horizontal"), iconSize, tint, devicePixelRatioF()));
        m_codeHeadline->setText(QStringLiteral("Enter a backup code"));
        m_codeDetail->setPlainCaption(
            QStringLiteral("Use one of the one-time backup codes you saved when you set up 2FA."));
        break;
    case EmailLoginModel::CodeVariant::authenticator:
        m_codeIcon->setPixmap(Theme::symbol(QStringLiteral("lock.shield"), iconSize, tint, devicePixelRatioF()));
        m_codeHeadline->setText(QStringLiteral("Enter the code from your authenticator app"));
        // The same field takes authenticator and e-mail codes, so its name for screen readers has
        // to follow the variant.
        m_digitField->setAccessibleName(QStringLiteral("Authenticator code"));
        m_codeDetail->clearCaption();
        break;
    case EmailLoginModel::CodeVariant::email:
        m_codeIcon->setPixmap(Theme::symbol(QStringLiteral("envelope.badge"), iconSize, tint, devicePixelRatioF()));
        m_codeHeadline->setText(QStringLiteral("Enter the 6-digit code"));
        m_digitField->setAccessibleName(QStringLiteral("Email code"));
        m_codeDetail->setCaption(QStringLiteral("Sent to "), app.pendingEmail());
        break;
    }
    // The authenticator variant has no detail text, and an empty label left visible would still
    // take up the column's spacing.
    m_codeDetail->setVisible(variant != EmailLoginModel::CodeVariant::authenticator);
    const bool backup = variant == EmailLoginModel::CodeVariant::backup;
    m_backupPanel->setVisible(backup);
    m_digitPanel->setVisible(!backup);
    m_verifyCode->setBusy(busy);
    m_verifyCode->setEnabled(m_model.canSubmitCode());
    m_backupToggle->setVisible(app.totpMode());
    m_backupToggle->setText(backup ? QStringLiteral("Use your authenticator instead")
                                   : QStringLiteral("Can't access your authenticator? Use a backup code"));

    // E-mail verification.
    m_verifyEmailDetail->setCaption(QStringLiteral("Enter the 6-digit code we sent to "), app.pendingEmail(),
                                    QStringLiteral("."));
    m_verifyEmail->setBusy(busy);
    m_verifyEmail->setEnabled(m_model.canVerifySixDigits());
    m_resendNote->setVisible(m_model.codeResent());

    // Enrolment.
    const QString &uri = app.enrollOtpauthURI();
    // This runs on every model change, typing included, so the QR code is set again only when its
    // URI differs from the last one. An empty URI hides the code and also resets `m_shownUri`, so
    // that the next URI is set even if it equals the earlier one.
    m_qr->setVisible(!uri.isEmpty());
    if (!uri.isEmpty() && uri != m_shownUri)
        m_qr->setText(uri);
    m_shownUri = uri;
    m_manualKey->setText(app.enrollSecret());
    m_verifyEnrollment->setBusy(busy);
    m_verifyEnrollment->setEnabled(m_model.canVerifySixDigits());

    // The hidden fields are kept equal too. When the model's code is emptied, no page can come up
    // with digits left from another.
    for (QLineEdit *field : {m_digitField, m_backupField, m_verifyEmailField, m_enrollField})
        syncField(field, m_model.code());

    const std::optional<QString> &error = app.errorMessage();
    m_error->setVisible(error.has_value());
    m_error->setPlainCaption(error.value_or(QString()));

    // The keyboard goes where the next thing is to be typed: the new page's first
    // field, or back to the field whose text just failed, selected for retyping.
    // A page that arrives while its step still runs has its button disabled, and a
    // disabled widget takes no focus: it gets the keyboard once the step ends.
    if (pageChanged)
        m_focusPending = true;
    // The flag stays set until a focus attempt succeeds, so each later `render` tries again. While
    // it is set, the branch that selects failed text is skipped.
    if (m_focusPending) {
        QWidget *field = firstField();
        if (field && field->isEnabled()) {
            field->setFocus(Qt::OtherFocusReason);
            m_focusPending = false;
        }
    } else if (m_wasBusy && !busy && error) {
        // Reached only in the `render` where busy turns to idle with an error present. On the
        // passkey offer the cast gives null, since a button has no text to select.
        if (auto *field = qobject_cast<QLineEdit *>(firstField())) {
            field->setFocus(Qt::OtherFocusReason);
            field->selectAll();
        }
    }
    // Stored after the test above. An error may stay visible while the user retypes, but by then
    // this is false, so the text is not selected again under the typing.
    m_wasBusy = busy;

    // A new step is fitted even while the sheet is hidden. Changes within a step, such as an error
    // text appearing, are fitted only when visible, since `showEvent` fits the sheet on opening
    // anyway.
    if (step != m_shownStep) {
        m_shownStep = step;
        fitToContent();
    } else if (isVisible()) {
        fitToContent();
    }
}

// Fits again because the owner window may have changed size since the sheet was built, then places
// the focus that the first `render` left alone.
void EmailLoginView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    fitToContent();
    if (QWidget *field = firstField())
        field->setFocus(Qt::OtherFocusReason);
}

// The switch has no default, so a compiler that checks enum switches can point out a new step.
// Null is left for a value outside the enum, and callers test for it.
QWidget *EmailLoginView::firstField() const
{
    switch (m_model.app().loginStep()) {
    case AppState::LoginStep::credentials:
        return m_emailField;
    case AppState::LoginStep::passkeyAvailable:
        return m_passkeyButton;
    case AppState::LoginStep::awaitingCode:
        return m_model.codeVariant() == EmailLoginModel::CodeVariant::backup ? m_backupField : m_digitField;
    case AppState::LoginStep::emailBootstrap:
        return m_verifyEmailField;
    case AppState::LoginStep::enrolling:
        return m_enrollField;
    }
    return nullptr;
}

// When `pressFocusedButton` reports the key as handled, QDialog must not see it as well, or Return
// could also press the default button. Other keys keep the dialog's usual handling, Escape
// included.
void EmailLoginView::keyPressEvent(QKeyEvent *event)
{
    if (pressFocusedButton(this, event))
        return;
    QDialog::keyPressEvent(event);
}

void EmailLoginView::fitToContent()
{
    // Grow or shrink with the page, within the window the sheet belongs to.
    ensurePolished();
    // Polishing can change fonts and margins, so it has to come before the measuring.
    m_content->ensurePolished();
    m_content->layout()->activate();
    int height = sizeHint().height();
    // Leaves 40 pixels of the owner's height free but never caps below 240. With an owner 600 high
    // the cap is 560, so a page needing 700 gets 560 and scrolls; with one 250 high, 210 is raised
    // to 240. Without a parent there is no cap.
    if (QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr)
        height = std::min(height, std::max(240, owner->height() - 40));
    // Compares first, so that the many calls from `render` cause no resize when the height is
    // unchanged.
    if (height != this->height())
        resize(width(), height);
    // A sheet that grew or shrank stays over the middle of its window.
    if (isVisible())
        Sheet::centreOverOwner(this);
}

// The edge is drawn over the dialog's own background. It stays visible because the outer layout's
// margins keep child widgets, which paint later, off that strip.
void EmailLoginView::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    QPainter painter(this);
    Sheet::paintEdge(painter, rect(), palette());
}
