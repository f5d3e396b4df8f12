#pragma once
// Another X client in the test: owns CLIPBOARD and serves it in one of
// several ways (well, badly, slowly, not at all), or asks the owner for a
// target as a requestor would. One role per object: an owner's events are
// read by its serving thread.

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vok::test {

class Fremdklient {
 public:
  enum class Art {
    utf8,       // UTF8_STRING with the bytes as given
    nurString,  // only STRING, the bytes as given (Latin-1)
    keinText,   // answers every request with a refusal
    format32,   // answers UTF8_STRING with 32-bit items instead of bytes
    stumm,      // owns and never answers
    incr,       // UTF8_STRING through INCR in 64 KiB pieces
    endlos,     // INCR that never ends
    spaet,      // answers the first request after 1.2 s, later ones after 0.3 s with `spaeter`
  };
  struct Antwort {
    std::string typ;  // the property's type name
    std::string daten;
  };

  explicit Fremdklient(const char* display);
  ~Fremdklient();
  Fremdklient(const Fremdklient&) = delete;
  Fremdklient& operator=(const Fremdklient&) = delete;

  bool ok() const { return c_ != nullptr && xcb_connection_has_error(c_) == 0; }
  // Takes CLIPBOARD (the server has done it on return).
  void besitzen(Art art, std::string daten, std::string spaeter = {});
  // Converts CLIPBOARD to `ziel`; none when refused or no answer in 3 s.
  std::optional<Antwort> anfordern(std::string_view ziel);
  // The names in a TARGETS answer.
  std::vector<std::string> namen(const Antwort& a);
  // Destroys the window but keeps the connection.
  void fensterZerstoeren();
  // Closes the connection, as when the application quits.
  void trennen();

 private:
  xcb_atom_t atom(std::string_view name);
  std::string name(xcb_atom_t a);
  void bedienen();
  void anfrage(const xcb_selection_request_event_t& e);
  void stueck();
  void anhalten();

  xcb_connection_t* c_ = nullptr;
  xcb_window_t fenster_ = 0;
  xcb_atom_t clipboard_ = 0, utf8_ = 0, targets_ = 0, incr_ = 0;
  Art art_ = Art::utf8;
  std::string daten_, spaeter_;
  int anfragen_ = 0;
  // The running INCR transfer.
  xcb_window_t incrFenster_ = 0;
  xcb_atom_t incrEigenschaft_ = 0;
  std::size_t incrStand_ = 0;
  bool incrLaeuft_ = false;
  std::atomic<bool> halt_{false};
  std::thread faden_;
};

}  // namespace vok::test
