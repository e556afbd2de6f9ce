#include "chatui/StreamingText.h"

#include "chatui/FadingText.h"
#include "chatui/StreamingFade.h"
#include "ui/ViewClock.h"
#include "ui/ViewTask.h"

#include <QEvent>
#include <QVBoxLayout>

StreamingText::StreamingText(QWidget *finalView, FinalUpdate update, ViewClock *clock, QWidget *parent)
    : QWidget(parent)
    , m_final(finalView)
    , m_update(std::move(update))
    , m_clock(clock ? clock : &ViewClock::system())
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("streamingText"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_final->setParent(this);
    m_final->hide();
    m_layout->addWidget(m_final);

    // Keyed on the streaming flag; runs when the view is first shown and on each change.
    m_handOff = new ViewTask(this, [this](CancelToken token) { return handOff(token); });
    m_handOff->setKey(m_streaming);
}

QCoro::Task<> StreamingText::handOff(CancelToken token)
{
    m_awaitingFinal = false;
    if (!m_started) {
        m_started = true;
        m_live = m_streaming;
    }
    if (m_streaming) {
        m_live = true;
        apply();
        co_return;
    }
    if (!m_live) {
        apply();
        co_return;
    }
    // The finished text gets ready while the live view still shows it.
    prepareFinal();
    co_await m_clock->sleep(StreamingFade::timing().handOffAfter, token);
    if (token.isCancelled())
        co_return;
    if (!prepareFinal()) {
        m_awaitingFinal = true;
        co_return;
    }
    finishHandOff();
}

bool StreamingText::prepareFinal()
{
    return !m_prepare || m_prepare(m_final, m_text, contentsRect().width());
}

void StreamingText::finalPrepared()
{
    // Ready for an older text, the final view is given the newer one to prepare.
    if (!m_awaitingFinal || m_streaming || !isVisible() || !prepareFinal())
        return;
    finishHandOff();
}

void StreamingText::finishHandOff()
{
    m_awaitingFinal = false;
    m_live = false;
    apply();
    emit handedOff();
}

FadingText *StreamingText::liveView() const
{
    return m_liveView;
}

StreamingText::~StreamingText()
{
    m_handOff->cancel();
}

void StreamingText::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    if (!m_started)
        apply();
    else if (showsLive() && m_liveView)
        m_liveView->setText(text);
    else if (!showsLive())
        m_update(m_final, text);
}

void StreamingText::setStreaming(bool streaming)
{
    if (streaming == m_streaming)
        return;
    m_streaming = streaming;
    m_awaitingFinal = false;
    m_handOff->setKey(streaming);
    // While hidden the task waits for the next showing; the look follows the flags now.
    if (!isVisible() || !m_started)
        apply();
}

void StreamingText::apply()
{
    if (!m_started) {
        // Not shown yet: the first showing decides, as a message first seen streaming
        // starts live and one seen finished starts final.
        m_live = m_streaming;
    }
    if (showsLive()) {
        if (!m_liveView) {
            // Each live period starts a fresh fade with the whole text as one piece.
            m_liveView = new FadingText(m_text, m_clock, this);
            m_layout->insertWidget(0, m_liveView);
        } else {
            m_liveView->setText(m_text);
        }
        m_final->hide();
        m_liveView->show();
        return;
    }
    // The hand-off: final content first, then the swap, all before the next paint.
    // The live view goes first: showing the final view lays out what is around it,
    // and a long live text would be laid out again for nothing.
    m_update(m_final, m_text);
    if (m_liveView) {
        m_liveView->hide();
        m_layout->removeWidget(m_liveView);
        m_liveView->deleteLater();
        m_liveView = nullptr;
    }
    m_final->show();
    updateGeometry();
}
