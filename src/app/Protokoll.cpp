#include "app/Protokoll.h"

#include "basis/Utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>

#include "basis/Datei.h"
#include "basis/Faden.h"

namespace vok {
namespace {

constexpr off_t grenze = 2'000'000;
constexpr off_t rest = 1'000'000;
// A stalled disk must not let the queue grow without bound; lines beyond
// this are dropped like lines that cannot be written.
constexpr std::size_t maxWartend = 100'000;

std::filesystem::path datenOrdner() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && x[0] == '/') return x;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0')
    return std::filesystem::path(h) / ".local" / "share";
  return "/tmp";
}

void kuerzen(const std::filesystem::path& pfad, off_t groesse) {
  int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string ende(static_cast<std::size_t>(rest), '\0');
  ssize_t gelesen = ::pread(fd, ende.data(), ende.size(), groesse - rest);
  ::close(fd);
  if (gelesen != rest) return;
  // Replace through a temporary file so a crash mid-trim keeps the old log.
  auto tmp = pfad;
  tmp += ".kuerzen";
  int aus = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (aus < 0) return;
  bool ok = allesSchreiben(aus, ende);
  ::close(aus);
  if (!ok || ::rename(tmp.c_str(), pfad.c_str()) != 0) ::unlink(tmp.c_str());
}

void anhaengen(const std::string& zeile) {
  auto pfad = Protokoll::datei();
  struct stat st {};
  if (::stat(pfad.c_str(), &st) == 0 && st.st_size > grenze) kuerzen(pfad, st.st_size);
  int fd = ::open(pfad.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  allesSchreiben(fd, zeile);
  ::close(fd);
}

// The one serial writer. Lives until static destruction, which drains it.
class Schreiber {
 public:
  Schreiber() {
    eigenerFaden_ = faden_.starten("vok.protokoll", [this](std::stop_token) { laufen(); });
  }
  ~Schreiber() {
    {
      std::lock_guard lock(m_);
      ende_ = true;
    }
    cv_.notify_all();
    faden_.warten();
  }

  void einreihen(std::string zeile) {
    if (!eigenerFaden_) {
      // No thread could be had: the caller writes, which is slower but loses nothing.
      std::lock_guard lock(m_);
      anhaengen(zeile);
      return;
    }
    {
      std::lock_guard lock(m_);
      if (ende_ || zeilen_.size() >= maxWartend) return;
      zeilen_.push_back(std::move(zeile));
      ++eingereiht_;
    }
    cv_.notify_all();
  }

  void warten() {
    std::unique_lock lock(m_);
    auto ziel = eingereiht_;
    fertig_.wait(lock, [&] { return erledigt_ >= ziel || ende_; });
  }

 private:
  void laufen() {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return ende_ || !zeilen_.empty(); });
      while (!zeilen_.empty()) {
        std::deque<std::string> stapel;
        stapel.swap(zeilen_);
        lock.unlock();
        for (const auto& z : stapel) anhaengen(z);
        lock.lock();
        erledigt_ += stapel.size();
        fertig_.notify_all();
      }
      if (ende_) return;
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable fertig_;
  std::deque<std::string> zeilen_;
  std::uint64_t eingereiht_ = 0;
  std::uint64_t erledigt_ = 0;
  bool ende_ = false;
  bool eigenerFaden_ = false;
  Faden faden_;
};

Schreiber& schreiber() {
  static Schreiber s;
  return s;
}

}  // namespace

std::filesystem::path Protokoll::datei() {
  auto ordner = datenOrdner() / "VOK Remote macOS Client";
  std::error_code fehler;
  std::filesystem::create_directories(ordner, fehler);
  return ordner / "sitzung.log";
}

std::string Protokoll::zeile(std::string_view text) {
  std::time_t jetzt = std::time(nullptr);
  std::tm t{};
  localtime_r(&jetzt, &t);
  char stempel[32];
  std::strftime(stempel, sizeof stempel, "%Y-%m-%d %H:%M:%S", &t);
  std::string z;
  z += stempel;
  z += "  ";
  // Helpers' names and texts end up here: they cannot add lines of their own
  // or push the earlier lines out with one huge entry.
  z += anzeigbar(text, zeichenGrenze);
  z += '\n';
  return z;
}

void Protokoll::schreiben(std::string_view text) {
  schreiber().einreihen(zeile(text));
}

void Protokoll::warten() {
  schreiber().warten();
}

}  // namespace vok
