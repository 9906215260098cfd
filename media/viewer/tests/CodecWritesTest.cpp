// Writes of the converter's codec library past the memory it was given. libswscale is not
// instrumented, so the sanitizers cannot see them: here the target ends at an inaccessible page
// and a stray write faults. Each SIMD level the CPU has is forced in turn, since each writes in
// blocks of its own size.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "glimp/CellSurface.h"
#include "media/Shapeshift.h"

namespace {

// What the fault handler prints: the case being converted when a write hit the guard page.
char g_case[256];

void OnFault(int) {
  const char prefix[] = "write past the converter's target memory: ";
  (void)!write(2, prefix, sizeof prefix - 1);
  (void)!write(2, g_case, strnlen(g_case, sizeof g_case));
  (void)!write(2, "\n", 1);
  _exit(3);
}

// `bytes` of writable memory ending exactly where an inaccessible page begins.
class GuardedMemory {
 public:
  explicit GuardedMemory(size_t bytes) : m_page(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    m_length = (bytes + m_page - 1) / m_page * m_page + m_page;
    void* map = mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    m_map = static_cast<uint8_t*>(map);
    uint8_t* guard = m_map + m_length - m_page;
    if (mprotect(guard, m_page, PROT_NONE) != 0) return;
    m_start = guard - bytes;
  }
  ~GuardedMemory() {
    if (m_map) munmap(m_map, m_length);
  }
  GuardedMemory(const GuardedMemory&) = delete;
  GuardedMemory& operator=(const GuardedMemory&) = delete;
  uint8_t* start() const { return m_start; }

 private:
  size_t m_page;
  size_t m_length = 0;
  uint8_t* m_map = nullptr;
  uint8_t* m_start = nullptr;
};

struct Provider {
  GuardedMemory* memory = nullptr;
  int stride = 0;
  int asked = 0;
};

BYTE* GiveGuarded(void* context, int, int, int, int* stride) {
  auto* p = static_cast<Provider*>(context);
  ++p->asked;
  *stride = p->stride;
  return p->memory->start();
}

int IgnoreOutput(void*, int, int, const BYTE*, int, int) { return 0; }

// A YUV 4:2:0 source, 8 or 16 bits a sample, each plane with room after it as the decoder's are.
struct Source {
  Source(int w, int h, bool wide) {
    const int bytes = wide ? 2 : 1;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    planes[0].assign(static_cast<size_t>(w) * h * bytes + 256, 0);
    planes[1].assign(static_cast<size_t>(cw) * ch * bytes + 256, 0);
    planes[2].assign(planes[1].size(), 0);
    for (size_t i = 0; i < planes[0].size(); ++i) planes[0][i] = static_cast<uint8_t>(i * 7);
    for (int p = 0; p < 3; ++p) picture.planes[p] = planes[p].data();
    picture.strides[0] = w * bytes;
    picture.strides[1] = picture.strides[2] = cw * bytes;
    picture.width = w;
    picture.height = h;
    picture.pixelFormat = wide ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
  }
  std::vector<uint8_t> planes[3];
  MediaPicture picture;
};

// The SIMD levels to force, cumulative; each is tried only where the CPU has it.
struct Level {
  const char* name;
  int flags;
};
const Level kLevels[] = {
    {"C", 0},
    {"SSE2", AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2},
    {"SSSE3", AV_CPU_FLAG_SSE3 | AV_CPU_FLAG_SSSE3},
    {"SSE4", AV_CPU_FLAG_SSE4 | AV_CPU_FLAG_SSE42},
    {"AVX", AV_CPU_FLAG_AVX},
    {"AVX2", AV_CPU_FLAG_AVX2 | AV_CPU_FLAG_FMA3 | AV_CPU_FLAG_BMI1 | AV_CPU_FLAG_BMI2},
    {"AVX-512", AV_CPU_FLAG_AVX512},
};

class CodecWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    av_log_set_level(AV_LOG_ERROR);  // the scaler's notes on unsupported chroma options
    struct sigaction action {};
    action.sa_handler = &OnFault;
    sigaction(SIGSEGV, &action, &m_oldSegv);
    sigaction(SIGBUS, &action, &m_oldBus);
  }
  void TearDown() override {
    av_force_cpu_flags(-1);
    sigaction(SIGSEGV, &m_oldSegv, nullptr);
    sigaction(SIGBUS, &m_oldBus, nullptr);
  }

 private:
  struct sigaction m_oldSegv {};
  struct sigaction m_oldBus {};
};

}  // namespace

TEST_F(CodecWrites, NoTargetWidthWritesPastTheMemoryItWasGiven) {
  const int cpu = av_get_cpu_flags();
  const int formats[] = {MEDIA_FORMAT_RGB32, MEDIA_FORMAT_RGB24, MEDIA_FORMAT_BGR24, MEDIA_FORMAT_RGB565};
  const int heights[] = {1, 2, 3, 9};
  int forced = 0;
  int levels = 0;
  for (const Level& level : kLevels) {
    if ((level.flags & cpu) != level.flags) break;
    forced |= level.flags;
    av_force_cpu_flags(forced);
    ++levels;
    for (bool wide : {false, true}) {
      for (bool scaled : {false, true}) {
        for (int format : formats) {
          for (int height : heights) {
            for (int width = 1; width <= 64; ++width) {
              // Scaled: a camera-sized source down to the cell; else the source is the target size.
              const int sw = scaled ? 96 : width, sh = scaled ? 54 : height;
              const Source source(sw, sh, wide);
              std::snprintf(g_case, sizeof g_case, "%s, %s source %dx%d, format %d, target %dx%d", level.name,
                            wide ? "10-bit" : "8-bit", sw, sh, format, width, height);
              const int stride = MediaFormat_FrameBytes(format, width, 1);
              GuardedMemory memory(static_cast<size_t>(stride) * height + SHAPESHIFTER_TARGET_PADDING);
              ASSERT_NE(memory.start(), nullptr);
              Provider provider{&memory, stride};
              IShapeshifter* s = CreateShapeshifter(nullptr, 0, MEDIA_FORMAT_PICTURE, sw, sh, format, width, height,
                                                    &IgnoreOutput, 0, nullptr);
              ASSERT_NE(s, nullptr) << g_case;
              s->SetTargetProvider(&GiveGuarded, &provider);
              EXPECT_EQ(s->Convert(MEDIA_FORMAT_PICTURE, sw, sh, reinterpret_cast<const BYTE*>(&source.picture),
                                   sizeof(MediaPicture)),
                        0)
                  << g_case;
              EXPECT_EQ(provider.asked, 1) << g_case;
              s->Release();
            }
          }
        }
      }
    }
  }
  EXPECT_GE(levels, 1);
}

// A YUV target is handed on packed; a plane's block writes must not reach the next plane.
TEST_F(CodecWrites, PackedYuvTargetKeepsEveryPlaneWhole) {
  const int cpu = av_get_cpu_flags();
  int forced = 0;
  for (const Level& level : kLevels) {
    if ((level.flags & cpu) != level.flags) break;
    forced |= level.flags;
    av_force_cpu_flags(forced);
    for (int width = 1; width <= 40; ++width) {
      for (int height : {1, 2, 5}) {
        const int cw = (width + 1) / 2, ch = (height + 1) / 2;
        Source source(width, height, false);
        std::fill(source.planes[0].begin(), source.planes[0].end(), 100);
        std::fill(source.planes[1].begin(), source.planes[1].end(), 60);
        std::fill(source.planes[2].begin(), source.planes[2].end(), 200);
        std::vector<uint8_t> out;
        auto keep = [](void* context, int, int, const BYTE* data, int size, int) {
          static_cast<std::vector<uint8_t>*>(context)->assign(data, data + size);
          return 0;
        };
        IShapeshifter* s = CreateShapeshifter(&out, 0, MEDIA_FORMAT_PICTURE, width, height, MEDIA_FORMAT_YUV420P,
                                              width, height, keep, 0, nullptr);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->Convert(MEDIA_FORMAT_PICTURE, width, height, reinterpret_cast<const BYTE*>(&source.picture),
                             sizeof(MediaPicture)),
                  0);
        s->Release();
        const size_t luma = static_cast<size_t>(width) * height, chroma = static_cast<size_t>(cw) * ch;
        ASSERT_EQ(out.size(), luma + 2 * chroma);
        std::string where = std::string(level.name) + " " + std::to_string(width) + "x" + std::to_string(height);
        for (size_t i = 0; i < out.size(); ++i) {
          const int want = i < luma ? 100 : i < luma + chroma ? 60 : 200;
          ASSERT_NEAR(out[i], want, 1) << where << " byte " << i;
        }
      }
    }
  }
}

// The surface's back buffer is what the converter writes into in the program.
TEST(CellSurfaceCodecMemory, BackBufferHasTheCodecPaddingAndAlignment) {
  CCellSurface surface;
  for (int width : {1, 2, 7, 16, 333}) {
    uint32_t* pixels = surface.BackBuffer(width, 3);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pixels) % kCodecBufferAlignment, 0u) << width;
    // AddressSanitizer faults here if the padding is not part of the allocation.
    std::memset(pixels, 0x5A, static_cast<size_t>(width) * 3 * 4 + SHAPESHIFTER_TARGET_PADDING);
    EXPECT_TRUE(surface.PresentBackBuffer(pixels, width, 3));
    const CellSurfaceSnapshot snap = surface.Snapshot();
    ASSERT_TRUE(snap.frame);
    EXPECT_EQ(snap.frame->size(), static_cast<size_t>(width) * 3);
  }
}
