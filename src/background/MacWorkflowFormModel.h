#pragma once

#include "background/TaskFormModel.h"
#include "records/Role.h"
#include "records/WorkflowFile.h"
#include "records/WorkflowKind.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class APIClient;

// The rules of a workflow form (MacWorkflowFormView): the chosen Tovrin, the kind's
// texts and options, the picked files, the goal they make, when "Start" may be
// pressed, and the one start request at a time with the form's own request id.
//
// A picked file without a bucket or an entity tag cannot be sent (the server needs
// both to find that exact version). Such picks are shown as such and never counted
// as a file the workflow gets: a document review needs at least one file that can be
// sent.
class MacWorkflowFormModel : public TaskFormModel {
    Q_OBJECT
public:
    static constexpr int maxFiles = 12;
    static constexpr int minGoal = 4;
    static constexpr int maxGoal = 2500;
    static constexpr int minOptions = 2;
    static constexpr int maxOptions = 5;

    MacWorkflowFormModel(APIClient &api, WorkflowKind kind, QList<Role> roles, std::function<void(QString)> onCreated,
                         QObject *parent = nullptr);
    ~MacWorkflowFormModel() override;

    // "Build a brief", "Review documents", "Compare options".
    static QString title(WorkflowKind kind);

    WorkflowKind kind() const { return m_kind; }
    const QString &goal() const { return m_goal; }
    void setGoal(QString goal);
    const QString &audience() const { return m_audience; }
    void setAudience(QString audience);
    const QString &period() const { return m_period; }
    void setPeriod(QString period);
    const QString &criteria() const { return m_criteria; }
    void setCriteria(QString criteria);
    const QStringList &options() const { return m_options; }
    void setOption(int index, QString text);
    // At most five rows; "Add option" shows while there are four or fewer.
    bool canAddOption() const { return m_options.size() <= 4; }
    void addOption();
    // Remove buttons show with three or more rows.
    bool canRemoveOptions() const { return m_options.size() >= 3; }
    void removeOption(int index);
    const QString &sources() const { return m_sources; }
    void setSources(QString sources);
    const QString &format() const { return m_format; }
    void setFormat(QString format);
    bool notify() const { return m_notify; }
    void setNotify(bool notify);
    const QList<WorkflowFile> &picked() const { return m_picked; }
    void setPicked(QList<WorkflowFile> picked);
    const QHash<QString, QString> &fileOption() const { return m_fileOption; }
    // The option a file (by storage key) maps to; the empty text is "Any / all".
    QString optionOf(const QString &key) const { return m_fileOption.value(key); }
    void setFileOption(const QString &key, QString option);
    bool showFilePicker() const { return m_showFilePicker; }
    void setShowFilePicker(bool show);
    const QString &requestId() const { return m_requestId; }

    std::optional<Role> selectedRole() const;
    QStringList cleanedOptions() const;
    QString composedGoal() const;
    bool canSubmit() const;
    // A picked file's entry in the request; none when it cannot be sent.
    std::optional<QJsonObject> filePayload(const WorkflowFile &file) const;
    static bool isSendable(const WorkflowFile &file);
    // How many picked files can be sent.
    int sendableCount() const;
    // The file button's title: "Select files", or "<n> file(s) selected".
    QString filesButtonTitle() const;
    // Under the picked files when some of them cannot be sent, else none.
    std::optional<QString> unsendableNote() const;
    QJsonObject requestBody() const;
    void submit();

signals:
    void optionsChanged();
    void pickedChanged();
    void showFilePickerChanged();

private:
    // Another Tovrin empties the picked files and their option mapping.
    void roleChanged() override;

    WorkflowKind m_kind;
    std::function<void(QString)> m_onCreated;
    QString m_goal;
    QString m_audience;
    QString m_period;
    QString m_criteria;
    QStringList m_options = {QString(), QString()};
    QString m_sources;
    QString m_format;
    bool m_notify = false;
    QList<WorkflowFile> m_picked;
    QHash<QString, QString> m_fileOption;
    bool m_showFilePicker = false;
    QString m_requestId;
};
