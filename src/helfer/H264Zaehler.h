#pragma once
// Decodes the H.264 pictures a helper receives (kind-12 payloads) with
// libavcodec and counts those that decode, so a helper can tell a usable
// stream from a broken one.

#include <cstdint>
#include <memory>
#include <span>

namespace vok {

class H264Zaehler {
 public:
  H264Zaehler();
  ~H264Zaehler();
  H264Zaehler(const H264Zaehler&) = delete;
  H264Zaehler& operator=(const H264Zaehler&) = delete;

  // One kind-12 payload (flag byte, labels, Annex-B). False when it did not decode.
  bool hinzufuegen(std::span<const std::uint8_t> inhalt);
  int bilder() const { return bilder_; }
  int fehler() const { return fehler_; }
  int breite() const { return breite_; }
  int hoehe() const { return hoehe_; }

 private:
  struct Innen;
  std::unique_ptr<Innen> innen_;
  int bilder_ = 0, fehler_ = 0, breite_ = 0, hoehe_ = 0;
};

}  // namespace vok
