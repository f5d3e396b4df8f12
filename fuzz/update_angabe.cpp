// The signed version statement, the version comparison and the host check.
// Input byte 0 chooses: even, the rest is a statement that the target signs
// with its own key, so the checks behind the signature are reached; odd, the
// rest is "statement NUL signature" as a server could send it.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <memory>
#include <string>

#include "netz/Base64.h"
#include "updates/Angabe.h"
#include "updates/VOKServer.h"

namespace {

EVP_PKEY* schluessel() {
  static EVP_PKEY* k = EVP_RSA_gen(2048);
  return k;
}

std::string unterschrift(const std::string& text) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, schluessel());
  EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING);
  std::size_t n = 512;
  vok::Daten sig(n);
  EVP_DigestSign(ctx.get(), sig.data(), &n, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  sig.resize(n);
  return vok::Base64::kodieren(sig);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse < 1 || groesse > 65536) return 0;
  const std::string rest(reinterpret_cast<const char*>(daten) + 1, groesse - 1);
  std::string nutzlast = rest, signatur;
  if (daten[0] % 2 == 0) {
    signatur = unterschrift(nutzlast);
  } else if (auto null = rest.find('\0'); null != std::string::npos) {
    nutzlast = rest.substr(0, null);
    signatur = rest.substr(null + 1);
  }
  auto r = vok::Angabe::pruefen(nutzlast, signatur, schluessel(), "vok.example");
  if (auto* plan = std::get_if<vok::Angabe::Plan>(&r)) {
    if (plan->sha256.size() != 64 || !vok::Angabe::versionBrauchbar(plan->version) ||
        !vok::VOKServer::eigeneAdresse(plan->url, "vok.example"))
      __builtin_trap();
  }
  (void)vok::VOKServer::neuer(nutzlast, signatur);
  (void)vok::VOKServer::eigeneAdresse(nutzlast, "vok.example");
  (void)vok::VOKServer::oeffentlicherSchluessel(nutzlast);
  return 0;
}
