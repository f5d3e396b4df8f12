#pragma once
// The updates: the periodic check for a newer version, the signed statement
// behind it, and the verified download and installation with the restart.
//
// Check: at start and every `updateTakt` minutes the vendor's server is asked
// for the current version; the answer's version, release notes and signed
// statement are recorded, nothing is verified yet. Installation: the signed
// statement is verified, the ZIP it names is downloaded into a private
// folder, hashed through the open descriptor and installed from that same
// descriptor: the program folder inside whose identifier matches and whose
// version is newer (and equal to the signed one) replaces the running
// folder in one swap, and the program restarts into it.
//
// Threads: published fields are written and read on the main loop only;
// observers are called there. pruefen(), planung() and installieren() block
// and run off the main loop (the starting helpers below use the threads
// "vok.update" and "vok.einspielen", owned and joined by this object). One
// flag covers a download and the installation that follows it.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "app/Einstellungen.h"
#include "app/Programmordner.h"
#include "basis/Faden.h"
#include "basis/Fd.h"
#include "plattform/Hauptschleife.h"
#include "updates/Abbild.h"
#include "updates/Angabe.h"
#include "updates/UpdateKonfig.h"
#include "updates/VOKServer.h"

namespace vok {

class Updates : public std::enable_shared_from_this<Updates> {
 public:
  enum class Feld { server, hinweis, hinweisEn, geprueft, laeuft, fortschritt, fehler, spaeter };
  using Beobachter = std::function<void(Feld)>;
  // Bytes so far and the expected total (-1: unknown).
  using Melden = std::function<void(std::int64_t, std::int64_t)>;

  static constexpr const char* versionPfad = "/wp-json/vok/v1/version?produkt=vok-remote-macos-client";
  // The largest check interval a 32-bit millisecond timer holds.
  static constexpr std::int64_t maxTaktMinuten = 2'147'483'647 / 60'000;

  struct Grenzen {
    VOKServer::Fristen anfrage;
    // A download that receives nothing for this long fails.
    std::chrono::milliseconds stillstand{std::chrono::seconds(12)};
    std::uint64_t downloadHoechstens = std::uint64_t{1} << 30;
    int umleitungen = 10;
    std::chrono::milliseconds pause{200};  // between the check and the download
    Abbild::Grenzen abbild;
  };

  struct Umgebung {
    Hauptschleife& schleife;
    std::shared_ptr<Einstellungen> speicher;
    UpdateKonfig konfig;
    Programmordner programm;
    // Where the private download folder is made; "" : $TMPDIR, else /tmp.
    std::filesystem::path temp;
    // Replaces the process by the installed program; called on the main loop.
    std::function<void(const std::filesystem::path& programm)> neustart;
    Grenzen grenzen;
  };

  static std::shared_ptr<Updates> erstellen(Umgebung umgebung);
  static std::shared_ptr<Updates> gemeinsam();
  ~Updates();
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  // --- main loop ---
  // One check now, then the timer.
  void starten();
  void taktSetzen();
  // A check on "vok.update"; `manuell`: afterwards a newer version shows again
  // even when it was put off (the setting stays). `fertig` runs on the main
  // loop once the check has ended (also when it failed, and at once when a
  // check is already running or no thread could be had).
  void pruefenStarten(bool manuell = false, std::function<void()> fertig = {});
  void spaeterSetzen();
  // Shows the card again for the known version (the setting stays).
  void spaeterLeeren();
  // installieren() on "vok.einspielen"; `fertig` gets its result on the main loop.
  void installierenStarten(std::function<void(std::optional<std::string>)> fertig);

  const std::string& server() const { return server_; }
  const std::string& hinweis() const { return hinweis_; }
  const std::string& hinweisEn() const { return hinweisEn_; }
  const std::string& geprueft() const { return geprueft_; }
  bool laeuft() const { return laeuft_; }
  double fortschritt() const { return fortschritt_; }
  const std::string& fehler() const { return fehler_; }
  const std::string& spaeter() const { return spaeter_; }
  const std::string& downloadUrl() const { return downloadUrl_; }
  bool neuer() const;
  bool anzeigen() const;
  std::string hinweisText() const;
  // The version the check is compared with (the program folder's).
  const std::string& version() const { return umgebung_.programm.version; }
  const UpdateKonfig& konfig() const { return umgebung_.konfig; }
  // When this installation cannot replace itself: the reason in the user's
  // language (updates not configured, package manager, no program folder).
  std::optional<std::string> nichtErsetzbar() const;

  int beobachten(Beobachter b);
  void abmelden(int nummer);

  // --- any thread but the main loop ---
  // Asks the server; true when a usable answer was recorded.
  bool pruefen(std::stop_token halt = {});
  // Verifies a copy of the recorded statement; none after setting `fehler`.
  std::optional<Angabe::Plan> planung();
  // None: the program was replaced and the restart is queued on the main
  // loop (later installs are refused until it happens). Otherwise the
  // reason in the user's language.
  std::optional<std::string> installieren(Melden melden = {}, std::stop_token halt = {});

 private:
  // The downloaded image that matched the signed checksum, open.
  struct Geprueft {
    Fd fd;
    std::filesystem::path datei;
    Angabe::Plan plan;
  };

  explicit Updates(Umgebung umgebung);
  void merken(const nlohmann::json& antwort);
  // The plan, or the failure text ("" never: every failure has one).
  std::variant<Angabe::Plan, std::string> planungMitText();
  void setzen(Feld f, std::function<void()> schreiben);
  void melden(Feld f);
  std::variant<Geprueft, std::string> holen(const std::filesystem::path& ordner, const Melden& melden,
                                            std::stop_token halt);
  std::optional<std::string> ersetzen(Geprueft& abbild);
  std::string text(std::string_view de, std::string_view en) const;

  Umgebung umgebung_;
  EvpSchluessel schluessel_;

  // Published (main loop).
  std::string server_, hinweis_, hinweisEn_, geprueft_, fehler_, spaeter_, downloadUrl_;
  bool laeuft_ = false;
  double fortschritt_ = -1.0;
  std::vector<std::pair<int, Beobachter>> beobachter_;
  int naechsterBeobachter_ = 1;
  int takt_ = 0;

  // The last signed statement as received; read by planung() on another thread.
  std::mutex paarSperre_;
  std::string nutzlast_, signatur_;

  // Download and installation, from the first step to the last.
  std::atomic<bool> belegt_{false};
  Faden pruefFaden_, installFaden_;
};

}  // namespace vok
