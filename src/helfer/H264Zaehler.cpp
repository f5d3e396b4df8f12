/*
 * Feeds H.264 pictures to a libavcodec decoder and counts those that decode without error flags
 * and those that do not. The constructor opens the decoder; if that fails, kontext stays empty and
 * each later hinzufuegen() counts as an error. One packet and one frame are reused from call to
 * call, and the last decoded frame sets the width and height.
 */
#include "helfer/H264Zaehler.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vok {

struct H264Zaehler::Innen {
  struct KontextFrei {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
  };
  struct PaketFrei {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
  };
  struct BildFrei {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
  };
  std::unique_ptr<AVCodecContext, KontextFrei> kontext;
  std::unique_ptr<AVPacket, PaketFrei> paket{av_packet_alloc()};
  std::unique_ptr<AVFrame, BildFrei> bild{av_frame_alloc()};
};

H264Zaehler::H264Zaehler() : innen_(std::make_unique<Innen>()) {
  if (const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264)) {
    innen_->kontext.reset(avcodec_alloc_context3(codec));
    // One picture in, one picture out, as the host sends them.
    innen_->kontext->flags |= AV_CODEC_FLAG_LOW_DELAY;
    innen_->kontext->thread_count = 1;
    if (avcodec_open2(innen_->kontext.get(), codec, nullptr) != 0) innen_->kontext.reset();
  }
}

H264Zaehler::~H264Zaehler() = default;

bool H264Zaehler::hinzufuegen(std::span<const std::uint8_t> inhalt) {
  // The flag byte and labels take five bytes, so a payload of 5 holds no picture data and one of 6
  // has a single byte to decode.
  if (!innen_->kontext || !innen_->paket || !innen_->bild || inhalt.size() <= 5) {
    ++fehler_;
    return false;
  }
  const auto strom = inhalt.subspan(5);
  if (av_new_packet(innen_->paket.get(), static_cast<int>(strom.size())) != 0) {
    ++fehler_;
    return false;
  }
  std::copy(strom.begin(), strom.end(), innen_->paket->data);
  const int gesendet = avcodec_send_packet(innen_->kontext.get(), innen_->paket.get());
  av_packet_unref(innen_->paket.get());
  // Stays false when the decoder accepts the packet but yields no frame, so that counts as an
  // error too.
  bool ok = false;
  if (gesendet == 0) {
    while (avcodec_receive_frame(innen_->kontext.get(), innen_->bild.get()) == 0) {
      ok = !innen_->bild->decode_error_flags;
      breite_ = innen_->bild->width;
      hoehe_ = innen_->bild->height;
      av_frame_unref(innen_->bild.get());
    }
  }
  ok ? ++bilder_ : ++fehler_;
  return ok;
}

}  // namespace vok
