#pragma once

#include <QString>
#include <QUuid>

#include <optional>

// Instrument passwords in the system keyring (the Secret Service through
// libsecret here, the Keychain on macOS), one item per identifier, and the
// executable's askpass personality that hands them to ssh. No state.
namespace MPCPassword {
// Attributes of every item: "service" = this, "account" = upper-case id.
inline constexpr char service[] = "com.tessarine.vantler.ssh";

// The password, or nothing when no item exists. Without allowUI a locked
// keyring fails instead of asking the user to unlock it.
std::optional<QString> read(const QUuid &id, bool allowUI = true);
// Creates the item, or replaces the secret of an existing one (its label stays).
void save(const QString &password, const QUuid &id);
// What remove() makes of a session without any Secret Service (no session
// bus, or nothing owns the service's name and nothing can be started for it).
enum class NoService {
    Fails,   // an error like any other
    Ignored, // nothing can be stored there, so nothing needs removing
};
// Deletes the item, asking to unlock its keyring where it is locked; a missing
// item is not an error, an item that stays locked is.
void remove(const QUuid &id, NoService noService = NoService::Fails);

// The very first call of main(). Returns at once unless ssh started this
// executable as its askpass program; then it answers and ends the process.
void answerPasswordRequest();
}
