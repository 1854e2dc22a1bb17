#pragma once

#include "MPCDevice.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class QSettings;

// The saved instruments and the selection, kept in the user's settings, and
// the application's data folder with each instrument's known-hosts file.
// Used from the main thread only. Every change is written to the settings
// file at once; when that fails, a ScreenError is thrown and the list and the
// selection stay as they were.
class MPCDeviceStore
{
public:
    static constexpr char devicesKey[] = "savedMPCs";
    static constexpr char selectionKey[] = "selectedMPC";

    // Loads the list and the selection from `defaults` (not owned), or from the
    // application's standard settings when none is given.
    explicit MPCDeviceStore(QSettings *defaults = nullptr);
    ~MPCDeviceStore();
    MPCDeviceStore(const MPCDeviceStore &) = delete;
    MPCDeviceStore &operator=(const MPCDeviceStore &) = delete;

    // In the order of saving, the most recently saved last.
    const QList<MPCDevice> &devices() const { return m_devices; }
    std::optional<QUuid> selectedID() const { return m_selectedID; }
    // Setting no id removes the stored selection.
    void setSelectedID(const std::optional<QUuid> &id);
    std::optional<MPCDevice> selected() const;

    // Inserts or replaces (and moves to the end) the record with this id.
    void save(const MPCDevice &device);
    // Removes the keyring item, the record, the selection if it was this
    // record, and the known-hosts file. A keyring failure changes nothing,
    // except that a key login needs no Secret Service to be forgotten.
    void forget(const MPCDevice &device);

    // Makes `publicKey` the only key ssh accepts for this instrument.
    void pin(const QString &publicKey, const MPCDevice &device);
    // Imports the instrument the sibling product Lindqvel had set up, once,
    // while no instrument is saved here.
    void migrateLegacy(const QString &host, int port);

    // <data folder>/Tessarine/Vantler and <data folder>/Tessarine/Lindqvel.
    static QString directory();
    static QString legacyDirectory();

private:
    std::unique_ptr<QSettings> m_ownedSettings;
    QSettings *m_settings;
    QList<MPCDevice> m_devices;
    std::optional<QUuid> m_selectedID;
};
