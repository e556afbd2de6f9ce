#pragma once

#include "records/PendingApproval.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>

class ChatViewModel;

// The tool calls of a chat's answer that wait for the user's approval, and the
// approvals under way. Approving asks the server to run the call and shows its
// answer in the transcript; rejecting drops the card.
class ChatApprovalQueue : public QObject {
    Q_OBJECT
public:
    explicit ChatApprovalQueue(ChatViewModel &chat);

    const QList<PendingApproval> &pendingApprovals() const { return m_pendingApprovals; }
    void setPendingApprovals(QList<PendingApproval> approvals);

    const QSet<QUuid> &approvingIDs() const { return m_approvingIDs; }
    void setApprovingIDs(QSet<QUuid> ids);

    // Asks the server to run the approved tool call and shows its answer as a new
    // message; one request per card at a time.
    QCoro::Task<> approve(PendingApproval approval);
    // Removes the card; nothing is sent.
    void reject(const PendingApproval &approval);

signals:
    void pendingApprovalsChanged();
    void approvingIDsChanged();

private:
    // The newest step of an answer that waited for the approval of `toolName`
    // becomes done.
    void settleApprovedStep(const QString &toolName);

    ChatViewModel &m_chat;
    QList<PendingApproval> m_pendingApprovals;
    QSet<QUuid> m_approvingIDs;
};
