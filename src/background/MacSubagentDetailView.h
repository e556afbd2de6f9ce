#pragma once

#include "background/MacSubagentDetailModel.h"
#include "background/SheetPage.h"

#include <QStringList>

class AlertBinding;
class BusyIndicator;
class GrowingTextEdit;
class InsetSection;
class MacNotificationStatusRow;
class MarkdownView;
class PaintedRowList;
class QLabel;
class QPushButton;
class QToolButton;
class StatusChip;
class ViewTask;

// One background task in full: its status, the approval and the open question it
// waits on, re-checking its saved report, its recent activity, its result or error,
// its delivery and completion e-mail, and cancelling it. It fetches the detail when
// shown and after each command.
//
// Object names: "doneButton", "detailRefresh", "detailStatusChip", "detailTime",
// "detailTask", "detailStage", sections "approvalSection", "inputSection",
// "recheckSection", "activitySection", "moreResultButton", "errorSection", "resultSection",
// "deliverySection", "notificationSection", "cancelSection"; buttons "approveButton",
// "denyButton", "sendAnswerButton", "recheckButton", "cancelTaskButton"; "question",
// "answerField", choice buttons "choice-<n>", "activityList", "resultView",
// "lastError", "outputStatus", "receiptList", "detailLoading".
class MacSubagentDetailView : public SheetPage {
    Q_OBJECT
public:
    static inline const QSize sheetSize{460, 560};
    // A result is drawn in portions of about this many characters, cut at a paragraph
    // break, so that a 100 KB result opens at once; "Show more" draws the next one.
    static constexpr int resultPortion = 16000;
    // Where the portion that starts at `from` ends.
    static int portionEnd(const QString &text, int from);

    MacSubagentDetailView(APIClient &api, QString subagentId, std::optional<Subagent> seed,
                          std::function<void()> onChange, QWidget *parent = nullptr);
    ~MacSubagentDetailView() override;

    MacSubagentDetailModel &model() { return m_model; }
    AlertBinding *alert() const { return m_alert; }

    // The time that relative times are measured against (now by default).
    void setNow(std::function<QDateTime()> now) { m_now = std::move(now); }

private:
    void build();
    void render();
    void renderQuestion();
    QDateTime now() const;

    MacSubagentDetailModel m_model;
    std::function<QDateTime()> m_now;
    AlertBinding *m_alert = nullptr;
    ViewTask *m_load = nullptr;
    QToolButton *m_refresh = nullptr;
    InsetSection *m_loadingSection = nullptr;
    InsetSection *m_status = nullptr;
    StatusChip *m_chip = nullptr;
    QLabel *m_time = nullptr;
    QLabel *m_task = nullptr;
    QWidget *m_stageLine = nullptr;
    QLabel *m_stage = nullptr;
    InsetSection *m_approval = nullptr;
    InsetSection *m_input = nullptr;
    QLabel *m_question = nullptr;
    QWidget *m_choices = nullptr;
    QStringList m_shownOptions;
    QString m_shownKind;
    GrowingTextEdit *m_answer = nullptr;
    QPushButton *m_send = nullptr;
    InsetSection *m_recheck = nullptr;
    InsetSection *m_activity = nullptr;
    PaintedRowList *m_events = nullptr;
    QList<SubagentEvent> m_eventRows;
    InsetSection *m_error = nullptr;
    QLabel *m_lastError = nullptr;
    InsetSection *m_result = nullptr;
    QLabel *m_outputStatus = nullptr;
    MarkdownView *m_resultView = nullptr;
    QPushButton *m_moreResult = nullptr;
    QString m_resultText;  // the whole result; the view shows its first m_resultShown characters
    int m_resultShown = 0;
    InsetSection *m_delivery = nullptr;
    PaintedRowList *m_receipts = nullptr;
    QList<SubagentReceipt> m_receiptRows;
    InsetSection *m_notification = nullptr;
    MacNotificationStatusRow *m_notificationRow = nullptr;
    InsetSection *m_cancel = nullptr;
};
