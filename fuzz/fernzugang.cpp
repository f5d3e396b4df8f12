// The relay registration as the host reads it: the input is everything the
// relay sends on a registration connection (the answer, then frames). The
// real Fernzugang reads it to the end; calls it finds are started and
// dropped (no second connection). Must not crash, hang or grow.

#include <pthread.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>

#include "basis/Fd.h"
#include "netz/Fernzugang.h"

namespace {

constexpr std::size_t groessteEingabe = 64 * 1024;

// Pauses of the loop tell that the input has been read; nothing else waits.
class Ende final : public vok::Zeitgeber {
 public:
  Zeitpunkt jetzt() override { return std::chrono::steady_clock::now(); }
  bool schlafen(std::chrono::milliseconds, std::stop_token halt) override {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    std::unique_lock lock(sperre_);
    if (std::string(name) == "vok.fern") {
      fertig_ = true;
      signal_.notify_all();
    }
    signal_.wait(lock, halt, [] { return false; });
    return false;
  }
  void warten() {
    std::unique_lock lock(sperre_);
    signal_.wait(lock, [&] { return fertig_; });
  }

 private:
  std::mutex sperre_;
  std::condition_variable_any signal_;
  bool fertig_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse > groessteEingabe) return 0;
  int paar[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paar) != 0) return 0;
  // The relay's end stays open (the host's writes must succeed) but ends its stream.
  vok::Fd relais(paar[1]);
  const int puffer = 1 << 20;
  ::setsockopt(relais.get(), SOL_SOCKET, SO_SNDBUF, &puffer, sizeof puffer);
  std::size_t fertig = 0;
  while (fertig < groesse) {
    const auto r = ::send(relais.get(), daten + fertig, groesse - fertig, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r <= 0) break;
    fertig += static_cast<std::size_t>(r);
  }
  ::shutdown(relais.get(), SHUT_WR);
  auto gastgeber = std::make_shared<vok::Kanal>(vok::Fd(paar[0]));

  auto ende = std::make_shared<Ende>();
  vok::Fernzugang::Optionen o;
  o.zeitgeber = ende;
  o.zeiten.anmeldeAntwort = std::chrono::seconds(1);
  o.zeiten.stille = std::chrono::seconds(1);
  bool erster = true;
  o.kanalFuer = [&](std::string_view) -> std::shared_ptr<vok::Kanal> {
    if (!erster) return nullptr;
    erster = false;
    return gastgeber;
  };
  vok::Fernzugang f("relais", "123456789", "geheim", "p", "v", nullptr, nullptr, o);
  f.starten();
  ende->warten();
  f.anhalten();
  return 0;
}
