#pragma once

// DemoConsole: the whole console server as a believable demo, for trying the client
// by hand (dev/fake-console) and for tests that want a server rather than a script.
//
// Every e-mail address signs in as its own customer, with its own name, workforce,
// stored files, conversations, background tasks, schedules and notifications, so
// that what one account sees under another can be told apart. The address decides
// the way of signing in (see `signInKind`); passkeys, streamed chat answers (with
// tool steps, varied markdown and an approval when asked to send an e-mail), the
// events stream and file storage (FakeStackmere) all work. Everything is held in
// memory.
//
// Every record it serves is one the client's strict readers accept.

#include "fake/FakeConsole.h"

#include <QString>

#include <memory>

class FakeStackmere;
namespace demo {
class DemoService;
}

class DemoConsole : public FakeConsole {
    Q_OBJECT
public:
    struct Options {
        quint16 port = 0;                                     // 0: chosen by the system
        QString passkeyRpId = QStringLiteral("kestrova.ai");  // the relying party of passkeys
        int tovrins = 12;                                     // Tovrins of each account
        int files = 0;                                        // more stored files of each account's first Tovrin
        int tasks = 0;                                        // more background tasks of each account
        int conversations = 0;                                // more stored conversations of each account
        bool printRequests = false;                           // one line per request on standard output
        // Milliseconds between the pieces of a streamed answer (its first steps take
        // four times as long), slow enough to steer by hand.
        int answerPaceMs = 110;
        // Keeps news coming, finishes a running task after a while and keeps the
        // events stream alive; tests turn it off to hold time still.
        bool live = true;
    };

    // How signing in with an address goes, by how its name part starts.
    enum class SignInKind {
        emailCode,      // a six-digit code "sent by e-mail"
        authenticator,  // "totp…@": a code from an authenticator app, or a backup code
        enrol,          // "enroll…@": authenticator set-up, then recovery codes
        verifyFirst,    // "verify…@": the address is verified by e-mail, then set-up
    };
    static SignInKind signInKind(const QString &email);

    // The customer an address signs in as ("cus_" and 12 hexadecimal digits).
    static QString customerIdFor(const QString &email);

    explicit DemoConsole(Options options, QObject *parent = nullptr);
    ~DemoConsole() override;

    FakeStackmere &storage();

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    std::unique_ptr<demo::DemoService> m_service;
};
