/*
 * Takes in encoded video and audio frames and turns them into pictures in a window and sound from
 * an output. A frame goes either into a queue that a worker thread drains or, with that queue off,
 * straight through decoding on the caller's thread. Video runs from DecodeVideo through the
 * OnDecodedVideo and OnConvertedVideo callbacks to DrawVideo, and audio from DecodeAudio through
 * OnDecodedAudio to PlayAudio. Decoders, converter, drawer and audio output are made on first
 * need, so releasing one is enough to have it rebuilt. The video parts share one lock and the
 * audio parts another. Workers must be stopped before the parts are torn down.
 */
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>

#include "StreamGlimper.h"
#include "foundation/Thread.h"

// The seams of glimp/GlimpTesting.h, when the process carries them (tests and benchmarks
// only): the shipped library defines neither and takes its real components.
extern "C" GLIMP_API bool GlimpTestHooks_Factories(GlimpMediaFactories* out) __attribute__((weak));
extern "C" GLIMP_API bool GlimpTestHooks_DrawFormat(int* out) __attribute__((weak));

namespace {

// Guards the two defaults below. It is defined before g_defaultFormatsAtLoad, whose constructor
// and destructor both lock it.
std::mutex g_factoryMutex;
// -1 stands for "not known"; a CStreamGlimper built with -1 works out the format itself.
int g_defaultDrawFormat = -1;
int g_defaultTargetFormat = -1;

// Draw formats 0 to 4 serve as target formats unchanged, and the rest have no counterpart: 3 gives
// 3, while 5 gives -1.
int TargetFromDraw(int drawFormat) { return drawFormat >= 0 && drawFormat <= 4 ? drawFormat : -1; }

// Asked once when the library is loaded, forgotten when it is unloaded.
struct DefaultFormatsAtLoad {
  DefaultFormatsAtLoad() {
    // Asked before the lock is taken, so g_factoryMutex covers the two assignments and not this
    // call.
    const int draw = GetMostSuitableFormat(0);
    std::lock_guard lock(g_factoryMutex);
    g_defaultDrawFormat = draw;
    g_defaultTargetFormat = TargetFromDraw(draw);
  }
  ~DefaultFormatsAtLoad() {
    std::lock_guard lock(g_factoryMutex);
    g_defaultDrawFormat = -1;
    g_defaultTargetFormat = -1;
  }
} g_defaultFormatsAtLoad;

// Milliseconds on the steady clock, which never runs backwards. The value has no relation to the
// time of day, so use it for differences.
uint64_t TickMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

char FrameLetter(int type) {
  switch (type) {
    case GLIMP_FRAME_I: return 'I';
    case GLIMP_FRAME_P: return 'P';
    case GLIMP_FRAME_B: return 'B';
    default: return '?';
  }
}

// The cast to unsigned prints negative codes as their bit pattern: -1 becomes "Error :
// 0xFFFFFFFF". The text is 18 characters long, so it fits the buffer with its terminator.
std::string ErrorLine(int code) {
  char text[32];
  std::snprintf(text, sizeof text, "Error : 0x%08X", static_cast<unsigned>(code));
  return text;
}

}  // namespace

void Glimp_GetDefaultFormats(int* drawFormat, int* targetFormat) {
  int draw = 0;
  // A weak function that nobody defines has a null address, so the address is tested before the
  // call. A hook that returns false leaves the stored defaults in force. Either output pointer may
  // be null.
  if (GlimpTestHooks_DrawFormat && GlimpTestHooks_DrawFormat(&draw)) {
    if (drawFormat) *drawFormat = draw;
    if (targetFormat) *targetFormat = TargetFromDraw(draw);
    return;
  }
  std::lock_guard lock(g_factoryMutex);
  if (drawFormat) *drawFormat = g_defaultDrawFormat;
  if (targetFormat) *targetFormat = g_defaultTargetFormat;
}

// Returns a ready viewer, or null with the reason in result. The caller owns the viewer and ends
// it with Release. The extra output carries the second code from Initialize and stays 0 when
// memory runs out.
IGlimper* CreateGlimper(int channel, CCellSurface* window, int reserved, int* result, int* extra) {
  if (extra) *extra = 0;
  int draw = -1, target = -1;
  Glimp_GetDefaultFormats(&draw, &target);
  auto* viewer = new (std::nothrow) CStreamGlimper(target, draw);
  if (!viewer) {
    if (result) *result = GLIMP_ERROR_OUT_OF_MEMORY;
    return nullptr;
  }
  int code2 = 0;
  const int rc = viewer->Initialize(channel, window, reserved, &code2);
  // A viewer that failed to initialise is deleted here, so a caller who gets null has nothing to
  // release.
  if (rc != 0) {
    if (extra) *extra = code2;
    delete viewer;
    if (result) *result = rc;
    return nullptr;
  }
  if (result) *result = 0;
  return viewer;
}

// ---- CStreamGlimper ----

CStreamGlimper::CStreamGlimper(int targetFormat, int drawFormat)
    : m_targetFormat(targetFormat), m_drawFormat(drawFormat) {
  GlimpMediaFactories seam;
  // m_factories keeps its own default components unless the hook exists and returns true.
  if (GlimpTestHooks_Factories && GlimpTestHooks_Factories(&seam)) m_factories = seam;
  // The draw format has to be settled first because a missing target format is derived from it. If
  // the draw format is above 4, the target format stays -1.
  if (m_drawFormat == -1) m_drawFormat = GetMostSuitableFormat(0);
  if (m_targetFormat == -1) m_targetFormat = TargetFromDraw(m_drawFormat);
}

CStreamGlimper::~CStreamGlimper() {
  // Both workers are joined before either object lock is taken. A worker takes those locks in its
  // steps and again as it ends, so joining it with a lock held would hang.
  StopWorker(false);
  StopWorker(true);
  {
    CAdvCriticalSectionLocker lock(&m_videoLock.section);
    ReleasePictuner(0);
    ReleaseShapeshifter(0);
    ReleaseLimner(0);
  }
  {
    CAdvCriticalSectionLocker lock(&m_audioLock.section);
    ReleaseSontuner(0);
    ReleaseWarbler(0);
  }
  FreeVideoReadBuffer();
  FreeAudioReadBuffer();
  ResetViewSize();
  m_videoLock.valid = false;
  m_audioLock.valid = false;
}

// The object deletes itself, so it must have come from new, as in CreateGlimper, and the pointer
// is dead afterwards.
void CStreamGlimper::Release() { delete this; }

// Binds the viewer to a window and channel, and may be called again to rebind it: the existing
// parts are released because they were made for the old window or channel. A null window is
// refused before anything changes. The video lock is dropped before the audio lock is taken, so
// the two are not held together here.
int CStreamGlimper::Initialize(int channel, CCellSurface* window, int, int* extra) {
  if (extra) *extra = 0;
  if (!window) return GLIMP_ERROR_INVALID_ARGUMENT;
  {
    CAdvCriticalSectionLocker lock(&m_videoLock.section);
    ReleasePictuner(0);
    ReleaseShapeshifter(0);
    ReleaseLimner(0);
    ResetViewSize();
    m_window = window;
    m_channel = channel;
  }
  CAdvCriticalSectionLocker lock(&m_audioLock.section);
  ReleaseSontuner(0);
  ReleaseWarbler(0);
  return 0;
}

int CStreamGlimper::InputVideo(int channel, const BYTE* data, int size, int width, int height, UINT ptsLow,
                               UINT ptsHigh, EM_Glimp_FrameType type, int, int* extra) {
  if (extra) *extra = 0;
  if (!data || size < 1 || width < 1 || height < 1) return GLIMP_ERROR_INVALID_ARGUMENT;
  const int written = WriteVideoFrame(channel, data, size, width, height, ptsLow, ptsHigh, type, extra);
  // Any other result is final: the frame was queued for the worker, or queueing failed with an
  // error for the caller. "Queue off" alone means that this thread has to decode the frame itself.
  if (written != GLIMP_ERROR_VIDEO_QUEUE_OFF) return written;
  const int delay = GetVideoDelay(ptsLow, ptsHigh);
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  const int rc = DecodeVideo(data, size, width, height, ptsLow, ptsHigh, type, extra);
  Refresh(false);
  return rc;
}

int CStreamGlimper::InputAudio(int channel, const BYTE* data, int size, int channels, int bits, int rate,
                               UINT ptsLow, UINT ptsHigh, int codec, int, int* extra) {
  if (extra) *extra = 0;
  if (!data || size < 1 || channels < 1 || bits < 1 || rate < 1) return GLIMP_ERROR_INVALID_ARGUMENT;
  const int written = WriteAudioFrame(channel, data, size, channels, bits, rate, ptsLow, ptsHigh, codec, extra);
  // As with video, only "queue off" leads on to decoding here; success and other errors go
  // straight back to the caller.
  if (written != GLIMP_ERROR_AUDIO_QUEUE_OFF) return written;
  const int delay = GetAudioDelay(ptsLow, ptsHigh);
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  return DecodeAudio(data, size, channels, bits, rate, codec, extra);
}

// Switches queueing for video first, then for audio. An error in the video half returns before
// audio is touched, while an error in the audio half leaves the video half as already switched.
// The Build calls return the state they reached, so a mismatch with enable means failure.
int CStreamGlimper::SetBufferMode(bool enable, const char* folder) {
  if (BuildVideoQueue(enable, folder) != enable) {
    ClearVideoQueue(true);
    return GLIMP_ERROR_VIDEO_QUEUE_ENABLE;
  }
  if (!IsVideoBufferMode()) {
    StopWorker(false);
  } else {
    int rc = 0;
    StartWorker(false, &rc);
    if (rc != 0) {
      // Without a worker nothing would drain the queue, so it is cleared again before the error is
      // returned.
      ClearVideoQueue(true);
      return rc;
    }
  }
  if (BuildAudioQueue(enable, folder) != enable) {
    ClearAudioQueue(true);
    return GLIMP_ERROR_AUDIO_QUEUE_ENABLE;
  }
  if (!IsAudioBufferMode()) {
    StopWorker(true);
  } else {
    int rc = 0;
    StartWorker(true, &rc);
    if (rc != 0) {
      ClearAudioQueue(true);
      return rc;
    }
  }
  return 0;
}

void CStreamGlimper::StartWorker(bool audio, int* result) {
  *result = 0;
  std::lock_guard lock(m_workerMutex);
  COrlaThread& worker = audio ? m_audioWorker : m_videoWorker;
  // A worker that is already running is kept and counts as success, so enabling buffer mode twice
  // does not start a second thread.
  if (worker.joinable()) return;
  // Failure to create the thread arrives as an exception and is turned into an error code, so it
  // does not escape to the caller of SetBufferMode.
  try {
    worker = COrlaThread([this, audio] { WorkerMain(audio); });
  } catch (const std::system_error&) {
    *result = audio ? GLIMP_ERROR_AUDIO_THREAD_START : GLIMP_ERROR_VIDEO_THREAD_START;
  }
}

// Does nothing if no worker was started. The worker must not call this itself, as it would be
// waiting for its own end. The mutex is held through the join, so a concurrent StartWorker or a
// running check waits until the thread is gone.
void CStreamGlimper::StopWorker(bool audio) {
  std::lock_guard lock(m_workerMutex);
  COrlaThread& worker = audio ? m_audioWorker : m_videoWorker;
  CEvent& stop = audio ? m_audioStop : m_videoStop;
  if (!worker.joinable()) return;
  // Stop is set before the ring's event, so a worker woken by that event already finds the stop
  // when it tests the loop condition.
  stop.Set();
  (audio ? m_audio : m_video).filled.Set();  // a worker asleep on an empty ring
  worker.join();
  // Cleared after the join; otherwise the next worker would see the old stop and leave its loop at
  // once.
  stop.Reset();
}

bool CStreamGlimper::VideoWorkerRunning() {
  std::lock_guard lock(m_workerMutex);
  return m_videoWorker.joinable();
}

bool CStreamGlimper::AudioWorkerRunning() {
  std::lock_guard lock(m_workerMutex);
  return m_audioWorker.joinable();
}

void CStreamGlimper::WorkerMain(bool audio) {
  CEvent& stop = audio ? m_audioStop : m_videoStop;
  if (audio) {
    OnAudioThreadBegin();
  } else {
    OnVideoThreadBegin();
  }
  CEvent& filled = (audio ? m_audio : m_video).filled;
  const int empty = audio ? GLIMP_ERROR_AUDIO_QUEUE_EMPTY : GLIMP_ERROR_VIDEO_QUEUE_EMPTY;
  // At most one frame per 2 ms. The worker wakes once per frame: an empty ring sleeps until a
  // frame is written or the worker is stopped, and a frame that comes 2 ms or more after the
  // last step is taken at once; only frames that queue up wait out the rest of the 2 ms.
  constexpr auto kStepGap = std::chrono::milliseconds(2);
  // Set one gap in the past so that the first frame is not held back.
  auto lastStep = std::chrono::steady_clock::now() - kStepGap;
  while (!stop.IsSet()) {
    if ((audio ? AudioFilledCount() : VideoFilledCount()) == 0) {
      filled.Wait();
      continue;
    }
    // With the last step at 10 ms, a frame found at 10.5 ms waits 1.5 ms and one found at 13 ms
    // goes straight on. The wait is made on the stop event, so stopping cuts it short, and the
    // break still passes through the End call below.
    const auto wait = lastStep + kStepGap - std::chrono::steady_clock::now();
    if (wait > wait.zero() && stop.WaitFor(wait)) break;
    lastStep = std::chrono::steady_clock::now();
    int extra = 0;
    const int rc = audio ? OnAudioThreadStep(&extra) : OnVideoThreadStep(&extra);
    // The count above can be non-zero and the read still find nothing, so an empty result sleeps
    // as well instead of spinning. Other errors go round the loop to the next frame.
    if (rc == empty) filled.Wait();
  }
  if (audio) {
    OnAudioThreadEnd();
  } else {
    OnVideoThreadEnd();
  }
}

// Begin and End hold the object lock: frames may still be decoding on a caller's thread
// while buffer mode goes off and the worker winds down.
int CStreamGlimper::OnVideoThreadBegin() {
  // Dropping the parts at both ends of the worker's life keeps decoder state from carrying over
  // between frames decoded on a caller's thread and frames from the queue.
  CAdvCriticalSectionLocker lock(&m_videoLock.section);
  ReleasePictuner(0);
  ReleaseShapeshifter(0);
  ReleaseLimner(0);
  FreeVideoReadBuffer();
  return 0;
}

int CStreamGlimper::OnVideoThreadEnd() { return OnVideoThreadBegin(); }

int CStreamGlimper::OnAudioThreadBegin() {
  CAdvCriticalSectionLocker lock(&m_audioLock.section);
  ReleaseSontuner(0);
  ReleaseWarbler(0);
  FreeAudioReadBuffer();
  return 0;
}

int CStreamGlimper::OnAudioThreadEnd() { return OnAudioThreadBegin(); }

int CStreamGlimper::OnVideoThreadStep(int* extra) {
  if (extra) *extra = 0;
  FrameFileHeader header;
  std::vector<uint8_t> buffer;
  {
    // The read buffer belongs to the worker, but Begin/End free it under the object lock.
    CAdvCriticalSectionLocker lock(&m_videoLock.section);
    // The buffer is moved out so that the read runs without the object lock. DecodeVideo takes
    // that lock itself.
    buffer.swap(m_videoRead);
  }
  const int rc = ReadVideoFrame(buffer, header);
  int result = rc;
  if (rc == 0) {
    GetVideoDelay(header.ptsLow, header.ptsHigh);
    result = DecodeVideo(buffer.data(), static_cast<int>(header.payloadSize), header.width, header.height,
                         header.ptsLow, header.ptsHigh, static_cast<EM_Glimp_FrameType>(header.typeOrCodec), nullptr);
    Refresh(false);
  }
  CAdvCriticalSectionLocker lock(&m_videoLock.section);
  // Hands the buffer back so its memory serves the next frame. If the member has been filled
  // meanwhile, this buffer is simply freed on return.
  if (m_videoRead.empty()) m_videoRead.swap(buffer);
  return result;
}

int CStreamGlimper::OnAudioThreadStep(int* extra) {
  if (extra) *extra = 0;
  FrameFileHeader header;
  std::vector<uint8_t> buffer;
  {
    CAdvCriticalSectionLocker lock(&m_audioLock.section);
    buffer.swap(m_audioRead);
  }
  const int rc = ReadAudioFrame(buffer, header);
  int result = rc;
  if (rc == 0) {
    GetAudioDelay(header.ptsLow, header.ptsHigh);
    // Audio frames share the header type with video: width holds the channel count, height the
    // bits per sample and typeOrCodec the codec.
    result = DecodeAudio(buffer.data(), static_cast<int>(header.payloadSize), header.width, header.height,
                         static_cast<int>(header.rate), header.typeOrCodec, nullptr);
  }
  CAdvCriticalSectionLocker lock(&m_audioLock.section);
  if (m_audioRead.empty()) m_audioRead.swap(buffer);
  return result;
}

// The timestamps are ignored and no delay is asked for, so with this answer InputVideo goes
// straight on to DecodeVideo.
int CStreamGlimper::GetVideoDelay(UINT, UINT) { return 0; }
int CStreamGlimper::GetAudioDelay(UINT, UINT) { return 0; }

// Swapping with an empty temporary gives the memory back, whereas clear() would keep the capacity.
void CStreamGlimper::FreeVideoReadBuffer() { std::vector<uint8_t>().swap(m_videoRead); }
void CStreamGlimper::FreeAudioReadBuffer() { std::vector<uint8_t>().swap(m_audioRead); }

// This and the four functions below may be called when there is nothing to release. The pointer is
// set to null so that the next frame builds a new part. The int argument is unused.
void CStreamGlimper::ReleasePictuner(int) {
  if (m_decoder) m_decoder->Release();
  m_decoder = nullptr;
}
void CStreamGlimper::ReleaseShapeshifter(int) {
  if (m_converter) m_converter->Release();
  m_converter = nullptr;
}
void CStreamGlimper::ReleaseLimner(int) {
  if (m_drawer) m_drawer->Release();
  m_drawer = nullptr;
}
void CStreamGlimper::ReleaseSontuner(int) {
  if (m_audioDecoder) m_audioDecoder->Release();
  m_audioDecoder = nullptr;
}
void CStreamGlimper::ReleaseWarbler(int) {
  if (m_audioOutput) m_audioOutput->Release();
  m_audioOutput = nullptr;
}

// ---- video pipeline ----

int CStreamGlimper::DecodeVideo(const BYTE* data, int size, int width, int height, UINT ptsLow, UINT ptsHigh,
                                EM_Glimp_FrameType type, int* extra) {
  if (extra) *extra = 0;
  // The same data is offered up to three times. If the first try reports a format change from
  // 640x480 to 1280x720, the second passes 1280x720, with a new decoder if the old one needs a
  // restart. The lock is taken afresh for each try, so other threads can get in between.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    CAdvCriticalSectionLocker lock(&m_videoLock.section);
    if (!m_decoder) {
      UpdateViewSize(width, height);
      int error = 0;
      m_decoder = m_factories.createPictuner(this, m_channel, width, height, &OnDecodedVideo, &error);
      if (!m_decoder) {
        if (extra) *extra = error;
        ReleaseShapeshifter(0);
        ReleaseLimner(0);
        return GLIMP_ERROR_CREATE_PICTUNER;
      }
    }
    int outWidth = 0, outHeight = 0;
    const int result = m_decoder->Decode(data, size, width, height, &outWidth, &outHeight, type);
    // Drawn before the result is checked, so failed tries show up in the overlay too.
    if (m_overlayShown) DrawOverlay(width, height, outWidth, outHeight, type, ptsLow, ptsHigh);
    if (result == 0) return 0;
    if (result == PICTUNER_RESULT_FORMAT_CHANGED) {
      if (outWidth > 0 && outHeight > 0) {
        width = outWidth;
        height = outHeight;
      }
      UpdateViewSize(width, height);
      // This also happens on the third try, so although that frame is lost, the next one starts
      // with a fresh decoder.
      if (m_decoder->NeedsRestart()) ReleasePictuner(0);
      if (m_converter && !m_converter->CanAcceptSource(MEDIA_FORMAT_PICTURE, width, height)) ReleaseShapeshifter(0);
    }
    if (attempt == 3) {
      if (extra) *extra = result;
      return GLIMP_ERROR_DECODE_VIDEO;
    }
  }
  return GLIMP_ERROR_DECODE_VIDEO;
}

// Returns nothing to the decoder, so a failed conversion is shown as a message and does not by
// this route make DecodeVideo try again.
void CStreamGlimper::OnDecodedVideo(void* context, int width, int height, const BYTE* data, int size, int error) {
  auto* self = static_cast<CStreamGlimper*>(context);
  if (error != 0) {
    if (self) self->ShowMessage(ErrorLine(error), std::string(), false);
    return;
  }
  if (!self) return;
  int extra2 = 0;
  if (self->ConvertVideo(data, size, width, height, &extra2) != 0) {
    self->ShowMessage(ErrorLine(extra2), std::string(), false);
  }
}

int CStreamGlimper::ConvertVideo(const BYTE* data, int size, int width, int height, int* extra) {
  *extra = 0;
  // The decoder keeps going across a size change and hands the picture at its new size: only
  // the converter is made again, so this picture is shown too.
  if (m_converter && !m_converter->CanAcceptSource(MEDIA_FORMAT_PICTURE, width, height)) ReleaseShapeshifter(0);
  if (!m_converter) {
    // The view size must be known before MakeConverter runs, because it becomes the size of the
    // converted picture.
    UpdateViewSize(width, height);
    if (m_viewWidth <= 0 || m_viewHeight <= 0) {
      ReleaseShapeshifter(0);
      ReleaseLimner(0);
      return GLIMP_ERROR_VIEW_SIZE;
    }
    int error = 0;
    m_converter = MakeConverter(width, height, &error);
    if (!m_converter) {
      *extra = error;
      ReleaseShapeshifter(0);
      ReleaseLimner(0);
      return GLIMP_ERROR_CREATE_SHAPESHIFTER;
    }
  }
  const int result = m_converter->Convert(MEDIA_FORMAT_PICTURE, width, height, data, size);
  if (result == 0) return 0;
  // The picture in hand is not tried again; the next one gets a new converter.
  if (result == SHAPESHIFTER_RESULT_SOURCE_CHANGED || result == SHAPESHIFTER_RESULT_SCALE_FAILED) {
    ReleaseShapeshifter(0);
  }
  *extra = result;
  return GLIMP_ERROR_CONVERT_VIDEO;
}

// Returns the converter without storing it, which lets Resize keep the old one until the new one
// exists.
IShapeshifter* CStreamGlimper::MakeConverter(int width, int height, int* error) {
  IShapeshifter* converter =
      m_factories.createShapeshifter(this, m_channel, MEDIA_FORMAT_PICTURE, width, height, m_targetFormat,
                                     m_viewWidth, m_viewHeight, &OnConvertedVideo, 0, error);
  // The converter writes into the drawer's back buffer once there is a drawer.
  if (converter) converter->SetTargetProvider(&ProvideDrawBuffer, this);
  return converter;
}

// Runs inside Convert, so under the video object lock like the rest of the frame's path. The
// drawer the converted picture goes to is made here already, so even the first picture is
// converted into its back buffer; if it cannot be made, DrawVideo reports that.
BYTE* CStreamGlimper::ProvideDrawBuffer(void* context, int format, int width, int height, int* stride) {
  auto* self = static_cast<CStreamGlimper*>(context);
  if (!self || format != self->m_drawFormat) return nullptr;
  if (!self->m_drawer) {
    int error = 0;
    self->m_drawer = self->m_factories.createLimner(self->m_channel, self->m_window, self->m_drawFormat, &error);
    if (!self->m_drawer) return nullptr;
  }
  return self->m_drawer->GetDrawBuffer(format, width, height, stride);
}

int CStreamGlimper::OnConvertedVideo(void* context, int, int, const BYTE* data, int size, int error) {
  auto* self = static_cast<CStreamGlimper*>(context);
  if (error != 0 || !self) return 0;
  int extra2 = 0;
  const int rc = self->DrawVideo(data, size, &extra2);
  if (rc != 0) self->ShowMessage(ErrorLine(extra2), std::string(), false);
  return rc;
}

int CStreamGlimper::DrawVideo(const BYTE* data, int size, int* extra) {
  *extra = 0;
  // Usually ProvideDrawBuffer has already made the drawer. This covers the cases where it was
  // refused for its format or could not create one, and here the error code reaches the caller.
  if (!m_drawer) {
    int error = 0;
    m_drawer = m_factories.createLimner(m_channel, m_window, m_drawFormat, &error);
    if (!m_drawer) {
      *extra = error;
      ReleaseLimner(0);
      return GLIMP_ERROR_CREATE_LIMNER;
    }
  }
  const int result = m_drawer->Draw(m_viewWidth, m_viewHeight, data, size, 0, 0, 0, 1.0f, 1.0f);
  if (result == 0) return 0;
  *extra = result;
  return GLIMP_ERROR_DRAW_VIDEO;
}

void CStreamGlimper::DrawOverlay(int width, int height, int outWidth, int outHeight, EM_Glimp_FrameType type,
                                 UINT ptsLow, UINT ptsHigh) {
  if (!m_window) return;
  int cw = 0, ch = 0;
  m_window->GetClientSize(&cw, &ch);
  char line[7][96];
  // Channels count from 0 inside and from 1 on screen, so channel 0 shows as [01].
  std::snprintf(line[0], sizeof line[0], "[%02d] (%d x %d) - %c", m_channel + 1, cw, ch, FrameLetter(type));
  std::snprintf(line[1], sizeof line[1], "S : %d x %d (%d x %d)", width, height, outWidth, outHeight);
  std::snprintf(line[2], sizeof line[2], "VD : %d x %d", m_decoder ? m_decoder->GetWidth() : 0,
                m_decoder ? m_decoder->GetHeight() : 0);
  if (m_converter) {
    int f = -1, w = -1, h = -1;
    m_converter->GetSourceFormat(&f, &w, &h);
    std::snprintf(line[3], sizeof line[3], "FC(S) : %d x %d (%d)", w, h, f);
    f = w = h = -1;
    m_converter->GetTargetFormat(&f, &w, &h);
    std::snprintf(line[4], sizeof line[4], "FC(D) : %d x %d (%d)", w, h, f);
  } else {
    std::snprintf(line[3], sizeof line[3], "EMPTY");
    std::snprintf(line[4], sizeof line[4], "EMPTY");
  }
  if (m_drawer) {
    std::snprintf(line[5], sizeof line[5], "VDR : %d x %d (%d x %d)", m_drawer->GetSourceWidth(),
                  m_drawer->GetSourceHeight(), m_drawer->GetTargetWidth(), m_drawer->GetTargetHeight());
  } else {
    std::snprintf(line[5], sizeof line[5], "EMPTY");
  }
  // The two halves form one 64-bit timestamp: high 1 and low 0 give 4294967296.
  const uint64_t pts = (static_cast<uint64_t>(ptsHigh) << 32) | ptsLow;
  const uint64_t tick = TickMs();
  // Zero marks "no earlier frame", so the first overlay after switching on shows differences of 0.
  if (m_lastOverlayPts == 0) m_lastOverlayPts = pts;
  if (m_lastOverlayTick == 0) m_lastOverlayTick = tick;
  const long long ptsDiff = static_cast<long long>(pts - m_lastOverlayPts);
  const long long tickDiff = static_cast<long long>(tick - m_lastOverlayTick);
  // A timestamp step of 40000 gives a rate of 25. Another try at the same frame has a step of 0,
  // which must not reach the division. A step backwards comes out negative through the signed
  // cast.
  const long long rate = ptsDiff == 0 ? 0 : 1000000LL / ptsDiff;
  std::snprintf(line[6], sizeof line[6], "PTS : [%02lld] %06lld (%04lld)", rate, ptsDiff, tickDiff);
  m_lastOverlayPts = pts;
  m_lastOverlayTick = tick;
  for (int i = 0; i < 7; ++i) DrawOverlayLine(line[i], i + 1, 7);
}

// A selected view gets its frame drawn whatever redraw says; the drawer repeats its picture only
// for an unselected view.
void CStreamGlimper::Refresh(bool redraw) {
  CAdvCriticalSectionLocker lock(&m_videoLock.section);
  if (m_selected) {
    DrawSelectionFrame();
  } else if (redraw && m_drawer) {
    m_drawer->Redraw();
  }
}

void CStreamGlimper::SetDrawerFlag(BYTE flag) {
  CAdvCriticalSectionLocker lock(&m_videoLock.section);
  if (m_drawer) m_drawer->SetFlag(flag);
}

void CStreamGlimper::SetSelected(int selected, bool redraw) {
  CAdvCriticalSectionLocker lock(&m_videoLock.section);
  m_selected = selected;
  // Refresh takes the video lock again on the same thread, so the section has to be re-entrant.
  Refresh(redraw);
}

void CStreamGlimper::Resize(bool force) {
  CAdvCriticalSectionLocker lock(&m_videoLock.section);
  if (!m_window || !m_window->IsVisible()) return;
  // Kept for undoing the change. If a 640x360 view is recalculated with a zero side, the old
  // values return and the present converter stays in use.
  const int oldW = m_viewWidth, oldH = m_viewHeight, oldCx = m_centreX, oldCy = m_centreY;
  if (m_decoder) UpdateViewSize(m_decoder->GetWidth(), m_decoder->GetHeight());
  if (m_viewWidth == 0 || m_viewHeight == 0) {
    m_viewWidth = oldW;
    m_viewHeight = oldH;
    m_centreX = oldCx;
    m_centreY = oldCy;
    return;
  }
  // The converter is built for a fixed target size, so a new view size needs a new one. With force
  // it is rebuilt even at the same size.
  if ((m_viewWidth != oldW || m_viewHeight != oldH || force) && m_converter && m_decoder) {
    int error = 0;
    IShapeshifter* fresh = MakeConverter(m_decoder->GetWidth(), m_decoder->GetHeight(), &error);
    if (fresh) {
      // The old converter goes only once its replacement exists. If that could not be made, the
      // old width and height return with it, since DrawVideo passes them along with each picture.
      m_converter->Release();
      m_converter = fresh;
      if (m_drawer) m_drawer->OnTargetChanged();
    } else {
      m_viewWidth = oldW;
      m_viewHeight = oldH;
    }
  }
}

// Waiting for the lock is the whole effect: a decoding try in progress on another thread finishes
// first. Frames still in the queue are not waited for, and both arguments are ignored.
int CStreamGlimper::WaitAudioIdle(int, int) {
  CAdvCriticalSectionLocker lock(&m_audioLock.section);
  return 0;
}

void CStreamGlimper::SetOverlay(bool show, int corner, bool cycle) {
  CAdvCriticalSectionLocker lock(&m_videoLock.section);
  if (!show) {
    m_overlayShown = 0;
    m_lastOverlayPts = 0;
    m_lastOverlayTick = 0;
    return;
  }
  // A corner outside 0 to 3 changes nothing, even when cycling, where the value is otherwise
  // unused.
  if (corner < 0 || corner >= 4) return;
  if (m_overlayShown && cycle) {
    // Cycling from corner 3 wraps to 0.
    m_overlayCorner = (m_overlayCorner + 1) % 4;
  } else {
    m_overlayCorner = corner;
  }
  m_overlayShown = 1;
}

void CStreamGlimper::ShowMessage(const std::string& line1, const std::string& line2, bool) {
  {
    CAdvCriticalSectionLocker lock(&m_videoLock.section);
    // The bool passed to this method is ignored; whether a drawer exists decides the last argument
    // instead.
    CGlimper::ShowMessage(line1, line2, m_drawer == nullptr);
  }
  Refresh(false);
}

void CStreamGlimper::ShowError(int code, int extra, bool compact) {
  CGlimper::ShowError(code, extra, compact);
  Refresh(false);
}

// ---- audio pipeline ----

int CStreamGlimper::DecodeAudio(const BYTE* data, int size, int channels, int bits, int rate, int codec,
                                int* extra) {
  if (extra) *extra = 0;
  // Works like DecodeVideo: up to three tries with the same data, the lock taken for each, and the
  // decoder replaced between tries when it reports a format change and needs a restart.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    CAdvCriticalSectionLocker lock(&m_audioLock.section);
    if (!m_audioDecoder) {
      int error = 0;
      m_audioDecoder = m_factories.createSontuner(this, m_channel, channels, bits, rate, &OnDecodedAudio, &error);
      if (!m_audioDecoder) {
        if (extra) *extra = error;
        ReleaseSontuner(0);
        ReleaseWarbler(0);
        return GLIMP_ERROR_CREATE_SONTUNER;
      }
    }
    const int result = m_audioDecoder->Decode(data, size, channels, bits, rate, codec);
    if (result == 0) return 0;
    if (result == SONTUNER_RESULT_FORMAT_CHANGED && m_audioDecoder->NeedsRestart()) ReleaseSontuner(0);
    if (attempt == 3) {
      if (extra) *extra = result;
      return GLIMP_ERROR_DECODE_AUDIO;
    }
  }
  return GLIMP_ERROR_DECODE_AUDIO;
}

void CStreamGlimper::OnDecodedAudio(void* context, int channels, int bits, int rate, const BYTE* data, int size,
                                    int error) {
  auto* self = static_cast<CStreamGlimper*>(context);
  if (!self) return;
  if (error != 0) {
    // ShowMessage takes the video lock. When this callback runs inside Decode the audio lock is
    // already held, so code holding the video lock must not go on to take the audio lock, or two
    // threads could block each other.
    self->ShowMessage(ErrorLine(error), std::string(), false);
    return;
  }
  int code = 0, extra2 = 0;
  if (self->PlayAudio(data, size, channels, bits, rate, &code, &extra2) != 0) self->ShowError(code, extra2, true);
}

// The return value names the stage that failed, while code and extra carry the component's own
// details for ShowError. No lock is taken here, so the caller must hold the audio lock.
int CStreamGlimper::PlayAudio(const BYTE* data, int size, int channels, int bits, int rate, int* code, int* extra) {
  *code = 0;
  *extra = 0;
  if (!m_audioOutput) {
    int error = 0;
    m_audioOutput = m_factories.createWarbler(m_channel, &error);
    if (!m_audioOutput) {
      *code = error;
      ReleaseWarbler(0);
      return GLIMP_ERROR_CREATE_WARBLER;
    }
  }
  // The sound format goes along with each call, so one output is kept when channels, bits or rate
  // change.
  const int result = m_audioOutput->Play(channels, bits, rate, data, size, extra);
  if (result != 0) {
    *code = result;
    return GLIMP_ERROR_PLAY_AUDIO;
  }
  return 0;
}
