/*
 * Takes apart video packets for tests: a five-byte header, then an Annex-B stream. The stream can
 * be listed by unit type or decoded strictly with libavcodec, and psnr then compares a decoded
 * picture with its source. The decoder keeps reference pictures between calls, so packets must
 * arrive in stream order.
 */
#include "Dekoder.h"

#include <cmath>

#include "sitzung/AnnexB.h"

namespace vok::test {

std::optional<Kopf> kopf(const Daten& inhalt) {
  if (inhalt.size() < 5 || inhalt[0] > 1) return std::nullopt;
  // Both numbers are little-endian: bytes 0x80, 0x07 give 128 + 7 * 256 = 1920.
  return Kopf{inhalt[0] == 1, inhalt[1] | (inhalt[2] << 8), inhalt[3] | (inhalt[4] << 8)};
}

std::vector<int> nalTypen(const Daten& inhalt) {
  std::vector<int> typen;
  if (inhalt.size() < 5) return typen;
  // The header must be skipped because it can look like a start code: a 0 flag followed by the
  // number 256 reads 0, 0, 1.
  for (const auto e : annexb::ausStartcodes(std::span(inhalt).subspan(5))) typen.push_back(annexb::typ(e));
  return typen;
}

Dekoder::Dekoder() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  kontext_.reset(avcodec_alloc_context3(codec));
  kontext_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  kontext_->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
  // Frame threading would delay output, but dekodieren expects a picture right after its packet.
  kontext_->thread_count = 1;
  avcodec_open2(kontext_.get(), codec, nullptr);
  paket_.reset(av_packet_alloc());
}

AvZeiger<AVFrame> Dekoder::dekodieren(const Daten& inhalt, int& status) {
  status = AVERROR_INVALIDDATA;
  if (inhalt.size() <= 5) return nullptr;
  // The packet is reused, so the previous payload is released before av_new_packet replaces it.
  av_packet_unref(paket_.get());
  if ((status = av_new_packet(paket_.get(), static_cast<int>(inhalt.size() - 5))) < 0) return nullptr;
  std::copy(inhalt.begin() + 5, inhalt.end(), paket_->data);
  if ((status = avcodec_send_packet(kontext_.get(), paket_.get())) < 0) return nullptr;
  AvZeiger<AVFrame> bild(av_frame_alloc());
  if ((status = avcodec_receive_frame(kontext_.get(), bild.get())) < 0) return nullptr;
  // Concealed errors are reported through the frame, not the status.
  if (bild->decode_error_flags != 0) {
    status = AVERROR_INVALIDDATA;
    return nullptr;
  }
  return bild;
}

double psnr(const AVFrame& d, const Bildpuffer& q, int ebene) {
  const bool chroma = ebene > 0;
  const int b = chroma ? (d.width + 1) / 2 : d.width;
  const int h = chroma ? (d.height + 1) / 2 : d.height;
  double summe = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < b; ++x) {
      const int dw = d.data[ebene][y * d.linesize[ebene] + x];
      int qw;
      if (!chroma || q.format == Bildpuffer::Format::i420) {
        qw =
            q.ebene(ebene)[static_cast<std::size_t>(y * q.zeilenLaenge[static_cast<std::size_t>(ebene)] + x)];
      } else {
        // Chroma is interleaved here: plane 1 reads bytes 2x, plane 2 reads 2x + 1.
        qw = q.ebene(1)[static_cast<std::size_t>(y * q.zeilenLaenge[1] + 2 * x + (ebene - 1))];
      }
      summe += (dw - qw) * (dw - qw);
    }
  }
  const double mse = summe / (static_cast<double>(b) * h);
  // Identical planes would divide by zero, so they score 99; a mean squared error of 1 gives about
  // 48.1.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace vok::test
