/*
 * Supplies the decoder, converter and audio output that the viewer tests plug in. The fake decoder
 * and audio output follow settings in shared objects, record what they are given there, and can
 * hold a call at a gate until the test opens it. The counting wrappers pass calls on to real
 * components, though the converter can be told to fail first. Objects come from the Create
 * functions and end with Release, as their destructors are private.
 */
#include "Fakes.h"

#include <chrono>

namespace {

class CFakePictuner final : public IPictuner {
 public:
  CFakePictuner(void* context, int width, int height, PFN_PictunerOutput callback)
      : m_context(context), m_width(width), m_height(height), m_callback(callback) {}

  int Decode(const BYTE* data, int size, int width, int height, int* outWidth, int* outHeight, int) override {
    auto& s = FakeDecoder();
    FakeDecoderScript::Answer answer;
    bool scripted = false;
    {
      std::unique_lock lock(s.gateMutex);
      // This entry keeps the caller's pointer, which may be stale after the call; the bytes
      // themselves are copied into payloads for later checks.
      s.calls.push_back({data, size, width, height});
      s.payloads.emplace_back(data, data + size);
      ++s.entered;
      s.gateCond.notify_all();
      // The wait lets go of gateMutex, so the test can open the gate or add answers meanwhile. The
      // answer is picked afterwards, so one added during the wait still counts for this call.
      if (s.gated) s.gateCond.wait(lock, [&] { return s.gateOpen; });
      if (!s.answers.empty()) {
        answer = s.answers.front();
        s.answers.erase(s.answers.begin());
        scripted = true;
      }
    }
    // An unscripted call delivers a picture; a scripted one does so only if its answer says so.
    if (!scripted) answer.deliver = true;
    if (answer.restart) m_restart = true;
    // The width alone decides, so a script that sets outWidth must set outHeight too. The new size
    // is stored before Deliver, which builds the picture from it, and stays for later calls.
    if (answer.outWidth > 0) {
      m_width = answer.outWidth;
      m_height = answer.outHeight;
    }
    *outWidth = answer.outWidth > 0 ? answer.outWidth : m_width;
    *outHeight = answer.outHeight > 0 ? answer.outHeight : m_height;
    // Called with gateMutex released, so the callback may use the script, and finished before
    // Decode returns.
    if (answer.deliver) Deliver();
    return answer.result;
  }

  void Release() override { delete this; }
  bool NeedsRestart() override { return m_restart; }
  int GetWidth() override { return m_width; }
  int GetHeight() override { return m_height; }

 private:
  void Deliver() {
    const size_t luma = static_cast<size_t>(m_width) * m_height;
    // Chroma sides round up for odd sizes: 5 by 3 gives 15 luma bytes and 3 * 2 = 6 per chroma
    // plane, 27 in all, with the planes at offsets 0, 15 and 21. The value 128 everywhere makes
    // mid grey.
    const size_t chroma = static_cast<size_t>((m_width + 1) / 2) * ((m_height + 1) / 2);
    m_planes.assign(luma + 2 * chroma, 128);
    MediaPicture p;
    p.planes[0] = m_planes.data();
    p.planes[1] = m_planes.data() + luma;
    p.planes[2] = m_planes.data() + luma + chroma;
    p.strides[0] = m_width;
    p.strides[1] = p.strides[2] = (m_width + 1) / 2;
    p.width = m_width;
    p.height = m_height;
    p.pixelFormat = AV_PIX_FMT_YUV420P;
    // The data argument is the address of the MediaPicture, not of pixels. That struct lives on
    // this stack and the planes are refilled by the next delivery, so the callback must copy what
    // it keeps.
    m_callback(m_context, m_width, m_height, reinterpret_cast<const BYTE*>(&p), sizeof p, 0);
  }

  ~CFakePictuner() override = default;
  void* m_context;
  int m_width;
  int m_height;
  PFN_PictunerOutput m_callback;
  bool m_restart = false;
  std::vector<uint8_t> m_planes;
};

class CCountingPictuner final : public IPictuner {
 public:
  explicit CCountingPictuner(IPictuner* real) : m_real(real) {}
  int Decode(const BYTE* d, int s, int w, int h, int* ow, int* oh, int t) override {
    // Counted before forwarding, so calls that the real decoder rejects are included.
    ++RealDecodeCalls();
    return m_real->Decode(d, s, w, h, ow, oh, t);
  }
  void Release() override {
    m_real->Release();
    delete this;
  }
  bool NeedsRestart() override { return m_real->NeedsRestart(); }
  int GetWidth() override { return m_real->GetWidth(); }
  int GetHeight() override { return m_real->GetHeight(); }

 private:
  ~CCountingPictuner() override = default;
  IPictuner* m_real;
};

class CCountingShapeshifter final : public IShapeshifter {
 public:
  explicit CCountingShapeshifter(IShapeshifter* real) : m_real(real) {}
  int Convert(int f, int w, int h, const BYTE* d, int s) override {
    auto& c = FakeConverter();
    // With failNext at 2, two calls answer failResult without reaching the real converter, and the
    // third goes through. These are plain ints without a lock, so a test must not set them while a
    // conversion runs.
    if (c.failNext > 0) {
      --c.failNext;
      return c.failResult;
    }
    return m_real->Convert(f, w, h, d, s);
  }
  void Release() override {
    ++FakeConverter().released;
    m_real->Release();
    delete this;
  }
  bool CanAcceptSource(int f, int w, int h) override { return m_real->CanAcceptSource(f, w, h); }
  void GetSourceFormat(int* f, int* w, int* h) override { m_real->GetSourceFormat(f, w, h); }
  void GetTargetFormat(int* f, int* w, int* h) override { m_real->GetTargetFormat(f, w, h); }
  void SetTargetProvider(PFN_ShapeshifterTarget p, void* c) override { m_real->SetTargetProvider(p, c); }

 private:
  ~CCountingShapeshifter() override = default;
  IShapeshifter* m_real;
};

class CFakeWarbler final : public IWarbler {
 public:
  int Play(int channels, int bits, int rate, const void* pcm, int size, int* extra) override {
    auto& a = FakeAudio();
    std::unique_lock lock(a.mutex);
    ++a.entered;
    a.cond.notify_all();
    if (a.gated) a.cond.wait(lock, [&] { return a.gateOpen; });
    if (extra) *extra = a.playExtra;
    // A failing call still raises entered and fills extra, but its block is not recorded.
    if (a.playResult != 0) return a.playResult;
    const auto* b = static_cast<const uint8_t*>(pcm);
    a.blocks.push_back({channels, bits, rate, std::vector<uint8_t>(b, b + size)});
    return 0;
  }
  void Release() override { delete this; }
  int Initialize(int, int* extra) override {
    if (extra) *extra = 0;
    return 0;
  }
  void Close() override {}

 private:
  ~CFakeWarbler() override = default;
};

}  // namespace

// Built on first use and shared by the whole test program, so what one test leaves behind is seen
// by the next unless Reset is called.
FakeDecoderScript& FakeDecoder() {
  static FakeDecoderScript s;
  return s;
}

IPictuner* CreateFakePictuner(void* context, int, int width, int height, PFN_PictunerOutput callback, int* error) {
  auto& s = FakeDecoder();
  {
    std::lock_guard lock(s.gateMutex);
    ++s.created;
    s.createdSizes.emplace_back(width, height);
  }
  if (error) *error = 0;
  return new CFakePictuner(context, width, height, callback);
}

// Nothing here sets the count back, so a test should compare it with an earlier reading or store 0
// first.
std::atomic<int>& RealDecodeCalls() {
  static std::atomic<int> calls{0};
  return calls;
}

IPictuner* CreateCountingPictuner(void* context, int channel, int width, int height, PFN_PictunerOutput callback,
                                  int* error) {
  IPictuner* real = CreatePictuner(context, channel, width, height, callback, error);
  return real ? new CCountingPictuner(real) : nullptr;
}

FakeConverterControl& FakeConverter() {
  static FakeConverterControl c;
  return c;
}

// The callback goes straight to the real converter, so output bypasses the wrapper. Only
// successful creations are counted, which lets created be compared with released to find
// converters still alive.
IShapeshifter* CreateCountingShapeshifter(void* context, int channel, int sourceFormat, int width, int height,
                                          int targetFormat, int targetWidth, int targetHeight,
                                          PFN_ShapeshifterOutput callback, int flags, int* error) {
  IShapeshifter* real = CreateShapeshifter(context, channel, sourceFormat, width, height, targetFormat, targetWidth,
                                           targetHeight, callback, flags, error);
  if (!real) return nullptr;
  ++FakeConverter().created;
  return new CCountingShapeshifter(real);
}

FakeAudioOutput& FakeAudio() {
  static FakeAudioOutput a;
  return a;
}

IWarbler* CreateFakeWarbler(int, int* result) {
  auto& a = FakeAudio();
  {
    std::lock_guard lock(a.mutex);
    ++a.created;
  }
  if (result) *result = 0;
  return new CFakeWarbler;
}
