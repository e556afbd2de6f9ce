#pragma once

#include "records/PendingApproval.h"
#include "ui/Glass.h"

#include <functional>

class BusyIndicator;
class QLabel;
class QPushButton;

// A tool call waiting for the user's consent: "Approval needed", the tool's name,
// its explanation, and Approve / Reject. While the approval is being sent the card is
// busy: both buttons are disabled and Approve reads "Running…" beside a spinner. The
// card decides nothing; it reports the choice.
//
// Object names: "approvalCard", "approvalTool", "approvalDetail", "approveButton",
// "rejectButton", "approveSpinner".
class ApprovalCard : public GlassPanel {
    Q_OBJECT
public:
    ApprovalCard(PendingApproval approval, bool busy, std::function<void()> onApprove, std::function<void()> onReject,
                 QWidget *parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    const PendingApproval &approval() const { return m_approval; }

    // "send_email" → "Send Email": underscores become spaces, each word capitalised.
    static QString displayToolName(const QString &toolName);
    QString approveText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    PendingApproval m_approval;
    bool m_busy;
    std::function<void()> m_onApprove;
    std::function<void()> m_onReject;
    QLabel *m_tool;
    QLabel *m_detail;
    QPushButton *m_approve;
    QPushButton *m_reject;
    BusyIndicator *m_spinner;
    QLabel *m_approveLabel;
};
