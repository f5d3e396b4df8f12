/*
 * Carries out the three cloud commands as single runs without the service. cloudBefehl picks the
 * function for the option; each builds an Umfeld, which opens platform, settings and cloud module
 * and sets the language, then calls the module and prints the outcome. trennen and zustand return
 * 0 whatever the module reports, so only verknuepfen signals a refusal through its exit code.
 */
#include "programme/CloudBefehle.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/Einstellungen.h"
#include "app/Kennung.h"
#include "app/Programm.h"
#include "app/Protokoll.h"
#include "app/Sprache.h"
#include "cloud/CloudAntwort.h"
#include "cloud/CloudModul.h"
#include "plattform/Plattform.h"
#include "plattform/Schluesselbund.h"
#include "plattform/linux/LinuxPlattform.h"

namespace vok {
namespace {

using namespace std::chrono_literals;

// Texts of the settings card, so the terminal says what the window says.
std::string_view erklaerung(const std::string& code) {
  // `code` is the reason word from the cloud module. Words without a branch here get the general
  // refusal text at the end, so a new reason still prints something.
  if (code == "kopplungscode")
    return Sprache::text("Der Kopplungscode ist falsch oder abgelaufen.",
                         "The pairing code is wrong or has expired.");
  if (code == "eingabe")
    return Sprache::text("Bitte Adresse und Kopplungscode eingeben.",
                         "Please enter address and pairing code.");
  if (code == "nichtErreichbar")
    return Sprache::text("Die Cloud ist unter dieser Adresse nicht erreichbar.",
                         "The cloud cannot be reached at this address.");
  return Sprache::text("Die Cloud hat die Verknüpfung abgelehnt.", "The cloud refused the link.");
}

std::string fuerTerminal(std::string_view text) {
  return CloudAntwort::einzeilig(text, 500);
}

// What a command needs, built in declaration order. `plattform` comes first and is therefore
// destroyed last: the cloud module's callback holds a raw pointer to it.
struct Umfeld {
  std::unique_ptr<Plattform> plattform = linuxPlattform();
  std::shared_ptr<Einstellungen> speicher =
      Einstellungen::oeffnen(Einstellungen::standardOrdner(), Einstellungen::programmDomain);
  std::shared_ptr<CloudModul> cloud;

  Umfeld() {
    // A stored language wins; otherwise the platform's preferred languages decide. This has to
    // happen before a command prints.
    Sprache::setzeAktuell(
        speicher->text("sprache").value_or(Sprache::system(plattform->bevorzugteSprachen())));
    Plattform* p = plattform.get();
    cloud = std::make_shared<CloudModul>(
        CloudModul::Umgebung{speicher, p->schluesselbund(), [p] { return p->rechnerName(); }, {}, {}, {}});
    const Kennung kennung(speicher, Programm::typ, p->plattformKennung());
    std::string vermittlung = speicher->text("server").value_or("");
    // The environment variable overrides the stored server. Set but empty counts as unset, so
    // `VOK_SERVER=` keeps the stored value.
    if (const char* v = std::getenv("VOK_SERVER"); v != nullptr && *v != '\0') vermittlung = v;
    cloud->angabenSetzen(kennung.id(), vermittlung);
  }
};

int verknuepfen(const char* adresse, std::istream& ein) {
  // Checked before Umfeld is built, so a usage error opens neither settings nor keyring.
  if (adresse == nullptr || *adresse == '\0') {
    std::fputs("vok-remote: --cloud-verknuepfen erwartet die Adresse der Cloud\n", stderr);
    return 2;
  }
  Umfeld u;
  // The code comes from standard input, never from the command line, where
  // other users could read it.
  if (::isatty(STDIN_FILENO))
    std::fprintf(stderr, "%s", Sprache::deutsch() ? "Kopplungscode: " : "Pairing code: ");
  std::string code;
  // At end of input `code` stays empty and is passed on as it is; the module's result then decides
  // what is printed.
  std::getline(ein, code);
  const auto r = u.cloud->verknuepfen(adresse, code);
  if (!r.ok) {
    // The bare reason word goes to standard output for scripts, the readable sentence to standard
    // error, so capturing one does not mix in the other.
    std::printf("%s\n", r.code.c_str());
    std::fprintf(stderr, "%s\n", std::string(erklaerung(r.code)).c_str());
    Protokoll::warten();
    return 1;
  }
  // The report that pairing starts, so the cloud shows this computer at once.
  u.cloud->abarbeiten(70s);
  std::printf("%s %s\n", Sprache::deutsch() ? "Verknüpft mit" : "Linked with",
              fuerTerminal(u.cloud->anfrageBasis()).c_str());
  Protokoll::warten();
  return 0;
}

int trennen() {
  Umfeld u;
  u.cloud->trennen();
  std::printf("%s\n", Sprache::deutsch() ? "Von der VOK Cloud getrennt." : "Unlinked from the VOK Cloud.");
  Protokoll::warten();
  return 0;
}

int zustand() {
  Umfeld u;
  // The last error is that of a report made now.
  if (u.cloud->verknuepftLesen()) u.cloud->melden();
  // Asked again after the report rather than reusing the first answer, so that all three values
  // are read once the report has returned.
  const bool verknuepft = u.cloud->verknuepftLesen();
  const std::string basis = u.cloud->anfrageBasis();
  const std::string fehler = u.cloud->letzterFehler();
  const bool de = Sprache::deutsch();
  std::printf("%s %s\n",
              de ? "Verknüpft:" : "Linked:", verknuepft ? (de ? "ja" : "yes") : (de ? "nein" : "no"));
  std::printf("%s %s\n", de ? "Adresse:" : "Address:", basis.empty() ? "-" : fuerTerminal(basis).c_str());
  std::printf("%s %s\n", de ? "Fehler:" : "Error:", fehler.empty() ? "-" : fehler.c_str());
  Protokoll::warten();
  return 0;
}

}  // namespace

bool istCloudBefehl(std::string_view option) {
  return option == "--cloud-verknuepfen" || option == "--cloud-trennen" || option == "--cloud-zustand";
}

int cloudBefehl(std::string_view option, const char* argument, std::istream& ein) {
  if (option == "--cloud-verknuepfen") return verknuepfen(argument, ein);
  if (option == "--cloud-trennen") return trennen();
  if (option == "--cloud-zustand") return zustand();
  // Reached only for an option that istCloudBefehl does not accept; the two lists of options have
  // to stay in step.
  return 2;
}

}  // namespace vok
