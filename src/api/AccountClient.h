#pragma once

#include "api/APITransport.h"
#include "records/EmailLoginResponse.h"
#include "records/EnrollVerifyResponse.h"
#include "records/PasskeyAuthOptions.h"
#include "records/PasskeyLoginResult.h"
#include "records/PasskeyRegisterOptions.h"
#include "records/RolePref.h"
#include "records/Session.h"
#include "records/WorkforceResponse.h"

// Account, sign-in and workforce requests.
class AccountClient {
public:
    explicit AccountClient(APITransport &transport)
        : m_transport(transport)
    {}

    // Operations that read a sign-in answer themselves pass a failed transfer on as
    // URLError (CancellationError when cancelled) and post nothing for a 401.
    struct LoginResult {
        std::optional<QString> token;  // none when the answer set no session cookie
        EmailLoginResponse response;
    };
    struct EnrollEmailResult {
        bool verified = false;
        std::optional<QString> token;
    };
    struct EnrollBeginResult {
        QString secret;
        QString otpauthUri;
    };
    struct EnrollVerifyResult {
        QString token;
        EnrollVerifyResponse response;
    };
    struct PasskeyLoginOutcome {
        QString token;
        PasskeyLoginResult result;
    };

    QCoro::Task<Session> fetchSession(CancelToken token = {});
    QCoro::Task<WorkforceResponse> fetchWorkforce(QString customerId, CancelToken token = {});
    // Sends only the values given; returns the preference as the server stored it.
    QCoro::Task<std::optional<RolePref>> updateRolePref(QString roleId, std::optional<QString> nickname,
                                                        std::optional<bool> starred, std::optional<QString> icon,
                                                        CancelToken token = {});
    QCoro::Task<LoginResult> login(QString email, bool skipPasskey, CancelToken token = {});
    QCoro::Task<QString> verifyTwoFactor(QString email, QString code, CancelToken token = {});
    QCoro::Task<EnrollEmailResult> verifyEnrollEmail(QString email, QString code, CancelToken token = {});
    QCoro::Task<void> resendEnrollEmail(QString email, CancelToken token = {});
    QCoro::Task<EnrollBeginResult> beginEnroll(QString email, CancelToken token = {});
    QCoro::Task<EnrollVerifyResult> verifyEnroll(QString email, QString code, CancelToken token = {});
    QCoro::Task<PasskeyAuthOptions> passkeyLoginOptions(CancelToken token = {});
    QCoro::Task<PasskeyLoginOutcome> passkeyLogin(QJsonObject credential, CancelToken token = {});
    QCoro::Task<PasskeyRegisterOptions> passkeyRegisterOptions(CancelToken token = {});
    QCoro::Task<void> registerPasskey(QJsonObject body, CancelToken token = {});

    // The session token from an answer's "Set-Cookie" headers (several are read as
    // one value joined by ", "); none when no "kestrova_session=" is there or its
    // value is no usable token.
    static std::optional<QString> sessionToken(const APITransport::Answer &answer);
    // The same from one joined "Set-Cookie" value.
    static std::optional<QString> sessionTokenFromCookieHeader(const QString &setCookie);

private:
    // A sign-in step's answer and the session token it sets: read only from an answer
    // of the service's own hosts. A failed transfer is passed on as it came.
    struct SignInAnswer {
        APITransport::Answer answer;
        std::optional<QString> token;
    };
    QCoro::Task<SignInAnswer> sendSignInStep(APITransport::Request request, CancelToken token);

private:
    APITransport &m_transport;
};
