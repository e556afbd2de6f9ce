// A console server to try the client against, on this machine only:
//
//     build/fake-console &
//     KESTROVA_CONSOLE_BASE=http://127.0.0.1:8765 build/kestrova
//
// The server itself is DemoConsole (fake/), which the tests use too: every
// address its own account, with sign-in of every kind, passkeys, a workforce,
// stored conversations, streamed answers, background work, notifications and file
// storage. The switches below make its lists as long as a test by hand needs.

#include "fake/DemoConsole.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

#ifndef KESTROVA_PASSKEY_RP_ID
#error "KESTROVA_PASSKEY_RP_ID must be set by the build"
#endif

namespace {

// A count option's value; none (after a message) when it is not a number in range.
std::optional<int> countOf(const QCommandLineParser &parser, const QCommandLineOption &option, int lowest, int highest)
{
    // toInt gives 0 for text that is no number or does not fit an int, and 0 is in range for some
    // options. Without the flag, "--files abc" would pass as a count of 0.
    bool valid = false;
    const int value = parser.value(option).toInt(&valid);
    if (!valid || value < lowest || value > highest) {
        std::fprintf(stderr, "fake-console: --%s needs a number from %d to %d\n",
                     qPrintable(option.names().constFirst()), lowest, highest);
        return std::nullopt;
    }
    return value;
}

// An outage family: an absolute path outside the control path, without a query.
bool validFamily(const QString &family)
{
    // "/api/session" passes; "api/session", "/", "/api?x=1" and "/fake/outage" do not. Keeping
    // "/fake" out leaves the control path free of outages, so the request that ends one can still
    // get through.
    return family.startsWith(QLatin1Char('/')) && family.size() > 1 && !family.contains(QLatin1Char('?'))
           && !family.startsWith(QLatin1String("/fake"));
}

// Starting and ending outages while the server runs, so that the accounts' sessions
// (held in memory) live through them.
void scriptOutageControl(DemoConsole &console)
{
    // Both handlers hold a reference to console, so it has to outlive every request. In main it is
    // a local that stays alive until app.exec() returns.
    console.on("POST", "/fake/outage").handle([&console](const FakeRequest &r) {
        // Full decoding turns "%2Fapi%2Fsession" into "/api/session", so a family compares the
        // same whether or not the caller escaped it.
        const QString family = r.queryItems().queryItemValue(QStringLiteral("family"), QUrl::FullyDecoded);
        const std::optional<FakeOutage> fault = FakeOutage::parse(
            r.queryItems().queryItemValue(QStringLiteral("fault"), QUrl::FullyDecoded));
        // A missing family reads as an empty string and fails validFamily, so it gets the 400 as
        // well. The fault may be dereferenced only below this check.
        if (!validFamily(family) || !fault)
            return FakeAnswer::text(400, "family=/api/... and fault=503|html|html:504|cut|delay:MS, please\n");
        console.playOutage(family.toUtf8(), *fault);
        std::printf("fake-console: outage of %s begins\n", qPrintable(family));
        // Stdout is block-buffered when it goes to a file or a pipe. Without the flush the line
        // could stay unseen for as long as the server runs.
        std::fflush(stdout);
        return FakeAnswer::text(200, "outage of " + family.toUtf8() + " begins\n");
    });
    // Without a family, or with an empty one, this ends every outage; otherwise it ends the named
    // one. The family is passed on as given, without validFamily, and the answer is 200 in each
    // case.
    console.on("DELETE", "/fake/outage").handle([&console](const FakeRequest &r) {
        const QString family = r.queryItems().queryItemValue(QStringLiteral("family"), QUrl::FullyDecoded);
        if (family.isEmpty())
            console.endOutages();
        else
            console.endOutage(family.toUtf8());
        // One phrase serves both the log line and the answer, so the two name the same thing.
        const QByteArray which = family.isEmpty() ? QByteArray("every outage") : "outage of " + family.toUtf8();
        std::printf("fake-console: %s ends\n", which.constData());
        std::fflush(stdout);
        return FakeAnswer::text(200, which + " ends\n");
    });
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fake-console"));

    QCommandLineParser parser;
    // The relying party id is joined into this text by literal concatenation, so the build has to
    // define the macro as a quoted string, not as a bare word.
    parser.setApplicationDescription(
        QStringLiteral("A fake Kestrova console server on 127.0.0.1 for trying the client locally.\n"
                       "\n"
                       "Every e-mail address is an account of its own: its own name, Tovrins, stored\n"
                       "files, conversations, background tasks and notifications. Sign out and in with\n"
                       "another address to see another account.\n"
                       "\n"
                       "The e-mail address decides how signing in goes (by how its name part starts):\n"
                       "  any address      a six-digit code \"sent by e-mail\"\n"
                       "  totp…@…          a code from an authenticator app, or a backup code\n"
                       "                   (8 or more letters and digits, e.g. ABCDE-12345)\n"
                       "  enroll…@…        authenticator set-up with a QR code, then recovery codes\n"
                       "  verify…@…        a code to verify the address first (\"Resend code\" works),\n"
                       "                   then the same set-up\n"
                       "Any six digits pass as a code, except 000000, which is always wrong.\n"
                       "An address without \"@\" is refused.\n"
                       "\n"
                       "After signing in, \"Set up passkey\" registers a passkey for that address (relying\n"
                       "party \"" KESTROVA_PASSKEY_RP_ID "\", as the client is built). From then on the address is\n"
                       "offered its passkey first, and \"Sign in with passkey\" on the landing view signs\n"
                       "in with it. Passkeys last as long as this server runs; the client keeps its keys.\n"
                       "\n"
                       "Chats answer with tool steps and streamed text, slowly enough to steer (type while\n"
                       "it answers), stop, or queue a follow-up. Answers take turns showing a list, a code\n"
                       "block, a table, a long answer and links (\"code\", \"table\", \"long\" or \"link\" in\n"
                       "the message asks for one). Ask a Tovrin to send an e-mail to see an approval.\n"
                       "\n"
                       "The first Tovrin keeps stored files of every kind; the third one's list fails to\n"
                       "load. Uploads go through for real: the bytes are kept, and the file is published\n"
                       "with the server's 64-character file identifier.\n"
                       "\n"
                       "Outages. --outage FAMILY=FAULT makes every request under the path FAMILY (\"/api\",\n"
                       "\"/api/session\", \"/api/stackmere\", \"/api/console/chat\", …) meet FAULT, from the start:\n"
                       "  500, 502, 503, 429, …   that status with a short JSON error body\n"
                       "  html or html:504        a reverse proxy's HTML error page (502 unless given)\n"
                       "  cut                     the connection closed without an answer\n"
                       "  delay:MS                the usual answer, MS milliseconds late\n"
                       "While it runs, outages start and end without losing the accounts' sessions:\n"
                       "  curl -X POST 'http://127.0.0.1:8765/fake/outage?family=/api/session&fault=503'\n"
                       "  curl -X DELETE 'http://127.0.0.1:8765/fake/outage?family=/api/session'\n"
                       "  curl -X DELETE 'http://127.0.0.1:8765/fake/outage'      (ends them all)"));
    parser.addHelpOption();
    // Defaults are strings because value() returns them in place of a missing argument. They go
    // through countOf like typed input, so a default has to lie within its option's range too.
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("The port to listen on (default 8765)."),
                                        QStringLiteral("port"), QStringLiteral("8765"));
    const QCommandLineOption tovrinsOption(QStringLiteral("tovrins"),
                                           QStringLiteral("Tovrins of each account (default 12)."), QStringLiteral("N"),
                                           QStringLiteral("12"));
    const QCommandLineOption filesOption(QStringLiteral("files"),
                                         QStringLiteral(
                                             "More stored files of each account's first Tovrin (default 0)."),
                                         QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption tasksOption(QStringLiteral("tasks"),
                                         QStringLiteral("More background tasks of each account (default 0)."),
                                         QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption conversationsOption(QStringLiteral("conversations"),
                                                 QStringLiteral(
                                                     "More stored conversations of each account (default 0)."),
                                                 QStringLiteral("N"), QStringLiteral("0"));
    // This option has no default: when it is not given, values() returns an empty list and the
    // loop over the outages does nothing.
    const QCommandLineOption outageOption(QStringLiteral("outage"),
                                          QStringLiteral(
                                              "An outage from the start, e.g. /api/session=503 (may be repeated)."),
                                          QStringLiteral("FAMILY=FAULT"));
    parser.addOptions({portOption, tovrinsOption, filesOption, tasksOption, conversationsOption, outageOption});
    // For --help, and for an unknown option or one without its value, process() prints its text
    // and exits the program itself. The code below sees only options that parsed.
    parser.process(app);

    constexpr int most = 1'000'000;
    // Port 0 is refused because a socket takes it to mean any free port, while the check further
    // down expects exactly the port that was asked for.
    const std::optional<int> port = countOf(parser, portOption, 1, 65535);
    const std::optional<int> tovrins = countOf(parser, tovrinsOption, 1, 10'000);
    const std::optional<int> files = countOf(parser, filesOption, 0, most);
    const std::optional<int> tasks = countOf(parser, tasksOption, 0, most);
    const std::optional<int> conversations = countOf(parser, conversationsOption, 0, most);
    // All five counts are read before this test, so one run reports each wrong one: "--port 0
    // --files x" prints two messages, then exits with 2. Exit code 1 is kept for a port that
    // cannot be used.
    if (!port || !tovrins || !files || !tasks || !conversations)
        return 2;
    // Collected before the server is made, so a mistake in any --outage ends the program before
    // anything is set up.
    QList<QPair<QByteArray, FakeOutage>> outages;
    for (const QString &given : parser.values(outageOption)) {
        // The first "=" divides the two parts, and everything after it belongs to the fault:
        // "/api/session=html:504" gives "/api/session" and "html:504". Only the family is trimmed.
        const QString family = given.section(QLatin1Char('='), 0, 0).trimmed();
        const std::optional<FakeOutage> fault = FakeOutage::parse(given.section(QLatin1Char('='), 1));
        if (!validFamily(family) || !fault) {
            std::fprintf(stderr,
                         "fake-console: --outage needs FAMILY=FAULT, FAMILY a path such as /api/session and FAULT "
                         "one of 503, html, html:504, cut, delay:3000 (got \"%s\")\n",
                         qPrintable(given));
            return 2;
        }
        outages.append({family.toUtf8(), *fault});
    }

    DemoConsole::Options options;
    // The cast loses nothing, since countOf has already held the port to 1 to 65535.
    options.port = quint16(*port);
    // The same macro appears in the help text, so the id shown there and the one the server works
    // with cannot differ.
    options.passkeyRpId = QStringLiteral(KESTROVA_PASSKEY_RP_ID);
    options.tovrins = *tovrins;
    options.files = *files;
    options.tasks = *tasks;
    options.conversations = *conversations;
    options.printRequests = true;
    // The options have to be complete here, as they are handed over once, in the constructor.
    DemoConsole console(options);
    // Runs for hours: requests are answered, not kept.
    console.setKeepsHistory(false);
    // Outages from the command line are played in the order given and before the event loop
    // starts, so they are in force from the beginning. Their families have passed the same
    // validFamily check as those posted later.
    for (const auto &[family, fault] : outages)
        console.playOutage(family, fault);
    scriptOutageControl(console);
    // A port other than the one asked for counts as a failure to listen. The test comes before the
    // address is printed, so the lines below appear only when the client can really be pointed at
    // that port.
    if (console.port(FakeConsole::Scheme::http) != *port) {
        std::fprintf(stderr, "fake-console: cannot listen on 127.0.0.1:%d (is it in use?)\n", *port);
        return 1;
    }
    std::printf("fake-console: listening on http://127.0.0.1:%d\n"
                "Run the client with KESTROVA_CONSOLE_BASE=http://127.0.0.1:%d\n",
                *port, *port);
    // Needed before exec(), which blocks for the server's whole life: with output sent to a file,
    // the address would otherwise wait in the buffer.
    std::fflush(stdout);
    return app.exec();
}
