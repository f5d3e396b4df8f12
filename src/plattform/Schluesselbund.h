#pragma once
// The program's secrets (fixed password, cloud key) in the user's keyring,
// one item per account under the service "de.vokwerk.remote.mac.client".
//
// Lifecycle: made once by the platform, kept for the life of the process.
// Threads: any thread; calls are serialised inside. Each call is a blocking
// round trip to the keyring, bounded by the implementation's deadline, so
// call it at start-up or off the main loop. Values are never logged.

#include <optional>
#include <string>
#include <string_view>

namespace vok {

class Schluesselbund {
 public:
  virtual ~Schluesselbund() = default;

  // The stored UTF-8 value, or none when there is no item, it is not valid
  // UTF-8, or the keyring cannot be reached.
  virtual std::optional<std::string> lesen(std::string_view konto) = 0;

  // Stores or replaces the value; none or "" deletes every item of the
  // account. True when the keyring now holds what was asked (deleting an item
  // that does not exist counts as success); false when it could not be reached
  // or refused.
  virtual bool schreiben(std::string_view konto, std::optional<std::string_view> wert) = 0;
};

}  // namespace vok
