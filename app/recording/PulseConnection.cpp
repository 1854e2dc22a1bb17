#include "PulseConnection.h"

#include <utility>

namespace {

void stateChanged(pa_context *context, void *userdata)
{
    auto *connection = static_cast<PulseConnection *>(userdata);
    connection->signal();
    if (connection->onState)
        connection->onState(pa_context_get_state(context));
}

void timedOut(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
{
    auto *flag = static_cast<std::pair<PulseConnection *, bool> *>(userdata);
    flag->second = true;
    flag->first->signal();
}

void operationChanged(pa_operation *, void *userdata)
{
    static_cast<PulseConnection *>(userdata)->signal();
}

}

PulseConnection::PulseConnection(const char *threadName)
{
    m_loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(m_loop, threadName);
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Vantler");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.tessarine.vantler");
    m_context = pa_context_new_with_proplist(api(), "Vantler", properties);
    pa_proplist_free(properties);
    pa_context_set_state_callback(m_context, stateChanged, this);
    m_posted = api()->defer_new(api(), runPosted, this);
    api()->defer_enable(m_posted, 0);
    pa_threaded_mainloop_start(m_loop);
}

PulseConnection::~PulseConnection()
{
    pa_threaded_mainloop_lock(m_loop);
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
        pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    api()->defer_free(m_posted);
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

PulseConnection::Lock::Lock(PulseConnection &connection)
    : m_connection(connection), m_locked(!connection.inLoopThread())
{
    if (m_locked)
        pa_threaded_mainloop_lock(m_connection.m_loop);
}

PulseConnection::Lock::~Lock()
{
    if (m_locked)
        pa_threaded_mainloop_unlock(m_connection.m_loop);
}

bool PulseConnection::beginConnect()
{
    // The server is found the way every client finds it (PULSE_SERVER,
    // client.conf, the user's runtime folder).
    return pa_context_connect(m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0;
}

bool PulseConnection::connect(int milliseconds)
{
    Lock lock(*this);
    if (pa_context_get_state(m_context) == PA_CONTEXT_READY)
        return true;
    if (pa_context_get_state(m_context) != PA_CONTEXT_UNCONNECTED || !beginConnect())
        return false;
    waitUntil([this] { return !PA_CONTEXT_IS_GOOD(state()) || state() == PA_CONTEXT_READY; }, milliseconds);
    return state() == PA_CONTEXT_READY;
}

bool PulseConnection::inLoopThread() const
{
    return pa_threaded_mainloop_in_thread(m_loop);
}

bool PulseConnection::waitUntil(const std::function<bool()> &done, int milliseconds)
{
    std::pair<PulseConnection *, bool> expired{this, false};
    pa_time_event *timer = pa_context_rttime_new(
        m_context, pa_rtclock_now() + pa_usec_t(milliseconds) * PA_USEC_PER_MSEC, timedOut, &expired);
    while (!done() && !expired.second)
        pa_threaded_mainloop_wait(m_loop);
    api()->time_free(timer);
    return done();
}

void PulseConnection::signal()
{
    pa_threaded_mainloop_signal(m_loop, 0);
}

void PulseConnection::post(std::function<void()> task)
{
    m_tasks.push_back(std::move(task));
    api()->defer_enable(m_posted, 1);
}

void PulseConnection::runPosted(pa_mainloop_api *api, pa_defer_event *event, void *userdata)
{
    auto *connection = static_cast<PulseConnection *>(userdata);
    api->defer_enable(event, 0);
    // Tasks may post again; those run on the next pass.
    std::deque<std::function<void()>> tasks;
    tasks.swap(connection->m_tasks);
    for (auto &task : tasks)
        task();
}

bool PulseConnection::finish(pa_operation *operation, int milliseconds)
{
    if (!operation)
        return false;
    pa_operation_set_state_callback(operation, operationChanged, this);
    const bool done = waitUntil(
        [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, milliseconds);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    if (!done)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}
