/*
 * Turns raw byte counts of a transfer into two optional callbacks, hooking up only those that were
 * given.
 */
#include "api/SMTransferProgress.h"

#include <algorithm>

SMTransferProgress::SMTransferProgress(std::function<void(double)> onFraction, std::function<void(qint64)> onBytesSent)
    : m_onFraction(std::move(onFraction))
    , m_onBytesSent(std::move(onBytesSent))
{}

void SMTransferProgress::didWriteData(qint64 totalBytesWritten, qint64 totalBytesExpected) const
{
    if (totalBytesExpected <= 0 || !m_onFraction)
        return;
    // A server that announces 100 bytes and sends 120 yields 1.0, not 1.2.
    m_onFraction(std::min(1.0, double(totalBytesWritten) / double(totalBytesExpected)));
}

void SMTransferProgress::didSendBodyData(qint64 totalBytesSent) const
{
    if (m_onBytesSent)
        m_onBytesSent(totalBytesSent);
}

APITransport::Progress SMTransferProgress::progress() const
{
    APITransport::Progress p;
    // The hook holds its own copy of this object, so it stays valid after the original is gone.
    if (m_onFraction)
        p.onReceived = [self = *this](qint64 received, qint64 total) { self.didWriteData(received, total); };
    if (m_onBytesSent)
        p.onSent = [self = *this](qint64 sent) { self.didSendBodyData(sent); };
    return p;
}
