#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

// A tool call that waits for the user's approval.
struct PendingApproval {
    QUuid id;  // made new when the approval is read from the stream
    QString toolName;
    QByteArray toolInputJSON;                     // the tool's input as JSON text
    QString detail;                               // readable lines shown with the request
    std::optional<QByteArray> signalContextJSON;  // handed back to the server with the decision
    std::optional<QString> signalContextSig;

    bool operator==(const PendingApproval &) const = default;
};

size_t qHash(const PendingApproval &approval, size_t seed = 0);
