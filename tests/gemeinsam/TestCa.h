#pragma once
// A private CA for tests of TLS clients (relay, cloud, updates): made once per
// test program in a temporary folder by testca.sh. Clients trust it through
// SSL_CERT_FILE, exactly as production trusts the system store; nothing is
// switched off for tests.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#ifndef VOK_TESTCA_SKRIPT
#define VOK_TESTCA_SKRIPT "tests/gemeinsam/testca.sh"
#endif

namespace vok::test {

struct TestCa {
  std::filesystem::path ordner;
  std::filesystem::path ca() const { return ordner / "ca.crt"; }
  std::filesystem::path zertifikat() const { return ordner / "server.crt"; }
  std::filesystem::path schluessel() const { return ordner / "server.key"; }
  // Self-signed for the same names; no client trusts it.
  std::filesystem::path fremdZertifikat() const { return ordner / "fremd.crt"; }
  std::filesystem::path fremdSchluessel() const { return ordner / "fremd.key"; }

  // Makes the files once per process; empty `ordner` when openssl failed.
  static const TestCa& gemeinsam() {
    static const TestCa ca = [] {
      TestCa c;
      c.ordner = std::filesystem::temp_directory_path() / ("vok-testca-" + std::to_string(::getpid()));
      const std::string befehl = std::string("sh '") + VOK_TESTCA_SKRIPT + "' '" + c.ordner.string() + "'";
      if (std::system(befehl.c_str()) != 0) c.ordner.clear();
      return c;
    }();
    return ca;
  }
  // Trusted by every TLS client of this process from now on.
  void vertrauen() const { ::setenv("SSL_CERT_FILE", ca().c_str(), 1); }
};

}  // namespace vok::test
