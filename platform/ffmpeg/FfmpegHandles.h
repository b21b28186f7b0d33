/*
 * Pairs FFmpeg object types with deleters that call the library's matching free function, so a
 * component frees such an object by resetting or destroying its member. The unique_ptr types allow
 * one owner at a time and skip the deleter when they hold null.
 */
#pragma once

// Owning handles for the libavcodec, libavutil, libswscale and libswresample
// objects the components hold, so that no path out of a component leaks one.

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace vemo {

struct AVCodecContextDeleter {
    // The free function wants the address of a pointer so that it can null it; here that is only
    // the deleter's own parameter.
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct AVFrameDeleter {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct AVPacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
// Drops one reference; the buffer itself goes when the last holder has let go.
struct AVBufferRefDeleter {
    void operator()(AVBufferRef* p) const { av_buffer_unref(&p); }
};
struct SwsContextDeleter {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};
struct SwrContextDeleter {
    void operator()(SwrContext* p) const { swr_free(&p); }
};
// Takes the pointer itself, as the FIFO's free function does not null it.
struct AVAudioFifoDeleter {
    void operator()(AVAudioFifo* p) const { av_audio_fifo_free(p); }
};

typedef std::unique_ptr<AVCodecContext, AVCodecContextDeleter> AVCodecContextPtr;
typedef std::unique_ptr<AVFrame, AVFrameDeleter> AVFramePtr;
typedef std::unique_ptr<AVPacket, AVPacketDeleter> AVPacketPtr;
typedef std::unique_ptr<AVBufferRef, AVBufferRefDeleter> AVBufferRefPtr;
typedef std::unique_ptr<SwsContext, SwsContextDeleter> SwsContextPtr;
typedef std::unique_ptr<SwrContext, SwrContextDeleter> SwrContextPtr;
typedef std::unique_ptr<AVAudioFifo, AVAudioFifoDeleter> AVAudioFifoPtr;

// Options for avcodec_open2; whatever the codec leaves unused is freed here.
class AVDictionaryHolder {
public:
    AVDictionaryHolder() = default;
    ~AVDictionaryHolder() { av_dict_free(&m_pDictionary); }
    // A copy would free the same dictionary twice.
    AVDictionaryHolder(const AVDictionaryHolder&) = delete;
    AVDictionaryHolder& operator=(const AVDictionaryHolder&) = delete;

    void Set(const char* key, const char* value) { av_dict_set(&m_pDictionary, key, value, 0); }
    // avcodec_open2 replaces the dictionary behind this address with one of the options it did not
    // use.
    AVDictionary** Address() { return &m_pDictionary; }

private:
    AVDictionary* m_pDictionary = nullptr;
};

}  // namespace vemo
