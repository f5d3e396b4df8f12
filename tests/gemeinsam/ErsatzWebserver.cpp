/*
 * Serves one request per TLS connection: an accept thread hands each connection to a thread of its
 * own, which reads the request, records it, looks up the answer for its path, sends it and closes.
 * sperre_ guards the rules and the recorded requests, which the test's thread shares with the
 * connection threads. Shutdown rests on the wake pipe: its one byte is never read, so it stays
 * readable and ends the accept thread's wait and the pauses of slow answers alike.
 */
#include "ErsatzWebserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "TestCa.h"

namespace vok::test {
namespace {

// SSL_write() takes an int length, so a call gets at most 1 MiB and the loop moves on by what was
// written. False means the connection can no longer be used for sending.
bool allesSenden(SSL* ssl, const char* d, std::size_t n) {
  while (n > 0) {
    const int w = SSL_write(ssl, d, static_cast<int>(std::min<std::size_t>(n, 1 << 20)));
    if (w <= 0) return false;
    d += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

// Each failing step returns early with port_ still 0, which is how laeuft() reports it. The
// destructor copes with such a half-built object by checking each handle.
ErsatzWebserver::ErsatzWebserver() {
  // A client that hangs up mid-body must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  const auto& ca = TestCa::gemeinsam();
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (ctx_ == nullptr || ca.ordner.empty() ||
      SSL_CTX_use_certificate_chain_file(ctx_, ca.zertifikat().c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, ca.schluessel().c_str(), SSL_FILETYPE_PEM) != 1)
    return;
  lauscher_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int ja = 1;
  ::setsockopt(lauscher_, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t l = sizeof a;
  // The port in the address is 0, so the kernel picks a free one; getsockname() writes it back
  // into the same structure.
  if (::bind(lauscher_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lauscher_, 64) != 0 ||
      ::getsockname(lauscher_, reinterpret_cast<sockaddr*>(&a), &l) != 0 || ::pipe2(wecker_, O_CLOEXEC) != 0)
    return;
  port_ = ntohs(a.sin_port);
  // Started last, because the thread uses the listener and the wake pipe at once.
  annehmer_ = std::thread([this] { annehmen(); });
}

ErsatzWebserver::~ErsatzWebserver() {
  ende_ = true;
  if (wecker_[1] >= 0) [[maybe_unused]]
    auto n = ::write(wecker_[1], "x", 1);
  // The accept thread goes first: it alone adds to verbindungen_, so the list is final when the
  // next loop walks it. sperre_ must not be held here, as connection threads take it before they
  // can finish.
  if (annehmer_.joinable()) annehmer_.join();
  for (auto& t : verbindungen_) t.join();
  // Closed only after the joins, since the threads still poll these descriptors.
  for (int fd : {lauscher_, wecker_[0], wecker_[1]})
    if (fd >= 0) ::close(fd);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

void ErsatzWebserver::regel(const std::string& pfad, Antwort a) {
  std::lock_guard lock(sperre_);
  regeln_[pfad] = std::move(a);
}

std::vector<ErsatzWebserver::Anfrage> ErsatzWebserver::anfragen() {
  std::lock_guard lock(sperre_);
  return anfragen_;
}

void ErsatzWebserver::annehmen() {
  while (!ende_) {
    pollfd p[2] = {{lauscher_, POLLIN, 0}, {wecker_[0], POLLIN, 0}};
    // A readable wake pipe skips the accept and leads back to the check of ende_.
    if (::poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) continue;
    const int fd = ::accept4(lauscher_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(sperre_);
    // Finished threads stay in the list until the destructor joins them.
    verbindungen_.emplace_back([this, fd] { bedienen(fd); });
  }
}

void ErsatzWebserver::bedienen(int fd) {
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  // Every way out of this method goes through here once. SSL_free() does not close a descriptor
  // set with SSL_set_fd(), hence the separate close.
  const auto schliessen = [&] {
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);
  };
  if (SSL_accept(ssl) != 1) return schliessen();

  std::string roh;
  char puffer[16384];
  std::size_t kopfEnde = std::string::npos;
  // The header may arrive in several pieces, so the search for the blank line is repeated after
  // each read, up to about 64 KiB.
  while ((kopfEnde = roh.find("\r\n\r\n")) == std::string::npos && roh.size() < 65536) {
    const int n = SSL_read(ssl, puffer, sizeof puffer);
    if (n <= 0) return schliessen();
    roh.append(puffer, static_cast<std::size_t>(n));
  }
  if (kopfEnde == std::string::npos) return schliessen();
  Anfrage anfrage;
  std::size_t zeile = roh.find("\r\n");
  {
    const std::string erste = roh.substr(0, zeile);
    // "GET /a?x=1 HTTP/1.1" has its spaces at 3 and 10, so the path is the 6 characters from 4.
    // With a single space both searches meet and the path stays empty.
    const auto a = erste.find(' '), b = erste.rfind(' ');
    anfrage.methode = erste.substr(0, a);
    anfrage.pfad = a != b ? erste.substr(a + 1, b - a - 1) : "";
  }
  // zeile stands on the line break before the next header, which therefore starts at zeile + 2.
  // The last header ends at kopfEnde, which stops the loop. A repeated name overwrites the earlier
  // value.
  while (zeile < kopfEnde) {
    const auto naechste = roh.find("\r\n", zeile + 2);
    const std::string z = roh.substr(zeile + 2, naechste - zeile - 2);
    if (auto d = z.find(':'); d != std::string::npos) {
      std::string name = z.substr(0, d);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      const auto wert = z.find_first_not_of(' ', d + 1);
      anfrage.kopf[name] = wert == std::string::npos ? "" : z.substr(wert);
    }
    zeile = naechste;
  }
  anfrage.koerper = roh.substr(kopfEnde + 4);
  if (auto l = anfrage.kopf.find("content-length"); l != anfrage.kopf.end()) {
    // Part of the body may have come with the header: of 10 announced bytes with 4 already there,
    // only 6 are awaited. At most 1 MiB is required.
    const auto soll = std::min<std::size_t>(std::stoul(l->second), 1 << 20);
    while (anfrage.koerper.size() < soll) {
      const int n = SSL_read(ssl, puffer, sizeof puffer);
      if (n <= 0) return schliessen();
      anfrage.koerper.append(puffer, static_cast<std::size_t>(n));
    }
  }
  Antwort a;
  a.status = 404;
  {
    // The request is recorded before anything is sent, so a client that has its answer also finds
    // the request in anfragen(). The rule is copied, so a later regel() does not touch an answer
    // in progress.
    std::lock_guard lock(sperre_);
    anfragen_.push_back(anfrage);
    if (auto r = regeln_.find(anfrage.pfad.substr(0, anfrage.pfad.find('?'))); r != regeln_.end())
      a = r->second;
  }

  std::ifstream datei;
  std::uint64_t laenge = a.koerper.size();
  if (!a.datei.empty()) {
    datei.open(a.datei, std::ios::binary);
    std::error_code f;
    laenge = std::filesystem::file_size(a.datei, f);
  }
  std::string kopf = "HTTP/1.1 " + std::to_string(a.status) + " Antwort\r\nConnection: close\r\n";
  for (const auto& [n, w] : a.kopf) kopf += n + ": " + w + "\r\n";
  if (!a.ohneLaenge) kopf += "Content-Length: " + std::to_string(laenge) + "\r\n";
  kopf += "\r\n";
  if (!allesSenden(ssl, kopf.data(), kopf.size())) return schliessen();
  // HEAD gets the same header as GET, including the length, but no body.
  if (anfrage.methode == "HEAD") return schliessen();

  // At least one byte, because a piece size of 0 would look like the end of the body.
  std::vector<char> stueck(std::max<std::size_t>(1, a.stueck));
  std::size_t gesendet = 0;
  while (!ende_) {
    std::size_t n = 0;
    if (!a.datei.empty()) {
      datei.read(stueck.data(), static_cast<std::streamsize>(stueck.size()));
      n = static_cast<std::size_t>(datei.gcount());
    } else {
      // 10 bytes in pieces of 4 go out as 4, 4 and 2; the next round gets 0 and ends the loop.
      n = std::min(stueck.size(), a.koerper.size() - gesendet);
      std::copy_n(a.koerper.data() + gesendet, n, stueck.data());
    }
    if (n == 0) break;
    if (a.pause.count() > 0) {
      pollfd p{wecker_[0], POLLIN, 0};
      // The pause is a wait on the wake pipe: a timeout returns 0 and sending goes on, while a
      // wake-up breaks the body off so that the destructor need not wait for a slow answer.
      if (::poll(&p, 1, static_cast<int>(a.pause.count())) > 0) break;
    }
    if (!allesSenden(ssl, stueck.data(), n)) break;
    gesendet += n;
  }
  schliessen();
}

}  // namespace vok::test
