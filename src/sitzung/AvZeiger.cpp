/*
 * Ends each libav and x264 handle with its library's own closing call. Calls that take the
 * handle's address clear only the local copy `p`, while the owning unique_ptr drops its own
 * pointer.
 */
#include "sitzung/AvZeiger.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}
#include <x264.h>

namespace vok {

void AvLoescher::operator()(AVBufferRef* p) const {
  av_buffer_unref(&p);
}
void AvLoescher::operator()(AVCodecContext* p) const {
  avcodec_free_context(&p);
}
void AvLoescher::operator()(AVFrame* p) const {
  av_frame_free(&p);
}
void AvLoescher::operator()(AVPacket* p) const {
  av_packet_free(&p);
}
void AvLoescher::operator()(SwsContext* p) const {
  sws_freeContext(p);
}
void AvLoescher::operator()(x264_t* p) const {
  x264_encoder_close(p);
}

}  // namespace vok
