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
    : m_writable(std::move(writable)), m_failed(std::move(failed)),
      m_worker("vantler-touch", WorkerThread<InputRecord::Bytes>::Stop::drop,
               [this](InputRecord::Bytes &record) { write(record); })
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
    m_worker.withQueue([&](std::deque<InputRecord::Bytes> &records) {
        if (m_pending > droppableBacklog && droppable)
            return;
        m_pending++;
        records.push_back(record);
    });
}

void InputWriter::start(int fd)
{
    m_fd = fd;
    m_worker.start(SessionThreads::blockPipeSignal);
}

void InputWriter::quit()
{
    m_worker.quit();
}

void InputWriter::stop()
{
    m_worker.stop();
}

int InputWriter::pending()
{
    return m_worker.withQueue([this](const std::deque<InputRecord::Bytes> &) { return m_pending; });
}

void InputWriter::write(const InputRecord::Bytes &record)
{
    if (m_writable()
        && !SessionThreads::writeAll(m_fd, reinterpret_cast<const char *>(record.data()), qsizetype(record.size())))
        m_failed();
    m_worker.withQueue([this](const std::deque<InputRecord::Bytes> &) { m_pending--; });
}
