#pragma once

// FakeStackmere: the file storage of the console ("/api/stackmere/…") and the object
// store behind its presigned part addresses, on a FakeConsole, speaking the protocol
// the client reads: every record it writes passes the client's strict readers, a
// published upload carries a 64-character file identifier, and uploaded bytes are
// what a later download gives back.
//
//     FakeConsole fake;
//     FakeStackmere storage(fake);
//     storage.addFile("cust-1", "role-1", "reports/Q1.pdf", pdfBytes);
//     ... the client lists, downloads, uploads, shares, links, deletes ...
//     EXPECT_EQ(storage.files("cust-1", "role-1").size(), 2);
//
// Files live per scope (customer and Tovrin). A request names its scope by
// "customer_id" and "role_id" (query or body); `Options::customerOf` says which
// customer a request is signed in as: none gets 401, another customer's scope 403.
// Without it, any request with a bearer token may use any scope.
//
// Uploads: "begin" fixes the part size (`Options::partSize`) and part count; each
// part-URL answer names one PUT address per part on this console, which keeps the
// bytes; "complete" joins the parts and publishes the file (or, with
// `Options::statusPollsBeforePublish`, says "verifying" until that many status
// requests have asked). The routes' state is shared with them, so a route that
// answers after this object is gone still works.

#include "fake/FakeConsole.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class FakeStackmere {
public:
    struct Options {
        // The customer a request is signed in as; none: not signed in (401). Unset:
        // any request with "Authorization: Bearer …" is signed in as whatever it asks for.
        std::function<std::optional<QString>(const FakeRequest &)> customerOf;
        // Bytes per part given at "begin".
        qint64 partSize = 5 * 1024 * 1024;
        // Status requests that answer "verifying" before the upload is published; 0
        // publishes it in the answer to "complete".
        int statusPollsBeforePublish = 0;
        // The answers to "complete" wait for FakeConsole::releaseHeld().
        bool holdCompletion = false;
        // The storage size of each Tovrin, for the quota and a refused "begin".
        qint64 limitBytes = 2'000'000'000;
        QString bucket = QStringLiteral("kestrova-files");
    };

    // How a seeded file is listed.
    struct FileOptions {
        QString visibility = QStringLiteral("private");
        QString permission = QStringLiteral("owner");
        qint64 ageSeconds = 3600;
        // Without an exact reference (no bucket or key): listed, but it can't be opened.
        bool exact = true;
        // With an entity tag (a stored version).
        bool versioned = true;
        std::optional<qint64> listedSize;  // when the listing states another size
        QString sharedFromRole;            // of a legacy file
    };

    explicit FakeStackmere(FakeConsole &console);
    FakeStackmere(FakeConsole &console, Options options);
    ~FakeStackmere();
    FakeStackmere(const FakeStackmere &) = delete;
    FakeStackmere &operator=(const FakeStackmere &) = delete;

    Options &options();

    // Adds a stored file (newest first in listings); gives its record as listed.
    QJsonObject addFile(const QString &customerId, const QString &roleId, const QString &path, QByteArray bytes,
                        const FileOptions &options);
    QJsonObject addFile(const QString &customerId, const QString &roleId, const QString &path, QByteArray bytes);
    // Adds many files to one scope at once, in time linear in the files stored (one
    // by one, each would scan the list); listed as if added one by one in this order.
    struct NewFile {
        QString path;
        QByteArray bytes;
        FileOptions options;
    };
    void addFiles(const QString &customerId, const QString &roleId, QList<NewFile> files);
    // The scope's files as listed, newest first.
    QList<QJsonObject> files(const QString &customerId, const QString &roleId) const;
    // The stored bytes of the file with that name (the last path component of its
    // "filename"); none when the scope has no such file.
    std::optional<QByteArray> contentOf(const QString &customerId, const QString &roleId, const QString &name) const;
    // Grants of a file (the sharing sheet's list), as the server writes them.
    void setGrants(const QString &fileId, const QList<QJsonObject> &grants);
    // Teammates a file can be shared with, for every customer.
    void setTeammates(const QList<QJsonObject> &teammates);
    // The scope's listing fails with this answer until cleared (status 0 clears).
    void failListing(const QString &customerId, const QString &roleId, int status, QByteArray body = {});
    // Uploads begun and not yet published or aborted.
    int openUploads() const;
    // Uploads published so far.
    int publishedUploads() const;

    // A file identifier as the service makes them: 64 lower-case hexadecimal digits.
    static QString fileIdFor(const QString &seed);

    struct State;

private:
    FakeConsole &m_console;
    std::shared_ptr<State> m_state;
};
