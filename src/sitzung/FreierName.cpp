#include "sitzung/FreierName.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vok::freierName {
namespace {

// Cuts text to at most `n` bytes without splitting a UTF-8 sequence.
std::string kuerzen(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);
  // A sequence has at most three continuation bytes; bytes that are no
  // valid UTF-8 are cut where they are.
  std::size_t m = n;
  while (m > 0 && n - m < 3 && (static_cast<unsigned char>(text[m]) & 0xC0) == 0x80) --m;
  if ((static_cast<unsigned char>(text[m]) & 0xC0) != 0x80) n = m;
  return std::string(text.substr(0, n));
}

// Base and extension (with its dot); a leading dot starts no extension.
std::pair<std::string_view, std::string_view> teilen(std::string_view name) {
  const auto punkt = name.rfind('.');
  if (punkt == std::string_view::npos || punkt == 0) return {name, {}};
  return {name.substr(0, punkt), name.substr(punkt)};
}

constexpr int versuche = 10'000;
constexpr std::size_t langeEndung = 32;

}  // namespace

std::string bereinigt(std::string_view name) {
  const auto strich = name.rfind('/');
  if (strich != std::string_view::npos) name.remove_prefix(strich + 1);
  std::string aus(name);
  for (char& c : aus) {
    const auto b = static_cast<unsigned char>(c);
    if (c == ':' || b < 0x20 || b == 0x7F) c = '_';
  }
  if (aus.empty() || aus == "." || aus == "..") return "Datei";
  if (aus.size() <= laengste) return aus;
  auto [basis, endung] = teilen(aus);
  // An extension too long to keep is part of the name.
  if (endung.size() > langeEndung) return kuerzen(aus, laengste);
  return kuerzen(basis, laengste - endung.size()) + std::string(endung);
}

std::string kandidat(const std::string& name, int n) {
  if (n <= 1) return name;
  auto [basis, endung] = teilen(name);
  // As in bereinigt(): an extension too long to keep is part of the name.
  if (endung.size() > langeEndung) basis = name, endung = {};
  const std::string zusatz = " (" + std::to_string(n) + ")";
  const std::size_t platz = laengste - std::min(laengste, zusatz.size() + endung.size());
  return kuerzen(basis, platz) + zusatz + std::string(endung);
}

std::optional<std::string> reservieren(int ordner, std::string_view name) {
  const std::string sauber = bereinigt(name);
  for (int n = 1; n <= versuche; ++n) {
    std::string k = kandidat(sauber, n);
    const int fd = ::openat(ordner, k.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return k;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  errno = EEXIST;
  return std::nullopt;
}

}  // namespace vok::freierName
