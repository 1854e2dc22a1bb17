#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class TcpProbe;

// A plain TCP connection attempt made before ssh runs. It never decides
// whether to connect: where the system asks the user for local-network
// access on a first attempt, it gives that question its moment. "waiting"
// means the system holds the attempt.
class NetworkProbe : public QObject
{
    Q_OBJECT

public:
    enum class State { waiting, ready, failed };

    using QObject::QObject;
    ~NetworkProbe() override = default;

    // Delivered on the main thread.
    std::function<void(State)> onState;

    virtual void start(const QString &host, int port) = 0;
    virtual void cancel() = 0;
};

// The attempt as a TcpProbe without a time limit of its own: the controller
// gives it its deadline. Linux has no local-network permission, so it reports
// only ready or failed.
class TcpNetworkProbe : public NetworkProbe
{
    Q_OBJECT

public:
    explicit TcpNetworkProbe(QObject *parent = nullptr);
    ~TcpNetworkProbe() override;

    void start(const QString &host, int port) override;
    void cancel() override;

private:
    void report(State state);

    std::unique_ptr<TcpProbe> m_probe;
};
