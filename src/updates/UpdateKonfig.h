#pragma once
// The build settings of the updates: the vendor's update host and the
// update-signing public key, set by whoever builds the program
// (VOK_UPDATE_HOST, VOK_UPDATE_SCHLUESSEL). A build without both offers
// no updates.

#include <cstdint>
#include <optional>
#include <string>

namespace vok {

struct UpdateKonfig {
  std::string host;        // "" : not configured
  std::string schluessel;  // PEM text of the RSA public key; "" : not configured
  // Port of the version request; none: 443. Tests reach a stand-in server
  // on loopback through VOK_UPDATE_PORT.
  std::optional<std::uint16_t> port;

  bool eingerichtet() const { return !host.empty() && !schluessel.empty(); }
  // "https://" + host (+ ":" + port when one is set).
  std::string basis() const {
    return "https://" + host + (port ? ":" + std::to_string(*port) : std::string());
  }

  // This build's settings, with VOK_UPDATE_PORT from the environment.
  static UpdateKonfig ausBuild();
  static std::optional<std::uint16_t> portAusUmgebung();
};

}  // namespace vok
