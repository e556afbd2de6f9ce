// Sign-in in every way an address chooses, the session and passkeys; the accounts themselves.
#include "fake/DemoService.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <cstdio>

namespace demo {

namespace {

// Any six digits pass, except "000000", which shows what a wrong code looks like.
bool acceptedCode(const QString &code)
{
    // Both tests are needed: "12345" fails the pattern on its length, while "000000" matches it
    // and is turned away only by the comparison.
    static const QRegularExpression sixDigits(QStringLiteral("^\\d{6}$"));
    return sixDigits.match(code).hasMatch() && code != QLatin1String("000000");
}

// A backup code as the client sends it: letters, digits and hyphens, at least
// eight of them letters or digits.
bool acceptedBackupCode(const QString &code)
{
    // Only capitals match, so a lower-case code is refused. The hyphens are taken out of a copy
    // before counting: "ABCDE-FGHJK" leaves 10 characters and passes, "ABC-DEF" leaves 6 and
    // fails.
    static const QRegularExpression form(QStringLiteral("^[A-Z0-9-]+$"));
    return form.match(code).hasMatch() && QString(code).remove(QLatin1Char('-')).size() >= 8;
}

// Draws the characters independently, so repeats can occur. The alphabet must not be empty; a
// length of zero gives an empty string.
QString randomText(const QString &alphabet, int length)
{
    QString text;
    for (int i = 0; i < length; ++i)
        text += alphabet.at(QRandomGenerator::global()->bounded(int(alphabet.size())));
    return text;
}

// The user handle that passkeys of an address carry: opaque and stable.
QByteArray userHandleFor(const QString &email)
{
    // Lower-casing comes before hashing so that "Ana@x" and "ana@x" share one handle. hasPasskey()
    // and the m_passkeyUsers lookup both compare these bytes, so a change to the prefix or the
    // hash detaches passkeys registered before it.
    return QCryptographicHash::hash("kestrova-demo-user:" + email.toLower().toUtf8(), QCryptographicHash::Sha256);
}

QString newToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces) + shortId();
}

// "ana.example@…" gives "Ana Example"; "totp7@…" gives "Totp".
QString nameFromAddress(const QString &email)
{
    // Without an "@" the whole text counts as the local part.
    const QString local = email.section(QLatin1Char('@'), 0, 0);
    QStringList words;
    // A run of separators splits once, and empty parts are dropped, so "ana..example" still gives
    // two words.
    for (const QString &part : local.split(QRegularExpression(QStringLiteral("[._+\\-]+")), Qt::SkipEmptyParts)) {
        // Digits are removed from a copy of the part. A part made of digits alone, such as "42" in
        // "ana.42", ends up empty and adds no word.
        QString word = part;
        word.remove(QRegularExpression(QStringLiteral("\\d+")));
        if (!word.isEmpty())
            words.append(word.left(1).toUpper() + word.mid(1).toLower());
    }
    // An address like "123@x" leaves no words and gets the stand-by name.
    return words.isEmpty() ? QStringLiteral("Demo User") : words.join(QLatin1Char(' '));
}

// "ana@northwind.example" gives "Northwind".
QString companyFromAddress(const QString &email)
{
    // The first section takes what follows the "@", the second its first label. An address without
    // "@" gives an empty label and so the fixed company name below.
    const QString label = email.section(QLatin1Char('@'), 1).section(QLatin1Char('.'), 0, 0);
    if (label.isEmpty())
        return QStringLiteral("Northwind Studio");
    return label.left(1).toUpper() + label.mid(1).toLower();
}

// The list is built on first use and lives until the program ends. Tovrin::kind points at its
// elements, so it must stay constant and never be rebuilt.
const QList<TovrinKind> &tovrinPool()
{
    static const QList<TovrinKind> pool = {
        {"Ledger",
         "Finance",
         "Bookkeeping",
         {"finance", "email"},
         "March invoices are reconciled except two from Hartwell Supply."},
        {"Scout",
         "Marketing",
         "Market research",
         {"research", "web"},
         "Here is this week's summary of competitor pricing."},
        {"Harbor",
         "Operations",
         "Customer support",
         {"support", "email", "calendar"},
         "Three tickets are waiting for a reply from you."},
        {"Quill", "Marketing", "Copywriting", {"writing"}, "The spring newsletter draft is ready."},
        {"Atlas", "Operations", "Logistics", {"calendar"}, "Two shipments moved to Thursday."},
        {"Sage", "People", "Recruiting", {"email"}, "Four candidates replied to the outreach."},
        {"Tally", "Finance", "Payroll", {"finance"}, "Payroll for April is ready for review."},
        {"Beacon", "Sales", "Lead qualification", {"research"}, "Nine new leads came in overnight."},
        {"Juniper Vale", "Legal", "Contract review", {"email"}, "The Northbeam MSA has three open points."},
        {"Orbit", "Engineering", "Release notes", {"web"}, "Release 4.2 notes are drafted."},
        {"Fable", "Marketing", "Social media", {"web"}, "Next week's posts are scheduled."},
        {"Mosaic", "Design", "Brand assets", {"writing"}, "The logo variants are in the shared folder."},
    };
    return pool;
}

}  // namespace

// Finds the account by the customer id derived from the address, and creates it on first use. The
// result refers to the entry in m_accounts, so changes made through it persist.
Account &DemoService::account(const QString &email)
{
    const QString customerId = DemoConsole::customerIdFor(email);
    auto it = m_accounts.find(customerId);
    // makeAccount() runs only after a failed lookup, because it seeds all the data and may start a
    // timer; calling it for a known customer would start that timer again.
    if (it == m_accounts.end())
        it = m_accounts.emplace(customerId, makeAccount(email.trimmed(), customerId)).first;
    return it->second;
}

// Builds the account as a local value that account() then stores. Nothing that runs later may
// therefore keep a reference to it; the timer below holds the customer id instead.
Account DemoService::makeAccount(const QString &email, const QString &customerId)
{
    Account a;
    a.customerId = customerId;
    a.email = email;
    a.displayName = nameFromAddress(email);
    a.company = companyFromAddress(email);

    // Each address has its own workforce: the pool in an order of its own.
    const QList<TovrinKind> &pool = tovrinPool();
    // The cast keeps the byte in 0 to 255, so the remainder is a valid index. With twelve kinds in
    // the pool, a first byte of 200 gives 200 % 12 = 8, and the workforce starts at "Juniper
    // Vale". The same digest gives the same order again.
    const int offset = int(quint8(digestOf(email).at(0)) % pool.size());
    // At least one tovrin is made even when the option is zero or negative; seedTasks() divides by
    // the size of this list.
    for (int i = 0; i < std::max(1, m_options.tovrins); ++i) {
        const TovrinKind &kind = pool.at((offset + i) % pool.size());
        // Counts how often the pool has been used up. With twelve kinds, i = 12 gives round 1, so
        // the first kind returns with "-2" on its id and " 2" on its name, which keeps the ids
        // distinct.
        const int round = i / int(pool.size());
        // Spaces are dropped so that the id has none: "Juniper Vale" becomes "tov-junipervale".
        const QString base = QString::fromUtf8(kind.name).toLower().remove(QLatin1Char(' '));
        Tovrin t;
        t.id = QStringLiteral("tov-") + base + (round ? QStringLiteral("-%1").arg(round + 1) : QString());
        t.name = QString::fromUtf8(kind.name) + (round ? QStringLiteral(" %1").arg(round + 1) : QString());
        t.kind = &kind;
        a.tovrins.append(t);
    }
    // Two starred, one nicknamed.
    if (a.tovrins.size() > 1)
        a.prefs.insert(a.tovrins[1].id, QJsonObject{{"starred", true}});
    // The size checks keep small workforces from being indexed past their end.
    if (a.tovrins.size() > 6)
        a.prefs.insert(a.tovrins[6].id, QJsonObject{{"starred", true}});
    // Uses another index than the stars do, since a second insert under the same id would replace
    // the first object.
    if (a.tovrins.size() > 2)
        a.prefs.insert(a.tovrins[2].id, QJsonObject{{"nickname", "Support desk"}});

    // Tasks and schedules take their role ids from a.tovrins, so the seeding has to follow the
    // loop that fills it.
    seedTasks(a);
    seedSchedules(a);
    seedNotifications(a);
    seedConversations(a);
    seedStorage(a);

    // Passing `this` as the context cancels the timer when the service is destroyed. The delay is
    // 75 seconds.
    if (m_options.live) {
        // The contract review finishes a little after the first sign-in.
        QTimer::singleShot(75000, this, [this, customerId] {
            // The account is looked up afresh, as the local one has long been returned and stored
            // under this id.
            auto it = m_accounts.find(customerId);
            if (it == m_accounts.end())
                return;
            // The id must match the running task that seedTasks() creates; setStatus() ignores an
            // id it can't find.
            setStatus(it->second, QStringLiteral("sa-1004"), QStringLiteral("complete"),
                      QStringLiteral(
                          "Two contracts renew cleanly; the third renews itself in March unless cancelled."));
            addNotification(it->second, QStringLiteral("Vendor contract review is ready"),
                            QStringLiteral("Harbor found one contract that renews itself in March."),
                            QStringLiteral("task_complete"));
        });
    }
    return a;
}

// The has_passkey field is worked out from the registered credentials on each call, so it follows
// a new registration without any update to the account.
QJsonObject DemoService::session(const Account &a) const
{
    return {{"authenticated", true},
            {"customer_id", a.customerId},
            {"email", a.email},
            {"company_name", a.company},
            {"display_name", a.displayName},
            {"enterprise", false},
            {"has_passkey", hasPasskey(a.email)}};
}

// Credentials are matched by user handle, which is derived again from the address here.
bool DemoService::hasPasskey(const QString &email) const
{
    const QByteArray handle = userHandleFor(email);
    for (const FakePasskeyServer::Credential &credential : m_passkeys.credentials())
        if (credential.userId == handle)
            return true;
    return false;
}

// Opens a session and returns the answer that carries it. The caller's fields are kept unless they
// share a name with one set below. A new token is made per call, so one address can hold several
// sessions at once.
FakeAnswer DemoService::signIn(const QString &email, QJsonObject answer)
{
    const QString token = newToken();
    // The token has to be known here before the client sends it back, because requests are tied to
    // an address through this table.
    m_sessions.insert(token, email);
    const Account &a = account(email);
    answer.insert("success", true);
    answer.insert("customer_id", a.customerId);
    answer.insert("email", email);
    // The cookie has neither an expiry nor a maximum age, so a client keeps it only for its own
    // session.
    return ok(answer).header("Set-Cookie", "kestrova_session=" + token.toUtf8() + "; Path=/; HttpOnly; SameSite=Lax");
}

FakeAnswer DemoService::refused(const QString &error)
{
    return FakeAnswer::json(400, compact({{"success", false}, {"error", error}}));
}

FakeAnswer DemoService::wrongEmailCode()
{
    return refused(QStringLiteral("That code didn't work. Enter the 6 digits from the e-mail."));
}

// The token must already be in m_sessions; this function only passes it on. The user id comes from
// the same function hasPasskey() uses, which is how a credential registered under it is later
// found.
FakePasskeyServer::Account DemoService::passkeyAccount(const QString &email, const QString &token)
{
    const Account &a = account(email);
    FakePasskeyServer::Account p;
    p.customerId = a.customerId;
    p.email = email;
    p.userId = userHandleFor(email);
    p.userName = email;
    p.displayName = a.displayName;
    p.sessionToken = token;
    return p;
}

// Stands for a request that belongs to no known user. Its user id is six bytes long and so can't
// equal a 32-byte SHA-256 handle, and its token isn't entered in m_sessions.
FakePasskeyServer::Account DemoService::nobody()
{
    FakePasskeyServer::Account account;
    account.email.clear();
    account.userName.clear();
    account.userId = "nobody";
    account.sessionToken = newToken();
    return account;
}

// Sets the account m_passkeys answers for, so it has to run before m_passkeys handles the same
// request. Registration takes the user from the session, login from the user handle. Other passkey
// paths, such as login-options, leave the current account in place.
void DemoService::choosePasskeyAccount(const FakeRequest &r)
{
    if (r.method != "POST" || !r.path.startsWith("/api/passkey/"))
        return;
    if (r.path == "/api/passkey/register-options" || r.path == "/api/passkey/register") {
        const QString token = bearerToken(r);
        if (!m_sessions.contains(token)) {
            m_passkeys.setAccount(nobody());
            return;
        }
        const QString email = m_sessions.value(token);
        // A hash can't be turned back into an address, so the pair is remembered here for the
        // login branch to look up.
        m_passkeyUsers.insert(userHandleFor(email), email);
        m_passkeys.setAccount(passkeyAccount(email, token));
    } else if (r.path == "/api/passkey/login") {
        const QString handle
            = r.json().value("credential").toObject().value("response").toObject().value("userHandle").toString();
        // With the abort option, malformed text makes the result false instead of having its bad
        // characters skipped.
        const auto decoded = QByteArray::fromBase64Encoding(handle.toLatin1(),
                                                            QByteArray::Base64UrlEncoding
                                                                | QByteArray::AbortOnBase64DecodingErrors);
        // A handle that can't be decoded and one that was never registered both end as an empty
        // address, and so as nobody().
        const QString email = decoded ? m_passkeyUsers.value(*decoded) : QString();
        if (email.isEmpty()) {
            m_passkeys.setAccount(nobody());
            return;
        }
        // The same token goes into the session table and the passkey account, so the one handed
        // out at login leads back to this address.
        const QString token = newToken();
        m_sessions.insert(token, email);
        m_passkeys.setAccount(passkeyAccount(email, token));
    }
}

void DemoService::scriptSignInRoutes()
{
    // --- sign-in: the address decides the way (see SignInKind)
    route("POST", "/api/login", [this](const FakeRequest &r) {
        const QString email = r.json().value("email").toString().trimmed();
        if (!email.contains('@'))
            return refused(QStringLiteral("Enter a valid e-mail address."));
        QJsonObject answer{{"success", true}, {"email", email}};
        // A registered passkey ends the answer here, before any second factor is mentioned. A
        // client that wants the other way repeats the request with skip_passkey set.
        if (hasPasskey(email) && !r.json().value("skip_passkey").toBool()) {
            answer.insert("passkey_available", true);
            return ok(answer);
        }
        answer.insert("requires_2fa", true);
        switch (DemoConsole::signInKind(email)) {
        case DemoConsole::SignInKind::emailCode:
            answer.insert("totp", false);
            break;
        case DemoConsole::SignInKind::authenticator:
            answer.insert("totp", true);
            break;
        case DemoConsole::SignInKind::enrol:
            answer.insert("enroll", true);
            break;
        // Both flags are set: the client still enrols an authenticator, but confirms its address
        // through verify-enroll-email first.
        case DemoConsole::SignInKind::verifyFirst:
            answer.insert("enroll", true);
            answer.insert("email_first", true);
            break;
        }
        return ok(answer);
    });
    route("POST", "/api/verify-2fa", [this](const FakeRequest &r) {
        const QString email = r.json().value("email").toString().trimmed();
        const QString code = r.json().value("code").toString();
        // The kind is worked out again from the address, since /api/login stores nothing. Only
        // authenticator addresses may use a backup code; the others need six digits.
        if (DemoConsole::signInKind(email) == DemoConsole::SignInKind::authenticator) {
            if (!acceptedCode(code) && !acceptedBackupCode(code))
                return refused(QStringLiteral("That code didn't work. Enter the current code from your "
                                              "authenticator app, or one of your backup codes."));
        } else if (!acceptedCode(code)) {
            return wrongEmailCode();
        }
        return signIn(email, {});
    });
    // Verifying the address only says "go on with the set-up".
    route("POST", "/api/login/verify-enroll-email", [](const FakeRequest &r) {
        if (!acceptedCode(r.json().value("code").toString()))
            return wrongEmailCode();
        return ok({{"success", true}});
    });
    route("POST", "/api/login/enroll-email-resend", [this](const FakeRequest &r) {
        // No code is generated or stored, because acceptedCode() judges by form alone. The printed
        // line is the only effect.
        if (m_options.printRequests)
            std::printf("fake-console: a new code for %s (any six digits but 000000 will do)\n",
                        qPrintable(r.json().value("email").toString()));
        return FakeAnswer(204);
    });
    route("POST", "/api/login/enroll-begin", [](const FakeRequest &r) {
        const QString email = r.json().value("email").toString().trimmed();
        if (!email.contains('@'))
            return refused(QStringLiteral("Enter a valid e-mail address."));
        // These are the 32 characters of Base32, five bits each, so 32 of them make a 160-bit
        // secret. It isn't kept, as enroll-verify checks only the form of the code.
        const QString secret = randomText(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), 32);
        // The address becomes part of a URI, where "@" has to appear as "%40" and "+" as "%2B".
        const QString account = QString::fromUtf8(QUrl::toPercentEncoding(email));
        return ok({{"success", true},
                   {"secret", secret},
                   {"otpauth_uri", "otpauth://totp/Kestrova:" + account + "?secret=" + secret + "&issuer=Kestrova"}});
    });
    route("POST", "/api/login/enroll-verify", [this](const FakeRequest &r) {
        if (!acceptedCode(r.json().value("code").toString()))
            return refused(QStringLiteral("That code didn't work. Enter the 6-digit code your authenticator "
                                          "app shows now."));
        QJsonArray recovery;
        // Leaves out I, O, 0 and 1, which are easily confused. Two groups of five and a hyphen
        // also fit acceptedBackupCode(), with ten characters against the eight it asks for.
        const QString alphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
        for (int i = 0; i < 8; ++i)
            recovery.append(randomText(alphabet, 5) + '-' + randomText(alphabet, 5));
        const QString email = r.json().value("email").toString().trimmed();
        const Account &a = account(email);
        return signIn(email, {{"company_name", a.company},
                              {"display_name", a.displayName},
                              {"enterprise", false},
                              {"recovery_codes", recovery}});
    });
    route("GET", "/api/session", [this](const FakeRequest &r) {
        // A request without an account still gets a normal answer, so a client can ask whether it
        // is signed in without handling an error.
        const Account *a = accountOf(r);
        if (!a)
            return ok({{"authenticated", false}, {"customer_id", ""}, {"email", ""}, {"enterprise", false}});
        return ok(session(*a));
    });
    // The passkey routes belong to m_passkeys.
    for (const char *path :
         {"/api/passkey/register-options", "/api/passkey/register", "/api/passkey/login-options", "/api/passkey/login"})
        m_scripted.insert(QByteArray("POST ") + path);
}

}  // namespace demo
