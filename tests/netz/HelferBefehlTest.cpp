/*
 * Runs the helper program as a real process and checks its exit code and standard output. For the
 * login cases a host in another thread accepts one connection and judges the password, while the
 * test's own thread blocks in ausfuehren() until the program ends.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <future>

#include "Schleife.h"
#include "basis/Json.h"
#include "netz/Handschlag.h"

namespace vok {
namespace {

struct Ausgabe {
  int code = -1;
  std::string text;
};

// The arguments pass through a shell, which splits them at blanks, and stderr is discarded. code
// is -1 if the pipe could not be opened or the shell did not exit normally.
Ausgabe ausfuehren(const std::string& argumente) {
  const std::string befehl = std::string(VOK_HELFER_PFAD) + " " + argumente + " 2>/dev/null";
  Ausgabe a;
  FILE* rohr = ::popen(befehl.c_str(), "r");
  if (rohr == nullptr) return a;
  char puffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(puffer, 1, sizeof puffer, rohr)) > 0) a.text.append(puffer, n);
  const int status = ::pclose(rohr);
  a.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return a;
}

// The command against an in-process host: exit code and printed outcome.
TEST(HelferBefehl, AusgangUndAusgabe) {
  struct Fall {
    const char* optionen;
    int code;
    const char* ausgabe;
  };
  // An admitted login prints the host's answer and exits with 0, a refused one prints the reason
  // and exits with 1.
  const Fall faelle[] = {
      {"--passwort abc123", 0, "{\"ok\":true}\n"},
      {"--ohne-schluessel --passwort ABC123", 0, "{\"ok\":true}\n"},
      {"--passwort falsch", 1, "passwort\n"},
  };
  for (const auto& f : faelle) {
    test::Hoerer h;
    auto gast = std::async(std::launch::async, [&h] {
      auto kanal = std::make_shared<Kanal>(h.annehmen());
      kanal->starten(Kanal::startZeit);
      auto v = std::make_shared<Verbindung>(kanal, false);
      HandschlagWerte w;
      w.id = "123456789";
      w.passwort = "abc123";
      w.erlaubt = true;
      Fehlversuche fehler;
      const auto a = Handschlag::pruefen(v, w, fehler);
      if (a) v->senden(Art::antwort, json::daten(json::Objekt{{"ok", true}}));
      // Wait for the helper's end-of-session record or the refusal's close.
      v->lesen(std::chrono::seconds(5));
      return a.has_value();
    });
    const auto a = ausfuehren(std::string(f.optionen) + " 127.0.0.1:" + std::to_string(h.port()));
    EXPECT_EQ(a.code, f.code) << f.optionen;
    EXPECT_EQ(a.text, f.ausgabe) << f.optionen;
    EXPECT_EQ(gast.get(), f.code == 0);
  }
}

// Exit code 2 stands for a wrong call, including an address without a password, and 3 for a failed
// connection.
TEST(HelferBefehl, AufrufFehlerUndKeineVerbindung) {
  EXPECT_EQ(ausfuehren("").code, 2);
  EXPECT_EQ(ausfuehren("127.0.0.1:1").code, 2);
  EXPECT_EQ(ausfuehren("--passwort").code, 2);
  EXPECT_EQ(ausfuehren("--unbekannt x 127.0.0.1").code, 2);
  // The port was just bound and released again, so nobody should be listening there.
  std::uint16_t frei = 0;
  {
    test::Hoerer weg;
    frei = weg.port();
  }
  EXPECT_EQ(ausfuehren("--passwort x 127.0.0.1:" + std::to_string(frei)).code, 3);
}

}  // namespace
}  // namespace vok
