// Session, workforce and the sign-in steps.
#include "api/AccountClient.h"

#include "records/EnrollBeginResponse.h"

#include <QJsonDocument>
#include <QStringDecoder>

#include <cctype>

namespace {

// Status 0, which an answer carries when it is not HTTP, falls outside this range too, so a caller
// needs no separate test for it.
bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// A body read as a loose JSON object: anything else is the empty object.
QJsonObject looseObject(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // Looking up a key in the empty object gives an undefined value, so an unreadable body simply
    // fails the callers' checks on its keys and ends in their fallback errors.
    return document.isObject() ? document.object() : QJsonObject();
}

// Lets a caller handle an unreadable body as a value instead of an exception, which suits the
// steps that go on to use the status or the token after the body failed to decode.
template<typename T>
std::optional<T> decodeOrNone(const QByteArray &body)
{
    return json::tryDecode<T>(body);
}

// The stand-in for a sign-in answer whose body does not decode.
template<typename T>
T badResponse()
{
    // Works for any default-constructible record with `success` and `error`; the remaining fields
    // keep their defaults. Callers can then read `response.error` the same way whether the server
    // or this function filled it in.
    T answer;
    answer.success = false;
    answer.error = QStringLiteral("Bad response");
    return answer;
}

QJsonObject emailBody(const QString &email)
{
    QJsonObject body;
    body.insert(QStringLiteral("email"), email);
    return body;
}

QJsonObject emailCodeBody(const QString &email, const QString &code)
{
    QJsonObject body = emailBody(email);
    body.insert(QStringLiteral("code"), code);
    return body;
}

// The value of the session cookie, percent-decoded (as it came when that fails).
std::optional<QString> cookieValue(const QString &setCookie)
{
    static const QString marker = QStringLiteral("kestrova_session=");
    // The first match decides; a later cookie of the same name in the joined header is not looked
    // at.
    const qsizetype at = setCookie.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + marker.size();
    qsizetype end = start;
    // A semicolon starts the cookie's attributes and a comma starts the next joined cookie. From
    // "kestrova_session=abc; Path=/, other=1" this takes "abc". A comma inside an Expires date
    // does no harm, as the scan has already stopped at the semicolon before it.
    while (end < setCookie.size() && setCookie.at(end) != QLatin1Char(';') && setCookie.at(end) != QLatin1Char(','))
        ++end;
    const QString raw = setCookie.mid(start, end - start);
    // Percent-decoding; a value with a broken escape is kept as it came.
    QByteArray decoded;
    // Decoding goes byte by byte, and the text is made only at the end, because one character may
    // span several escapes: "%C3%A9" is two bytes but a single letter.
    const QByteArray bytes = raw.toUtf8();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c != '%') {
            decoded.append(c);
            continue;
        }
        // The length test must come first so that the two digits exist: "%4" has size 2, and 0 + 2
        // >= 2 returns it raw. The digits are tested because QByteArray::fromHex skips invalid
        // characters and could leave nothing for at(0) to read. The uchar casts matter since
        // isxdigit is undefined for negative values.
        if (i + 2 >= bytes.size() || !isxdigit(uchar(bytes.at(i + 1))) || !isxdigit(uchar(bytes.at(i + 2))))
            return raw;
        decoded.append(char(QByteArray::fromHex(bytes.mid(i + 1, 2)).at(0)));
        // Skips the two digits just used; the loop's own increment then passes the percent sign.
        // In "a%2Fb" the index goes from 1 to 4, and the result is "a/b".
        i += 2;
    }
    // Stateless makes a character cut off at the end count as an error instead of being held back
    // for a further call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy object and the conversion runs when it is assigned to the QString,
    // so hasError() means something only after this line. A value such as "%FF" is not valid UTF-8
    // and is returned undecoded.
    const QString text = utf8.decode(decoded);
    if (utf8.hasError())
        return raw;
    return text;
}
}  // namespace

std::optional<QString> AccountClient::sessionTokenFromCookieHeader(const QString &setCookie)
{
    // A decoded value may hold a line break ("%0D%0A"): such a value is no token.
    const std::optional<QString> value = cookieValue(setCookie);
    // The test runs on the decoded value, since an escaped control character looks harmless until
    // it is decoded.
    if (!value || !APITransport::isUsableToken(*value))
        return std::nullopt;
    return value;
}

std::optional<QString> AccountClient::sessionToken(const APITransport::Answer &answer)
{
    // Qt joins repeated Set-Cookie headers with a line feed; read them as one value
    // joined by ", " so that a cookie never runs into the next one.
    QStringList values;
    for (const auto &[name, value] : answer.headers) {
        // HTTP header names ignore case, so "set-cookie" has to match as well.
        if (name.compare("Set-Cookie", Qt::CaseInsensitive) != 0)
            continue;
        // One header value "a=1\nkestrova_session=x; Path=/" becomes two parts, later joined as
        // "a=1, kestrova_session=x; Path=/", from which the token "x" is read.
        for (const QByteArray &part : value.split('\n'))
            values.append(QString::fromUtf8(part));
    }
    return sessionTokenFromCookieHeader(values.join(QStringLiteral(", ")));
}

// Uses `transfer` rather than `send`, because the steps need the headers for the token and the
// body of failed answers too. As a result a 401 here posts no unauthorized notice, failures arrive
// as URLError or CancellationError instead of APIError, and the caller has to check the status
// itself.
QCoro::Task<AccountClient::SignInAnswer> AccountClient::sendSignInStep(APITransport::Request request, CancelToken token)
{
    // Taken before the wait: the answer is judged by the hosts of the time it was sent.
    const APITransport::ServiceHosts own = m_transport.serviceHosts();
    SignInAnswer result;
    result.answer = co_await m_transport.transfer(m_transport.session(), std::move(request), token);
    // A session set by another host (after a redirect) is not ours to keep.
    if (result.answer.status != 0 && own.contains(result.answer.url))
        result.token = sessionToken(result.answer);
    co_return result;
}

QCoro::Task<Session> AccountClient::fetchSession(CancelToken token)
{
    co_return co_await m_transport.send<Session>(m_transport.makeRequest(QStringLiteral("/api/session"), "GET"), token);
}

QCoro::Task<WorkforceResponse> AccountClient::fetchWorkforce(QString customerId, CancelToken token)
{
    // The identifier is encoded so that it stays one query value: "a&b" is sent as "a%26b" and
    // cannot start a second parameter.
    co_return co_await m_transport
        .send<WorkforceResponse>(m_transport.makeRequest(QStringLiteral("/api/workforce?customer_id=")
                                                             + APITransport::encodeComponent(customerId),
                                                         "GET"),
                                 token);
}

QCoro::Task<std::optional<RolePref>> AccountClient::updateRolePref(QString roleId, std::optional<QString> nickname,
                                                                   std::optional<bool> starred,
                                                                   std::optional<QString> icon, CancelToken token)
{
    // Only the fields that were given go into the body, so an absent optional leaves its key out
    // altogether, while an empty string or false is still sent as a value.
    QJsonObject body;
    if (nickname)
        body.insert(QStringLiteral("nickname"), *nickname);
    if (starred)
        body.insert(QStringLiteral("starred"), *starred);
    if (icon)
        body.insert(QStringLiteral("icon"), *icon);
    // pathSegment throws for an identifier that cannot stand as one path segment, which happens
    // before anything is sent.
    const RolePrefResponse answer = co_await m_transport.send<RolePrefResponse>(
        m_transport.makeRequest(QStringLiteral("/api/workforce/role-prefs/") + APITransport::pathSegment(roleId), "PUT",
                                body),
        token);
    co_return answer.pref;
}

QCoro::Task<AccountClient::LoginResult> AccountClient::login(QString email, bool skipPasskey, CancelToken token)
{
    QJsonObject body = emailBody(email);
    body.insert(QStringLiteral("turnstile"), QString());
    if (skipPasskey)
        body.insert(QStringLiteral("skip_passkey"), true);
    const SignInAnswer step = co_await sendSignInStep(m_transport.makeRequest(QStringLiteral("/api/login"), "POST",
                                                                              body),
                                                      token);
    if (step.answer.status == 0)
        throw APIError::transport(QStringLiteral("No HTTP response"));
    // Read whatever the status: the caller decides what the answer means.
    LoginResult result;
    // An error page that is not JSON therefore gives `success` false with "Bad response" instead
    // of an exception, and any token is still passed on beside it.
    result.response = decodeOrNone<EmailLoginResponse>(step.answer.body).value_or(badResponse<EmailLoginResponse>());
    result.token = step.token;
    co_return result;
}

QCoro::Task<QString> AccountClient::verifyTwoFactor(QString email, QString code, CancelToken token)
{
    const SignInAnswer step = co_await sendSignInStep(m_transport.makeRequest(QStringLiteral("/api/verify-2fa"), "POST",
                                                                              emailCodeBody(email, code)),
                                                      token);
    if (step.answer.status == 0)
        throw APIError::transport(QStringLiteral("No HTTP response"));
    const EmailLoginResponse response = decodeOrNone<EmailLoginResponse>(step.answer.body)
                                            .value_or(badResponse<EmailLoginResponse>());
    // Both are required: a success without a usable session cookie falls through to the error
    // below, with "Verification failed" when the answer names no error.
    if (response.success && step.token)
        co_return *step.token;
    throw APIError::transport(response.error.value_or(QStringLiteral("Verification failed")));
}

QCoro::Task<AccountClient::EnrollEmailResult> AccountClient::verifyEnrollEmail(QString email, QString code,
                                                                               CancelToken token)
{
    const SignInAnswer step = co_await sendSignInStep(m_transport.makeRequest(QStringLiteral(
                                                                                  "/api/login/verify-enroll-email"),
                                                                              "POST", emailCodeBody(email, code)),
                                                      token);
    const APITransport::Answer &answer = step.answer;
    const QJsonObject o = looseObject(answer.body);
    // Compared with a JSON true, so a missing key, the number 1 or the string "true" does not
    // count as success. The body decides here, not the status.
    if (o.value(QStringLiteral("success")) == QJsonValue(true)) {
        const bool verified = o.value(QStringLiteral("skipped_enroll")) == QJsonValue(true)
                              || o.value(QStringLiteral("customer_id")).isString();
        // The code was accepted but neither key shows a finished sign-in, so the caller gets the
        // default result and no token.
        if (!verified)
            co_return EnrollEmailResult{};
        co_return EnrollEmailResult{true, step.token};
    }
    // The server's own message comes first, then the status, and the general text is left for an
    // answer with no HTTP status.
    if (const QJsonValue error = o.value(QStringLiteral("error")); error.isString())
        throw APIError::transport(error.toString());
    if (answer.status != 0)
        throw APIError::transport(QStringLiteral("Server ") + QString::number(answer.status));
    throw APIError::transport(QStringLiteral("Verification failed"));
}

QCoro::Task<void> AccountClient::resendEnrollEmail(QString email, CancelToken token)
{
    co_await m_transport.sendNoContent(m_transport.makeRequest(QStringLiteral("/api/login/enroll-email-resend"), "POST",
                                                               emailBody(email)),
                                       token);
}

QCoro::Task<AccountClient::EnrollBeginResult> AccountClient::beginEnroll(QString email, CancelToken token)
{
    // `send` throws on any status outside 200 to 299, so the `error` field read below comes only
    // from a 2xx answer that declined.
    const EnrollBeginResponse answer = co_await m_transport.send<EnrollBeginResponse>(
        m_transport.makeRequest(QStringLiteral("/api/login/enroll-begin"), "POST", emailBody(email)), token);
    if (answer.success && answer.secret && answer.otpauthUri)
        co_return EnrollBeginResult{*answer.secret, *answer.otpauthUri};
    throw APIError::transport(answer.error.value_or(QStringLiteral("Could not start authenticator setup")));
}

QCoro::Task<AccountClient::EnrollVerifyResult> AccountClient::verifyEnroll(QString email, QString code,
                                                                           CancelToken token)
{
    const SignInAnswer step = co_await sendSignInStep(m_transport.makeRequest(QStringLiteral(
                                                                                  "/api/login/enroll-verify"),
                                                                              "POST", emailCodeBody(email, code)),
                                                      token);
    if (step.answer.status == 0)
        throw APIError::transport(QStringLiteral("No HTTP response"));
    const EnrollVerifyResponse response = decodeOrNone<EnrollVerifyResponse>(step.answer.body)
                                              .value_or(badResponse<EnrollVerifyResponse>());
    // The decoded response is returned along with the token, so the caller can read its other
    // fields.
    if (response.success && step.token)
        co_return EnrollVerifyResult{*step.token, response};
    throw APIError::transport(response.error.value_or(QStringLiteral("Verification failed")));
}

QCoro::Task<PasskeyAuthOptions> AccountClient::passkeyLoginOptions(CancelToken token)
{
    co_return co_await m_transport
        .send<PasskeyAuthOptions>(m_transport.makeRequest(QStringLiteral("/api/passkey/login-options"), "POST"), token);
}

QCoro::Task<AccountClient::PasskeyLoginOutcome> AccountClient::passkeyLogin(QJsonObject credential, CancelToken token)
{
    QJsonObject body;
    body.insert(QStringLiteral("credential"), credential);
    const SignInAnswer step = co_await sendSignInStep(m_transport.makeRequest(QStringLiteral("/api/passkey/login"),
                                                                              "POST", body),
                                                      token);
    const APITransport::Answer &answer = step.answer;
    if (answer.status == 0)
        throw APIError::transport(QStringLiteral("No HTTP response"));
    // Checked before decoding, so a refused login reports its status and the first 400 bytes of
    // the body.
    if (!isSuccess(answer.status))
        throw APIError::badStatus(answer.status, APITransport::bodyPrefix(answer.body, 400));
    const auto result = decodeOrNone<PasskeyLoginResult>(answer.body);
    const auto &sessionTok = step.token;
    if (result && sessionTok)
        co_return PasskeyLoginOutcome{*sessionTok, *result};
    if (result)
        throw APIError::transport(result->error.value_or(QStringLiteral("Login did not return a session.")));
    if (sessionTok)
        co_return PasskeyLoginOutcome{*sessionTok, badResponse<PasskeyLoginResult>()};
    throw APIError::transport(QStringLiteral("Bad response"));
}

QCoro::Task<PasskeyRegisterOptions> AccountClient::passkeyRegisterOptions(CancelToken token)
{
    co_return co_await m_transport
        .send<PasskeyRegisterOptions>(m_transport.makeRequest(QStringLiteral("/api/passkey/register-options"), "POST"),
                                      token);
}

QCoro::Task<void> AccountClient::registerPasskey(QJsonObject body, CancelToken token)
{
    // Sent with `transfer` so that the error text of a non-2xx answer can be read below; `send`
    // would throw badStatus first. No session token is taken from this answer.
    const APITransport::Answer answer
        = co_await m_transport.transfer(m_transport.session(),
                                        m_transport.makeRequest(QStringLiteral("/api/passkey/register"), "POST", body),
                                        token);
    const QJsonObject o = looseObject(answer.body);
    // Both conditions are needed: a 200 whose `verified` is missing or false goes on to the errors
    // below.
    if (isSuccess(answer.status) && o.value(QStringLiteral("verified")) == QJsonValue(true))
        co_return;
    if (const QJsonValue error = o.value(QStringLiteral("error")); error.isString())
        throw APIError::transport(error.toString());
    throw APIError::transport(QStringLiteral("Could not register passkey"));
}
