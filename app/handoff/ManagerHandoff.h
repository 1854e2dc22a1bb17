#pragma once

#include "devices/MPCDevice.h"

#include <QString>
#include <QStringList>

#include <optional>

class MPCDeviceStore;

// The installer Orrastel hands an instrument connection over: it writes one
// request file into a private folder and starts the application with the
// file's path after `option`. This reads and checks the request, imports it
// as the saved and selected instrument (host key pinned, password in the
// keyring) and later tells the installer the outcome in an acknowledgement
// file beside the request.
//
// Another program writes what is trusted here, so every file operation runs
// relative to one opened descriptor of the folder, never through a path
// resolved again, and the folder and the request must belong to the user
// alone. All failures are ScreenErrors. Main thread only; no instances.
class ManagerHandoff
{
public:
    ManagerHandoff() = delete;

    static constexpr char option[] = "--manager-connection";
    // Bytes of a request: 1 to largestRequest, read in pieces of readPiece.
    static constexpr qsizetype largestRequest = 65535;
    static constexpr qsizetype readPiece = 8192;
    // Characters (code points) of an acknowledged error message.
    static constexpr qsizetype longestMessage = 1024;

    // The answer to one request whose name passed the checks. Plain value;
    // the controller answers once, success or failure.
    class Acknowledgement
    {
    public:
        // The request's file name, e.g. connection-<32 hex digits>.json.
        const QString &requestName() const { return m_requestName; }
        // Writes {"status":"connected"} as <requestName>.ack.
        void confirmConnected() const;
        // Writes {"status":"error","message":...} with the message's first
        // non-empty line, cut to longestMessage; no message when none is left.
        // Write errors are thrown with the system's text, any other failure
        // with the generic handoff message.
        void confirmError(const QString &message) const;

        bool operator==(const Acknowledgement &) const = default;

    private:
        friend class ManagerHandoff;
        explicit Acknowledgement(const QString &requestName) : m_requestName(requestName) {}
        void write(const QString &status, const std::optional<QString> &message) const;

        QString m_requestName;
    };

    // <data folder>/Tessarine/Orrastel/screen-handoff (on macOS under
    // ~/Library/Application Support). Computed once; empty when the user's
    // data folder is unknown or not absolute, which refuses every request.
    // The application never creates it.
    static QString directory();

    // The argument after the only `option` (the program path counts as an
    // argument); nothing without the option. Throws when it is repeated or last.
    static std::optional<QString> path(const QStringList &arguments);
    // Throws unless the path is exactly directory()/<request name>.
    static Acknowledgement acknowledgement(const QString &path);
    // Reads, removes and checks the request, then pins the host key, stores
    // the password, saves and selects the record. Returns the saved record;
    // its passwordID names the temporary keyring item of a password that is
    // not to be remembered. A failure after pinning leaves neither a new
    // known-hosts file nor the temporary keyring item behind.
    static MPCDevice importConnection(const QString &path, MPCDeviceStore &store);

    // What a request's bytes ask for once every check that needs neither the
    // folder nor a write has passed: the record to save (no passwordID; the
    // discoveryID of the saved record with its id), its host key as sent, and
    // the password to store (none with a key file).
    struct CheckedRequest
    {
        MPCDevice device;
        QString publicKey;
        std::optional<QString> password;
    };
    // Decodes and checks the request against the saved list; throws the
    // ScreenErrors importConnection throws for the content of a request.
    static CheckedRequest checkRequest(const QByteArray &bytes, const QList<MPCDevice> &saved);
};
