#pragma once

#include "base/TaskHandle.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>

// Work bound to a view: the task runs while the view is shown, starts again when
// its key changes, and is cancelled when the view hides, when the key changes and
// when the view goes away. Its body gets the cancellation token and must check it
// after every await before touching the view.
//
//   ViewTask load(this, [this](CancelToken token) -> QCoro::Task<> { ... });
//   load.setKey(scopeText);
class ViewTask : public QObject {
    Q_OBJECT
public:
    using Body = std::function<QCoro::Task<>(CancelToken)>;

    ViewTask(QWidget *view, Body body);
    ~ViewTask() override;

    // A different key cancels the running task and, while the view is shown, starts
    // it anew. The same key changes nothing.
    void setKey(const QVariant &key);
    const QVariant &key() const { return m_key; }

    // Starts the task now when the view is shown (cancelling a running one).
    void restart();
    void cancel();
    bool isRunning() const { return m_handle.isRunning(); }
    // How often the body was started; a test's window into restarts.
    int starts() const { return m_starts; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void start();

    QPointer<QWidget> m_view;
    Body m_body;
    QVariant m_key;
    TaskHandle m_handle;
    int m_starts = 0;
};
