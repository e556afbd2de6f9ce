/*
 * Filters what the user types, decides from it which buttons are enabled, and passes each button
 * press to AppState as a detached coroutine. Results do not come back through those calls:
 * AppState changes its fields, its signals reach this model, and the model emits changed so that
 * the sheet redraws. The model itself keeps only the typed address, the typed code and two flags.
 * The code and both flags are reset whenever the login step changes, so that nothing typed for one
 * page is sent from the next.
 */
#include "session/EmailLoginModel.h"

#include <QTextBoundaryFinder>

#include <functional>

namespace {

// Calls `visit` with each user-perceived character and its first code point, in
// order, until it returns false.
void forEachCharacter(const QString &text, const std::function<bool(QStringView, char32_t)> &visit)
{
    // Grapheme boundaries make a letter with a combining accent count as one character, though it
    // takes two code units. The views passed on point into the text and hold only during the call.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        // toNextBoundary returns -1 when it finds no further boundary. Taking the rest of the text
        // then makes sure that the loop ends and that no cluster is empty.
        if (end <= start)
            end = text.size();
        const QStringView cluster = QStringView(text).mid(start, end - start);
        const char32_t first = cluster.size() >= 2 && cluster.at(0).isHighSurrogate() && cluster.at(1).isLowSurrogate()
                                   ? QChar::surrogateToUcs4(cluster.at(0), cluster.at(1))
                                   : cluster.at(0).unicode();
        if (!visit(cluster, first))
            return;
        start = end;
    }
}

// Covers the Unicode number categories, not just 0 to 9, so Arabic-Indic digits pass as well.
bool isNumber(char32_t c)
{
    return QChar::isNumber(c);
}

bool isLetter(char32_t c)
{
    return QChar::isLetter(c);
}

int characterCount(const QString &text)
{
    int count = 0;
    forEachCharacter(text, [&count](QStringView, char32_t) {
        ++count;
        return true;
    });
    return count;
}

// Detaches a started sign-in operation: it ends by itself, like a task nobody keeps.
void runDetached(QCoro::Task<> task)
{
    // A QCoro task starts running when its coroutine is called. Destroying this handle does not
    // stop it; the coroutine frees itself when it finishes.
    QCoro::Task<> running = std::move(task);
    Q_UNUSED(running);
}

}  // namespace

// Holds the application model by reference, so it must outlive this object. A further AppState
// field that the sheet draws needs its signal in the loop below, or its changes will not cause a
// redraw.
EmailLoginModel::EmailLoginModel(AppState &app, QObject *parent)
    : QObject(parent)
    , m_app(app)
{
    connect(&m_app, &AppState::phaseChanged, this, &EmailLoginModel::onPhaseChanged);
    connect(&m_app, &AppState::loginStepChanged, this, &EmailLoginModel::onLoginStepChanged);
    for (auto signal :
         {&AppState::isAuthenticatingChanged, &AppState::errorMessageChanged, &AppState::pendingEmailChanged,
          &AppState::totpModeChanged, &AppState::enrollSecretChanged, &AppState::enrollOtpauthURIChanged})
        connect(&m_app, signal, this, &EmailLoginModel::changed);
}

void EmailLoginModel::setEmail(QString email)
{
    if (m_email == email)
        return;
    m_email = std::move(email);
    emit changed();
}

// With "123456" kept and "1234567" typed, the filter gives "123456" again: changed is emitted so
// the field drops the 7, but the error stays because the kept code is the same. When the field
// then reports "123456", the call returns early, which ends the exchange.
void EmailLoginModel::setCode(const QString &code)
{
    const bool backupField = m_app.loginStep() == AppState::LoginStep::awaitingCode && isBackupMode();
    const QString filtered = backupField ? filterBackupCode(code) : filterDigitCode(code);
    // Also when the filter only undid what was typed: the field shows the kept text again.
    if (m_code == filtered && filtered == code)
        return;
    const bool edited = m_code != filtered;
    m_code = filtered;
    // An error about the code that was tried goes once the user changes the code.
    if (edited && m_app.errorMessage())
        m_app.setErrorMessage(std::nullopt);
    emit changed();
}

bool EmailLoginModel::isBackupMode() const
{
    return m_app.totpMode() && m_useBackupCode;
}

EmailLoginModel::CodeVariant EmailLoginModel::codeVariant() const
{
    if (isBackupMode())
        return CodeVariant::backup;
    return m_app.totpMode() ? CodeVariant::authenticator : CodeVariant::email;
}

bool EmailLoginModel::canSubmitEmail() const
{
    return !m_email.isEmpty() && !m_app.isAuthenticating();
}

bool EmailLoginModel::isCodeComplete() const
{
    // Hyphens are kept in the code but do not count here: "ABCD-1234" has 8 significant characters
    // and is complete, "ABCD-123" has 7 and is not.
    if (isBackupMode()) {
        int significant = 0;
        forEachCharacter(m_code, [&significant](QStringView, char32_t c) {
            if (isLetter(c) || isNumber(c))
                ++significant;
            return true;
        });
        return significant >= 8;
    }
    return characterCount(m_code) >= 6;
}

bool EmailLoginModel::canSubmitCode() const
{
    return isCodeComplete() && !m_app.isAuthenticating();
}

bool EmailLoginModel::canVerifySixDigits() const
{
    return characterCount(m_code) >= 6 && !m_app.isAuthenticating();
}

bool EmailLoginModel::canUsePasskey() const
{
    return !m_app.isAuthenticating();
}

QString EmailLoginModel::title(AppState::LoginStep step)
{
    switch (step) {
    case AppState::LoginStep::credentials:
    case AppState::LoginStep::passkeyAvailable:
        return QStringLiteral("Sign in");
    case AppState::LoginStep::awaitingCode:
        return QStringLiteral("Verify");
    case AppState::LoginStep::emailBootstrap:
        return QStringLiteral("Verify your email");
    case AppState::LoginStep::enrolling:
        return QStringLiteral("Set up 2FA");
    }
    return QString();
}

// Stops at the sixth number: "12 34-567" gives "123456", and the 7 is not visited.
QString EmailLoginModel::filterDigitCode(const QString &text)
{
    QString result;
    int kept = 0;
    forEachCharacter(text, [&](QStringView cluster, char32_t first) {
        if (isNumber(first)) {
            result += cluster;
            ++kept;
        }
        return kept < 6;
    });
    return result;
}

// Upper-casing comes before counting because it can lengthen the text: "ß" becomes "SS" and takes
// two of the 16 places. Hyphens take places too.
QString EmailLoginModel::filterBackupCode(const QString &text)
{
    QString result;
    int kept = 0;
    forEachCharacter(text.toUpper(), [&](QStringView cluster, char32_t first) {
        if (isLetter(first) || isNumber(first) || cluster == QLatin1String("-")) {
            result += cluster;
            ++kept;
        }
        return kept < 16;
    });
    return result;
}

void EmailLoginModel::submitEmail()
{
    runDetached(m_app.login(m_email, false));
}

void EmailLoginModel::usePasskey()
{
    runDetached(m_app.signInWithPasskey());
}

// Repeats the login for the address that was answered with the passkey offer, not for what the
// e-mail field holds now.
void EmailLoginModel::useCodeInstead()
{
    runDetached(m_app.login(m_app.pendingEmail(), true));
}

void EmailLoginModel::submitCode()
{
    runDetached(m_app.verifyCode(m_code));
}

void EmailLoginModel::verifyEmail()
{
    runDetached(m_app.verifyEnrollEmail(m_code));
}

// An earlier confirmation is taken away first, so it cannot be read as the answer to the new
// request.
void EmailLoginModel::resendCode()
{
    if (m_codeResent) {
        m_codeResent = false;
        emit changed();
    }
    runDetached(resendAndTell(QPointer<EmailLoginModel>(this)));
}

// Static, with a guarded pointer, because the sheet and this model may be destroyed during the
// request. The model is read before the wait, while it still exists, and checked again before
// anything is used after it.
QCoro::Task<> EmailLoginModel::resendAndTell(QPointer<EmailLoginModel> model)
{
    AppState &app = model->m_app;
    const QString address = app.pendingEmail();
    QCoro::Task<> resending = app.resendEnrollEmail();
    co_await std::move(resending);
    // Gone with its sheet, or moved on to another page or address: nothing to tell.
    if (!model)
        co_return;
    if (!app.errorMessage() && app.loginStep() == AppState::LoginStep::emailBootstrap && app.pendingEmail() == address
        && !address.isEmpty()) {
        model->m_codeResent = true;
        emit model->changed();
    }
}

void EmailLoginModel::verifyEnrollment()
{
    runDetached(m_app.verifyEnrollment(m_code));
}

// The two variants have different filters and lengths, so a code typed for one is not carried over
// to the other.
void EmailLoginModel::toggleBackupCode()
{
    m_useBackupCode = !m_useBackupCode;
    m_code.clear();
    m_app.setErrorMessage(std::nullopt);
    emit changed();
}

void EmailLoginModel::useDifferentAccount()
{
    // The address is given up: what is still on its way for it must not come back.
    m_app.cancelSignIn();
    m_app.resetLogin();
}

void EmailLoginModel::useDifferentAccountFromCodePage()
{
    m_useBackupCode = false;
    m_code.clear();
    emit changed();
    m_app.cancelSignIn();
    m_app.resetLogin();
}

void EmailLoginModel::cancel()
{
    emit dismissRequested();
}

void EmailLoginModel::onPhaseChanged()
{
    if (m_app.phase() == AppState::Phase::signedIn)
        emit dismissRequested();
}

// E-mail verification and enrolment read the same code field. Without the reset, the six digits
// just used for the e-mail would leave the enrolment button enabled.
void EmailLoginModel::onLoginStepChanged()
{
    clearCode();
}

void EmailLoginModel::clearCode()
{
    m_code.clear();
    m_useBackupCode = false;
    m_codeResent = false;
    emit changed();
}
