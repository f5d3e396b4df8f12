#pragma once
// Owning pointers for libavcodec/libavutil/libswscale and libx264 objects, so every
// handle is released on every path. Only forward declarations here; the
// deleters live in AvZeiger.cpp.

#include <memory>

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
typedef struct x264_t x264_t;

namespace vok {

struct AvLoescher {
  void operator()(AVBufferRef* p) const;
  void operator()(AVCodecContext* p) const;
  void operator()(AVFrame* p) const;
  void operator()(AVPacket* p) const;
  void operator()(SwsContext* p) const;
  void operator()(x264_t* p) const;
};

template <class T>
using AvZeiger = std::unique_ptr<T, AvLoescher>;

}  // namespace vok
