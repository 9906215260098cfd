#pragma once

// Media of the simulated recorders: H.264 loops encoded once and replayed, and G.711 tones.
//
// A loop is a short clip (two seconds by default, a key frame every second) encoded with
// libx264. Each loop starts with an IDR picture and ends just before the next one, so replay
// can wrap around or switch to another loop at any loop start without breaking the decoder.
// Loops are keyed by picture size, channel number and camera position: every channel shows
// its own number and moving mark, and a pan/tilt move shows the scene shifted. Loops are made
// lazily on a small worker pool and cached for the life of the library; a process with a
// hundred channels encodes a few hundred frames per loop once, then only copies bytes.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace recordersim {

struct EncodedFrame {
  std::vector<uint8_t> data;  // Annex B byte stream; key frames carry SPS and PPS
  bool keyFrame = false;
};

// How loops are encoded.
enum class VideoEncoding {
  // libx264 ultrafast, zero latency (constrained baseline): cheap to make and to decode.
  Fast,
  // Like cameras send: main profile (CABAC, deblocking), no B frames, a key frame every gop
  // frames, a steady bit rate of about 4 Mb/s at 1080p and 0.5 Mb/s at 360p
  // (Media_CameraBitRate). Dearer to make and to decode.
  Camera,
};

// "fast" / "camera".
const char* VideoEncoding_Name(VideoEncoding encoding);
bool VideoEncoding_Parse(const std::string& text, VideoEncoding& out);

// Bits per second of the camera-like encoding for a picture size: 4 Mb/s at 1920x1080,
// scaled by the pixel count to the power 0.95 (0.5 Mb/s at 640x360), at least kMinCameraBitRate.
constexpr int64_t kMinCameraBitRate = 100000;
int64_t Media_CameraBitRate(int width, int height);

struct VideoKey {
  int width = 0;
  int height = 0;
  int channel = 0;  // drawn into the picture; also picks its colours
  int panStep = 0;  // camera position in steps, see kPtzSteps
  int tiltStep = 0;
  VideoEncoding encoding = VideoEncoding::Fast;

  friend bool operator<(const VideoKey& a, const VideoKey& b) {
    return std::tie(a.width, a.height, a.channel, a.panStep, a.tiltStep, a.encoding) <
           std::tie(b.width, b.height, b.channel, b.panStep, b.tiltStep, b.encoding);
  }
  friend bool operator==(const VideoKey& a, const VideoKey& b) { return !(a < b) && !(b < a); }
};

// Camera positions run from -kPtzSteps to +kPtzSteps on each axis; one step shifts the scene
// by a sixteenth of the picture.
constexpr int kPtzSteps = 8;

struct VideoLoop {
  VideoKey key;
  int fps = 25;
  int gop = 25;
  std::vector<EncodedFrame> frames;  // frames.size() is a multiple of gop
  size_t totalBytes = 0;
};

struct MediaSettings {
  int fps = 25;
  int gopFrames = 25;      // a key frame every second at 25 fps
  int loopFrames = 50;     // two seconds; rounded up to a multiple of gopFrames
  int workers = 0;         // encoder threads of the pool; 0 = half the cores, 1..8
};

// Draws one picture of a loop into planar YUV 4:2:0 buffers (exposed for tests).
void Media_DrawPicture(const VideoKey& key, int frameIndex, int loopFrames, uint8_t* y, int yStride,
                       uint8_t* u, uint8_t* v, int uvStride);

// Encodes one loop synchronously. Answers nullptr and fills error when libx264 is missing or
// the size is not usable (width and height even, 16..4096).
std::shared_ptr<const VideoLoop> Media_EncodeLoop(const VideoKey& key, const MediaSettings& settings,
                                                  std::string* error);

class MediaLibrary {
 public:
  explicit MediaLibrary(MediaSettings settings = {});
  ~MediaLibrary();
  MediaLibrary(const MediaLibrary&) = delete;
  MediaLibrary& operator=(const MediaLibrary&) = delete;

  const MediaSettings& Settings() const { return m_settings; }

  // The loop when it is ready; otherwise queues it for encoding (once) and answers nullptr.
  // When ready is given it is called once the loop is made or failed, on the thread that made it
  // (a pool thread, or a caller of Get), without the library's lock held.
  std::shared_ptr<const VideoLoop> Find(const VideoKey& key, std::function<void()> ready = {});

  // Waits until the loop is made (encoding it on the calling thread if nobody else does).
  std::shared_ptr<const VideoLoop> Get(const VideoKey& key, std::string* error = nullptr);

  size_t LoopCount() const;    // loops made so far
  size_t EncodedCount() const; // encodings run (each key once)
  std::string LastError() const;

 private:
  struct Entry {
    std::shared_ptr<const VideoLoop> loop;
    bool queued = false;
    bool running = false;
    bool failed = false;
    std::vector<std::function<void()>> waiters;
  };
  void WorkerMain();
  void RunEncode(const VideoKey& key, std::unique_lock<std::mutex>& lock);

  MediaSettings m_settings;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  std::map<VideoKey, Entry> m_entries;
  std::vector<VideoKey> m_queue;
  size_t m_encoded = 0;
  std::string m_lastError;
  bool m_stopping = false;
  std::vector<std::thread> m_workers;
};

// G.711 mu-law.
uint8_t G711_MuLawEncode(int16_t sample);
int16_t G711_MuLawDecode(uint8_t code);

// One second of a mu-law tone at 8 kHz for a channel (a whole number of cycles, so it loops).
// The frequency is 400 + 100 * (channel % 8) Hz.
std::vector<uint8_t> Media_ToneLoop(int channel);
int Media_ToneFrequency(int channel);

constexpr int kAudioSampleRate = 8000;

}  // namespace recordersim
