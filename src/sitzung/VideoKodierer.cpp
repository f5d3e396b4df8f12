#include "sitzung/VideoKodierer.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/Protokoll.h"
#include "sitzung/AnnexB.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#include <x264.h>

namespace vok {
namespace {

constexpr auto schluesselDauer = std::chrono::seconds(20);

// One thread, as through libavcodec. Two as slices of one picture (still
// one picture out of every call) gave no higher frame rate at 1080p on two
// cores, only a shorter encoding per picture for more CPU per picture.
constexpr int x264Faeden = 1;

// QP offset of an unchanged macroblock: libx264 codes it again only where
// the picture's QP is more than this much finer than the QP it was coded
// at. Larger offsets throw the rate control off (it counts them into the
// picture's QP) and the changed areas come out coarser; at 8 a still area
// is coded again at most about three times between the coarsest QP and the
// floor.
constexpr float haltenVersatz = 8.0f;

AVPixelFormat pixelFormat(Bildpuffer::Format f) {
  return f == Bildpuffer::Format::nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
}

// The cap: bitrate/8*3/2 bytes in any one second (integer arithmetic as
// the protocol defines it). A VBV lets any window of T seconds carry at
// most bufsize + maxrate * T, so maxrate at the average rate and the rest
// of the cap as buffer keep every second under it. A buffer of one second
// at 1.5 times the rate would let a key frame after a quiet stretch take
// up to twice the cap in one second.
int vbvPuffer(int bitrate) {
  const std::int64_t kappe = std::int64_t{bitrate / 8 * 3 / 2} * 8;
  return static_cast<int>(std::clamp<std::int64_t>(kappe - bitrate, 0, INT_MAX));
}

// Settings the libavcodec encoders share; the rest is encoder-specific.
void grundeinstellungen(AVCodecContext& k, int breite, int hoehe, int bitrate, int fps) {
  k.width = breite;
  k.height = hoehe;
  k.time_base = AVRational{1, fps};
  k.framerate = AVRational{fps, 1};
  k.bit_rate = bitrate;
  k.rc_max_rate = bitrate;
  k.rc_buffer_size = vbvPuffer(bitrate);
  k.gop_size = fps * 20;
  k.max_b_frames = 0;
  k.color_primaries = AVCOL_PRI_BT709;
  k.color_trc = AVCOL_TRC_BT709;
  k.colorspace = AVCOL_SPC_BT709;
  k.color_range = AVCOL_RANGE_MPEG;
  // Parameter sets come once, from extradata, and are put in front of
  // every key frame by us.
  k.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

std::vector<std::filesystem::path> renderKnoten() {
  std::vector<std::filesystem::path> knoten;
  std::error_code fehler;
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", fehler)) {
    if (e.path().filename().string().starts_with("renderD")) knoten.push_back(e.path());
  }
  std::sort(knoten.begin(), knoten.end());
  return knoten;
}

// A picture's planes must lie inside its bytes before anything reads them.
bool gueltig(const Bildpuffer& p) {
  if (p.breite <= 0 || p.hoehe <= 0) return false;
  const std::uint64_t cb = (static_cast<std::uint64_t>(p.breite) + 1) / 2;
  const std::uint64_t ch = (static_cast<std::uint64_t>(p.hoehe) + 1) / 2;
  struct Ebene {
    std::uint64_t bytes, zeilen;
  };
  std::vector<Ebene> ebenen;
  if (p.format == Bildpuffer::Format::i420) {
    if (p.ebenen != 3) return false;
    ebenen = {
        {static_cast<std::uint64_t>(p.breite), static_cast<std::uint64_t>(p.hoehe)}, {cb, ch}, {cb, ch}};
  } else {
    if (p.ebenen != 2) return false;
    ebenen = {{static_cast<std::uint64_t>(p.breite), static_cast<std::uint64_t>(p.hoehe)}, {2 * cb, ch}};
  }
  for (std::size_t i = 0; i < ebenen.size(); ++i) {
    if (p.zeilenLaenge[i] <= 0) return false;
    const auto zeile = static_cast<std::uint64_t>(p.zeilenLaenge[i]);
    if (zeile < ebenen[i].bytes) return false;
    const std::uint64_t ende = p.versatz[i] + zeile * (ebenen[i].zeilen - 1) + ebenen[i].bytes;
    if (ende > p.daten.size()) return false;
  }
  return true;
}

void x264Meldung(void*, int stufe, const char* format, std::va_list argumente) {
  if (stufe > X264_LOG_ERROR) return;
  char text[256];
  std::vsnprintf(text, sizeof text, format, argumente);
  std::string zeile(text);
  while (!zeile.empty() && (zeile.back() == '\n' || zeile.back() == '\r')) zeile.pop_back();
  Protokoll::schreiben("Fehler libx264: " + zeile);
}

void le16(Daten& d, int wert) {
  d.push_back(static_cast<std::uint8_t>(wert & 0xff));
  d.push_back(static_cast<std::uint8_t>((wert >> 8) & 0xff));
}

}  // namespace

VideoKodierer::VideoKodierer(int breite, int hoehe, int fps, Uhr uhr)
    : breite_(breite), hoehe_(hoehe), fps_(fps), uhr_(uhr), letzterSchluessel_(uhr()) {}

VideoKodierer::~VideoKodierer() = default;

std::unique_ptr<VideoKodierer> VideoKodierer::erstellen(int breite, int hoehe, int bitrate, int fps,
                                                        Uhr uhr) {
  // Hardware is only a wish: whatever fails there falls through to libx264.
  if (auto hw = erstellenUeber(Weg::hardware, breite, hoehe, bitrate, fps, uhr)) return hw;
  if (auto x = erstellenUeber(Weg::x264, breite, hoehe, bitrate, fps, uhr)) return x;
  Protokoll::schreiben("Hinweis libx264: direkt nicht anlegbar (" + std::to_string(breite) + "×" +
                       std::to_string(hoehe) + "), weiter über libavcodec");

  std::unique_ptr<VideoKodierer> k(new VideoKodierer(breite, hoehe, std::max(fps, 2), uhr));
  if (const int status = k->softwareOeffnen(bitrate); status < 0) {
    Protokoll::schreiben("Fehler libavcodec: Kodierer nicht anlegbar (Status " + std::to_string(status) +
                         ", " + std::to_string(breite) + "×" + std::to_string(hoehe) + ")");
    return nullptr;
  }
  if (const int status = k->vorbereiten(); status < 0) {
    Protokoll::schreiben("Fehler libavcodec: Kodierer nicht bereit (Status " + std::to_string(status) + ")");
    return nullptr;
  }
  return k;
}

std::unique_ptr<VideoKodierer> VideoKodierer::erstellenUeber(Weg weg, int breite, int hoehe, int bitrate,
                                                             int fps, Uhr uhr) {
  std::unique_ptr<VideoKodierer> k(new VideoKodierer(breite, hoehe, std::max(fps, 2), uhr));
  switch (weg) {
    case Weg::hardware:
      if (k->hardwareOeffnen(bitrate) && k->vorbereiten() == 0) return k;
      return nullptr;
    case Weg::x264:
      if (k->x264Oeffnen(bitrate)) return k;
      return nullptr;
    case Weg::libavcodec:
      if (k->softwareOeffnen(bitrate) == 0 && k->vorbereiten() == 0) return k;
      return nullptr;
  }
  return nullptr;
}

// VA-API on the first render node that opens and takes our settings.
bool VideoKodierer::hardwareOeffnen(int bitrate) {
  const AVCodec* codec = avcodec_find_encoder_by_name("h264_vaapi");
  if (codec == nullptr) return false;
  for (const auto& knoten : renderKnoten()) {
    AVBufferRef* roh = nullptr;
    if (av_hwdevice_ctx_create(&roh, AV_HWDEVICE_TYPE_VAAPI, knoten.c_str(), nullptr, 0) < 0) continue;
    AvZeiger<AVBufferRef> geraet(roh);
    AvZeiger<AVBufferRef> flaechen(av_hwframe_ctx_alloc(geraet.get()));
    if (!flaechen) continue;
    auto* f = reinterpret_cast<AVHWFramesContext*>(flaechen->data);
    f->format = AV_PIX_FMT_VAAPI;
    f->sw_format = AV_PIX_FMT_NV12;
    f->width = breite_;
    f->height = hoehe_;
    if (av_hwframe_ctx_init(flaechen.get()) < 0) continue;
    AvZeiger<AVCodecContext> k(avcodec_alloc_context3(codec));
    if (!k) continue;
    grundeinstellungen(*k, breite_, hoehe_, bitrate, fps_);
    k->pix_fmt = AV_PIX_FMT_VAAPI;
    k->hw_frames_ctx = av_buffer_ref(flaechen.get());
    k->profile = FF_PROFILE_H264_CONSTRAINED_BASELINE;
    // Equal average and peak rate would select CBR, which pads with filler.
    av_opt_set(k->priv_data, "rc_mode", "VBR", 0);
    // One picture in flight, so the packet is ready right after the send.
    av_opt_set_int(k->priv_data, "async_depth", 1, 0);
    if (k->hw_frames_ctx == nullptr || avcodec_open2(k.get(), codec, nullptr) < 0) continue;
    kontext_ = std::move(k);
    hwRahmen_.reset(av_frame_alloc());
    laengenPraefix_ = false;
    weg_ = Weg::hardware;
    return true;
  }
  return false;
}

// The settings libavcodec gives libx264 below, set on libx264 itself, plus
// the map of unchanged macroblocks.
bool VideoKodierer::x264Oeffnen(int bitrate) {
  if (av_image_check_size(static_cast<unsigned>(breite_), static_cast<unsigned>(hoehe_), 0, nullptr) < 0 ||
      breite_ % 2 != 0 || hoehe_ % 2 != 0)
    return false;
  x264_param_t p;
  if (x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0) return false;
  p.i_log_level = X264_LOG_ERROR;
  p.pf_log = x264Meldung;
  p.i_threads = x264Faeden;
  p.b_sliced_threads = 1;
  p.i_width = breite_;
  p.i_height = hoehe_;
  p.i_csp = X264_CSP_I420;
  p.i_fps_num = static_cast<std::uint32_t>(fps_);
  p.i_fps_den = 1;
  p.i_timebase_num = 1;
  p.i_timebase_den = static_cast<std::uint32_t>(fps_);
  p.b_vfr_input = 0;
  p.i_keyint_max = fps_ * 20;
  p.i_bframe = 0;
  p.rc.i_rc_method = X264_RC_ABR;
  p.rc.i_bitrate = bitrate / 1000;
  p.rc.i_vbv_max_bitrate = bitrate / 1000;
  p.rc.i_vbv_buffer_size = vbvPuffer(bitrate) / 1000;
  p.vui.i_colorprim = 1;  // BT.709
  p.vui.i_transfer = 1;
  p.vui.i_colmatrix = 1;
  p.vui.b_fullrange = 0;
  // Length-prefixed units without parameter sets: those come once, from
  // the headers, and are put in front of every key frame by us.
  p.b_annexb = 0;
  p.b_repeat_headers = 0;
  p.analyse.b_mb_info = 1;
  p.analyse.b_mb_info_update = 1;
  // Offsets per macroblock need adaptive quantisation on; at this strength
  // libx264's own offsets stay next to zero.
  p.rc.i_aq_mode = X264_AQ_VARIANCE;
  p.rc.f_aq_strength = 1e-4f;
  p.rc.i_qp_min = qpBoden;
  if (x264_param_apply_profile(&p, "baseline") < 0) return false;
  x264_.reset(x264_encoder_open(&p));
  if (!x264_) return false;

  x264_nal_t* einheiten = nullptr;
  int anzahl = 0;
  if (x264_encoder_headers(x264_.get(), &einheiten, &anzahl) < 0) return false;
  std::vector<Daten> sps, pps;
  for (int i = 0; i < anzahl; ++i) {
    const auto& e = einheiten[i];
    if (e.i_payload <= 4) continue;
    Daten einheit(e.p_payload + 4, e.p_payload + e.i_payload);  // after the length
    if (e.i_type == NAL_SPS) sps.push_back(std::move(einheit));
    if (e.i_type == NAL_PPS) pps.push_back(std::move(einheit));
  }
  if (sps.empty() || pps.empty()) return false;
  parameterSaetzeErsetzen(std::move(sps), std::move(pps));
  rahmen_.reset(av_frame_alloc());
  if (!rahmen_) return false;
  rahmen_->format = AV_PIX_FMT_YUV420P;
  rahmen_->width = breite_;
  rahmen_->height = hoehe_;
  if (av_frame_get_buffer(rahmen_.get(), 0) < 0) return false;
  const auto mbs =
      static_cast<std::size_t>((breite_ + 15) / 16) * static_cast<std::size_t>((hoehe_ + 15) / 16);
  karte_.assign(mbs, 0);
  versatz_.assign(mbs, 0.0f);
  laengenPraefix_ = true;
  weg_ = Weg::x264;
  return true;
}

int VideoKodierer::softwareOeffnen(int bitrate) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) return AVERROR_ENCODER_NOT_FOUND;
  AvZeiger<AVCodecContext> k(avcodec_alloc_context3(codec));
  if (!k) return AVERROR(ENOMEM);
  grundeinstellungen(*k, breite_, hoehe_, bitrate, fps_);
  k->pix_fmt = AV_PIX_FMT_YUV420P;
  // Frame threads would hold pictures back. One thread costs the least CPU
  // per picture and still encodes 1080p well within a frame interval.
  k->thread_type = FF_THREAD_SLICE;
  k->thread_count = 1;
  av_opt_set(k->priv_data, "preset", "ultrafast", 0);
  av_opt_set(k->priv_data, "tune", "zerolatency", 0);
  av_opt_set(k->priv_data, "profile", "baseline", 0);
  // A forced key frame must be an IDR so the helper can join there.
  av_opt_set_int(k->priv_data, "forced-idr", 1, 0);
  // Length-prefixed units: no start-code emulation to scan for.
  av_opt_set(k->priv_data, "x264-params", "annexb=0:repeat-headers=0", 0);
  if (const int status = avcodec_open2(k.get(), codec, nullptr); status < 0) return status;
  kontext_ = std::move(k);
  laengenPraefix_ = true;
  weg_ = Weg::libavcodec;
  return 0;
}

int VideoKodierer::vorbereiten() {
  rahmen_.reset(av_frame_alloc());
  paket_.reset(av_packet_alloc());
  if (!rahmen_ || !paket_ || (hardware() && !hwRahmen_)) return AVERROR(ENOMEM);
  rahmen_->format = hardware() ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
  rahmen_->width = breite_;
  rahmen_->height = hoehe_;
  if (const int status = av_frame_get_buffer(rahmen_.get(), 0); status < 0) return status;

  const std::span<const std::uint8_t> extra(kontext_->extradata,
                                            static_cast<std::size_t>(std::max(kontext_->extradata_size, 0)));
  const auto einheiten = laengenPraefix_ ? annexb::ausLaengen(extra) : annexb::ausStartcodes(extra);
  std::vector<Daten> sps, pps;
  for (const auto e : einheiten) {
    if (annexb::typ(e) == annexb::typSps) sps.emplace_back(e.begin(), e.end());
    if (annexb::typ(e) == annexb::typPps) pps.emplace_back(e.begin(), e.end());
  }
  // Without parameter sets no key frame could be decoded on its own.
  if (sps.empty() || pps.empty()) return AVERROR_INVALIDDATA;
  parameterSaetzeErsetzen(std::move(sps), std::move(pps));
  return 0;
}

void VideoKodierer::parameterSaetzeErsetzen(std::vector<Daten> sps, std::vector<Daten> pps) {
  std::vector<Daten> alteSps, altePps;
  for (auto& s : parameterSaetze_) {
    (annexb::typ(s) == annexb::typSps ? alteSps : altePps).push_back(std::move(s));
  }
  parameterSaetze_.clear();
  for (auto& s : sps.empty() ? alteSps : sps) parameterSaetze_.push_back(std::move(s));
  for (auto& s : pps.empty() ? altePps : pps) parameterSaetze_.push_back(std::move(s));
}

int VideoKodierer::bildUebernehmen(const Bildpuffer& puffer, int breite, int hoehe) {
  if (!gueltig(puffer)) return AVERROR(EINVAL);
  if (const int status = av_frame_make_writable(rahmen_.get()); status < 0) return status;
  const std::uint8_t* quelle[4] = {puffer.ebene(0), puffer.ebene(1),
                                   puffer.ebenen > 2 ? puffer.ebene(2) : nullptr, nullptr};
  const int quellZeile[4] = {puffer.zeilenLaenge[0], puffer.zeilenLaenge[1],
                             puffer.ebenen > 2 ? puffer.zeilenLaenge[2] : 0, 0};
  const auto quellFormat = pixelFormat(puffer.format);
  const auto zielFormat = static_cast<AVPixelFormat>(rahmen_->format);
  if (breite == breite_ && hoehe == hoehe_ && quellFormat == zielFormat) {
    av_image_copy(rahmen_->data, rahmen_->linesize, quelle, quellZeile, zielFormat, breite, hoehe);
    return 0;
  }
  wandler_.reset(sws_getCachedContext(wandler_.release(), breite, hoehe, quellFormat, breite_, hoehe_,
                                      zielFormat, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!wandler_) return AVERROR(EINVAL);
  const int zeilen =
      sws_scale(wandler_.get(), quelle, quellZeile, 0, hoehe, rahmen_->data, rahmen_->linesize);
  return zeilen == hoehe_ ? 0 : AVERROR_EXTERNAL;
}

std::optional<Daten> VideoKodierer::kodieren(const Bildpuffer& puffer, bool schluessel) {
  const std::int64_t pts = nr_++;
  const int labelBreite = puffer.breite & ~1;
  const int labelHoehe = puffer.hoehe & ~1;
  if (labelBreite <= 0 || labelHoehe <= 0 || labelBreite > 0xffff || labelHoehe > 0xffff) {
    fehlerMelden(AVERROR(EINVAL));
    return std::nullopt;
  }
  const bool erzwingen = schluessel || uhr_() - letzterSchluessel_ >= schluesselDauer;
  if (x264_) return x264Kodieren(puffer, erzwingen, labelBreite, labelHoehe);
  if (const int status = bildUebernehmen(puffer, labelBreite, labelHoehe); status < 0) {
    fehlerMelden(status);
    return std::nullopt;
  }
  rahmen_->pts = pts;
  rahmen_->pict_type = erzwingen ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  return avKodieren(labelBreite, labelHoehe);
}

std::optional<Daten> VideoKodierer::avKodieren(int labelBreite, int labelHoehe) {
  AVFrame* eingabe = rahmen_.get();
  if (hardware()) {
    av_frame_unref(hwRahmen_.get());
    int status = av_hwframe_get_buffer(kontext_->hw_frames_ctx, hwRahmen_.get(), 0);
    if (status >= 0) status = av_hwframe_transfer_data(hwRahmen_.get(), rahmen_.get(), 0);
    if (status >= 0) status = av_frame_copy_props(hwRahmen_.get(), rahmen_.get());
    if (status < 0) {
      fehlerMelden(status);
      return std::nullopt;
    }
    eingabe = hwRahmen_.get();
  }
  if (const int status = avcodec_send_frame(kontext_.get(), eingabe); status < 0) {
    fehlerMelden(status);
    return std::nullopt;
  }
  const int status = avcodec_receive_packet(kontext_.get(), paket_.get());
  if (status == AVERROR(EAGAIN)) return std::nullopt;
  if (status < 0) {
    fehlerMelden(status);
    return std::nullopt;
  }
  const std::span<const std::uint8_t> roh(paket_->data, static_cast<std::size_t>(std::max(paket_->size, 0)));
  auto inhalt = paketUmsetzen(roh, (paket_->flags & AV_PKT_FLAG_KEY) != 0, labelBreite, labelHoehe);
  av_packet_unref(paket_.get());
  return inhalt;
}

std::optional<Daten> VideoKodierer::x264Kodieren(const Bildpuffer& puffer, bool erzwingen, int labelBreite,
                                                 int labelHoehe) {
  x264_picture_t bild;
  x264_picture_init(&bild);
  bool wiederholung = false;
  bild.i_pts = nr_ - 1;
  bild.i_type = erzwingen ? X264_TYPE_IDR : X264_TYPE_AUTO;
  // A picture of the encoder's size goes in as it is; libx264 copies it.
  const bool eigen = labelBreite == breite_ && labelHoehe == hoehe_;
  if (eigen) {
    if (!gueltig(puffer)) {
      letzteNr_ = 0;
      fehlerMelden(AVERROR(EINVAL));
      return std::nullopt;
    }
    bild.img.i_csp = puffer.format == Bildpuffer::Format::nv12 ? X264_CSP_NV12 : X264_CSP_I420;
    bild.img.i_plane = puffer.ebenen;
    for (int i = 0; i < puffer.ebenen; ++i) {
      bild.img.plane[i] = const_cast<std::uint8_t*>(puffer.ebene(i));
      bild.img.i_stride[i] = puffer.zeilenLaenge[static_cast<std::size_t>(i)];
    }
    if (!erzwingen) wiederholung = kartenSetzen(puffer, bild) && puffer.nr == letzteNr_;
  } else {
    if (const int status = bildUebernehmen(puffer, labelBreite, labelHoehe); status < 0) {
      letzteNr_ = 0;
      fehlerMelden(status);
      return std::nullopt;
    }
    bild.img.i_csp = X264_CSP_I420;
    bild.img.i_plane = 3;
    for (int i = 0; i < 3; ++i) {
      bild.img.plane[i] = rahmen_->data[i];
      bild.img.i_stride[i] = rahmen_->linesize[i];
    }
  }
  x264_nal_t* einheiten = nullptr;
  int anzahl = 0;
  x264_picture_t aus;
  const int groesse = x264_encoder_encode(x264_.get(), &einheiten, &anzahl, &bild, &aus);
  // What changed is known only against a picture libx264 took at its size.
  letzteNr_ = groesse >= 0 && eigen ? puffer.nr : 0;
  if (groesse < 0) {
    fehlerMelden(groesse);
    return std::nullopt;
  }
  // A repeated picture that changed no macroblock's decoded pixels found
  // nothing coarser than its QP; anything else may have left something to
  // sharpen.
  const bool gewirkt = !wiederholung || std::find(karte_.begin(), karte_.end(), 0) != karte_.end();
  leereWiederholungen_ = gewirkt ? 0 : leereWiederholungen_ + 1;
  if (groesse == 0 || anzahl <= 0) return std::nullopt;
  // The units of one call lie one after another in memory.
  const std::span<const std::uint8_t> roh(einheiten[0].p_payload, static_cast<std::size_t>(groesse));
  return paketUmsetzen(roh, aus.b_keyframe != 0, labelBreite, labelHoehe);
}

bool VideoKodierer::kartenSetzen(const Bildpuffer& puffer, x264_picture_t& bild) {
  if (puffer.nr == 0 || letzteNr_ == 0) return false;
  const bool gleich = puffer.nr == letzteNr_;
  if (!gleich && puffer.vorgaenger != letzteNr_) return false;
  const int spalten = (breite_ + 15) / 16;
  const std::size_t groesse = karte_.size();
  std::fill(karte_.begin(), karte_.end(), X264_MBINFO_CONSTANT);
  // Unchanged and kept unless picked to be sharpened below.
  std::fill(versatz_.begin(), versatz_.end(), gleich ? 0.0f : haltenVersatz);
  if (!gleich) {
    for (const auto& r : puffer.geaendert) {
      const std::int64_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
      const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{r.x} + r.breite, breite_);
      const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{r.y} + r.hoehe, hoehe_);
      if (x0 >= x1 || y0 >= y1) continue;
      for (auto my = y0 / 16; my <= (y1 - 1) / 16; ++my) {
        const auto zeile = static_cast<std::size_t>(my * spalten);
        const auto von = zeile + static_cast<std::size_t>(x0 / 16);
        const auto bis = zeile + static_cast<std::size_t>((x1 - 1) / 16) + 1;
        std::fill(karte_.begin() + static_cast<long>(von), karte_.begin() + static_cast<long>(bis), 0);
        std::fill(versatz_.begin() + static_cast<long>(von), versatz_.begin() + static_cast<long>(bis), 0.0f);
      }
    }
    // The slice: about a second's worth of pictures covers the whole. Where
    // it holds nothing coarser than the picture's QP, libx264 skips it.
    const std::size_t streifen = std::max<std::size_t>(1, groesse / static_cast<std::size_t>(fps_));
    for (std::size_t n = 0; n < streifen; ++n) versatz_[(streifenAb_ + n) % groesse] = 0.0f;
    streifenAb_ = (streifenAb_ + streifen) % groesse;
  }
  bild.prop.mb_info = karte_.data();
  bild.prop.quant_offsets = versatz_.data();
  return true;
}

std::optional<Daten> VideoKodierer::paketUmsetzen(std::span<const std::uint8_t> roh, bool key,
                                                  int labelBreite, int labelHoehe) {
  const auto einheiten = laengenPraefix_ ? annexb::ausLaengen(roh) : annexb::ausStartcodes(roh);
  // Parameter sets sent in-band replace the current ones; they go out only
  // in front of key frames, never inside a picture.
  Daten block;
  block.reserve(roh.size() + 4 * einheiten.size());
  std::vector<Daten> sps, pps;
  for (const auto e : einheiten) {
    const auto t = annexb::typ(e);
    if (t == annexb::typSps) {
      sps.emplace_back(e.begin(), e.end());
    } else if (t == annexb::typPps) {
      pps.emplace_back(e.begin(), e.end());
    } else {
      annexb::mitLaengeAnhaengen(block, e);
    }
  }
  if (!sps.empty() || !pps.empty()) parameterSaetzeErsetzen(std::move(sps), std::move(pps));

  auto strom = annexB(block, key, parameterSaetze_);
  if (!strom) return std::nullopt;
  if (key) letzterSchluessel_ = uhr_();

  Daten inhalt;
  inhalt.reserve(5 + strom->first.size());
  inhalt.push_back(key ? 1 : 0);
  le16(inhalt, labelBreite);
  le16(inhalt, labelHoehe);
  inhalt.insert(inhalt.end(), strom->first.begin(), strom->first.end());
  return inhalt;
}

std::optional<std::pair<Daten, bool>> VideoKodierer::annexB(std::span<const std::uint8_t> block,
                                                            bool schluessel,
                                                            std::span<const Daten> parameterSaetze) {
  const auto einheiten = annexb::ausLaengen(block);
  if (einheiten.empty()) return std::nullopt;
  Daten strom;
  if (schluessel) {
    for (const auto& satz : parameterSaetze) {
      if (!satz.empty()) annexb::mitStartcodeAnhaengen(strom, satz);
    }
  }
  for (const auto e : einheiten) annexb::mitStartcodeAnhaengen(strom, e);
  return std::pair{std::move(strom), schluessel};
}

void VideoKodierer::fehlerMelden(int status) {
  ++fehlerZahl_;
  if (fehlerZahl_ <= 5 || fehlerZahl_ % 100 == 0) {
    Protokoll::schreiben(std::string(weg_ == Weg::x264 ? "Fehler libx264" : "Fehler libavcodec") +
                         ": Bild nicht kodiert (Status " + std::to_string(status) + ", " +
                         std::to_string(fehlerZahl_) + "×)");
  }
}

}  // namespace vok
