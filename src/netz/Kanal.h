#pragma once
// One TCP connection (optionally TLS) with blocking start, complete write and
// exact-count read, each bounded by a deadline.
//
// Lifecycle: created open and unstarted; usable once starten() returned true;
// closed for good by schliessen(), a failed or timed-out start, write or read,
// or the end of the stream. A closed channel answers schreiben() with false
// and lesen(n >= 1) with nothing; there is no reopening.
//
// Threads: one reading thread and one writing thread may work at the same time;
// schliessen() and offen() may be called from any thread and wake every
// blocked call. Two concurrent lesen() or two concurrent schreiben() calls are
// not supported. For TLS the SSL object is guarded by a mutex held only around
// the non-blocking OpenSSL calls, never across a wait, so a blocked read does
// not stall the writer.

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "basis/Daten.h"
#include "basis/Fd.h"
#include "basis/Wecker.h"

namespace vok {

class Kanal {
 public:
  using Dauer = std::chrono::milliseconds;
  static constexpr Dauer startZeit = std::chrono::seconds(12);

  // A connected socket handed over by a listener; starten() only checks it.
  // `vorgelesen`: bytes the listener already read from it, delivered first.
  explicit Kanal(Fd verbunden, Daten vorgelesen = {});
  // An outgoing connection to host and port; starten() connects (and runs the
  // TLS handshake, verifying certificate and host name against the system trust
  // store, which SSL_CERT_FILE can replace).
  Kanal(std::string host, std::uint16_t port, bool tls);
  ~Kanal();
  Kanal(const Kanal&) = delete;
  Kanal& operator=(const Kanal&) = delete;

  // TLS connection to the relay at "host[:port]" (default port 47820),
  // started within 12 s, with the magic "VOKR" already sent.
  static std::shared_ptr<Kanal> zumServer(std::string_view adresse);

  // True when connected (and TLS established) within zeit; otherwise closed.
  bool starten(Dauer zeit);
  // Writes every byte or fails within the write limit (30 s); failure closes.
  bool schreiben(const std::uint8_t* daten, std::size_t groesse);
  bool schreiben(const Daten& d) { return schreiben(d.data(), d.size()); }
  // Exactly n bytes, or nothing. n <= 0 gives an empty block at once. Without
  // zeit it waits for ever (until closed); with zeit every receive round has
  // that long (a silence limit); `bis` bounds the whole read, however the
  // bytes trickle in. Running out of time closes the channel. The buffer
  // grows with the bytes that arrive, never ahead of them.
  std::optional<Daten> lesen(std::int64_t n, std::optional<Dauer> zeit,
                             std::optional<std::chrono::steady_clock::time_point> bis = std::nullopt);
  // Idempotent; wakes blocked calls and ends the connection for the peer.
  void schliessen();
  bool offen() const { return offen_.load(); }

  // The write limit; 30 s unless a test shortens it.
  void schreibFrist(Dauer frist) { schreibFristMs_ = frist.count(); }

 private:
  using Uhr = std::chrono::steady_clock;
  enum class Warte { bereit, abgelaufen, zu };
  struct SslFrei {
    void operator()(SSL* s) const { SSL_free(s); }
  };
  struct SslCtxFrei {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };

  Warte warten(short ereignis, std::optional<Uhr::time_point> frist);
  bool verbinden(Uhr::time_point frist);
  bool tlsBeginnen(Uhr::time_point frist);
  int sock() const { return sock_.load(); }

  std::atomic<bool> offen_{true};
  std::atomic<std::int64_t> schreibFristMs_{30000};
  // The socket number is set once by starten(); the Fd owns it.
  Fd besitz_;
  std::atomic<int> sock_{-1};
  std::mutex fdSperre_;
  // Readable once schliessen() ran, waking every poll.
  Wecker wecker_;

  Daten vorgelesen_;  // the reading thread's only
  std::string host_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
  bool angenommen_ = false;
  std::mutex sslSperre_;
  std::unique_ptr<SSL_CTX, SslCtxFrei> ctx_;
  std::unique_ptr<SSL, SslFrei> ssl_;
};

}  // namespace vok
