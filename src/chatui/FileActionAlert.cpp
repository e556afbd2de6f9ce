/*
 * Turns the chat model's file error into a modal alert and its buttons. The constructor gives an
 * AlertBinding three callbacks (is there an error, clear it, build the content) and syncs it
 * whenever the error or its title changes. The state stays in the model; each callback reads it
 * afresh. Both the alert's content and the plain list of titles choose their buttons through one
 * mapping from error kind to button set.
 */
#include "chatui/FileActionAlert.h"

#include "base/Notices.h"
#include "chat/ChatViewModel.h"
#include "storage/StackmereStore.h"

namespace {

using Kind = StackmereError::Kind;

enum class Set { refresh, retry, ok, signIn };

// Retry is offered just where repeating may help and the model holds an action to repeat; the same
// kinds without one fall back to a plain OK.
Set buttonSet(Kind kind, bool hasRetry)
{
    switch (kind) {
    case Kind::forbidden:
    case Kind::notFound:
    case Kind::conflict:
    case Kind::gone:
        return Set::refresh;
    case Kind::unavailable:
    case Kind::decoding:
    case Kind::transport:
    case Kind::rateLimited:
    case Kind::uploadInterrupted:
        return hasRetry ? Set::retry : Set::ok;
    case Kind::unauthorized:
        return Set::signIn;
    default:
        return Set::ok;
    }
}

}  // namespace

FileActionAlert::FileActionAlert(QWidget *host, std::shared_ptr<ChatViewModel> vm)
    : QObject(host)
    , m_vm(std::move(vm))
{
    // The callbacks hold the model weakly, so the binding does not prolong its life; once it is
    // gone, the condition reads false and the content is empty.
    std::weak_ptr<ChatViewModel> weak = m_vm;
    m_binding = new AlertBinding(
        host,
        [weak] {
            auto chat = weak.lock();
            return chat && chat->fileError().has_value();
        },
        [weak] {
            if (auto chat = weak.lock())
                clear(*chat);
        },
        [weak] {
            auto chat = weak.lock();
            return chat ? content(*chat) : AlertBinding::Content{};
        },
        this);
    connect(m_vm.get(), &ChatViewModel::fileErrorChanged, m_binding, &AlertBinding::sync);
    // The title is read when the alert is built; a later title alone rebuilds it.
    connect(m_vm.get(), &ChatViewModel::fileErrorTitleChanged, m_binding, &AlertBinding::sync);
    // Covers an error that was set before the signals were connected.
    m_binding->sync();
}

// Repeats the titles that content() gives its buttons, in the same order, so a changed label must
// be changed in both.
QStringList FileActionAlert::buttonTitles(StackmereError::Kind kind, bool hasRetry)
{
    switch (buttonSet(kind, hasRetry)) {
    case Set::refresh:
        return {QStringLiteral("Refresh Files"), QStringLiteral("OK")};
    case Set::retry:
        return {QStringLiteral("Retry"), QStringLiteral("Cancel")};
    case Set::signIn:
        return {QStringLiteral("Sign In"), QStringLiteral("Cancel")};
    case Set::ok:
        break;
    }
    return {QStringLiteral("OK")};
}

void FileActionAlert::clear(ChatViewModel &vm)
{
    vm.setFileError(std::nullopt);
    vm.setFileErrorTitle(std::nullopt);
    vm.setFileErrorRetry({});
}

AlertBinding::Content FileActionAlert::content(ChatViewModel &vm)
{
    AlertBinding::Content content;
    if (!vm.fileError())
        return content;
    const StackmereError error = *vm.fileError();
    content.title = vm.fileErrorTitle().value_or(defaultTitle);
    content.text = error.errorDescription().value_or(QString());
    // An empty action converts to false, which turns a retryable kind into the OK set.
    const ChatViewModel::RetryAction retry = vm.fileErrorRetry();
    const Set set = buttonSet(error.kind(), bool(retry));
    // The Refresh button runs later than this call, so it locks the model again and does nothing
    // if that fails.
    std::weak_ptr<ChatViewModel> weak = vm.weak_from_this();
    switch (set) {
    case Set::refresh:
        content.buttons.append({QStringLiteral("Refresh Files"), QMessageBox::AcceptRole, [weak] {
                                    auto chat = weak.lock();
                                    if (chat && chat->stackmere())
                                        chat->stackmere()->filesChanged(chat->role().roleId);
                                }});
        content.buttons.append({QStringLiteral("OK"), QMessageBox::RejectRole, {}});
        break;
    case Set::retry:
        // The action is taken now; the binding clears the fields before it runs.
        content.buttons.append({QStringLiteral("Retry"), QMessageBox::AcceptRole, retry});
        content.buttons.append({QStringLiteral("Cancel"), QMessageBox::RejectRole, {}});
        break;
    case Set::signIn:
        content.buttons.append(
            {QStringLiteral("Sign In"), QMessageBox::AcceptRole, [] { Notices::shared().postUnauthorized(); }});
        content.buttons.append({QStringLiteral("Cancel"), QMessageBox::RejectRole, {}});
        break;
    case Set::ok:
        content.buttons.append({QStringLiteral("OK"), QMessageBox::RejectRole, {}});
        break;
    }
    return content;
}
