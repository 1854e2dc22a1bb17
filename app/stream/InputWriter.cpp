#include "InputWriter.h"

#include "SessionThreads.h"

namespace {

bool onGrid(int x, int y)
{
    return x >= 0 && x < InputRecord::gridSize && y >= 0 && y < InputRecord::gridSize;
}

} // namespace

std::optional<InputRecord::Bytes> InputRecord::touch(TouchPhase phase, int x, int y)
{
    if (!onGrid(x, y))
        return std::nullopt;
    return Bytes{phase.rawValue(), quint8(x & 0xFF), quint8(x >> 8), quint8(y & 0xFF), quint8(y >> 8)};
}

std::optional<InputRecord::Bytes> InputRecord::swipe(int x, int y, int distance)
{
    if (!onGrid(x, y))
        return std::nullopt;
    quint8 type;
    if (distance >= -80 && distance <= -48)
        type = 4;
    else if (distance >= 48 && distance <= 80)
        type = 5;
    else
        return std::nullopt;
    const int magnitude = distance < 0 ? -distance : distance;
    return Bytes{type, quint8(x & 0xFF), quint8((x >> 8) | (magnitude & 0xF8)), quint8(y & 0xFF), quint8(y >> 8)};
}

InputRecord::Bytes InputRecord::control(MPCControl control)
{
    return control.packet(false);
}

InputWriter::InputWriter(std::function<bool()> writable, std::function<void()> failed)
    : m_writable(std::move(writable)), m_failed(std::move(failed))
{
}

InputWriter::~InputWriter()
{
    stop();
}

void InputWriter::send(const InputRecord::Bytes &record, bool droppable)
{
    if (!m_writable())
        return;
    {
        std::lock_guard guard(m_lock);
        if (m_pending > droppableBacklog && droppable)
            return;
        m_pending++;
        m_records.push_back(record);
    }
    m_changed.notify_one();
}

void InputWriter::start(int fd)
{
    m_thread = std::thread([this, fd] { run(fd); });
}

void InputWriter::quit()
{
    {
        std::lock_guard guard(m_lock);
        m_quit = true;
    }
    m_changed.notify_all();
}

void InputWriter::stop()
{
    quit();
    if (m_thread.joinable())
        m_thread.join();
}

int InputWriter::pending()
{
    std::lock_guard guard(m_lock);
    return m_pending;
}

void InputWriter::run(int fd)
{
    SessionThreads::enter("vantler-touch");
    std::unique_lock guard(m_lock);
    for (;;) {
        m_changed.wait(guard, [this] { return m_quit || !m_records.empty(); });
        if (m_quit)
            return;
        const InputRecord::Bytes record = m_records.front();
        m_records.pop_front();
        guard.unlock();
        if (m_writable()
            && !SessionThreads::writeAll(fd, reinterpret_cast<const char *>(record.data()), qsizetype(record.size())))
            m_failed();
        guard.lock();
        m_pending--;
    }
}
