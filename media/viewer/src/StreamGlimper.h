#pragma once

// The viewer's classes. Tests include this to drive the frame-file queues one step at a time.

#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Event.h"
#include "foundation/Guid.h"
#include "foundation/Locks.h"
#include "glimp/GlimpTesting.h"
#include "foundation/Thread.h"

// Slots per ring, not per viewer: with a video and an audio ring, one viewer can have up to 40
// records.
inline constexpr int FRAME_FILE_COUNT = 20;
inline constexpr uint32_t kVideoHeaderSize = 28;
// FrameFileHeader has eight 4-byte fields, 32 bytes in all; without the audio-only rate it is 28,
// which agrees with these two sizes.
inline constexpr uint32_t kAudioHeaderSize = 32;
// Three characters with no terminating zero, so compare exactly three bytes; string functions
// would read past the end.
inline constexpr char FRAME_FILE_MAGIC[3] = {'t', 'V', 'X'};

struct CFrameFileData {
  std::string fileName;
  int channel = 0xFF;
  int typeOrCodec = 0;
  uint32_t ptsLow = 0;
  uint32_t ptsHigh = 0;
  uint32_t payloadSize = 0;  // as written: how much the reader reads with the header at once
  // The writer's descriptor of the file, handed to the reader with the filled record so the
  // file is not opened twice per frame; -1 in the free list. At most one per filled record.
  int fd = -1;
  // A video file's descriptor kept open from the ring's building to its clearing, so a frame
  // costs neither an open nor a close; -1 when the process's share for them was used up (the
  // file then goes by name, as audio files do).
  int keptFd = -1;
};

// A critical section with the valid flag of the design: a section that is gone is not entered.
struct CValidCriticalSection {
  CCriticalSection section;
  // The section itself knows nothing of this flag, so code that enters it has to test the flag
  // itself.
  bool valid = true;
};

// One medium's frame-file ring.
struct CFrameQueue {
  CCriticalSection lock;
  bool bufferMode = false;
  CFrameFileData* files[FRAME_FILE_COUNT] = {};
  std::deque<CFrameFileData*> freeList;
  std::vector<CFrameFileData*> filledList;
  // Counts rebuilds and clears: a writer or reader that finds another generation after its
  // file work leaves the (freed) record alone.
  uint64_t generation = 0;
  // Writers and readers inside their file work, which goes by file name: the files are removed
  // and made again (under the same names) only once none is, so no frame of an old generation
  // lands in a file of the new one.
  int fileUsers = 0;
  CEvent noFileUsers{true, true};
  // Set when a frame was written (and by the owner to stop the worker): a worker that found
  // the ring empty sleeps on it instead of polling.
  CEvent filled{false, false};
};

// Frame-file header fields as read back.
struct FrameFileHeader {
  int typeOrCodec = 0;
  int channel = 0;
  int width = 0;     // video: width; audio: channels
  int height = 0;    // video: height; audio: bits
  uint32_t rate = 0;  // audio only
  uint32_t ptsLow = 0;
  uint32_t ptsHigh = 0;
  uint32_t payloadSize = 0;
};

class CGlimper : public IGlimper {
 public:
  CGlimper();
  ~CGlimper() override;

  virtual int Initialize(int channel, CCellSurface* window, int reserved, int* extra) = 0;
  virtual int OnVideoThreadBegin() = 0;
  virtual int OnVideoThreadStep(int* extra) = 0;
  virtual int OnVideoThreadEnd() = 0;
  virtual int OnAudioThreadBegin() = 0;
  virtual int OnAudioThreadStep(int* extra) = 0;
  virtual int OnAudioThreadEnd() = 0;
  virtual void DrawOverlayLine(const std::string& text, int line, int lineCount);
  virtual void ShowError(int code, int extra, bool compact);
  virtual void ShowMessage(const std::string& line1, const std::string& line2, bool clear);
  virtual void FillBlack();
  virtual void DrawSelectionFrame();
  virtual void ResetViewSize();

  void FlushVideo(int) override;
  void FlushAudio(int) override;
  // Accepts the mode and ignores it; CStreamGlimper does not override this, so the call has no
  // effect there either.
  void SetPlaybackMode(BYTE) override {}
  void SetReservedFlag(BYTE flag) override { m_reservedFlag = flag; }

  // ---- frame files ----
  bool BuildVideoQueue(bool enable, const char* folder) { return BuildQueue(m_video, false, enable, folder); }
  bool BuildAudioQueue(bool enable, const char* folder) { return BuildQueue(m_audio, true, enable, folder); }
  void ClearVideoQueue(bool lock) { ClearQueue(m_video, lock); }
  void ClearAudioQueue(bool lock) { ClearQueue(m_audio, lock); }
  int WriteVideoFrame(int channel, const BYTE* data, int size, int width, int height, UINT ptsLow, UINT ptsHigh,
                      int type, int* extra);
  int WriteAudioFrame(int channel, const BYTE* data, int size, int channels, int bits, int rate, UINT ptsLow,
                      UINT ptsHigh, int codec, int* extra);
  // Takes the oldest filled file, reads it into `buffer`; the record is free again afterwards.
  // Answers 0, or the queue-empty / file-name / file-read code of the medium.
  int ReadVideoFrame(std::vector<uint8_t>& buffer, FrameFileHeader& header);
  int ReadAudioFrame(std::vector<uint8_t>& buffer, FrameFileHeader& header);

  bool IsVideoBufferMode();
  bool IsAudioBufferMode();
  // Counts are momentary. Free and filled are fetched by separate calls, so with a worker running
  // they need not add up to 20.
  size_t VideoFreeCount();
  size_t VideoFilledCount();
  size_t AudioFreeCount();
  size_t AudioFilledCount();
  std::string FrameFileName(const std::string& folder, bool audio, int number) const;
  const GUID& ViewerGuid() const { return m_guid; }

  void UpdateViewSize(int width, int height);
  int ViewWidth() const { return m_viewWidth; }
  int ViewHeight() const { return m_viewHeight; }

 protected:
  bool BuildQueue(CFrameQueue& q, bool audio, bool enable, const char* folder);
  void ClearQueue(CFrameQueue& q, bool lock);
  static void BeginFileWork(CFrameQueue& q);
  static void EndFileWork(CFrameQueue& q);
  int WriteFrame(CFrameQueue& q, bool audio, const uint8_t* header, size_t headerSize, const BYTE* data, int size,
                 int channel, int typeOrCodec, UINT ptsLow, UINT ptsHigh);
  int ReadFrame(CFrameQueue& q, bool audio, std::vector<uint8_t>& buffer, FrameFileHeader& header);
  void Flush(CFrameQueue& q);

  int m_channel = -1;
  CCellSurface* m_window = nullptr;
  // Has no initial value here, unlike the fields around it, so the constructor has to supply one.
  GUID m_guid;
  BYTE m_reservedFlag = 0;
  BYTE m_overlayShown = 0;
  int m_overlayCorner = 0;
  // One 64-bit value, whereas the methods pass the stamp as two 32-bit halves; join them before
  // comparing.
  uint64_t m_lastOverlayPts = 0;
  uint64_t m_lastOverlayTick = 0;
  int m_viewWidth = 0;
  int m_viewHeight = 0;
  int m_centreX = 0;
  int m_centreY = 0;
  CFrameQueue m_video;
  CFrameQueue m_audio;
};

class CStreamGlimper : public CGlimper {
 public:
  // Both formats are plain ints, so swapped arguments compile without complaint.
  CStreamGlimper(int targetFormat, int drawFormat);
  // Both workers must have ended before this destructor finishes: afterwards the object is a plain
  // CGlimper, whose thread hooks are pure virtual, and the members the workers use are gone.
  ~CStreamGlimper() override;

  void Release() override;
  int InputVideo(int channel, const BYTE* data, int size, int width, int height, UINT ptsLow, UINT ptsHigh,
                 EM_Glimp_FrameType type, int reserved, int* extra) override;
  int InputAudio(int channel, const BYTE* data, int size, int channels, int bits, int rate, UINT ptsLow,
                 UINT ptsHigh, int codec, int reserved, int* extra) override;
  int SetBufferMode(bool enable, const char* folder) override;
  void SetDrawerFlag(BYTE flag) override;
  void SetSelected(int selected, bool redraw) override;
  void Resize(bool force) override;
  int WaitAudioIdle(int, int) override;
  void SetOverlay(bool show, int corner, bool cycle) override;

  int Initialize(int channel, CCellSurface* window, int reserved, int* extra) override;
  int OnVideoThreadBegin() override;
  int OnVideoThreadStep(int* extra) override;
  int OnVideoThreadEnd() override;
  int OnAudioThreadBegin() override;
  int OnAudioThreadStep(int* extra) override;
  int OnAudioThreadEnd() override;
  void ShowError(int code, int extra, bool compact) override;
  void ShowMessage(const std::string& line1, const std::string& line2, bool clear) override;

  virtual void ReleasePictuner(int);
  virtual void ReleaseShapeshifter(int);
  virtual void ReleaseLimner(int);
  virtual void ReleaseSontuner(int);
  virtual void ReleaseWarbler(int);
  virtual int DecodeVideo(const BYTE* data, int size, int width, int height, UINT ptsLow, UINT ptsHigh,
                          EM_Glimp_FrameType type, int* extra);
  virtual int DecodeAudio(const BYTE* data, int size, int channels, int bits, int rate, int codec, int* extra);
  virtual int GetVideoDelay(UINT ptsLow, UINT ptsHigh);
  virtual int GetAudioDelay(UINT ptsLow, UINT ptsHigh);
  // Clearing a vector keeps its capacity, so giving the memory back takes a swap with an empty
  // vector or a shrink.
  virtual void FreeVideoReadBuffer();
  virtual void FreeAudioReadBuffer();
  virtual void Refresh(bool redraw);

  int DrawFormat() const { return m_drawFormat; }
  int TargetFormat() const { return m_targetFormat; }
  bool VideoWorkerRunning();
  bool AudioWorkerRunning();

 private:
  // The callbacks are static and have no this, so the viewer has to arrive through context. This
  // one returns nothing, so a failure further down the path cannot go back as a return value, as
  // it can from OnConvertedVideo.
  static void OnDecodedVideo(void* context, int width, int height, const BYTE* data, int size, int error);
  static int OnConvertedVideo(void* context, int width, int height, const BYTE* data, int size, int error);
  static BYTE* ProvideDrawBuffer(void* context, int format, int width, int height, int* stride);
  IShapeshifter* MakeConverter(int width, int height, int* error);
  static void OnDecodedAudio(void* context, int channels, int bits, int rate, const BYTE* data, int size, int error);
  int ConvertVideo(const BYTE* data, int size, int width, int height, int* extra);
  int DrawVideo(const BYTE* data, int size, int* extra);
  int PlayAudio(const BYTE* data, int size, int channels, int bits, int rate, int* code, int* extra);
  void DrawOverlay(int width, int height, int outWidth, int outHeight, EM_Glimp_FrameType type, UINT ptsLow,
                   UINT ptsHigh);
  void StartWorker(bool audio, int* result);
  void StopWorker(bool audio);
  // One body serves both threads; the flag selects the medium and must match the thread object and
  // stop event used to start and stop it.
  void WorkerMain(bool audio);

  GlimpMediaFactories m_factories;
  int m_targetFormat;
  int m_drawFormat;
  CValidCriticalSection m_videoLock;
  CValidCriticalSection m_audioLock;
  // These five raw pointers start null and are not released by member destruction; each kind has
  // its own Release method above.
  IPictuner* m_decoder = nullptr;
  IShapeshifter* m_converter = nullptr;
  ILimner* m_drawer = nullptr;
  ISontuner* m_audioDecoder = nullptr;
  IWarbler* m_audioOutput = nullptr;
  int m_selected = 0;
  COrlaThread m_videoWorker;
  // Members are destroyed in reverse order, so this event goes before the thread object above it;
  // a worker still waiting on it then would use a dead event.
  CEvent m_videoStop{true, false};
  COrlaThread m_audioWorker;
  CEvent m_audioStop{true, false};
  std::mutex m_workerMutex;  // guards the two thread objects (owner calls only)
  // Being a member, the buffer keeps its capacity between reads, so frames of similar size need no
  // new allocation.
  std::vector<uint8_t> m_videoRead;
  std::vector<uint8_t> m_audioRead;
};
