/*
 * Sends one HTTP or HTTPS request per call and blocks the calling thread until it has ended,
 * failed, been cancelled or run out of time. senden checks the address through ziel and zulaessig,
 * sets up a libcurl transfer and drives it in a loop; the callbacks run inside that loop and
 * record their progress in a Lauf on its stack. Failures come back as short reason words, which
 * beschreibung turns into German text. Redirects are not followed but reported to the caller.
 * Calls share only libcurl's one-time initialisation.
 */
#include "web/Web.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <mutex>

#include "basis/Datei.h"

namespace vok {
namespace {

// libcurl's handles, released exactly once (a transfer leaves its multi
// handle before either is cleaned up).
struct EasyLoeschen {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiLoeschen {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct UrlLoeschen {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ListeLoeschen {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct TextLoeschen {
  void operator()(char* t) const { curl_free(t); }
};
using Easy = std::unique_ptr<CURL, EasyLoeschen>;
using Multi = std::unique_ptr<CURLM, MultiLoeschen>;
using Url = std::unique_ptr<CURLU, UrlLoeschen>;
using Liste = std::unique_ptr<curl_slist, ListeLoeschen>;
using CurlText = std::unique_ptr<char, TextLoeschen>;

// The static runs the initialisation once, even when several threads arrive together. A failure is
// remembered as well, so later calls fail without another try.
bool bereit() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// above 127 could become as plain char.
std::string klein(std::string t) {
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  return t;
}

// What a running transfer shares with libcurl's callbacks.
struct Lauf {
  const Web::Anfrage* anfrage = nullptr;
  Daten koerper;
  // Counts body bytes even when they go to a descriptor and koerper stays empty. It never exceeds
  // the request's hoechstens.
  std::uint64_t empfangen = 0;
  std::uint64_t kopfBytes = 0;
  // libcurl reports the same write error whichever callback check stopped the transfer; these two
  // flags keep the real reason for senden.
  bool zuGross = false;
  bool schreibfehler = false;
};

// Header lines are not kept (status, type and Location come from libcurl);
// only their amount is bounded.
constexpr std::uint64_t kopfHoechstens = 256 * 1024;

// Returning fewer bytes than were handed over makes libcurl abort the transfer. The limit applies
// to the sum of the header lines: 262144 bytes pass, one more stops it.
std::size_t kopfEmpfangen(char*, std::size_t, std::size_t n, void* z) {
  auto* lauf = static_cast<Lauf*>(z);
  lauf->kopfBytes += n;
  if (lauf->kopfBytes > kopfHoechstens) {
    lauf->zuGross = true;
    return 0;
  }
  return n;
}

std::size_t koerperEmpfangen(char* daten, std::size_t, std::size_t n, void* z) {
  auto* lauf = static_cast<Lauf*>(z);
  // Subtracting avoids an overflow that adding could cause, and cannot go below zero because
  // empfangen stays within the limit. With a limit of 100 and 90 received, 10 more pass; 11 are
  // refused and none of that piece is kept.
  if (n > lauf->anfrage->hoechstens - lauf->empfangen) {
    lauf->zuGross = true;
    return 0;
  }
  if (lauf->anfrage->ziel >= 0) {
    // Pieces written before a failure stay in the file, so after an error the caller's descriptor
    // may hold part of a body.
    if (!allesSchreiben(lauf->anfrage->ziel, std::string_view(daten, n))) {
      lauf->schreibfehler = true;
      return 0;
    }
  } else {
    lauf->koerper.insert(lauf->koerper.end(), daten, daten + n);
  }
  lauf->empfangen += n;
  return n;
}

curl_socket_t socketOeffnen(void*, curlsocktype, curl_sockaddr* a) {
  // Close-on-exec is set as the socket is created, leaving no moment in which a program started by
  // another thread could inherit the connection.
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

// Trust exactly what OpenSSL's defaults trust: the system store, or the file
// and folder named by SSL_CERT_FILE and SSL_CERT_DIR.
CURLcode tlsEinrichten(CURL*, void* ctx, void*) {
  return SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ctx)) == 1 ? CURLE_OK
                                                                           : CURLE_SSL_CACERT_BADFILE;
}

// Stopped callbacks arrive here as a write error and would fall under "verbindung", which is why
// senden looks at the flags in Lauf first. Cancelling and the loop's own deadlines do not pass
// through here.
std::string grundAus(CURLcode c) {
  switch (c) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return "adresse";
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return "nichtErreichbar";
    case CURLE_OPERATION_TIMEDOUT:
      return "zeit";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ISSUER_ERROR:
      return "zertifikat";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
      return "tls";
    // Comes from a declared length above the limit; it shares its word with the count in the
    // callbacks.
    case CURLE_FILESIZE_EXCEEDED:
      return "zuGross";
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
      return "intern";
    default:
      return "verbindung";
  }
}

bool kopfzeileSauber(std::string_view z) {
  // A line break would start a further header line and a NUL would cut this one short. The length
  // 3 is needed because the literal would otherwise end at its NUL and that character would not be
  // searched for.
  return z.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

std::optional<Web::Ziel> Web::ziel(std::string_view adresse) {
  if (!bereit()) return std::nullopt;
  Url url(curl_url());
  if (!url) return std::nullopt;
  const std::string a(adresse);
  // c_str() would end at the NUL, and a shorter address than the given one would be judged.
  if (a.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, a.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* roh = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &roh, 0) != CURLUE_OK) return std::nullopt;
  CurlText schema(roh);
  roh = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &roh, 0) != CURLUE_OK) return std::nullopt;
  CurlText host(roh);
  Ziel z{klein(schema.get()), klein(host.get())};
  if (z.schema != "http" && z.schema != "https") return std::nullopt;
  // libcurl returns IPv6 hosts in brackets, which inet_pton in loopback does not read.
  if (z.host.size() >= 2 && z.host.front() == '[' && z.host.back() == ']')
    z.host = z.host.substr(1, z.host.size() - 2);
  if (z.host.empty()) return std::nullopt;
  return z;
}

// Names other than "localhost" are not resolved, so a name that merely points to this machine does
// not count. The name has to be in lower case, as ziel delivers it.
bool Web::loopback(std::string_view host) {
  if (host == "localhost") return true;
  const std::string h(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Unencrypted http is accepted only for this machine itself; other hosts need https.
bool Web::zulaessig(std::string_view adresse) {
  const auto z = ziel(adresse);
  return z && (z->schema == "https" || loopback(z->host));
}

// May be called repeatedly; ziel and senden also run this step themselves.
bool Web::einrichten() {
  return bereit();
}

// The last text covers "intern" and words not listed here, so a new reason needs its own line to
// be told apart.
std::string Web::beschreibung(std::string_view grund) {
  if (grund == "adresse") return "Adresse nicht zulässig";
  if (grund == "nichtErreichbar") return "Keine Verbindung zum Server";
  if (grund == "zertifikat") return "Zertifikat des Servers nicht vertrauenswürdig";
  if (grund == "tls") return "TLS-Verbindung fehlgeschlagen";
  if (grund == "zeit") return "Der Server hat nicht rechtzeitig geantwortet";
  if (grund == "zuGross") return "Antwort zu groß";
  if (grund == "schreiben") return "Antwort konnte nicht gespeichert werden";
  if (grund == "abgebrochen") return "Abgebrochen";
  if (grund == "verbindung") return "Verbindung unterbrochen";
  return "Interner Fehler";
}

// The request must stay alive and unchanged until the return, because libcurl and Lauf hold
// pointers into it instead of copies.
Ergebnis<Web::Antwort> Web::senden(const Anfrage& anfrage) {
  if (!bereit()) return Grund{"intern"};
  if (!zulaessig(anfrage.adresse)) return Grund{"adresse"};
  for (const auto& z : anfrage.kopfzeilen)
    if (!kopfzeileSauber(z)) return Grund{"adresse"};
  if (anfrage.halt.stop_requested()) return Grund{"abgebrochen"};

  Easy easy(curl_easy_init());
  Multi multi(curl_multi_init());
  if (!easy || !multi) return Grund{"intern"};
  CURL* e = easy.get();

  // libcurl does not copy the header list, so it has to outlive the transfer.
  Liste kopf;
  const auto anhaengen = [&kopf](const std::string& zeile) {
    // A failed append returns null and leaves the old list intact with its owner. Later appends
    // keep the same head, so only the first one sets the owner.
    curl_slist* neu = curl_slist_append(kopf.get(), zeile.c_str());
    if (neu == nullptr) return false;
    if (!kopf) kopf.reset(neu);
    return true;
  };
  // No "Expect: 100-continue" round trip before larger bodies.
  if (!anhaengen("Expect:")) return Grund{"intern"};
  for (const auto& z : anfrage.kopfzeilen)
    if (!anhaengen(z)) return Grund{"intern"};

  Lauf lauf;
  lauf.anfrage = &anfrage;
  // libcurl takes 0 as its own long default, so the shortest limit is 1 ms.
  const long verbinden = std::max<long>(1, static_cast<long>(anfrage.verbindenFrist.count()));
  const curl_off_t hoechstens = static_cast<curl_off_t>(
      std::min<std::uint64_t>(anfrage.hoechstens, std::numeric_limits<curl_off_t>::max()));

  bool ok = true;
  // One failed option keeps ok false for good; it is checked once, before anything is sent.
  const auto setzen = [&ok](CURLcode c) { ok = ok && c == CURLE_OK; };
  setzen(curl_easy_setopt(e, CURLOPT_URL, anfrage.adresse.c_str()));
  setzen(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"));
  // A redirect target would otherwise be contacted without passing zulaessig. The caller finds it
  // in ort and has to send a new request.
  setzen(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));
  setzen(curl_easy_setopt(e, CURLOPT_VERBOSE, 0L));
  setzen(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
  setzen(curl_easy_setopt(e, CURLOPT_NOPROGRESS, 1L));
  setzen(curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
  setzen(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
  // 2 demands that the certificate names the host being contacted.
  setzen(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
  // No bundle of libcurl's own: the context callback loads OpenSSL's defaults.
  setzen(curl_easy_setopt(e, CURLOPT_CAINFO, nullptr));
  setzen(curl_easy_setopt(e, CURLOPT_CAPATH, nullptr));
  setzen(curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, tlsEinrichten));
  setzen(curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, socketOeffnen));
  setzen(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, verbinden));
  setzen(curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, hoechstens));
  setzen(curl_easy_setopt(e, CURLOPT_HTTPHEADER, kopf.get()));
  setzen(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, kopfEmpfangen));
  setzen(curl_easy_setopt(e, CURLOPT_HEADERDATA, &lauf));
  setzen(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, koerperEmpfangen));
  setzen(curl_easy_setopt(e, CURLOPT_WRITEDATA, &lauf));

  const std::string& m = anfrage.methode;
  // POST and PUT count as having a body even when it is empty, so that a length of 0 is sent.
  const bool mitKoerper = !anfrage.koerper.empty() || m == "POST" || m == "PUT";
  if (m == "HEAD") {
    setzen(curl_easy_setopt(e, CURLOPT_NOBODY, 1L));
  } else if (m != "GET" && m != "POST") {
    // Replaces only the method word; how the body is sent is still set by the options below.
    setzen(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str()));
  }
  if (mitKoerper) {
    // With the size given, libcurl does not look for a terminating NUL, so the body may contain
    // such bytes.
    setzen(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(anfrage.koerper.size())));
    setzen(curl_easy_setopt(e, CURLOPT_POSTFIELDS, anfrage.koerper.data()));
  }
  if (!ok) return Grund{"intern"};

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return Grund{"intern"};
  // Leaves the multi handle before either handle is cleaned up.
  struct Abmelden {
    CURLM* m;
    CURL* e;
    ~Abmelden() { curl_multi_remove_handle(m, e); }
  } abmelden{multi.get(), e};

  // Wakes the poll below from whichever thread requests the stop. Declared after multi, it is
  // destroyed first, and its destructor waits for a callback still running, so the handle exists
  // whenever it is woken.
  std::stop_callback wecken(anfrage.halt, [m = multi.get()] { curl_multi_wakeup(m); });

  std::optional<std::string> fehler;
  std::optional<Uhr::time_point> regung;  // last movement once connected
  curl_off_t gesendet = 0;
  std::uint64_t empfangenAlt = 0, kopfAlt = 0;
  for (;;) {
    int laufend = 0;
    if (curl_multi_perform(multi.get(), &laufend) != CURLM_OK) {
      fehler = "intern";
      break;
    }
    // Checked before the stop request: a transfer that has already ended keeps its result even if
    // it is cancelled at that moment.
    if (laufend == 0) break;
    if (anfrage.halt.stop_requested()) {
      fehler = "abgebrochen";
      break;
    }
    const auto jetzt = Uhr::now();
    if (!regung) {
      curl_off_t verbunden = 0;
      // Stays 0 until the connection, including TLS, is ready. Until then only the connect limit
      // and bis apply, not the stall limit.
      curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &verbunden);
      if (verbunden > 0) regung = jetzt;
    } else {
      curl_off_t hoch = 0;
      curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &hoch);
      // Bytes sent, body bytes and header bytes all count as movement. With a stall limit of 12 s,
      // a byte noticed at second 5 moves the deadline to second 17.
      if (hoch != gesendet || lauf.empfangen != empfangenAlt || lauf.kopfBytes != kopfAlt) {
        gesendet = hoch;
        empfangenAlt = lauf.empfangen;
        kopfAlt = lauf.kopfBytes;
        regung = jetzt;
      }
    }
    auto frist = Uhr::time_point::max();
    if (regung) frist = *regung + anfrage.stillstand;
    // The earlier deadline wins, so steady movement cannot extend a request beyond bis.
    if (anfrage.bis) frist = std::min(frist, *anfrage.bis);
    if (jetzt >= frist) {
      fehler = "zeit";
      break;
    }
    // Wake at least once a second so the stall clock sees the connection made.
    const auto warten = std::min<std::chrono::milliseconds>(
        std::chrono::ceil<std::chrono::milliseconds>(frist - jetzt), std::chrono::seconds(1));
    // Returns early on socket activity or a wake-up. The wait is rounded up, since a remaining 0.4
    // ms cut to 0 would make the loop spin until the deadline.
    if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(warten.count()), nullptr) != CURLM_OK) {
      fehler = "intern";
      break;
    }
  }

  if (!fehler) {
    int rest = 0;
    CURLcode ergebnis = CURLE_OK;
    // The multi interface delivers the transfer's result only through this message queue;
    // curl_multi_perform reports just its own errors.
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &rest))
      if (msg->msg == CURLMSG_DONE) ergebnis = msg->data.result;
    if (lauf.zuGross) {
      fehler = "zuGross";
    } else if (lauf.schreibfehler) {
      fehler = "schreiben";
    } else if (ergebnis != CURLE_OK) {
      fehler = grundAus(ergebnis);
    }
  }
  if (fehler) return Grund{*fehler};

  // Reached with any HTTP status, 404 and 500 included; judging it is left to the caller.
  Antwort antwort;
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  antwort.status = static_cast<int>(status);
  antwort.koerper = std::move(lauf.koerper);
  antwort.laenge = lauf.empfangen;
  // These texts belong to the easy handle and vanish with it, so they are copied and not freed
  // here.
  char* text = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &text) == CURLE_OK && text != nullptr) antwort.ort = text;
  text = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &text) == CURLE_OK && text != nullptr)
    antwort.inhaltsTyp = text;
  return antwort;
}

}  // namespace vok
