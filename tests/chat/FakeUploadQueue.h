#pragma once

// An upload queue the test drives: each enqueue adds a job to a real uploader's job
// list and waits until the test finishes it; the test moves the job through its
// states (and renames it) meanwhile, as a running upload would.

#include "chat/ChatUploadQueue.h"

#include "base/UuidText.h"

#include <QFile>
#include <QFuture>
#include <QPromise>

#include <QCoroFuture>

#include <functional>
#include <memory>

class FakeUploadQueue : public ChatUploadQueue {
public:
    struct Call {
        QString kind;      // "file" or "data"
        QString path;      // the staged copy handed over
        QByteArray bytes;  // what the copy (or the data) held when enqueued
        QString filename;
        QString contentType;
        StackmereScope scope;
        QString jobId;  // the job's identifier now
        std::shared_ptr<QPromise<void>> gate;
    };

    explicit FakeUploadQueue(StackmereUploader &uploader)
        : m_uploader(uploader)
    {}

    QCoro::Task<Job> enqueueFile(QString path, QString filename, QString contentType, StackmereScope scope) override
    {
        QFile staged(path);
        QByteArray bytes;
        if (staged.open(QIODevice::ReadOnly))
            bytes = staged.readAll();
        auto running = run(QStringLiteral("file"), path, bytes, filename, contentType, scope);
        co_return co_await std::move(running);
    }

    QCoro::Task<Job> enqueueData(QByteArray data, QString filename, QString contentType, StackmereScope scope) override
    {
        auto running = run(QStringLiteral("data"), QString(), data, filename, contentType, scope);
        co_return co_await std::move(running);
    }

    bool retry(const QString &jobId) override
    {
        retried.append(jobId);
        return true;
    }
    void cancel(const QString &jobId) override { cancelled.append(jobId); }
    void dismiss(const QString &jobId) override { dismissed.append(jobId); }

    // Changes the job of call `index` in the uploader's list, as a run would.
    void update(int index, const std::function<void(Job &)> &edit)
    {
        QList<Job> jobs = m_uploader.jobs();
        for (Job &job : jobs) {
            if (job.id == calls[index].jobId) {
                edit(job);
                calls[index].jobId = job.id;
                break;
            }
        }
        m_uploader.setJobs(jobs);
    }
    // Ends the run of call `index`: its enqueue returns the job as it stands.
    void finish(int index) { calls[index].gate->finish(); }

    QList<Call> calls;
    QStringList retried;
    QStringList cancelled;
    QStringList dismissed;

private:
    QCoro::Task<Job> run(QString kind, QString path, QByteArray bytes, QString filename, QString contentType,
                         StackmereScope scope)
    {
        Job job;
        job.id = QStringLiteral("local-") + newUuidText();
        job.scope = scope;
        job.filename = filename;
        job.contentType = contentType;
        job.size = bytes.size();
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        const int index = int(calls.size());
        calls.append(Call{kind, path, bytes, filename, contentType, scope, job.id, gate});
        QList<Job> jobs = m_uploader.jobs();
        jobs.append(job);
        m_uploader.setJobs(jobs);

        QFuture<void> ended = gate->future();
        co_await ended;
        co_return m_uploader.job(calls[index].jobId).value_or(job);
    }

    StackmereUploader &m_uploader;
};
