/*
 * Holds a terminal dialogue across two threads. The reading thread collects standard input into
 * lines, classifies each with befehl and posts the resulting action to the service's main loop. In
 * the other direction the service reports changed fields to gemeldet, which prints them. The
 * record of what was already printed is touched only by gemeldet and the two functions it calls
 * for chat and transfers, not by the reading thread.
 */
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

// Subscribes first, then prints the current ID and password by calling gemeldet directly; later
// changes arrive through the observer.
Konsole::Konsole(std::shared_ptr<Dienst> dienst) : dienst_(std::move(dienst)) {
  beobachter_ = dienst_->beobachten([this](Dienst::Feld f) { gemeldet(f); });
  gemeldet(Dienst::Feld::id);
  gemeldet(Dienst::Feld::passwort);
  // Without the reading thread requests simply run into their time limit.
  if (wecker_.gueltig())
    (void)leser_.starten("vok.konsole", [this](std::stop_token halt) {
      // Ties the stop request to wecker_, the second descriptor lesen polls; without it the thread
      // would sit in a poll that has no timeout. A stop requested before this line still wakes it,
      // because stop_callback then runs at once.
      std::stop_callback wecken(halt, [this] { wecker_.wecken(); });
      lesen();
    });
}

// The thread is joined first, since lesen uses wecker_ and dienst_. The observer captures `this`,
// so it has to be unsubscribed before the members go.
Konsole::~Konsole() {
  leser_.anhalten();
  leser_.warten();
  dienst_->abmelden(beobachter_);
}

std::string Konsole::fuerTerminal(const std::string& text) {
  return anzeigbar(text, 500);
}

// Removes whitespace anywhere in the line and ignores case, then compares the whole rest: " J a\r"
// becomes "ja" and allows, while "jawohl" declines. An empty line declines too.
bool Konsole::zustimmung(std::string zeile) {
  zeile.erase(
      std::remove_if(zeile.begin(), zeile.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
      zeile.end());
  std::transform(zeile.begin(), zeile.end(), zeile.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return zeile == "j" || zeile == "ja" || zeile == "y" || zeile == "yes";
}

// Splits the line into lower-case words and accepts exactly two. " /MIKRO  On " gives "/mikro" and
// "on", n = 2, so true; "/mikro" alone ends with n = 1 and gives none.
std::optional<bool> Konsole::mikroBefehl(std::string_view zeile) {
  std::string woerter[3];
  int n = 0;
  for (std::size_t i = 0; i < zeile.size();) {
    if (std::isspace(static_cast<unsigned char>(zeile[i])) != 0) {
      ++i;
      continue;
    }
    // The first character of a third word ends the search, so "/mikro an jetzt" is no microphone
    // command and `woerter` is never written past index 1.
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
void Konsole::weitererBefehl(const std::string& zeile) {
  // The posted work captures the service, not this object, so it does not depend on the Konsole
  // still existing when it runs.
  auto d = dienst_;
  if (getrimmt(zeile, " \t\r") == "/neustart") {
    // Replaces this process on the main loop: same arguments, same terminal.
    d->schleife().posten([d] { d->neuStarten(); });
    return;
  }
  const auto mikro = mikroBefehl(zeile);
  if (!mikro) {
    // Other slash lines end here, including "/mikro" with a wrong word. The list needs nothing
    // from the service, so the reading thread prints it directly.
    std::printf(
        "%s\n",
        Sprache::deutsch()
            ? "Befehle: /chat TEXT, /datei PFAD, /abbrechen ein-N|aus-N, /mikro an, /mikro aus, /neustart"
            : "Commands: /chat TEXT, /datei PATH, /abbrechen ein-N|aus-N, /mikro on, /mikro off, /neustart");
    std::fflush(stdout);
    return;
  }
  const bool an = *mikro;
  d->schleife().posten([d, an] {
    // Two separate outcomes: the return value says whether the request was accepted at all, the
    // callback later whether the microphone reached the requested state.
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

// Sorts a line by its start. "/chat hallo" gives chat with "hallo", "/chat" alone gives chat with
// an empty value, and "/datei a b.txt" keeps the inner space. For answers and other commands the
// line is returned untrimmed, since zustimmung, mikroBefehl and weitererBefehl deal with
// whitespace themselves.
Konsole::Befehl Konsole::befehl(const std::string& zeile) {
  std::string z = zeile;
  while (!z.empty() && (z.back() == '\r' || z.back() == ' ')) z.pop_back();
  const std::pair<const char*, Befehl::Art> namen[] = {
      {"/chat", Befehl::Art::chat}, {"/datei", Befehl::Art::datei}, {"/abbrechen", Befehl::Art::abbrechen}};
  for (const auto& [name, art] : namen) {
    const std::string n = name;
    if (z == n) return {art, ""};
    // A prefix test at position 0. The space belongs to the prefix, so "/chatten" is not taken for
    // "/chat".
    if (z.rfind(n + " ", 0) == 0) return {art, z.substr(n.size() + 1)};
  }
  // Leading blanks are skipped only here: " /chat x" misses the names above but still counts as a
  // command, so it cannot decline a pending request.
  if (const auto anfang = z.find_first_not_of(" \t"); anfang != std::string::npos && z[anfang] == '/')
    return {Befehl::Art::weitere, zeile};
  return {Befehl::Art::antwort, zeile};
}

void Konsole::chatZeigen() {
  const auto& chat = dienst_->chat();
  // Lines after the last one printed; when that one is gone (a new session,
  // or trimmed away), the lines newer than it.
  auto ab =
      std::find_if(chat.rbegin(), chat.rend(), [&](const ChatZeile& z) { return z.id == chatZuletzt_; });
  std::size_t i = 0;
  if (ab != chat.rend()) {
    // The distance from the match to rend() is the index just after it: with 5 lines and index 2
    // printed last, `ab` is 2 steps from rbegin(), so i = 5 - 2 = 3.
    i = static_cast<std::size_t>(chat.rend() - ab);
  } else {
    while (i < chat.size() && chat[i].zeit < chatZeit_) ++i;
  }
  for (; i < chat.size(); ++i) {
    // Only the helper's lines are printed, but the marker moves past one's own lines as well, so
    // they are not looked at again.
    if (chat[i].vonHelfer) std::printf("Chat: %s\n", fuerTerminal(chat[i].text).c_str());
    chatZuletzt_ = chat[i].id;
    chatZeit_ = chat[i].zeit;
  }
}

void Konsole::uebertragungenZeigen() {
  const bool de = Sprache::deutsch();
  const auto& liste = dienst_->uebertragungen();
  for (std::size_t i = 0; i < liste.size(); ++i) {
    const auto& u = liste[i];
    // Ids repeat across sessions: only the newest entry of an id is news.
    if (std::any_of(liste.begin() + static_cast<std::ptrdiff_t>(i) + 1, liste.end(),
                    [&](const Uebertragung& spaeter) { return spaeter.id == u.id; }))
      continue;
    // A first lookup creates an empty entry, meaning nothing printed yet. For the reports
    // "laeuft", "laeuft", "fertig", "fertig" the first prints the start and the third the end; the
    // others change nothing. A later transfer that reuses the id prints again, because the entry
    // no longer says "laeuft".
    auto& gezeigt = uebertragungGezeigt_[u.id];
    if (u.zustand == "laeuft") {
      if (gezeigt == "laeuft") continue;
      std::printf(
          de ? "[%s] %s: %s (%lld Bytes)\n" : "[%s] %s: %s (%lld bytes)\n", u.id.c_str(),
          u.eingehend ? (de ? "Empfange Datei" : "Receiving file") : (de ? "Sende Datei" : "Sending file"),
          fuerTerminal(u.name).c_str(), static_cast<long long>(u.groesse));
    } else {
      // Only the end of a transfer seen running is news.
      if (gezeigt != "laeuft") continue;
      // States other than "fertig" and "abgebrochen" are worded as a failure.
      const char* wort = u.zustand == "fertig" ? (u.eingehend ? (de ? "Datei empfangen" : "File received")
                                                              : (de ? "Datei gesendet" : "File sent"))
                         : u.zustand == "abgebrochen"
                             ? (de ? "Übertragung abgebrochen" : "Transfer cancelled")
                             : (de ? "Übertragung fehlgeschlagen" : "Transfer failed");
      // A completely received file is shown by `ziel` when that is set; all other endings show the
      // name.
      std::printf("[%s] %s: %s\n", u.id.c_str(), wort,
                  fuerTerminal(u.ziel && u.eingehend && u.zustand == "fertig" ? *u.ziel : u.name).c_str());
    }
    gezeigt = u.zustand;
  }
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
      // The field is also empty once a request is settled; then there is nothing to ask.
      if (dienst_->anfrage())
        std::printf(de ? "Anfrage: %s möchte sich verbinden. Erlauben? (j/n)\n"
                       : "Request: %s wants to connect. Allow? (y/n)\n",
                    fuerTerminal(*dienst_->anfrage()).c_str());
      break;
    case Dienst::Feld::server: {
      // As the window words it; printed when that text changes.
      const bool internet = dienst_->server() == "verbunden";
      // States other than "verbunden" count as home network, so a change between two of them
      // prints nothing.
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
    case Dienst::Feld::chat:
      chatZeigen();
      break;
    case Dienst::Feld::uebertragungen:
      uebertragungenZeigen();
      break;
    default:
      return;
  }
  // Standard output is block-buffered when it is a pipe or file; without the flush a reader there
  // would see the question too late to answer it.
  std::fflush(stdout);
}

// Runs on the reading thread until wecker_ becomes readable. A read may deliver part of a line or
// several lines, so `zeile` carries the unfinished rest over to the next read.
void Konsole::lesen() {
  std::string zeile;
  for (;;) {
    pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {wecker_.fd(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    // Tested before the input, so a stop wins over text still waiting to be read.
    if (p[1].revents != 0) return;
    char puffer[256];
    const ssize_t n = ::read(STDIN_FILENO, puffer, sizeof puffer);
    if (n <= 0) {
      // Standard input closed: requests run into their time limit.
      if (n == 0 || errno != EINTR) {
        // Standard input at its end stays ready, so looping on would spin. The thread waits for
        // the stop request instead.
        pollfd w{wecker_.fd(), POLLIN, 0};
        ::poll(&w, 1, -1);
        return;
      }
      continue;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (puffer[i] != '\n') {
        // Limits the memory one line can take: bytes beyond 4096 are dropped up to the newline,
        // and the shortened line is then handled.
        if (zeile.size() < 4096) zeile += puffer[i];
        continue;
      }
      const auto b = befehl(zeile);
      if (b.art == Befehl::Art::weitere) {
        weitererBefehl(zeile);
        zeile.clear();
        continue;
      }
      zeile.clear();
      auto d = dienst_;
      // `b` is copied into the task, because the loop here may already be on the next line when
      // the task runs.
      d->schleife().posten([d, b] {
        switch (b.art) {
          case Befehl::Art::chat:
            d->chatSenden(b.wert);
            break;
          case Befehl::Art::datei:
            if (!d->dateiSenden(b.wert)) {
              std::printf("%s\n", Sprache::deutsch() ? "Keine Sitzung" : "No session");
              std::fflush(stdout);
            }
            break;
          case Befehl::Art::abbrechen:
            d->uebertragungAbbrechen(b.wert);
            break;
          case Befehl::Art::antwort:
            // A line with no question pending answers nothing.
            if (d->anfrage()) d->antworten(zustimmung(b.wert));
            break;
          // Such lines went to weitererBefehl above and are not posted here; the case only
          // completes the switch.
          case Befehl::Art::weitere:
            break;
        }
      });
    }
  }
}

}  // namespace vok
