#pragma once
// A stand-in web server for update tests and benchmarks: HTTPS with the test
// CA's certificate on 127.0.0.1, one thread per connection, answers set per
// path. Binary bodies (an update ZIP), files streamed from disk, redirects,
// slow bodies and bodies without a length are what the update client meets.

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vok::test {

class ErsatzWebserver {
 public:
  struct Antwort {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> kopf;
    std::string koerper;
    // When set, the body is this file, streamed.
    std::filesystem::path datei;
    // No Content-Length: the body ends when the connection closes.
    bool ohneLaenge = false;
    // Pause before each piece of `stueck` bytes (a slow server).
    std::chrono::milliseconds pause{0};
    std::size_t stueck = 1 << 16;

    // Built step by step: Antwort().mit("text").status(404).
    Antwort& mit(std::string k) { return koerper = std::move(k), *this; }
    Antwort& mitStatus(int s) { return status = s, *this; }
    Antwort& nach(std::string ort) { return kopf.emplace_back("Location", std::move(ort)), *this; }
    Antwort& aus(std::filesystem::path d) { return datei = std::move(d), *this; }
    Antwort& ohneGroesse() { return ohneLaenge = true, *this; }
    Antwort& langsam(std::chrono::milliseconds p, std::size_t s) { return pause = p, stueck = s, *this; }
  };
  struct Anfrage {
    std::string methode, pfad, koerper;
    std::map<std::string, std::string> kopf;  // names in lower case
  };

  ErsatzWebserver();
  ~ErsatzWebserver();
  ErsatzWebserver(const ErsatzWebserver&) = delete;
  ErsatzWebserver& operator=(const ErsatzWebserver&) = delete;

  bool laeuft() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }

  // Answers requests for `pfad` (without the query); other paths get 404.
  void regel(const std::string& pfad, Antwort a);
  std::vector<Anfrage> anfragen();

 private:
  void annehmen();
  void bedienen(int fd);

  SSL_CTX* ctx_ = nullptr;
  int lauscher_ = -1;
  int wecker_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> ende_{false};
  std::mutex sperre_;
  std::map<std::string, Antwort> regeln_;
  std::vector<Anfrage> anfragen_;
  std::vector<std::thread> verbindungen_;
  std::thread annehmer_;
};

}  // namespace vok::test
