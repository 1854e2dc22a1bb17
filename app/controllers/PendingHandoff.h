#pragma once

#include "handoff/ManagerHandoff.h"

#include <QUuid>

#include <optional>

// The installer's request waiting for its one answer, and the instrument it
// brought: the first picture of that instrument answers it with success,
// any end before that with a failure. Answered once; nothing afterwards.
class PendingHandoff
{
public:
    // The request waits from the moment it is read, before its instrument
    // is imported: a refused import answers it too.
    void begin(const ManagerHandoff::Acknowledgement &acknowledgement);
    void awaitDevice(const QUuid &device) { m_device = device; }
    // A request waits for another instrument than `device`.
    bool waitsForOther(const QUuid &device) const { return m_device && *m_device != device; }
    // Answers a failure with `message`; nothing while no request waits.
    void fail(const QString &message);
    // Answers success when `device` is the awaited one; throws ScreenError
    // when the answer could not be given.
    void connected(const std::optional<QUuid> &device);

private:
    std::optional<ManagerHandoff::Acknowledgement> take();

    std::optional<ManagerHandoff::Acknowledgement> m_acknowledgement;
    std::optional<QUuid> m_device;
};
