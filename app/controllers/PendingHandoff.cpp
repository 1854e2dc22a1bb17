#include "PendingHandoff.h"

#include "core/ScreenError.h"

void PendingHandoff::begin(const ManagerHandoff::Acknowledgement &acknowledgement)
{
    m_acknowledgement = acknowledgement;
    m_device.reset();
}

std::optional<ManagerHandoff::Acknowledgement> PendingHandoff::take()
{
    std::optional<ManagerHandoff::Acknowledgement> taken;
    taken.swap(m_acknowledgement);
    m_device.reset();
    return taken;
}

void PendingHandoff::fail(const QString &message)
{
    const auto acknowledgement = take();
    if (!acknowledgement)
        return;
    try {
        acknowledgement->confirmError(message);
    } catch (const ScreenError &) {
        // The installer learns nothing more from a failed answer.
    }
}

void PendingHandoff::connected(const std::optional<QUuid> &device)
{
    if (!m_acknowledgement || device != m_device)
        return;
    take()->confirmConnected();
}
