/*
 * Takes web addresses apart, compares dotted version numbers, posts JSON requests and reads the
 * RSA key that updates are checked with. For a request, the joined address is parsed and its host
 * compared with the configured one before Web::senden gets it; the failure words that come back
 * are turned into German texts here. The functions share no state and need no order of calls.
 */
#include "updates/VOKServer.h"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <charconv>
#include <limits>

#include "app/Programmordner.h"
#include "basis/Json.h"
#include "netz/Base64.h"
#include "web/Web.h"

namespace vok {
namespace {

struct UrlFrei {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlTextFrei {
  void operator()(char* p) const { curl_free(p); }
};

std::optional<std::string> teil(CURLU* u, CURLUPart was) {
  char* roh = nullptr;
  if (curl_url_get(u, was, &roh, 0) != CURLUE_OK || roh == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlTextFrei> halter(roh);
  return std::string(roh);
}

// Takes ownership at once, so a refused key is freed too. Null gives an empty result.
EvpSchluessel nurRsa(EVP_PKEY* k) {
  EvpSchluessel s(k);
  if (!s || EVP_PKEY_get_base_id(s.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(s.get()) < 2048) return {};
  return s;
}

}  // namespace

std::optional<VOKServer::Adresse> VOKServer::zerlegen(std::string_view url) {
  // No NUL inside: libcurl would read a shorter address than the one checked.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlFrei> u(curl_url());
  if (!u) return std::nullopt;
  const std::string text(url);
  // The flag lets schemes through that libcurl cannot transfer, so a successful parse says nothing
  // about the scheme; callers have to compare it.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  auto schema = teil(u.get(), CURLUPART_SCHEME);
  auto host = teil(u.get(), CURLUPART_HOST);
  if (!schema || !host || host->empty()) return std::nullopt;
  Adresse a{*schema, *host, std::nullopt};
  if (auto port = teil(u.get(), CURLUPART_PORT)) {
    unsigned wert = 0;
    auto [ende, fehler] = std::from_chars(port->data(), port->data() + port->size(), wert);
    // The whole text must be a number of at most 65535, so the cast below loses nothing.
    if (fehler != std::errc() || ende != port->data() + port->size() || wert > 65535) return std::nullopt;
    a.port = static_cast<std::uint16_t>(wert);
  }
  return a;
}

bool VOKServer::eigeneAdresse(const std::optional<std::string>& url, std::string_view host) {
  if (!url || host.empty()) return false;
  // libcurl lower-cases the scheme it hands back; the comparison is exact.
  if (url->rfind("https://", 0) != 0) return false;
  auto a = zerlegen(*url);
  if (!a || a->schema != "https") return false;
  return a->host == host || a->host == "www." + std::string(host);
}

// "1.10.3-beta" gives 1, 10, 3; "2..x" gives 2, 0; an empty text gives an empty list.
std::vector<std::int64_t> VOKServer::teile(std::string_view version) {
  std::vector<std::int64_t> zahlen;
  std::size_t anfang = 0;
  while (anfang <= version.size()) {
    auto ende = version.find('.', anfang);
    if (ende == std::string_view::npos) ende = version.size();
    const auto stueck = version.substr(anfang, ende - anfang);
    // Moved on before the empty piece is skipped, otherwise the loop would stand still. At the end
    // it becomes size + 1, which stops the loop.
    anfang = ende + 1;
    if (stueck.empty()) continue;
    std::size_t ziffern = 0;
    while (ziffern < stueck.size() && stueck[ziffern] >= '0' && stueck[ziffern] <= '9') ++ziffern;
    std::int64_t wert = 0;
    if (ziffern > 0) {
      auto [p, fehler] = std::from_chars(stueck.data(), stueck.data() + ziffern, wert);
      if (fehler != std::errc()) wert = 0;
    }
    zahlen.push_back(wert);
  }
  return zahlen;
}

// Compares as numbers from the left: "1.10" is newer than "1.9" because 10 > 9. "1.2" and "1.2.0"
// are equal, so neither is newer.
bool VOKServer::neuer(std::string_view a, std::string_view b) {
  const auto x = teile(a), y = teile(b);
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    const auto xi = i < x.size() ? x[i] : 0, yi = i < y.size() ? y[i] : 0;
    if (xi != yi) return xi > yi;
  }
  return false;
}

VOKServer::Antwort VOKServer::anfrage(const UpdateKonfig& konfig, std::string_view pfad,
                                      const nlohmann::json& objekt, std::stop_token halt, Fristen fristen) {
  const std::string adresse = konfig.basis() + std::string(pfad);
  auto ziel = zerlegen(adresse);
  // Without its leading slash the path could run on into the host name, so the host is compared
  // after joining.
  if (konfig.host.empty() || pfad.empty() || pfad.front() != '/' || !ziel || ziel->host != konfig.host)
    return {0, std::nullopt, "Adresse"};
  Web::Anfrage a;
  a.adresse = adresse;
  a.methode = "POST";
  a.kopfzeilen = {"Content-Type: application/json",
                  "User-Agent: VOK Remote macOS Client/" + Programmordner::laufendes().version + " (Linux)"};
  a.koerper = json::text(objekt);
  a.hoechstens = 1 << 20;
  a.stillstand = fristen.stillstand;
  // A fixed point in time, so connecting, sending and receiving share the one limit.
  a.bis = Web::Uhr::now() + fristen.gesamt;
  a.halt = std::move(halt);
  auto r = Web::senden(a);
  if (!r) {
    if (r.grund() == "zeit") return {0, std::nullopt, "Der Server hat nicht rechtzeitig geantwortet."};
    if (r.grund() == "adresse") return {0, std::nullopt, "Adresse"};
    if (r.grund() == "zuGross") return {0, std::nullopt, "Unlesbare Antwort vom Server."};
    return {0, std::nullopt, "Keine Verbindung: " + Web::beschreibung(r.grund())};
  }
  const auto& k = r->koerper;
  auto o = json::objektOderNichts(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
  // The HTTP status is kept with the error: an HTML page sent with 502 gives 502, not 0.
  if (!o) return {r->status, std::nullopt, "Unlesbare Antwort vom Server."};
  return {r->status, std::move(*o), std::nullopt};
}

EvpSchluessel VOKServer::oeffentlicherSchluessel(std::string_view text) {
  if (text.find("-----BEGIN") != std::string_view::npos) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
    // The BIO reads from the caller's text without copying it; its length is an int, hence the
    // check above.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                  BIO_free);
    if (!bio) return {};
    return nurRsa(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  }
  std::string base64;
  for (char c : text)
    if (c != '\n' && c != '\r' && c != '\t' && c != ' ') base64 += c;
  auto der = Base64::dekodieren(base64);
  if (!der || der->size() > static_cast<std::size_t>(std::numeric_limits<long>::max())) return {};
  // d2i_PUBKEY moves p behind the bytes it has read, which is how leftover bytes are noticed
  // below.
  const unsigned char* p = der->data();
  EvpSchluessel s = nurRsa(d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())));
  // Trailing bytes after the key are not part of any key we issued.
  if (s && p != der->data() + der->size()) return {};
  return s;
}

}  // namespace vok
