/*
 * Holds an OpenSSL RSA key pair that neu() generates or laden() reads from a file, exports its
 * public half as PEM text and signs with its private half. Copies of the struct share one
 * EVP_PKEY, which is freed with the last of them.
 */
#pragma once
// RSA key pairs and signatures for tests of signed update statements.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "basis/Daten.h"

namespace vok::test {

struct TestSchluessel {
  std::shared_ptr<EVP_PKEY> paar;

  static TestSchluessel neu(unsigned bits = 2048) {
    return {std::shared_ptr<EVP_PKEY>(EVP_RSA_gen(bits), EVP_PKEY_free)};
  }
  // A private key in PEM (as testschluessel.sh writes it).
  static TestSchluessel laden(const std::filesystem::path& pem) {
    std::FILE* f = std::fopen(pem.c_str(), "r");
    // A file that cannot be opened or parsed leaves paar null, which EVP_PKEY_free accepts.
    EVP_PKEY* k = f != nullptr ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f != nullptr) std::fclose(f);
    return {std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free)};
  }

  std::string oeffentlichPem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), paar.get());
    char* p = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &p);
    // The bytes belong to the BIO and carry no terminating zero, so they are copied by length
    // before bio is freed.
    return std::string(p, static_cast<std::size_t>(n));
  }

  // RSA with SHA-256 over `text`; PKCS#1 v1.5 unless pss.
  Daten signieren(std::string_view text, bool pss = false) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;
    EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, paar.get());
    // pctx belongs to ctx and is not freed separately. The padding must be set after the init and
    // before signing.
    EVP_PKEY_CTX_set_rsa_padding(pctx, pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING);
    std::size_t n = 0;
    // With a null buffer this only reports the largest possible size, 256 bytes for a 2048-bit
    // key; the second call signs and sets n to the length written.
    EVP_DigestSign(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    Daten sig(n);
    EVP_DigestSign(ctx.get(), sig.data(), &n, reinterpret_cast<const unsigned char*>(text.data()),
                   text.size());
    sig.resize(n);
    return sig;
  }
};

}  // namespace vok::test
