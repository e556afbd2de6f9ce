#pragma once

#include "chat/ChatClock.h"

#include <memory>

class APIClient;
class ChatUploadQueue;
class StackmereStore;

// What the chat store hands to every chat model it makes. Anything left empty is
// the process-wide one: the shared file store and console client, the machine's
// clock, and the upload queue of the file store's uploader.
struct ChatServices {
    StackmereStore *stackmere = nullptr;
    APIClient *api = nullptr;
    std::shared_ptr<ChatClock> clock;
    ChatTiming timing;
    std::shared_ptr<ChatUploadQueue> uploads;
};
