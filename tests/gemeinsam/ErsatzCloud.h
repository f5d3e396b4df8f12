/*
 * Runs a Python child process with its standard input and output on two pipes and talks to it in
 * lines: one JSON command goes out, one JSON line comes back. The constructor blocks until the
 * child reports its port, so laeuft() tells straight afterwards whether the server can be used.
 * The methods that set or read the server's state go through befehl(), which pairs a write with
 * the next line read. There is no lock, so one object belongs to one thread at a time. The
 * destructor asks the child to end and kills it if it does not.
 */
#pragma once
// The stand-in cloud (ersatz_cloud.py) as a test fixture: one HTTPS server on
// 127.0.0.1 with the test CA's certificate, started per test and ended with
// the object. Tests set the cloud's state and per-path answers and read the
// requests it received.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestCa.h"

#ifndef VOK_ERSATZ_CLOUD
#define VOK_ERSATZ_CLOUD "tests/gemeinsam/ersatz_cloud.py"
#endif

namespace vok::test {

class ErsatzCloud {
 public:
  using Json = nlohmann::json;
  // fremdesZertifikat serves the CA fixture's other certificate and key pair. klar still passes
  // the normal pair but adds "--klar" and changes the scheme in adresse().
  enum class Art { tls, fremdesZertifikat, klar };

  explicit ErsatzCloud(Art art = Art::tls) : klar_(art == Art::klar) {
    const auto& ca = TestCa::gemeinsam();
    const bool fremd = art == Art::fremdesZertifikat;
    const std::string crt = (fremd ? ca.fremdZertifikat() : ca.zertifikat()).string();
    const std::string key = (fremd ? ca.fremdSchluessel() : ca.schluessel()).string();
    int ein[2], aus[2];
    // O_CLOEXEC keeps these descriptors out of other programs the test starts; dup2() in the child
    // clears the flag on its copies 0 and 1, so those two survive the exec.
    if (::pipe2(ein, O_CLOEXEC) != 0) return;
    if (::pipe2(aus, O_CLOEXEC) != 0) {
      ::close(ein[0]);
      ::close(ein[1]);
      return;
    }
    std::vector<std::string> args = {"python3", VOK_ERSATZ_CLOUD, "--zertifikat", crt, "--schluessel", key};
    if (klar_) args.push_back("--klar");
    // The pointers lead into the strings of args, so args must not change from here on. The list
    // is built before fork() because a child of a threaded process should not allocate memory.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(ein[0], 0);
      ::dup2(aus[1], 1);
      ::execvp("python3", argv.data());
      ::_exit(127);
    }
    ::close(ein[0]);
    ::close(aus[1]);
    // With the child's ends closed here, a child that dies shows up in zeile() as end of file
    // instead of a 20-second wait.
    ein_ = ein[1];
    aus_ = aus[0];
    const std::string erste = zeile();
    // "port 8443" gives 8443. Any other first line, or none, leaves port_ at 0.
    if (erste.rfind("port ", 0) == 0) port_ = std::stoi(erste.substr(5));
  }

  ~ErsatzCloud() {
    if (ein_ >= 0) {
      const std::string ende = "{\"befehl\": \"ende\"}\n";
      [[maybe_unused]] auto n = ::write(ein_, ende.data(), ende.size());
      ::close(ein_);
    }
    if (pid_ > 0) {
      // 100 rounds of 20 ms give the child about two seconds to leave by itself. After that
      // SIGKILL and a blocking waitpid() make sure no zombie stays behind.
      for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (aus_ >= 0) ::close(aus_);
  }
  ErsatzCloud(const ErsatzCloud&) = delete;
  ErsatzCloud& operator=(const ErsatzCloud&) = delete;

  bool laeuft() const { return port_ > 0; }
  int port() const { return port_; }
  // "https://127.0.0.1:PORT" ("http://" for Art::klar).
  std::string adresse() const {
    return std::string(klar_ ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
  }

  // dump() escapes line breaks inside strings, so a command is one line whatever it contains. A
  // failed write or an unreadable reply gives an empty object, not an exception; callers that need
  // a field must check for it.
  Json befehl(const Json& b) {
    const std::string t = b.dump() + "\n";
    if (::write(ein_, t.data(), t.size()) != static_cast<ssize_t>(t.size())) return Json::object();
    auto j = Json::parse(zeile(), nullptr, false);
    return j.is_discarded() ? Json::object() : j;
  }
  void cloud(Json werte) {
    werte["befehl"] = "cloud";
    befehl(werte);
  }
  void regel(const std::string& pfad, Json antwort, const std::string& methode = "") {
    Json b = {{"befehl", "regel"}, {"pfad", pfad}, {"antwort", std::move(antwort)}};
    if (!methode.empty()) b["methode"] = methode;
    befehl(b);
  }
  void regelnLoeschen() { befehl({{"befehl", "regeln_loeschen"}}); }
  // Every request received so far: methode, pfad, kopf (lower-case names), koerper.
  std::vector<Json> anfragen() {
    auto a = befehl({{"befehl", "anfragen"}});
    std::vector<Json> liste;
    if (a.contains("anfragen") && a["anfragen"].is_array())
      for (auto& e : a["anfragen"]) liste.push_back(e);
    return liste;
  }
  Json zustand() { return befehl({{"befehl", "zustand"}}); }
  // Requests received so far for the path (query ignored).
  std::vector<Json> anfragen(const std::string& pfad) {
    std::vector<Json> liste;
    // A recorded "/a?x=1" is compared as "/a". Without a '?' find() returns npos and substr()
    // keeps the whole path.
    for (auto& e : anfragen())
      if (e["pfad"].get<std::string>().substr(0, e["pfad"].get<std::string>().find('?')) == pfad)
        liste.push_back(e);
    return liste;
  }

 private:
  // Reads byte by byte so that nothing after the line break is taken from the next reply. The 200
  // ms polls let the deadline be checked while the child is silent. On timeout or end of file the
  // text read so far is returned.
  std::string zeile() {
    std::string t;
    char c = 0;
    const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < ende) {
      pollfd p{aus_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      if (::read(aus_, &c, 1) != 1) break;
      if (c == '\n') return t;
      t.push_back(c);
    }
    return t;
  }

  pid_t pid_ = -1;
  int ein_ = -1, aus_ = -1;
  int port_ = 0;
  bool klar_ = false;
};

}  // namespace vok::test
