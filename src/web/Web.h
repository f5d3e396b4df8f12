#pragma once
// The one HTTP client of the program: the cloud link, the vendor's web API and
// update downloads all go through Web::senden.
//
// Rules every request follows, whoever the caller is:
// - https, verified against the system trust store exactly as OpenSSL's
//   defaults find it (SSL_CERT_FILE and SSL_CERT_DIR replace it, as for the
//   relay), host name checked, TLS 1.2 or newer. Plain http only to a
//   loopback address; any other http address is refused before connecting.
// - Redirects are never followed. A 3xx answer comes back with its absolute
//   Location in `ort`; a caller that follows does it hop by hop and checks
//   each hop before the next request.
// - The answer body is capped while it is read (declared length or not,
//   chunked or not); past the cap the transfer stops with "zuGross".
// - Time: connecting (TCP and TLS) has its own limit; after that the request
//   fails when nothing moves in either direction for `stillstand`; `bis` is
//   an optional deadline for the whole request (small requests set it,
//   large downloads rely on the stall limit).
// - Sockets are opened close-on-exec; nothing is ever logged by the client
//   (request headers carry secrets).
//
// Threads: senden blocks the calling thread (never the main loop) until the
// answer is complete or the request failed. Any number of requests may run at
// once on different threads. Another thread cancels one through the stop
// token given with it; the call then returns "abgebrochen" within
// milliseconds.
//
// Reason words of a failed request:
//   "adresse"        not a usable http(s) address, plain http to a host that is
//                    not loopback, or a header line with a line break
//   "nichtErreichbar" name not resolved, connection refused or not made in time
//   "zertifikat"     the server's certificate is not trusted or not for this host
//   "tls"            the TLS handshake failed otherwise (for example below 1.2)
//   "zeit"           stall limit or deadline passed
//   "zuGross"        the answer is larger than the cap
//   "schreiben"      the descriptor given for the body refused a write
//   "abgebrochen"    cancelled through the stop token
//   "verbindung"     the connection broke or the server spoke no usable HTTP
//   "intern"         libcurl could not set up the request

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "basis/Daten.h"
#include "basis/Ergebnis.h"

namespace vok {

class Web {
 public:
  using Uhr = std::chrono::steady_clock;

  struct Anfrage {
    std::string adresse;
    // "GET", "POST", "PUT", "DELETE", "HEAD".
    std::string methode = "GET";
    // Complete header lines ("Name: value"); none may contain CR, LF or NUL.
    std::vector<std::string> kopfzeilen;
    // Sent as the request body when non-empty (and always with POST or PUT).
    std::string koerper;
    // Answer bodies larger than this fail with "zuGross".
    std::uint64_t hoechstens = 1024 * 1024;
    // TCP connection and TLS handshake.
    std::chrono::milliseconds verbindenFrist{std::chrono::seconds(10)};
    // Once connected: no byte sent or received for this long fails with "zeit".
    std::chrono::milliseconds stillstand{std::chrono::seconds(20)};
    // Deadline for the whole request; none for large downloads.
    std::optional<Uhr::time_point> bis;
    // When valid, the body is written to this descriptor as it arrives
    // (Antwort::koerper stays empty); the caller owns the descriptor.
    int ziel = -1;
    // Cancels the request from another thread.
    std::stop_token halt;
  };

  struct Antwort {
    int status = 0;
    Daten koerper;
    // Body bytes received (in memory or written to `ziel`).
    std::uint64_t laenge = 0;
    // Absolute target of a redirect answer; "" when there is none.
    std::string ort;
    std::string inhaltsTyp;
  };

  // Blocks until the answer is complete; see the reason words above. Any
  // HTTP status is an answer, 3xx, 4xx and 5xx included.
  static Ergebnis<Antwort> senden(const Anfrage& anfrage);

  // Scheme and host of an address as the transfer would read them; none when
  // the address is not http or https or cannot be parsed.
  struct Ziel {
    std::string schema;  // "http" or "https", lower case
    std::string host;    // lower case, IPv6 without brackets
  };
  static std::optional<Ziel> ziel(std::string_view adresse);
  // The host is 127.0.0.0/8, ::1 or "localhost".
  static bool loopback(std::string_view host);
  // The request rules allow this address (https, or http to loopback).
  static bool zulaessig(std::string_view adresse);

  // A short German description of a reason word, for log lines.
  static std::string beschreibung(std::string_view grund);

  // Sets up libcurl and OpenSSL once per process (every call does it when
  // needed). Call it early on a thread that lives as long as the process, so
  // their one-time state does not belong to a short-lived worker. False when
  // libcurl could not be set up.
  static bool einrichten();
};

}  // namespace vok
