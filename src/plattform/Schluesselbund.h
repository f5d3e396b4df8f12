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

  struct Lesung {
    bool erreicht = false;            // the keyring answered
    std::optional<std::string> wert;  // none: no item, or not valid UTF-8
  };
  // The stored UTF-8 value, telling a missing item from a keyring that
  // could not be reached (a caller keeps what it knew in that case).
  virtual Lesung nachsehen(std::string_view konto) = 0;
  // The stored UTF-8 value, or none when there is no item, it is not valid
  // UTF-8, or the keyring cannot be reached.
  std::optional<std::string> lesen(std::string_view konto) { return nachsehen(konto).wert; }

  // Stores or replaces the value; none or "" deletes every item of the
  // account. True when the keyring now holds what was asked (deleting an item
  // that does not exist counts as success); false when it could not be reached
  // or refused.
  virtual bool schreiben(std::string_view konto, std::optional<std::string_view> wert) = 0;
};

}  // namespace vok
