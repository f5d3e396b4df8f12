/*
 * Carries bytes over one non-blocking socket and makes the calls look blocking: each operation
 * tries the socket or OpenSSL first and sleeps in warten() only when that would block. starten()
 * must succeed before reading or writing, since it connects and creates the SSL object.
 * schreiben() and empfangen() then share the socket, with sslSperre_ serialising OpenSSL. Failures
 * and expired limits end in schliessen(), which clears offen_, shuts the socket down and fires
 * wecker_, so a thread sleeping in warten() returns.
 */
#include "netz/Kanal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "netz/Netz.h"

namespace vok {

namespace {

constexpr std::size_t leseStueck = 64 * 1024;

void nichtBlockierend(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void tcpOptionen(int fd) {
  const int ein = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &ein, sizeof ein);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &ein, sizeof ein);
  // Dead peers are noticed after about 2 minutes of silence.
  const int leerlauf = 60, abstand = 10, anzahl = 6;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &leerlauf, sizeof leerlauf);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &abstand, sizeof abstand);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &anzahl, sizeof anzahl);
  // Everything queued in the kernel goes out before anything sent later, so
  // bulk data waiting there would hold up pictures and pings: only what the
  // peer has not yet taken may wait there, the rest waits in our own
  // queues, where the more urgent goes first.
  const int ungesendet = 256 * 1024;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &ungesendet, sizeof ungesendet);
  // A receiver slower than the line (a file going to a slow disk) would let
  // the peer fill the kernel's automatically grown buffer with tens of MB,
  // all of it read before the next acknowledgement or ping. The window is
  // clamped instead of the buffer, so the tuning stays and no system limit
  // shrinks it further. 1 MB ahead of an acknowledgement is about 5 ms at
  // disk speed, and still fills a 30 ms line at 33 MB/s.
  const int fenster = 1 << 20;
  ::setsockopt(fd, IPPROTO_TCP, TCP_WINDOW_CLAMP, &fenster, sizeof fenster);
}

bool istIpAdresse(const std::string& host) {
  // An in6_addr is large enough for either result; only the return value matters.
  in6_addr puffer{};
  return ::inet_pton(AF_INET, host.c_str(), &puffer) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &puffer) == 1;
}

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the peer
// is gone. Block it on this thread for the call and swallow one that arrived.
class OhneSigpipe {
 public:
  OhneSigpipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t wartend;
    sigpending(&wartend);
    // Remembers a SIGPIPE that was pending before the call, because the destructor must not
    // swallow a signal this object did not cause.
    schonWartend_ = sigismember(&wartend, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &alt_);
  }
  ~OhneSigpipe() {
    if (!schonWartend_) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      // A zero timeout makes sigtimedwait() only collect what is already pending. This has to
      // happen before the old mask returns, or the signal would be delivered at that moment.
      const timespec sofort{0, 0};
      while (sigtimedwait(&pipe, nullptr, &sofort) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &alt_, nullptr);
  }
  OhneSigpipe(const OhneSigpipe&) = delete;
  OhneSigpipe& operator=(const OhneSigpipe&) = delete;

 private:
  sigset_t alt_{};
  bool schonWartend_ = false;
};

}  // namespace

// Without a working wecker_ a blocked call could not be woken, so such a channel starts out
// closed.
Kanal::Kanal(Fd verbunden, Daten vorgelesen) : vorgelesen_(std::move(vorgelesen)), angenommen_(true) {
  if (!wecker_.gueltig()) offen_ = false;
  if (verbunden.gueltig()) {
    nichtBlockierend(verbunden.get());
    tcpOptionen(verbunden.get());
    sock_ = verbunden.get();
    besitz_ = std::move(verbunden);
  } else {
    offen_ = false;
  }
}

Kanal::Kanal(Fd verbunden, SSL_CTX* tlsServer) : Kanal(std::move(verbunden)) {
  tls_ = true;
  // ctx_ frees one reference on destruction, so the channel takes its own and the listener's
  // context stays alive.
  if (tlsServer != nullptr && SSL_CTX_up_ref(tlsServer) == 1) {
    ctx_.reset(tlsServer);
  } else {
    offen_ = false;
  }
}

Kanal::Kanal(std::string host, std::uint16_t port, bool tls) : Kanal(Fd{}) {
  // The delegated constructor closed the channel because it got no socket; here that is normal
  // until verbinden() makes one, so the flag is set again.
  offen_ = wecker_.gueltig();
  angenommen_ = false;
  host_ = std::move(host);
  port_ = port;
  tls_ = tls;
}

Kanal::~Kanal() {
  schliessen();
}

std::shared_ptr<Kanal> Kanal::zumServer(std::string_view adresse) {
  auto kanal = fuerServer(adresse);
  if (!kanal->zumServerStarten()) return nullptr;
  return kanal;
}

std::shared_ptr<Kanal> Kanal::fuerServer(std::string_view adresse) {
  auto [host, port] = Netz::teilen(adresse);
  // "[::1]:47820" names an IPv6 address in brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::make_shared<Kanal>(std::move(host), port, true);
}

bool Kanal::zumServerStarten() {
  static constexpr std::uint8_t magie[] = {'V', 'O', 'K', 'R'};
  // The magic goes through schreiben() and therefore inside TLS, as the first application data.
  if (starten(startZeit) && schreiben(magie, sizeof magie)) return true;
  schliessen();
  return false;
}

// Waits for the event, the deadline or schliessen(), whichever comes first. Without a deadline it
// waits until one of the other two happens. Ready only means that the caller should try again:
// errors and hang-ups also set revents, and the next socket call reports them.
Kanal::Warte Kanal::warten(short ereignis, std::optional<Uhr::time_point> frist) {
  for (;;) {
    if (!offen_) return Warte::zu;
    int ms = -1;
    if (frist) {
      // Rounded up, so 0.4 ms left still polls for 1 ms instead of counting as expired; the loop
      // computes the rest anew after an interruption.
      const auto rest = std::chrono::ceil<std::chrono::milliseconds>(*frist - Uhr::now()).count();
      if (rest <= 0) return Warte::abgelaufen;
      ms = static_cast<int>(std::min<std::int64_t>(rest, INT_MAX));
    }
    pollfd fds[2] = {{sock(), ereignis, 0}, {wecker_.fd(), POLLIN, 0}};
    const int r = ::poll(fds, 2, ms);
    if (r < 0 && errno != EINTR) return Warte::zu;
    // Closing takes precedence over a socket that became ready at the same time.
    if (!offen_ || (r > 0 && fds[1].revents != 0)) return Warte::zu;
    if (r > 0 && fds[0].revents != 0) return Warte::bereit;
  }
}

bool Kanal::starten(Dauer zeit) {
  const auto frist = Uhr::now() + zeit;
  bool ok = false;
  if (!offen_) {
    ok = false;
  } else if (angenommen_) {
    // An accepted socket only has to be connected and free of errors.
    ok = warten(POLLOUT, frist) == Warte::bereit;
    int fehler = 0;
    socklen_t laenge = sizeof fehler;
    sockaddr_storage gegenueber{};
    socklen_t adressLaenge = sizeof gegenueber;
    // getpeername() fails on a socket that is not connected, which SO_ERROR alone would not
    // reveal.
    ok = ok && ::getsockopt(sock(), SOL_SOCKET, SO_ERROR, &fehler, &laenge) == 0 && fehler == 0 &&
         ::getpeername(sock(), reinterpret_cast<sockaddr*>(&gegenueber), &adressLaenge) == 0;
    ok = ok && (!tls_ || tlsBeginnen(frist));
  } else {
    ok = verbinden(frist) && (!tls_ || tlsBeginnen(frist));
  }
  if (!ok) schliessen();
  // Another thread may have closed the channel during the start, so success is reported only if it
  // is still open.
  return ok && offen_;
}

bool Kanal::verbinden(Uhr::time_point frist) {
  addrinfo hinweis{};
  hinweis.ai_family = AF_UNSPEC;
  hinweis.ai_socktype = SOCK_STREAM;
  addrinfo* liste = nullptr;
  const std::string dienst = std::to_string(port_);
  if (::getaddrinfo(host_.c_str(), dienst.c_str(), &hinweis, &liste) != 0 || liste == nullptr) return false;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> adressen(liste, &::freeaddrinfo);

  for (const addrinfo* a = adressen.get(); a != nullptr; a = a->ai_next) {
    Fd neu(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (!neu.gueltig()) continue;
    tcpOptionen(neu.get());
    {
      // schliessen() clears offen_ before it takes this lock. Either the check below sees that, or
      // schliessen() finds the new socket and shuts it down. The lock also covers the replacement
      // of besitz_, which gives up the previous attempt's descriptor.
      std::lock_guard sperre(fdSperre_);
      if (!offen_) return false;
      sock_ = neu.get();
      besitz_ = std::move(neu);
    }
    // An immediate refusal moves on to the next address; EINPROGRESS is the normal case for a
    // non-blocking connect.
    if (::connect(sock(), a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) continue;
    const Warte w = warten(POLLOUT, frist);
    // The deadline is shared by all addresses, so once it has passed, or the channel was closed,
    // trying another is pointless.
    if (w != Warte::bereit) return false;
    // A failed connect makes the socket writable too; SO_ERROR tells the two apart.
    int fehler = 0;
    socklen_t laenge = sizeof fehler;
    if (::getsockopt(sock(), SOL_SOCKET, SO_ERROR, &fehler, &laenge) == 0 && fehler == 0) return true;
  }
  return false;
}

bool Kanal::tlsBeginnen(Uhr::time_point frist) {
  // An accepted socket is the server side; its context came with it.
  const bool server = angenommen_;
  if (!server) {
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_ || SSL_CTX_set_default_verify_paths(ctx_.get()) != 1) return false;
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
  }
  ssl_.reset(SSL_new(ctx_.get()));
  if (!ssl_ || SSL_set_fd(ssl_.get(), sock()) != 1) return false;
  // Partial writes let SSL_write() return after part of a large block, so schreiben() can count
  // progress and release the lock in between.
  SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // An address is matched against the certificate's IP entries and gets no server name extension,
  // which is defined for host names only.
  if (!server && istIpAdresse(host_)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), host_.c_str()) != 1) return false;
  } else if (!server) {
    if (SSL_set_tlsext_host_name(ssl_.get(), host_.c_str()) != 1 ||
        SSL_set1_host(ssl_.get(), host_.c_str()) != 1) {
      return false;
    }
  }
  for (;;) {
    int fehler = 0;
    {
      std::lock_guard sperre(sslSperre_);
      OhneSigpipe ohne;
      // SSL_get_error() also looks at this thread's error queue, so an old entry would turn a
      // harmless "want read" into a failure.
      ERR_clear_error();
      const int r = server ? SSL_accept(ssl_.get()) : SSL_connect(ssl_.get());
      if (r == 1) return server || SSL_get_verify_result(ssl_.get()) == X509_V_OK;
      fehler = SSL_get_error(ssl_.get(), r);
    }
    if (fehler == SSL_ERROR_WANT_READ) {
      if (warten(POLLIN, frist) != Warte::bereit) return false;
    } else if (fehler == SSL_ERROR_WANT_WRITE) {
      if (warten(POLLOUT, frist) != Warte::bereit) return false;
    } else {
      return false;
    }
  }
}

bool Kanal::schreiben(const std::uint8_t* daten, std::size_t groesse) {
  if (!offen_) return false;
  // One deadline covers the whole block; partial progress does not extend it.
  const auto frist = Uhr::now() + std::chrono::milliseconds(schreibFristMs_.load());
  std::size_t fertig = 0;
  while (fertig < groesse) {
    if (!offen_) return false;
    short ereignis = POLLOUT;
    if (ssl_) {
      int fehler = 0;
      {
        std::lock_guard sperre(sslSperre_);
        OhneSigpipe ohne;
        ERR_clear_error();
        const int stueck = static_cast<int>(std::min<std::size_t>(groesse - fertig, INT_MAX));
        const int r = SSL_write(ssl_.get(), daten + fertig, stueck);
        if (r > 0) {
          fertig += static_cast<std::size_t>(r);
          continue;
        }
        fehler = SSL_get_error(ssl_.get(), r);
      }
      // TLS may have to read before it can write, so the wait follows what OpenSSL asked for, not
      // the direction of the call.
      if (fehler == SSL_ERROR_WANT_READ) {
        ereignis = POLLIN;
      } else if (fehler != SSL_ERROR_WANT_WRITE) {
        schliessen();
        return false;
      }
    } else {
      const auto r = ::send(sock(), daten + fertig, groesse - fertig, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r > 0) {
        fertig += static_cast<std::size_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        schliessen();
        return false;
      }
    }
    const Warte w = warten(ereignis, frist);
    if (w == Warte::zu) return false;
    if (w == Warte::abgelaufen) {
      // Part of the block may already be sent, and the peer could not find the next record's
      // start, so the channel cannot be used further.
      schliessen();
      return false;
    }
  }
  return true;
}

std::optional<Daten> Kanal::lesen(std::int64_t n, std::optional<Dauer> zeit,
                                  std::optional<Uhr::time_point> bis) {
  if (n <= 0) return Daten{};
  return empfangen(static_cast<std::size_t>(n), zeit, bis, true);
}

std::optional<Daten> Kanal::lesenTeil(std::size_t hoechstens, std::optional<Dauer> zeit) {
  if (hoechstens == 0) return Daten{};
  return empfangen(hoechstens, zeit, std::nullopt, false);
}

// Common part of lesen() and lesenTeil(). With ganz it loops until anzahl bytes are there; without
// it the first bytes that arrive end the call. Bytes the listener had already read come first and
// are handed out even if the channel has closed since.
std::optional<Daten> Kanal::empfangen(std::size_t anzahl, std::optional<Dauer> zeit,
                                      std::optional<Uhr::time_point> bis, bool ganz) {
  Daten puffer;
  std::size_t gefuellt = 0;
  if (!vorgelesen_.empty()) {
    const std::size_t k = std::min(anzahl, vorgelesen_.size());
    puffer.assign(vorgelesen_.begin(), vorgelesen_.begin() + static_cast<std::ptrdiff_t>(k));
    vorgelesen_.erase(vorgelesen_.begin(), vorgelesen_.begin() + static_cast<std::ptrdiff_t>(k));
    gefuellt = k;
    if (!ganz) return puffer;
  }
  while (gefuellt < anzahl) {
    if (!offen_) return std::nullopt;
    // Grows only when the buffer is full, at most 64 KiB at a time: for 150,000 bytes it becomes
    // 65,536, then 131,072, then 150,000. An announced length alone thus reserves little memory.
    if (puffer.size() == gefuellt) puffer.resize(gefuellt + std::min(anzahl - gefuellt, leseStueck));
    const std::size_t frei = puffer.size() - gefuellt;
    short ereignis = POLLIN;
    bool ende = false;
    if (ssl_) {
      int fehler = 0;
      {
        std::lock_guard sperre(sslSperre_);
        OhneSigpipe ohne;
        ERR_clear_error();
        const int r = SSL_read(ssl_.get(), puffer.data() + gefuellt,
                               static_cast<int>(std::min<std::size_t>(frei, INT_MAX)));
        if (r > 0) {
          gefuellt += static_cast<std::size_t>(r);
          if (!ganz) break;
          continue;
        }
        fehler = SSL_get_error(ssl_.get(), r);
      }
      if (fehler == SSL_ERROR_WANT_WRITE) {
        ereignis = POLLOUT;
      } else if (fehler != SSL_ERROR_WANT_READ) {
        ende = true;
      }
    } else {
      const auto r = ::recv(sock(), puffer.data() + gefuellt, frei, MSG_DONTWAIT);
      if (r > 0) {
        gefuellt += static_cast<std::size_t>(r);
        if (!ganz) break;
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      // errno is valid only for a negative result; zero means the peer ended the stream.
      ende = r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
    if (ende) {
      schliessen();
      return std::nullopt;
    }
    std::optional<Uhr::time_point> frist = bis;
    // zeit starts afresh with each wait while bis stays fixed. With zeit 5 s and bis 8 s ahead, a
    // byte arriving after 4 s allows waiting until 8 s, not 9 s.
    if (zeit) frist = std::min(frist.value_or(Uhr::time_point::max()), Uhr::now() + *zeit);
    const Warte w = warten(ereignis, frist);
    if (w == Warte::zu) return std::nullopt;
    if (w == Warte::abgelaufen) {
      schliessen();
      return std::nullopt;
    }
  }
  // Cuts off the unused tail, which a partial read usually leaves.
  puffer.resize(gefuellt);
  return puffer;
}

void Kanal::schliessen() {
  // The exchange lets exactly one caller do the work, however many threads close at once.
  if (!offen_.exchange(false)) return;
  {
    std::lock_guard sperre(fdSperre_);
    // Only shut down, not closed: the descriptor stays with besitz_, so a thread still using the
    // number cannot hit an unrelated, newly opened file.
    if (sock() >= 0) ::shutdown(sock(), SHUT_RDWR);
  }
  wecker_.wecken();
}

}  // namespace vok
