#pragma once
// One connection to the sound server with one stream, on its own threaded
// main loop: what the output and the input share. The loop connects to the
// default server without starting one, makes the stream once the server has
// answered, and gives up after `anlauf` when it is not running by then.
//
// Lifecycle: starten() once; a derived class calls beenden() first thing in
// its destructor, so the loop is stopped (its thread joined) before the
// derived members go. beenden() never waits for the server.
// Threads: the hooks run on the loop's thread with its lock held; lage(),
// fehler() and warten() from any thread. beenden() never from the loop's
// own thread.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "plattform/linux/ton/Pulse.h"

namespace vok::pulse {

class Anschluss {
 public:
  enum class Lage { startet, laeuft, gestoert };

  static constexpr std::chrono::seconds anlauf{3};

  Anschluss(const Anschluss&) = delete;
  Anschluss& operator=(const Anschluss&) = delete;

  Lage lage() const;
  std::string fehlerText() const;
  // Until the stream runs or failed, or `bis`; the state then.
  Lage warten(std::chrono::steady_clock::time_point bis) const;

 protected:
  Anschluss() = default;
  virtual ~Anschluss();

  // Makes the loop (its thread named `faden`) and the context and starts
  // connecting; the reason when that could not even begin.
  std::optional<std::string> starten(const char* faden);
  void beenden();

  // Before the loop runs: register extra events on `api`; false when that failed.
  virtual bool einrichten(pa_mainloop_api* api) = 0;
  // The server answered: make and connect the stream; nullptr on failure.
  virtual pa_stream* stromMachen(pa_context* c) = 0;
  // The stream runs.
  virtual void laeuftJetzt() {}
  // Before the stream goes: release what einrichten registered.
  virtual void abbauen(pa_mainloop_api* api) = 0;

  // On the loop: the connection failed for `text`; the first reason stays.
  void stoeren(std::string text);
  // The error of the context, in the library's words.
  std::string kontextFehler() const;
  pa_threaded_mainloop* schleife() const { return schleife_.get(); }
  pa_stream* strom() const { return strom_.get(); }

 private:
  static void kontextZustand(pa_context* c, void* selbst);
  static void stromZustand(pa_stream* s, void* selbst);
  static void fristAbgelaufen(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* selbst);
  void fristWeg();

  Schleife schleife_;
  Kontext kontext_;
  Strom strom_;
  pa_time_event* frist_ = nullptr;

  mutable std::mutex sperre_;  // guards lage_ and fehler_
  mutable std::condition_variable signal_;
  Lage lage_ = Lage::startet;
  std::string fehler_;
};

}  // namespace vok::pulse
