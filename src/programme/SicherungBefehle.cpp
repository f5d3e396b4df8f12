/*
 * Exports or imports the settings as a single run: both functions open the same store, leave the
 * work to Sicherung and turn its result into the exit code.
 */
#include "programme/SicherungBefehle.h"

#include <cstdio>

#include "app/Einstellungen.h"
#include "app/Protokoll.h"
#include "plattform/Plattform.h"
#include "sicherung/Sicherung.h"

namespace vok {

int sicherungExportieren(const std::string& datei, Plattform& plattform) {
  auto speicher = Einstellungen::oeffnen(Einstellungen::standardOrdner(), Einstellungen::programmDomain);
  const auto r = Sicherung::exportieren(*speicher, datei, plattform.rechnerName());
  // The message follows the outcome, so captured standard output holds it only on success.
  std::fprintf(r.ok ? stdout : stderr, "%s\n", r.meldung.c_str());
  Protokoll::warten();
  return r.ok ? 0 : 1;
}

int sicherungImportieren(const std::string& datei) {
  auto speicher = Einstellungen::oeffnen(Einstellungen::standardOrdner(), Einstellungen::programmDomain);
  const auto r = Sicherung::importieren(*speicher, datei);
  std::fprintf(r.ok ? stdout : stderr, "%s\n", r.meldung.c_str());
  Protokoll::warten();
  return r.ok ? 0 : 1;
}

}  // namespace vok
