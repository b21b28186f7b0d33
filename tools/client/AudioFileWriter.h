#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace tarn::client {

// Writes the audio packets the headset receives into a Matroska file
// (.mka) that players and ffprobe read. The stream is set up from the first
// audio init; packets before it, and inits that change the set-up later,
// are counted and left out (one file holds one stream).
class AudioFileWriter {
public:
    struct Setup {
        int32_t codec = 0;  // wire number: 1 AAC, 2 Opus, 3 PCM
        int32_t format = 0;  // sample format (libavutil's numbering), for PCM
        int32_t sampleRate = 0;
        int32_t channels = 0;
        std::vector<uint8_t> header;  // codec header when the init carries one
        bool operator==(const Setup& other) const {
            return codec == other.codec && format == other.format && sampleRate == other.sampleRate &&
                   channels == other.channels && header == other.header;
        }
    };

    explicit AudioFileWriter(std::string path);
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // False when the file cannot be written for this set-up.
    bool OnInit(const Setup& setup);
    // pts in 100 ns ticks.
    bool OnPacket(const uint8_t* pData, size_t size, int64_t pts);
    // Writes the file's index; later packets are left out.
    void Close();

    uint64_t PacketsWritten() const { return m_Written; }
    uint64_t PacketsLeftOut() const { return m_LeftOut; }
    const std::string& Error() const { return m_Error; }

private:
    bool Open(const Setup& setup);
    void Fail(const std::string& error);

    std::string m_Path;
    Setup m_Setup;
    bool m_bOpened = false;
    bool m_bFailed = false;
    bool m_bClosed = false;
    AVFormatContext* m_pContext = nullptr;
    AVStream* m_pStream = nullptr;
    AVPacket* m_pPacket = nullptr;
    int64_t m_FirstPts = 0;
    int64_t m_LastTime = -1;  // in the stream's time base
    uint64_t m_Written = 0;
    uint64_t m_LeftOut = 0;
    std::string m_Error;
};

}  // namespace tarn::client
