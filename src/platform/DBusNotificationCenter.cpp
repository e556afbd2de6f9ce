/*
 * Turns notification requests into calls to the desktop's service, and the service's signals into
 * delegate calls. add() starts the post() coroutine, which waits for its turn, settles the
 * presentation, learns whether bodies take markup, sends Notify and records the returned id. The
 * id maps, the queue of waiting posts and the closed flag sit in a State shared by the centre and
 * its coroutines. Coroutines hold it by shared_ptr rather than using the centre, so a call still
 * pending when the centre is destroyed can end with an Error.
 */
#include "platform/DBusNotificationCenter.h"

#include "base/TextUnits.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QHash>
#include <QMetaObject>

#include <QCoroDBusPendingCall>

#include <coroutine>
#include <deque>
#include <utility>

namespace {

const QString notificationsInterface = QStringLiteral("org.freedesktop.Notifications");

// A post's place in the queue. `granted` tells a resumed post whether it was woken with the turn
// or because of a cancel or the centre closing.
struct Waiter {
    std::coroutine_handle<> handle;
    bool granted = false;
};

// Resumes `handle` from the event loop, never inside the caller's own code.
void resumeLater(std::coroutine_handle<> handle)
{
    // Callers include a destructor and a cancel callback; running another post in place would
    // re-enter code that has not finished.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

// Matches on the error name, since the message is free text. An error with any other name keeps
// the service's own message at the end.
QString serviceProblem(const QDBusMessage &reply)
{
    const QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return QStringLiteral("No notification service is running on this desktop.");
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return QStringLiteral("The notification service did not answer in time.");
    if (name == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
        return QStringLiteral("Notifications are not available: there is no session bus.");
    return QStringLiteral("The notification service refused the request: ") + reply.errorMessage();
}

UserNotificationCenter::Error noBus()
{
    return UserNotificationCenter::Error(QStringLiteral("Notifications are not available: there is no session bus."));
}

UserNotificationCenter::Error gone()
{
    return UserNotificationCenter::Error(QStringLiteral("The notification centre has closed."));
}

// Text of one line: line breaks and other control characters become spaces.
QString oneLine(const QString &text)
{
    QString line;
    line.reserve(text.size());
    for (QChar c : text)
        line.append(c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator
                        ? QChar(u' ')
                        : c);
    // Runs of spaces collapse and the ends are trimmed: "a\r\n\tb" becomes three spaces between
    // the letters, then one.
    return line.simplified();
}

QString cut(const QString &text, int limit)
{
    // The limit counts graphemes, and a text never has more of them than UTF-16 units, so a short
    // text skips the slower count.
    if (text.size() <= limit || graphemeCount(text) <= limit)
        return text;
    // The ellipsis takes one place: with a limit of 120, a text of 121 keeps its first 119 and
    // stays within 120.
    return leftGraphemes(text, limit - 1).trimmed() + QChar(0x2026);
}

}  // namespace

// Outlives the centre while a coroutine still holds it; from then on `closed` is true and both
// pointers are null. Nothing here is locked, so the centre and its posts must share one thread.
struct DBusNotificationCenter::State {
    Options options;
    // The centre while it lives.
    DBusNotificationCenter *center = nullptr;
    // Borrowed and never deleted here: it must stay valid until it is replaced or the centre is
    // destroyed.
    Delegate *delegate = nullptr;
    QList<Category> categories;
    // Our identifiers and the service's ids of the notifications still shown.
    QHash<QString, uint> ids;
    // The reverse of `ids`, needed because signals carry just the number. Both maps must change
    // together.
    QHash<uint, QString> identifiers;
    // Whether the service reads markup in bodies; asked once per service instance.
    std::optional<bool> markup;
    bool closed = false;
    // The post that holds the turn, and those waiting for it in order.
    bool busy = false;
    std::deque<std::shared_ptr<Waiter>> waiting;

    QDBusConnection bus()
    {
        if (!options.bus)
            options.bus = QDBusConnection::sessionBus();
        return *options.bus;
    }

    // The service's answers to a post come as signals: listened to before the first.
    void listen()
    {
        if (center)
            center->listen();
    }

    QDBusMessage call(const QString &method) const
    {
        return QDBusMessage::createMethodCall(options.service, objectPath, notificationsInterface, method);
    }

    // Removes both directions of a mapping; an unknown id changes nothing. The identifier's entry
    // goes only if it still points at this id: if "a" already maps to 7, forgetting 5 leaves that
    // alone.
    void forget(uint id)
    {
        const QString identifier = identifiers.take(id);
        if (!identifier.isEmpty() && ids.value(identifier) == id)
            ids.remove(identifier);
    }

    void releaseTurn()
    {
        if (waiting.empty()) {
            busy = false;
            return;
        }
        // `busy` stays true while the turn is handed over. A post that arrives before the queued
        // resume therefore joins the queue instead of slipping in ahead.
        std::shared_ptr<Waiter> next = waiting.front();
        waiting.pop_front();
        // Set before the resume is queued, so a cancel in between does not schedule a second one.
        next->granted = true;
        resumeLater(next->handle);
    }
};

namespace {

using State = DBusNotificationCenter::State;

// Waits for the post turn; throws CancellationError when `until` is cancelled
// first, and Error when the centre closes meanwhile.
class TurnAwaiter {
public:
    TurnAwaiter(std::shared_ptr<State> state, CancelToken until)
        : m_state(std::move(state))
        , m_until(std::move(until))
        , m_waiter(std::make_shared<Waiter>())
    {}

    bool await_ready()
    {
        // Returning true here only skips the suspension: `granted` is still false, so
        // await_resume() throws.
        if (m_state->closed || m_until.isCancelled())
            return true;
        if (!m_state->busy) {
            m_state->busy = true;
            m_waiter->granted = true;
            return true;
        }
        return false;
    }

    void await_suspend(std::coroutine_handle<> handle)
    {
        m_waiter->handle = handle;
        m_state->waiting.push_back(m_waiter);
        // The cancel callback holds weak pointers, so a long-lived token keeps neither the state
        // nor the waiter alive, and a late cancel does nothing.
        std::weak_ptr<State> weak = m_state;
        std::weak_ptr<Waiter> waiter = m_waiter;
        m_callback = m_until.onCancel([weak, waiter] {
            const std::shared_ptr<State> state = weak.lock();
            const std::shared_ptr<Waiter> w = waiter.lock();
            // A granted waiter has already left the queue and its resume is on the way. Resuming a
            // coroutine twice is undefined behaviour, so await_resume() deals with this cancel.
            if (!state || !w || w->granted)
                return;
            auto &queue = state->waiting;
            const auto at = std::find(queue.begin(), queue.end(), w);
            // The centre's destructor has emptied the queue and scheduled the resume itself.
            if (at == queue.end())
                return;
            queue.erase(at);
            resumeLater(w->handle);
        });
    }

    void await_resume()
    {
        // Zero means no callback was registered, as when the post never had to suspend.
        if (m_callback)
            m_until.removeCallback(m_callback);
        // No TurnHolder exists yet at this point, so the turn has to be passed on here; otherwise
        // `busy` would stay true and later posts would wait for ever.
        if (m_waiter->granted && m_until.isCancelled()) {
            // The turn came, but the request is no longer wanted.
            m_state->releaseTurn();
            m_waiter->granted = false;
        }
        if (!m_waiter->granted) {
            // A cancel takes precedence over the centre having closed.
            if (m_until.isCancelled())
                throw CancellationError();
            throw gone();
        }
    }

private:
    std::shared_ptr<State> m_state;
    CancelToken m_until;
    std::shared_ptr<Waiter> m_waiter;
    int m_callback = 0;
};

// Passes the turn on when the post that holds it ends, however it ends.
struct TurnHolder {
    std::shared_ptr<State> state;
    ~TurnHolder()
    {
        // Once the centre is closed its destructor has already woken the waiting posts, so there
        // is nobody to pass the turn to.
        if (!state->closed)
            state->releaseTurn();
    }
};

// Makes one call and returns its reply, or throws. The parameters are taken by value because the
// coroutine's frame must own them while it waits.
QCoro::Task<QDBusMessage> send(std::shared_ptr<State> state, QDBusMessage message)
{
    QDBusConnection bus = state->bus();
    const QDBusPendingCall call = bus.asyncCall(message, int(state->options.callTimeout.count()));
    QDBusMessage reply = co_await call;
    // Checked before the reply is looked at: even a successful answer must not lead to more work
    // for a centre that is gone.
    if (state->closed)
        throw gone();
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw UserNotificationCenter::Error(serviceProblem(reply));
    co_return reply;
}

// A failed call throws before `markup` is set, so the next post asks again. A reply without a list
// counts as no markup support.
QCoro::Task<bool> readsMarkup(std::shared_ptr<State> state)
{
    if (!state->markup) {
        const QDBusMessage reply = co_await send(state, state->call(QStringLiteral("GetCapabilities")));
        state->markup = reply.arguments().value(0).toStringList().contains(QStringLiteral("body-markup"));
    }
    co_return *state->markup;
}

QCoro::Task<> post(std::shared_ptr<State> state, UserNotificationCenter::Request request, CancelToken until)
{
    co_await TurnAwaiter(state, until);
    // Must follow the wait directly, so that each later throw or return gives the turn back.
    TurnHolder holder{state};
    if (!state->bus().isConnected())
        throw noBus();
    state->listen();

    UserNotificationCenter::PresentationOptions presentation = UserNotificationCenter::PresentationOption::banner
                                                               | UserNotificationCenter::PresentationOption::sound;
    // The delegate decides how a notification shows while the client is in front.
    if (state->delegate && QGuiApplication::applicationState() == Qt::ApplicationActive)
        presentation = state->delegate->willPresent(request);
    // The post still ends normally, but nothing is sent, and a notification already shown under
    // this identifier stays as it is.
    if (!presentation.testFlag(UserNotificationCenter::PresentationOption::banner))
        co_return;

    const bool markup = co_await readsMarkup(state);

    // The service expects a flat list of alternating keys and labels, so a category with two
    // actions gives six entries, counting the default pair.
    QStringList actions{UserNotificationCenter::defaultActionIdentifier, QStringLiteral("Open")};
    if (request.categoryIdentifier) {
        for (const UserNotificationCenter::Category &category : std::as_const(state->categories)) {
            if (category.identifier != *request.categoryIdentifier)
                continue;
            for (const UserNotificationCenter::Action &action : category.actions)
                actions << action.identifier << action.title;
        }
    }
    // The service expects urgency as a single byte; a plain int would travel as another type.
    QVariantMap hints{{QStringLiteral("desktop-entry"), state->options.desktopEntry},
                      {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}};
    if (!request.defaultSound || !presentation.testFlag(UserNotificationCenter::PresentationOption::sound))
        hints.insert(QStringLiteral("suppress-sound"), true);

    // Read after the markup call, because a close signal may remove the id while that call is
    // pending. Zero asks for a new notification.
    const uint replaces = state->ids.value(request.identifier, 0);
    QDBusMessage notify = state->call(QStringLiteral("Notify"));
    // Order and types must match the service's Notify method. The final -1 leaves the display time
    // to the service.
    notify << state->options.appName << replaces << state->options.appIcon
           << DBusNotificationCenter::summaryText(request.title)
           << DBusNotificationCenter::bodyText(request.body, markup) << actions << hints << int(-1);
    const QDBusMessage reply = co_await send(state, notify);

    bool valid = false;
    const uint id = reply.arguments().value(0).toUInt(&valid);
    // A missing or non-numeric argument leaves `valid` false, and zero is never a real id.
    if (!valid || id == 0)
        throw UserNotificationCenter::Error(QStringLiteral("The notification service gave no notification id."));
    // If "a" was shown as 5 and the service answers 8, the entry for 5 goes, so a later close of 5
    // is not reported as the close of "a".
    if (replaces != 0 && replaces != id)
        state->forget(replaces);
    // The service may hand an id back to another notification of ours once it closed.
    state->forget(id);
    // When the service keeps the id, forget() has just removed this very pair, and these two lines
    // put it back.
    state->ids.insert(request.identifier, id);
    state->identifiers.insert(id, request.identifier);
}

}  // namespace

DBusNotificationCenter::DBusNotificationCenter()
    : DBusNotificationCenter(Options())
{}

DBusNotificationCenter::DBusNotificationCenter(Options options, QObject *parent)
    : QObject(parent)
    , m_state(std::make_shared<State>())
    , m_badge(options.bus, options.desktopEntry)
{
    // Moved only here in the body, because m_badge reads the options in the initialiser list.
    m_state->options = std::move(options);
    m_state->center = this;
}

void DBusNotificationCenter::listen()
{
    // A second pass would add another owner watcher.
    if (std::exchange(m_listening, true))
        return;
    QDBusConnection bus = m_state->bus();
    if (!bus.isConnected())
        return;
    const QString &service = m_state->options.service;
    // The slots are found by their signature text at run time, so a changed name or parameter list
    // must be changed here too.
    bus.connect(service, objectPath, notificationsInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(service, objectPath, notificationsInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));
    // A new instance of the service knows none of the ids and may read markup differently.
    auto *watcher = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    // The delegate gets no didClose() for the notifications dropped here.
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [state = m_state] {
        state->ids.clear();
        state->identifiers.clear();
        state->markup.reset();
    });
}

DBusNotificationCenter::~DBusNotificationCenter()
{
    m_state->closed = true;
    m_state->center = nullptr;
    m_state->delegate = nullptr;
    // Taking the queue away first means that a cancel arriving before these resumes finds no entry
    // and cannot resume a post twice. The woken posts have no turn, so they throw.
    for (const std::shared_ptr<Waiter> &waiter : std::exchange(m_state->waiting, {}))
        resumeLater(waiter->handle);
}

QString DBusNotificationCenter::summaryText(const QString &title)
{
    return cut(oneLine(title), titleLimit);
}

// Line breaks survive, unlike in the title: "a\r\n\tb" becomes "a", a line feed, a space and "b".
// Other control characters are dropped.
QString DBusNotificationCenter::bodyText(const QString &body, bool markup)
{
    QString text;
    text.reserve(body.size());
    for (QChar c : body) {
        if (c == u'\r')
            continue;
        if (c == u'\t')
            text.append(u' ');
        else if (c == u'\n' || c.category() != QChar::Other_Control)
            text.append(c);
    }
    // Cut before escaping, so an entity is never split and the limit counts what the user sees.
    // The escaped text may be longer than the limit.
    text = cut(text.trimmed(), bodyLimit);
    if (!markup)
        return text;
    // Shown as written: the service would read tags and entities.
    QString escaped;
    escaped.reserve(text.size() + text.size() / 8);
    for (QChar c : std::as_const(text)) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

QCoro::Task<bool> DBusNotificationCenter::requestAuthorization(AuthorizationOptions)
{
    // The centre may be destroyed during a wait, so everything after this line goes through the
    // local pointer and not through `this`.
    std::shared_ptr<State> state = m_state;
    if (!state->bus().isConnected())
        throw noBus();
    const auto busCall = [](const QString &method) {
        return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                              QStringLiteral("/org/freedesktop/DBus"),
                                              QStringLiteral("org.freedesktop.DBus"), method);
    };
    QDBusMessage hasOwner = busCall(QStringLiteral("NameHasOwner"));
    hasOwner << state->options.service;
    // A running service settles the question without the second call.
    if ((co_await send(state, hasOwner)).arguments().value(0).toBool())
        co_return true;
    // A service the bus starts on demand counts as present.
    const QDBusMessage activatable = co_await send(state, busCall(QStringLiteral("ListActivatableNames")));
    co_return activatable.arguments().value(0).toStringList().contains(state->options.service);
}

UserNotificationCenter::Delegate *DBusNotificationCenter::delegate() const
{
    return m_state->delegate;
}

void DBusNotificationCenter::setDelegate(Delegate *delegate)
{
    m_state->delegate = delegate;
}

void DBusNotificationCenter::setNotificationCategories(QList<Category> categories)
{
    m_state->categories = std::move(categories);
}

QCoro::Task<> DBusNotificationCenter::add(Request request, CancelToken until)
{
    // Not a coroutine itself, so the running post never relies on `this`. QCoro tasks start at
    // once, so a post takes the turn or joins the queue before add() returns, which keeps posts in
    // call order.
    return post(m_state, std::move(request), std::move(until));
}

void DBusNotificationCenter::removeAllDeliveredNotifications()
{
    const QList<uint> shown = m_state->identifiers.keys();
    // Cleared before the close calls go out, so the close signals that follow match no identifier
    // and the delegate is not told.
    m_state->ids.clear();
    m_state->identifiers.clear();
    if (shown.isEmpty())
        return;
    QDBusConnection bus = m_state->bus();
    if (!bus.isConnected())
        return;
    for (uint id : shown) {
        QDBusMessage close = m_state->call(QStringLiteral("CloseNotification"));
        close << id;
        // Nothing waits for the answer: a notification already gone is no failure.
        bus.asyncCall(close, int(m_state->options.callTimeout.count()));
    }
}

QCoro::Task<> DBusNotificationCenter::setBadgeCount(int count)
{
    if (!m_badge.setCount(count))
        throw noBus();
    co_return;
}

void DBusNotificationCenter::onActionInvoked(uint id, const QString &actionKey)
{
    const QString identifier = m_state->identifiers.value(id);
    // Another application's notification, or one of ours the map no longer knows.
    if (identifier.isEmpty() || !m_state->delegate)
        return;
    // The mapping stays until the close signal, so a further action on the same notification is
    // still delivered.
    m_state->delegate->didReceiveResponse(identifier, actionKey);
}

void DBusNotificationCenter::onNotificationClosed(uint id, uint)
{
    const QString identifier = m_state->identifiers.value(id);
    if (identifier.isEmpty())
        return;
    // Forgotten before the delegate hears of it: if didClose() posts the same identifier again,
    // that post starts a new notification instead of naming the closed one.
    m_state->forget(id);
    if (m_state->delegate)
        m_state->delegate->didClose(identifier);
}
