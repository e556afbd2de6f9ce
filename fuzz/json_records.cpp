// Every JSON record the client reads from the server or from its own files: each
// decodes or is refused with a decoding error, and what decodes writes back to
// JSON that reads the same again.

#include "FuzzSupport.h"

#include "records/APIError.h"
#include "records/APIMessage.h"
#include "records/AgentActivity.h"
#include "records/AppNotification.h"
#include "records/ChatEvent.h"
#include "records/ChatMessage.h"
#include "records/Conversation.h"
#include "records/EmailLoginResponse.h"
#include "records/EnrollBeginResponse.h"
#include "records/EnrollVerifyResponse.h"
#include "records/Json.h"
#include "records/LocalFiles.h"
#include "records/MessageAttachment.h"
#include "records/MessageMetadata.h"
#include "records/PasskeyAuthOptions.h"
#include "records/PasskeyLoginResult.h"
#include "records/PasskeyRegisterOptions.h"
#include "records/PendingApproval.h"
#include "records/RecordHash.h"
#include "records/Role.h"
#include "records/RolePref.h"
#include "records/Run.h"
#include "records/SMExternalLink.h"
#include "records/SMPartURLs.h"
#include "records/SMQuota.h"
#include "records/SMShareResult.h"
#include "records/SMSharing.h"
#include "records/SMUploadReceipt.h"
#include "records/SMUploadRecord.h"
#include "records/ScheduledJob.h"
#include "records/Session.h"
#include "records/StackmereConfig.h"
#include "records/StackmereError.h"
#include "records/StackmereFile.h"
#include "records/StackmereFileRef.h"
#include "records/StackmereScope.h"
#include "records/SteerReceipt.h"
#include "records/Subagent.h"
#include "records/SubagentStatus.h"
#include "records/ToolStep.h"
#include "records/WorkflowFile.h"
#include "records/WorkflowKind.h"
#include "records/WorkforceResponse.h"
#include "records/WorkforceSection.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Decodes `body` as T and, where T can write itself, goes once more around: record to JSON, JSON
// to record, record to JSON. The two written objects are compared rather than the records, so T
// needs no equality operator.
template<typename T>
void readAs(const QByteArray &body)
{
    // Optional, so that T needs no default constructor and the record outlives the try block.
    std::optional<T> record;
    try {
        record = json::decode<T>(body);
    } catch (const JsonDecodeError &) {
        // A refusal ends the work for this type only; the caller goes on to the next. An exception
        // of another type is not caught here and stops the run.
        return;
    }
    // Decided at compile time for each T: a type without a const `toJson()` is only decoded, and
    // the branch is not compiled for it. A type that has one must also offer a static `fromJson`
    // taking the object.
    if constexpr (requires(const T &t) { t.toJson(); }) {
        const QJsonObject written = record->toJson();
        std::optional<T> again;
        try {
            again = T::fromJson(written);
        } catch (const JsonDecodeError &error) {
            // Printed before the check, whose own message holds only the condition's text and not
            // the reason for the refusal.
            std::fprintf(stderr, "%s\n", error.what());
            // A string literal is never null, so its negation is false and the check aborts with
            // these words in its message. `again` therefore holds a record whenever the next check
            // is reached.
            FUZZ_CHECK(!"a written record reads back");
        }
        // Compared with the first writing, not with `body`: the input's layout and key order play
        // no part.
        FUZZ_CHECK(again->toJson() == written);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    // A copy of the fuzzer's bytes, shared by the calls below; an empty input goes through them
    // too.
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    // No byte selects a type: each one gets the whole input, so a corpus file can be plain JSON. A
    // new record is covered only once it has a line in this list.
    readAs<APIMessage>(body);
    readAs<AgentActivity>(body);
    readAs<AgentActivityCounts>(body);
    readAs<AgentActivityPayload>(body);
    readAs<AppNotification>(body);
    readAs<MessageMetadata::Attachment>(body);
    readAs<Conversation>(body);
    readAs<ConversationsResponse>(body);
    readAs<EmailLoginResponse>(body);
    readAs<EnrollBeginResponse>(body);
    readAs<EnrollVerifyResponse>(body);
    readAs<MessageMetadata>(body);
    readAs<MessagesResponse>(body);
    readAs<NotificationsResponse>(body);
    readAs<PasskeyAuthOptions>(body);
    readAs<PasskeyLoginResult>(body);
    readAs<PasskeyRegisterOptions>(body);
    readAs<Role>(body);
    readAs<RolePref>(body);
    readAs<RolePrefResponse>(body);
    readAs<Run>(body);
    readAs<RunResponse>(body);
    readAs<RunSnapshotResponse>(body);
    readAs<RunUpdate>(body);
    readAs<SMExternalLink>(body);
    readAs<SMGrant>(body);
    readAs<SMGrantSummary>(body);
    readAs<SMPartURLs>(body);
    readAs<SMQuota>(body);
    readAs<SMShareResult>(body);
    readAs<SMSharing>(body);
    readAs<SMTeammate>(body);
    readAs<SMUploadReceipt>(body);
    readAs<SMUploadRecord>(body);
    readAs<ScheduledJob>(body);
    readAs<ScheduledJobsResponse>(body);
    readAs<Session>(body);
    readAs<StackmereConfig>(body);
    readAs<StackmereFile>(body);
    readAs<StackmereFileRef>(body);
    readAs<StackmereScope>(body);
    readAs<Subagent>(body);
    readAs<SubagentAnswer>(body);
    readAs<SubagentCommandResponse>(body);
    readAs<SubagentDetailResponse>(body);
    readAs<SubagentEvent>(body);
    readAs<SubagentInput>(body);
    readAs<SubagentReceipt>(body);
    readAs<SubagentWork>(body);
    readAs<SubagentsResponse>(body);
    readAs<ToolStep>(body);
    readAs<PasskeyRegisterOptions::User>(body);
    readAs<WorkflowCreateResponse>(body);
    readAs<WorkflowFile>(body);
    readAs<WorkflowFilesResponse>(body);
    readAs<WorkforceResponse>(body);
    readAs<WorkforceSection>(body);
    // Also returned when every type refused the input, since a refusal is a valid outcome;
    // failures abort instead.
    return 0;
}
