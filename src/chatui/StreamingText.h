#pragma once

#include "base/TaskHandle.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class FadingText;
class QVBoxLayout;
class ViewClock;
class ViewTask;

// The text of an assistant answer: while the answer streams, the live view
// (FadingText) shows the plain text fading in as it grows; 0.7 s after the stream
// ends it is replaced, without animation and within one frame, by the final view
// (the formatted markdown). When streaming starts again within those 0.7 s the live
// view stays. A message first shown when it is no longer streaming shows the final
// view at once. The final view is given its text only while it is shown, so nothing
// is formatted while the answer streams. With a preparation, the final view is given
// the finished text as the wait starts, to get ready while the live view still shows;
// the swap then waits until it is ready.
class StreamingText : public QWidget {
    Q_OBJECT
public:
    // Makes the final view's content show a text.
    using FinalUpdate = std::function<void(QWidget *finalView, const QString &text)>;
    // Gets the hidden final view ready to show a text at a width; true when it is
    // ready now, otherwise finalPrepared() is to be called once it is.
    using FinalPrepare = std::function<bool(QWidget *finalView, const QString &text, int width)>;

    StreamingText(QWidget *finalView, FinalUpdate update, ViewClock *clock = nullptr, QWidget *parent = nullptr);
    ~StreamingText() override;

    void setText(const QString &text);
    void setStreaming(bool streaming);
    void setFinalPreparation(FinalPrepare prepare) { m_prepare = std::move(prepare); }
    // The final view got ready for the text it was last given to prepare.
    void finalPrepared();
    const QString &text() const { return m_text; }
    bool streaming() const { return m_streaming; }

    // The live flag: true from the start of a stream until the hand-off.
    bool live() const { return m_live; }
    // True while the live view is what shows.
    bool showsLive() const { return m_streaming || m_live; }
    FadingText *liveView() const;
    QWidget *finalView() const { return m_final; }

    // The switch from the live view to the final one: a task keyed on `streaming`
    // that waits 0.7 s after the stream ends.
    QCoro::Task<> handOff(CancelToken token);

signals:
    // The final view replaced the live view.
    void handedOff();

private:
    void apply();
    bool prepareFinal();
    void finishHandOff();

    QString m_text;
    bool m_streaming = false;
    bool m_live = false;
    bool m_started = false;
    QPointer<QWidget> m_final;
    FinalUpdate m_update;
    FinalPrepare m_prepare;
    // The wait is over; the swap waits for the final view to get ready.
    bool m_awaitingFinal = false;
    ViewClock *m_clock;
    QVBoxLayout *m_layout;
    QPointer<FadingText> m_liveView;
    ViewTask *m_handOff;
};
