/*
 * Hashes an attachment over the five fields its defaulted equality compares, so equal attachments
 * hash alike.
 */
#include "records/MessageAttachment.h"

#include "records/RecordHash.h"

size_t qHash(const MessageAttachment &a, size_t seed)
{
    return recordhash::all(seed, a.id, a.name, a.isImage, a.previewData, a.ref);
}
