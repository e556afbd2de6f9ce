#pragma once

#include "base/TaskHandle.h"
#include "records/WorkflowFile.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>

class APIClient;

// The rules of the workflow file picker (MacWorkflowFilePicker): the files a Tovrin
// offers to workflows, the search, the chosen storage keys (at most 12 by tapping),
// and what Done hands back.
//
// Done never loses a pick: files picked earlier stay chosen and are handed back
// also when the list could not be loaded.
class MacWorkflowFilePickerModel : public QObject {
    Q_OBJECT
public:
    static constexpr int maxChosen = 12;

    // What the list shows, the first that holds.
    enum class State { loading, failed, files, empty };

    MacWorkflowFilePickerModel(APIClient &api, QString roleId, QList<WorkflowFile> already,
                               std::function<void(QList<WorkflowFile>)> onDone, QObject *parent = nullptr);
    ~MacWorkflowFilePickerModel() override;

    const QString &roleId() const { return m_roleId; }
    const QList<WorkflowFile> &files() const { return m_files; }
    bool loading() const { return m_loading; }
    bool loadFailed() const { return m_loadFailed; }
    const QString &query() const { return m_query; }
    void setQuery(QString query);
    const QSet<QString> &selectedKeys() const { return m_selectedKeys; }
    bool isChosen(const WorkflowFile &file) const { return m_selectedKeys.contains(file.s3Key); }

    QList<WorkflowFile> visibleFiles() const;
    State state() const;
    // The empty state's title: "No match" when files are listed, else "No files in this workspace".
    QString emptyTitle() const;

    void toggle(const QString &key);
    // "Done (<n>)"; disabled while more than 12 keys are chosen.
    QString doneTitle() const;
    bool doneEnabled() const;
    // The chosen files in list order, then earlier picks that the list lacks.
    QList<WorkflowFile> chosenFiles() const;
    // Hands the chosen files to the form, then the sheet closes.
    void done();

    // The view's task: chooses the earlier picks, then fetches the offer.
    QCoro::Task<> load(CancelToken token = {});

signals:
    void changed();
    // Done: the sheet closes.
    void dismissRequested();

private:
    APIClient *m_api;
    QString m_roleId;
    QList<WorkflowFile> m_already;
    std::function<void(QList<WorkflowFile>)> m_onDone;
    QList<WorkflowFile> m_files;
    bool m_loading = false;
    bool m_loadFailed = false;
    QString m_query;
    QSet<QString> m_selectedKeys;
    CancelToken m_alive;
};
