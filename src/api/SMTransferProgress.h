#pragma once

#include "api/APITransport.h"

#include <QtGlobal>

#include <functional>

// Progress of one file-storage transfer, in the form the callers want it: the
// fraction of a download that has arrived, or the bytes of an upload sent so far.
// Each transfer owns one for as long as it runs. The network layer reports progress
// on the main thread, so the callbacks run there too; callers need no hand-over.
// (Credentials on redirects are guarded by the transfer itself, for every request.)
class SMTransferProgress {
public:
    SMTransferProgress(std::function<void(double)> onFraction, std::function<void(qint64)> onBytesSent);

    // A download has written `totalBytesWritten` of `totalBytesExpected` (0 or less:
    // no length announced, nothing is reported). Never reports more than 1.0.
    void didWriteData(qint64 totalBytesWritten, qint64 totalBytesExpected) const;

    // An upload has sent `totalBytesSent` bytes of this try so far.
    void didSendBodyData(qint64 totalBytesSent) const;

    // The hooks that connect this to a transfer of APITransport.
    APITransport::Progress progress() const;

private:
    std::function<void(double)> m_onFraction;
    std::function<void(qint64)> m_onBytesSent;
};
