#pragma once
// The device identity: a nine-digit ID derived from the hardware identifier
// and a retry counter, the one-time password, the access switch and the
// relay secret. Nothing is cached: every read consults the settings store,
// so a raised "idVersuch" or a new "passwort" counts from the next read.

#include <memory>
#include <optional>
#include <string>

#include "app/Einstellungen.h"

namespace vok {

class Kennung {
 public:
  static constexpr const char* passwortZeichen = "abcdefghjkmnpqrstuvwxyz23456789";
  static constexpr int passwortLaenge = 6;
  // Starts the relay secret's input. Must never change: the relay knows
  // devices by the secret derived from it.
  static constexpr const char* geheimnisEtikett = "VOK-Remote-Geheimnis|";

  // `geraet`: the hardware identifier, none or "" when unavailable.
  Kennung(std::shared_ptr<Einstellungen> speicher, std::string typ, std::optional<std::string> geraet);

  std::string id() const;
  std::string passwort() const;
  std::string passwortNeu() const;
  bool erlauben() const;
  std::string geheimnis() const;
  const std::string& geraet() const { return geraet_; }

  // Three groups of three digits for a nine-character text; anything else unchanged.
  static std::string formatiert(const std::string& id);
  // The ID for an explicit device identifier and counter.
  static std::string idFuer(const std::string& typ, const std::string& geraet, std::int64_t versuch);

 private:
  std::shared_ptr<Einstellungen> speicher_;
  std::string typ_;
  std::string geraet_;
};

}  // namespace vok
