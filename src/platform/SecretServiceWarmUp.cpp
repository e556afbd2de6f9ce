#include "platform/SecretServiceWarmUp.h"

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <dlfcn.h>
#include <thread>

namespace {

std::atomic<bool> g_started{false};
std::atomic<bool> g_finished{false};

// The few entry points used, looked up in the library the keychain loads itself
// (linking it would load it, and GLib's I/O modules, before main).
struct SecretApi {
    using Callback = void (*)(void *source, void *result, void *data);
    void *(*mainContextNew)() = nullptr;
    void (*pushThreadDefault)(void *context) = nullptr;
    void *(*mainLoopNew)(void *context, int running) = nullptr;
    void (*mainLoopRun)(void *loop) = nullptr;
    void (*mainLoopQuit)(void *loop) = nullptr;
    void (*backendGet)(int flags, void *cancellable, Callback callback, void *data) = nullptr;
    void *(*backendGetFinish)(void *result, void **error) = nullptr;
    void (*errorFree)(void *error) = nullptr;

    bool load()
    {
        // The same file the keychain opens; never closed, the keychain goes on using it.
        void *library = dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (!library)
            return false;
        const auto find = [library](auto &entry, const char *name) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name));
            return entry != nullptr;
        };
        return find(mainContextNew, "g_main_context_new") && find(pushThreadDefault, "g_main_context_push_thread_default")
            && find(mainLoopNew, "g_main_loop_new") && find(mainLoopRun, "g_main_loop_run")
            && find(mainLoopQuit, "g_main_loop_quit") && find(backendGet, "secret_backend_get")
            && find(backendGetFinish, "secret_backend_get_finish") && find(errorFree, "g_error_free");
    }
};

// SECRET_BACKEND_OPEN_SESSION: the session secrets travel in is opened with it.
constexpr int kOpenSession = 1 << 1;

struct Pending {
    SecretApi *api;
    void *loop;
    bool ready = false;
};

void run()
{
    static SecretApi api;
    const bool loaded = api.load();
    if (!loaded) {
        g_finished = true;
        return;
    }
    // A context of this thread's own: what the set-up makes delivers its signals here.
    void *context = api.mainContextNew();
    api.pushThreadDefault(context);
    void *loop = api.mainLoopNew(context, 0);
    Pending pending{&api, loop};
    // The library keeps the service it hands out for every later caller, the
    // keychain's reads included, with its session open.
    api.backendGet(kOpenSession, nullptr,
                   [](void *, void *result, void *data) {
                       auto *pending = static_cast<Pending *>(data);
                       void *error = nullptr;
                       void *backend = pending->api->backendGetFinish(result, &error);
                       if (error)
                           pending->api->errorFree(error);
                       // Kept: the library's cache of it borrows this reference.
                       pending->ready = backend != nullptr;
                       g_finished = true;
                       pending->api->mainLoopQuit(pending->loop);
                   },
                   &pending);
    api.mainLoopRun(loop);
    if (pending.ready)
        api.mainLoopRun(loop);  // serves the service's signals from now on
}

}  // namespace

bool keychainUsesSecretService()
{
    const QByteArray chosen = qgetenv("QTKEYCHAIN_BACKEND");
    if (!chosen.isEmpty())
        return chosen == "libsecret";
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    if (desktop == "KDE")
        return false;
    if (desktop == "GNOME" || desktop == "Unity" || desktop == "XFCE")
        return true;
    const QByteArray session = qgetenv("DESKTOP_SESSION");
    if (session == "kde" || session == "kde4")
        return false;
    if (session == "gnome" || session.contains("xfce") || session == "xubuntu")
        return true;
    return !qEnvironmentVariableIsSet("KDE_FULL_SESSION") || qEnvironmentVariableIsSet("GNOME_DESKTOP_SESSION_ID");
}

void warmUpSecretService()
{
    if (!keychainUsesSecretService() || g_started.exchange(true))
        return;
    std::thread(run).detach();
}

bool secretServiceWarmUpFinished()
{
    return g_finished;
}
