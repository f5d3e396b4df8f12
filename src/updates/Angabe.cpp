/*
 * Turns a signed version statement into a Plan or the first Fehler found. pruefen checks the
 * signature over the raw bytes first and parses the JSON afterwards, so the field checks run only
 * on verified text. Its helpers keep no state, and text turns a failure into the sentence shown to
 * the user.
 */
#include "updates/Angabe.h"

#include "basis/Json.h"

#include <openssl/rsa.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "app/Sprache.h"
#include "netz/Base64.h"
#include "updates/VOKServer.h"

namespace vok {
namespace {

struct MdFrei {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A missing field and one of another type, such as a number or null, both give "", so callers
// cannot tell them from an empty string.
std::string textFeld(const nlohmann::json& o, const char* schluessel) {
  auto it = o.find(schluessel);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Upper-case digits fail here, so pruefen lowers the text before it asks.
bool hex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

bool Angabe::unterschriftGilt(EVP_PKEY* schluessel, std::string_view nachricht,
                              std::span<const std::uint8_t> unterschrift) {
  // The padding set below is an RSA setting, so a key of another type, such as EC, is turned away
  // first.
  if (schluessel == nullptr || EVP_PKEY_get_base_id(schluessel) != EVP_PKEY_RSA) return false;
  std::unique_ptr<EVP_MD_CTX, MdFrei> ctx(EVP_MD_CTX_new());
  // Points into ctx after the init and is freed with it, so it gets no owner of its own.
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, schluessel) != 1) return false;
  // Named, not left to the default: a PSS signature must not verify.
  if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) return false;
  return EVP_DigestVerify(ctx.get(), unterschrift.data(), unterschrift.size(),
                          reinterpret_cast<const unsigned char*>(nachricht.data()), nachricht.size()) == 1;
}

// An empty version passes, because a statement may leave it out. "2.4.1-beta" passes too, while
// "1..2" and "2/4" fail.
bool Angabe::versionBrauchbar(std::string_view version) {
  if (version.size() > 64 || version.find("..") != std::string_view::npos) return false;
  for (char c : version)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
          c == '_' || c == '-'))
      return false;
  return true;
}

std::variant<Angabe::Plan, Angabe::Fehler> Angabe::pruefen(std::string_view nutzlast,
                                                           std::string_view signatur, EVP_PKEY* schluessel,
                                                           std::string_view host) {
  if (nutzlast.empty() || signatur.empty()) return Fehler::keineAngabe;
  auto roh = Base64::dekodieren(signatur);
  // A signature that is not Base64 reports the same failure as one that does not verify.
  if (!roh || schluessel == nullptr || !unterschriftGilt(schluessel, nutzlast, *roh))
    return Fehler::unterschrift;

  auto geparst = json::objektOderNichts(nutzlast);
  if (!geparst) return Fehler::unlesbar;
  const auto& o = *geparst;
  // A statement without a product name passes this step; only a different name stops it.
  if (auto p = textFeld(o, "produkt"); !p.empty() && p != produkt) return Fehler::anderesProgramm;
  auto sha = textFeld(o, "sha256");
  // Updates::holen compares this text with its own lower-case sum character by character, so "AB"
  // must become "ab" here.
  for (auto& c : sha)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!hex64(sha)) return Fehler::pruefsumme;
  auto url = textFeld(o, "downloadUrl");
  if (!VOKServer::eigeneAdresse(url, host)) return Fehler::adresse;
  auto version = textFeld(o, "version");
  // Shares unlesbar with broken JSON but is checked last: a bad address together with a bad
  // version reports adresse.
  if (!versionBrauchbar(version)) return Fehler::unlesbar;
  return Plan{std::move(version), std::move(sha), std::move(url)};
}

std::string Angabe::text(Fehler f, std::string_view host) {
  const std::string h(host);
  switch (f) {
    case Fehler::keineAngabe:
      return std::string(Sprache::text("Der Server hat keine beglaubigte Angabe zur neuen Version geliefert.",
                                       "The server sent no signed information about the new version."));
    case Fehler::unterschrift:
      return std::string(Sprache::text("Die Angabe zur neuen Version trägt keine gültige Unterschrift.",
                                       "The information about the new version has no valid signature."));
    case Fehler::unlesbar:
      return std::string(Sprache::text("Die Angabe zur neuen Version ist unlesbar.",
                                       "The information about the new version is unreadable."));
    case Fehler::anderesProgramm:
      return std::string(Sprache::text("Die Angabe gehört zu einem anderen Programm.",
                                       "The information belongs to a different program."));
    case Fehler::pruefsumme:
      return std::string(Sprache::text("In der Angabe fehlt eine brauchbare Prüfsumme.",
                                       "The information lacks a usable checksum."));
    case Fehler::adresse:
      return Sprache::deutsch() ? "Die Adresse der neuen Version zeigt nicht auf " + h + "."
                                : "The address of the new version does not point to " + h + ".";
  }
  // Reached only by a number outside the enum, since each named failure returns above.
  return {};
}

}  // namespace vok
