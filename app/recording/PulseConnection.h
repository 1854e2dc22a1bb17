#pragma once

#include <pulse/pulseaudio.h>

#include <deque>
#include <functional>

// One connection to the sound server (PulseAudio, or PipeWire's Pulse
// service), driven by its own named thread. Calls into the server are made
// with the lock held; callbacks run on that thread with the lock held, so
// they never overlap each other or a locked caller.
class PulseConnection
{
public:
    // `threadName` is the loop thread's name as the system shows it (at most 15 bytes).
    explicit PulseConnection(const char *threadName);
    // Disconnects and ends the thread. Never call it from the loop thread.
    ~PulseConnection();

    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    // Holds the lock for a scope; on the loop thread it is already held.
    class Lock
    {
    public:
        explicit Lock(PulseConnection &connection);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        PulseConnection &m_connection;
        bool m_locked;
    };

    // Called on the loop thread at every state change of the connection.
    std::function<void(pa_context_state_t)> onState;

    // Starts connecting to the user's server (lock held); false when that
    // fails at once. The outcome arrives through onState.
    bool beginConnect();
    // Connects and waits until the server answers; false when it does not
    // within `milliseconds`. Not on the loop thread; without the lock.
    bool connect(int milliseconds);

    pa_context *context() const { return m_context; }
    pa_mainloop_api *api() const { return pa_threaded_mainloop_get_api(m_loop); }
    pa_context_state_t state() const { return pa_context_get_state(m_context); }
    bool inLoopThread() const;

    // Lock held, not on the loop thread: sleeps until `done` holds or
    // `milliseconds` have passed. Callbacks that change what `done` reads
    // call signal().
    bool waitUntil(const std::function<bool()> &done, int milliseconds);
    void signal();
    // Lock held (or on the loop thread): runs `task` on the loop thread.
    void post(std::function<void()> task);
    // Lock held: waits for an operation (unreferenced here) to finish.
    bool finish(pa_operation *operation, int milliseconds);

private:
    static void runPosted(pa_mainloop_api *api, pa_defer_event *event, void *userdata);

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    // Posted tasks; what is left when the connection ends is dropped unrun.
    pa_defer_event *m_posted = nullptr;
    std::deque<std::function<void()>> m_tasks;
};
