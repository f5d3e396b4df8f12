#include "programme/Konsole.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "app/Kennung.h"
#include "app/Sprache.h"

namespace vok {

Konsole::Konsole(std::shared_ptr<Dienst> dienst) : dienst_(std::move(dienst)) {
  beobachter_ = dienst_->beobachten([this](Dienst::Feld f) { gemeldet(f); });
  gemeldet(Dienst::Feld::id);
  gemeldet(Dienst::Feld::passwort);
  // Without the reading thread requests simply run into their time limit.
  if (wecker_.gueltig())
    (void)leser_.starten("vok.konsole", [this](std::stop_token halt) {
      std::stop_callback wecken(halt, [this] { wecker_.wecken(); });
      lesen();
    });
}

Konsole::~Konsole() {
  leser_.anhalten();
  leser_.warten();
  dienst_->abmelden(beobachter_);
}

std::string Konsole::fuerTerminal(const std::string& text) {
  std::string aus;
  aus.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C1 controls are U+0080..U+009F, in UTF-8 0xC2 0x80..0x9F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      aus += '?';
      ++i;
    } else {
      aus += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
  }
  return aus;
}

bool Konsole::zustimmung(std::string zeile) {
  zeile.erase(
      std::remove_if(zeile.begin(), zeile.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
      zeile.end());
  std::transform(zeile.begin(), zeile.end(), zeile.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return zeile == "j" || zeile == "ja" || zeile == "y" || zeile == "yes";
}

void Konsole::gemeldet(Dienst::Feld feld) {
  const bool de = Sprache::deutsch();
  switch (feld) {
    case Dienst::Feld::id:
      std::printf("%s %s\n", de ? "VOK-ID" : "VOK ID", Kennung::formatiert(dienst_->id()).c_str());
      break;
    case Dienst::Feld::passwort:
      std::printf("%s %s\n", de ? "Passwort" : "Password", dienst_->passwort().c_str());
      break;
    case Dienst::Feld::anfrage:
      if (dienst_->anfrage())
        std::printf(de ? "Anfrage: %s möchte sich verbinden. Erlauben? (j/n)\n"
                       : "Request: %s wants to connect. Allow? (y/n)\n",
                    fuerTerminal(*dienst_->anfrage()).c_str());
      break;
    case Dienst::Feld::server: {
      // As the window words it; printed when that text changes.
      const bool internet = dienst_->server() == "verbunden";
      if (internet == internet_) return;
      internet_ = internet;
      if (internet) {
        std::printf("%s\n", de ? "Übers Internet erreichbar" : "Reachable over the internet");
      } else {
        std::printf("%s\n", de ? "Nur im Heimnetz" : "Home network only");
      }
      break;
    }
    case Dienst::Feld::sitzungName:
      if (dienst_->sitzungName()) {
        std::printf(de ? "Verbunden: %s\n" : "Connected: %s\n",
                    fuerTerminal(*dienst_->sitzungName()).c_str());
      } else {
        std::printf(de ? "Getrennt\n" : "Disconnected\n");
      }
      break;
    default:
      return;
  }
  std::fflush(stdout);
}

void Konsole::lesen() {
  std::string zeile;
  for (;;) {
    pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {wecker_.fd(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents != 0) return;
    char puffer[256];
    const ssize_t n = ::read(STDIN_FILENO, puffer, sizeof puffer);
    if (n <= 0) {
      // Standard input closed: requests run into their time limit.
      if (n == 0 || errno != EINTR) {
        pollfd w{wecker_.fd(), POLLIN, 0};
        ::poll(&w, 1, -1);
        return;
      }
      continue;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (puffer[i] != '\n') {
        if (zeile.size() < 1024) zeile += puffer[i];
        continue;
      }
      auto d = dienst_;
      if (zeile == "/neustart") {
        zeile.clear();
        // Replaces this process on the main loop: same arguments, same terminal.
        d->schleife().posten([d] { d->neuStarten(); });
        continue;
      }
      const bool ja = zustimmung(zeile);
      zeile.clear();
      d->schleife().posten([d, ja] {
        // A line with no question pending answers nothing.
        if (d->anfrage()) d->antworten(ja);
      });
    }
  }
}

}  // namespace vok
