#pragma once
// Test helpers around the real libavcodec H.264 decoder: strict decoding of
// kind-12 payloads, NAL unit inspection and picture comparison.

#include <optional>
#include <span>
#include <vector>

#include "basis/Daten.h"
#include "sitzung/AvZeiger.h"
#include "sitzung/Bildpuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vok::test {

struct Kopf {
  bool schluessel;
  int breite, hoehe;
};
std::optional<Kopf> kopf(const Daten& inhalt);

// nal_unit_type of every unit of a payload's Annex-B stream, in order.
std::vector<int> nalTypen(const Daten& inhalt);

class Dekoder {
 public:
  Dekoder();
  // Decodes one payload (after its 5 header bytes). nullptr with `status`
  // set when the decoder reports an error or gives no picture.
  AvZeiger<AVFrame> dekodieren(const Daten& inhalt, int& status);
  const AVCodecContext& kontext() const { return *kontext_; }

 private:
  AvZeiger<AVCodecContext> kontext_;
  AvZeiger<AVPacket> paket_;
};

// PSNR in dB of plane `ebene` (0 = Y, 1 = U, 2 = V) of a decoded picture
// against the source, over the decoded picture's size.
double psnr(const AVFrame& dekodiert, const Bildpuffer& quelle, int ebene);

}  // namespace vok::test
