/*
 * Exercises the static helpers of VOKServer: comparing version texts, recognising a download
 * address on its own host, and accepting a public key. The cases are mostly tables of hostile or
 * odd input beside the expected answer. The tests share no state, and keys are generated at run
 * time.
 */
#include "updates/VOKServer.h"

#include <gtest/gtest.h>

#include "TestSchluessel.h"
#include "netz/Base64.h"

using namespace vok;

TEST(VOKServer, Versionsvergleich) {
  struct Fall {
    const char* a;
    const char* b;
    bool neuer;
  };
  // Parts compare as numbers, so 1.10 beats 1.9, and missing parts count as zero, so 1.2 equals
  // 1.2.0. The 20-digit part exceeds std::int64_t and becomes 0, so 0.1 loses to 0.2.
  for (const auto& f :
       {Fall{"1.10", "1.9", true}, Fall{"1.2", "1.2.0", false}, Fall{"1.2.0.1", "1.2", true},
        Fall{"2.0-beta", "2.0", false}, Fall{"0.2.0", "0.1.6", true}, Fall{"0.1.6", "0.2.0", false},
        Fall{"", "0", false}, Fall{"99999999999999999999.1", "0.2", false}}) {
    EXPECT_EQ(VOKServer::neuer(f.a, f.b), f.neuer) << f.a << " vs " << f.b;
  }
  using T = std::vector<std::int64_t>;
  EXPECT_EQ(VOKServer::teile("2.0b3"), (T{2, 0}));
  // An empty part is dropped, whereas a part without leading digits, as in "beta.2", keeps its
  // place as 0.
  EXPECT_EQ(VOKServer::teile("1..2"), (T{1, 2}));
  EXPECT_EQ(VOKServer::teile("beta.2"), (T{0, 2}));
  EXPECT_EQ(VOKServer::teile(""), T{});
  EXPECT_EQ(VOKServer::teile("99999999999999999999.3."), (T{0, 3}));
}

TEST(VOKServer, EigeneAdresse) {
  struct Fall {
    std::optional<std::string> url;
    bool eigen;
  };
  const std::vector<Fall> faelle{
      {"https://vok.example/d/x.zip", true},
      {"https://www.vok.example/d/x.zip", true},
      {"https://vok.example:8443/x", true},
      {"http://vok.example/x", false},
      {"HTTPS://vok.example/x", false},
      {"https://dl.vok.example/x", false},
      {"https://vok.example.evil/x", false},
      {"https://evil/vok.example", false},
      // The host libcurl connects to decides, not the text before "@".
      {"https://vok.example@evil.example/x", false},
      {"https://", false},
      {"vok.example/x", false},
      {std::nullopt, false},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(VOKServer::eigeneAdresse(f.url, "vok.example"), f.eigen) << f.url.value_or("(keine)");
  EXPECT_FALSE(VOKServer::eigeneAdresse(std::string("https://vok.example/x"), ""));
  // The explicit length 27 keeps the embedded NUL, where a plain literal would end at
  // "vok.example".
  EXPECT_FALSE(VOKServer::eigeneAdresse(std::string("https://vok.example\0.evil/x", 27), "vok.example"));
}

TEST(VOKServer, OeffentlicherSchluessel) {
  auto paar = test::TestSchluessel::neu();
  const auto pem = paar.oeffentlichPem();
  EXPECT_TRUE(VOKServer::oeffentlicherSchluessel(pem));
  // The Base64 of the DER form, in lines, as the statement's key was once kept.
  std::string base64 = pem.substr(pem.find('\n') + 1);
  base64 = base64.substr(0, base64.find("-----END"));
  EXPECT_TRUE(VOKServer::oeffentlicherSchluessel(base64));
  EXPECT_FALSE(VOKServer::oeffentlicherSchluessel(""));
  EXPECT_FALSE(
      VOKServer::oeffentlicherSchluessel("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"));
  // Four further characters spoil an otherwise accepted key, so trailing data is not ignored.
  EXPECT_FALSE(VOKServer::oeffentlicherSchluessel(base64 + "AAAA"));
  // Too short an RSA key, and a key of another kind.
  EXPECT_FALSE(VOKServer::oeffentlicherSchluessel(test::TestSchluessel::neu(1024).oeffentlichPem()));
  std::shared_ptr<EVP_PKEY> ec(EVP_EC_gen("P-256"), EVP_PKEY_free);
  EXPECT_FALSE(VOKServer::oeffentlicherSchluessel(test::TestSchluessel{ec}.oeffentlichPem()));
}
