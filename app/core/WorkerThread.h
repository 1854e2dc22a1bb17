#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <pthread.h>

// One named thread that handles queued items one after another, in the
// order they were queued. The owner decides what an item is and what waits:
// withQueue() lets it look at and change the queue under the thread's lock
// (to replace, coalesce or bound what waits), and whatever it keeps beside
// the queue may live under that lock too.
//
// An item is handled and then destroyed outside the lock. At stop() the
// thread either handles what is still queued (Stop::drain) or leaves it
// (Stop::drop); an item under way always completes.
template <typename Item> class WorkerThread
{
public:
    enum class Stop { drain, drop };
    using Handler = std::function<void(Item &)>;
    // Called under the lock as an item leaves the queue, before it is handled.
    using Taken = std::function<void(const Item &)>;

    // `name` is the thread's name as the system shows it (at most 15 bytes
    // are kept). Nothing runs before start().
    WorkerThread(std::string name, Stop stop, Handler handle, Taken taken = {})
        : m_name(std::move(name)), m_stop(stop), m_handle(std::move(handle)), m_taken(std::move(taken))
    {
    }
    // stop(); never from the thread itself.
    ~WorkerThread() { stop(); }

    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    // Starts the thread; `first` runs on it before any item. Once only.
    void start(std::function<void()> first = {})
    {
        m_thread = std::thread([this, first = std::move(first)] {
            pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
            if (first)
                first();
            run();
        });
    }

    void post(Item item)
    {
        withQueue([&](std::deque<Item> &queue) { queue.push_back(std::move(item)); });
    }

    // Runs `edit` on the queue under the lock, then wakes the thread.
    template <typename Edit> decltype(auto) withQueue(Edit &&edit)
    {
        struct Wake
        {
            std::condition_variable &wake;
            ~Wake() { wake.notify_one(); }
        } wake{m_wake};
        std::lock_guard guard(m_mutex);
        return edit(m_queue);
    }

    // Asks the thread to end and returns at once; any thread.
    void quit()
    {
        {
            std::lock_guard guard(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
    }

    // quit(), then waits for the thread to end.
    void stop()
    {
        quit();
        if (m_thread.joinable())
            m_thread.join();
    }

    // Waits until the queue is empty and no item is under way.
    void waitIdle()
    {
        std::unique_lock guard(m_mutex);
        m_idle.wait(guard, [this] { return m_queue.empty() && !m_busy; });
    }

    // From an item: waits `seconds` unless quit() comes first; false then.
    bool rest(double seconds)
    {
        std::unique_lock guard(m_mutex);
        return !m_wake.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return m_quit; });
    }

    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void run()
    {
        std::unique_lock guard(m_mutex);
        for (;;) {
            m_wake.wait(guard, [this] { return m_quit || !m_queue.empty(); });
            if (m_quit && (m_stop == Stop::drop || m_queue.empty()))
                return;
            {
                Item item = std::move(m_queue.front());
                m_queue.pop_front();
                if (m_taken)
                    m_taken(item);
                m_busy = true;
                guard.unlock();
                m_handle(item);
            }
            guard.lock();
            m_busy = false;
            if (m_queue.empty())
                m_idle.notify_all();
        }
    }

    const std::string m_name;
    const Stop m_stop;
    const Handler m_handle;
    const Taken m_taken;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Item> m_queue;
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_thread;
};
