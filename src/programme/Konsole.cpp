#include "programme/Konsole.h"

#include "basis/Text.h"
#include "basis/Utf8.h"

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
  return anzeigbar(text, 500);
}

bool Konsole::zustimmung(std::string zeile) {
  zeile.erase(
      std::remove_if(zeile.begin(), zeile.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
      zeile.end());
  std::transform(zeile.begin(), zeile.end(), zeile.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return zeile == "j" || zeile == "ja" || zeile == "y" || zeile == "yes";
}

std::optional<bool> Konsole::mikroBefehl(std::string_view zeile) {
  std::string woerter[3];
  int n = 0;
  for (std::size_t i = 0; i < zeile.size();) {
    if (std::isspace(static_cast<unsigned char>(zeile[i])) != 0) {
      ++i;
      continue;
    }
    if (n == 2) return std::nullopt;
    while (i < zeile.size() && std::isspace(static_cast<unsigned char>(zeile[i])) == 0)
      woerter[n] += static_cast<char>(std::tolower(static_cast<unsigned char>(zeile[i++])));
    ++n;
  }
  if (n != 2 || woerter[0] != "/mikro") return std::nullopt;
  if (woerter[1] == "an" || woerter[1] == "on") return true;
  if (woerter[1] == "aus" || woerter[1] == "off") return false;
  return std::nullopt;
}

// On the reading thread: the work goes to the main loop, which prints the outcome.
void Konsole::befehl(const std::string& zeile) {
  auto d = dienst_;
  if (getrimmt(zeile, " \t\r") == "/neustart") {
    // Replaces this process on the main loop: same arguments, same terminal.
    d->schleife().posten([d] { d->neuStarten(); });
    return;
  }
  const auto mikro = mikroBefehl(zeile);
  if (!mikro) {
    std::printf("%s\n", Sprache::deutsch() ? "Befehle: /mikro an, /mikro aus, /neustart"
                                           : "Commands: /mikro on, /mikro off, /neustart");
    std::fflush(stdout);
    return;
  }
  const bool an = *mikro;
  d->schleife().posten([d, an] {
    const bool angenommen = d->mikroSetzen(an, [an](bool erreicht) {
      const bool de = Sprache::deutsch();
      if (!erreicht) {
        std::printf("%s\n", de ? "Mikrofon startet nicht" : "Microphone does not start");
      } else if (an) {
        std::printf("%s\n", de ? "Mikrofon an" : "Microphone on");
      } else {
        std::printf("%s\n", de ? "Mikrofon aus" : "Microphone off");
      }
      std::fflush(stdout);
    });
    if (!angenommen) {
      std::printf("%s\n", Sprache::deutsch() ? "Keine Sitzung" : "No session");
      std::fflush(stdout);
    }
  });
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
      const auto anfang = zeile.find_first_not_of(" \t");
      if (anfang != std::string::npos && zeile[anfang] == '/') {
        befehl(zeile);
        zeile.clear();
        continue;
      }
      const bool ja = zustimmung(zeile);
      zeile.clear();
      auto d = dienst_;
      d->schleife().posten([d, ja] {
        // A line with no question pending answers nothing.
        if (d->anfrage()) d->antworten(ja);
      });
    }
  }
}

}  // namespace vok
