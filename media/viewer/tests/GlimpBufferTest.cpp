/*
 * Drives the viewer's video and audio frame-file rings in a real temporary folder and checks the
 * bytes on disk, the free and filled counts, the error codes and the descriptors held. The tests
 * on QueueViewer mainly build a ring, write frames and read them back on the test's own thread, so
 * each result follows from the order of the calls. The fixture tests switch the viewer to buffer
 * mode, where its workers take the frames, and so they wait on gates, counters and time limits.
 * The fixture's fakes are shared by the whole process: they are installed before a viewer is made,
 * and their records have to be cleared between tests.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Fakes.h"
#include "StreamGlimper.h"
#include "TestClip.h"

namespace {

// A private folder for one test, deleted with all it holds when the object goes. Tests declare it
// before their viewer, so the viewer is destroyed first and has let go of its files by then.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/glimp-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable copy that ends
    // in a null character.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // On failure the path stays empty, and the destructor then deletes nothing.
    if (mkdtemp(buf.data())) m_path = buf.data();
  }
  ~TempDir() {
    // The removal is recursive because tests also leave nested folders here. The quotes keep a
    // path with spaces in one piece.
    if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// Returns the names sorted, since readdir gives no fixed order and callers compare whole lists. A
// folder that cannot be opened gives an empty list.
std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      // Skipping names with a leading dot drops the "." and ".." entries.
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened gives an empty vector, so callers check the size before they index
// into the bytes.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads four bytes, lowest first. The top byte is made unsigned before the shift, because 0x80 or
// more shifted by 24 does not fit a signed int. The caller makes sure that at + 3 is inside the
// vector.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint32_t U16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }

// Gives 32 upper-case hex digits and four dashes, 36 characters, which fit the buffer with their
// terminator. The text must match the viewer's file names exactly, as the tests build paths from
// it.
std::string GuidText(const GUID& g) {
  char t[40];
  std::snprintf(t, sizeof t, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0],
                g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return t;
}

// A viewer whose queues are driven by hand: no worker threads.
struct QueueViewer {
  // Declared before the viewer that draws on it, so it is destroyed after it.
  CRecordingCellSurface surface{320, 240};
  CStreamGlimper g{0, 0};
  QueueViewer() { g.Initialize(0, &surface, 1, nullptr); }
};

}  // namespace

TEST(GlimpFrameFiles, BuildingCreatesTwentyBlankFilesPerMediumWithExactNames) {
  TempDir dir;
  QueueViewer v;
  ASSERT_TRUE(v.g.BuildVideoQueue(true, (dir.path() + "/").c_str()));  // one trailing separator is dropped
  // Given without a separator, while the video call had one. Both sets must still land in the same
  // folder under the same form of name.
  ASSERT_TRUE(v.g.BuildAudioQueue(true, dir.path().c_str()));
  const std::string guid = GuidText(v.g.ViewerGuid());
  std::vector<std::string> expected;
  for (const char* medium : {"Audio", "Video"}) {
    for (int i = 1; i <= 20; ++i) {
      char name[96];
      // Files are numbered from 01 to 20 with two digits, so sorting by name also sorts by number.
      std::snprintf(name, sizeof name, "%s_%s_%02d.raw", guid.c_str(), medium, i);
      expected.emplace_back(name);
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ListFiles(dir.path()), expected);
  // 36 characters of GUID plus 13 for a tail such as "_Audio_01.raw".
  EXPECT_EQ(expected.front().size(), 36u + 13u);

  for (const auto& name : expected) {
    const std::string path = dir.path() + "/" + name;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner may read or write the recorded frames.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    const bool audio = name.find("_Audio_") != std::string::npos;
    const auto b = ReadFile(path);
    ASSERT_EQ(b.size(), audio ? 32u : 28u);
    // The first field holds the header's own size, which is how the two media differ: 28 bytes for
    // video, 32 for audio.
    EXPECT_EQ(U32(b, 0), audio ? 32u : 28u);
    EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 7), "tVX");
    // In a written frame this byte is the frame type or codec, and the next four are the number
    // passed first to the write call. A blank file has 0xFF in both fields and zeros from byte 12
    // on.
    EXPECT_EQ(b[7], 0xFF);
    EXPECT_EQ(U32(b, 8), 0xFFu);
    for (size_t i = 12; i < b.size(); ++i) EXPECT_EQ(b[i], 0) << name << " byte " << i;
  }
  EXPECT_EQ(v.g.VideoFreeCount(), 20u);
  EXPECT_EQ(v.g.AudioFreeCount(), 20u);
}

TEST(GlimpFrameFiles, RefusedFolders) {
  TempDir dir;
  QueueViewer v;
  std::string missing = dir.path() + "/missing";
  std::string file = dir.path() + "/plain";
  std::ofstream(file) << "x";
  // 5000 characters is more than the system accepts for a path.
  std::string huge = dir.path() + "/" + std::string(5000, 'a');
  // The cast gives the list one element type, since a bare nullptr beside char pointers would not
  // compile.
  for (const char* folder : {static_cast<const char*>(nullptr), "", missing.c_str(), file.c_str(), huge.c_str()}) {
    // Each kind of bad folder gives the same error and must leave the viewer out of buffer mode
    // with no video worker started.
    EXPECT_EQ(v.g.SetBufferMode(true, folder), GLIMP_ERROR_VIDEO_QUEUE_ENABLE) << (folder ? folder : "(null)");
    EXPECT_FALSE(v.g.IsVideoBufferMode());
    EXPECT_FALSE(v.g.VideoWorkerRunning());
  }
  // The refused calls left no frame files behind and did not create the missing folder either.
  EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"plain"});
}

TEST(GlimpFrameFiles, LongFolderPathIsKeptWhole) {
  // A path cut at 260 characters could name another existing folder; the whole path is used.
  TempDir dir;
  std::string folder = dir.path();
  // mkdir makes only the last part of a path, so the folder grows one level of 41 characters at a
  // time. Each name stays short enough for the file system while the whole path passes 300.
  while (folder.size() < 300) {
    folder += "/" + std::string(40, 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  }
  QueueViewer v;
  ASSERT_EQ(v.g.SetBufferMode(true, folder.c_str()), 0);
  // Buffer mode builds both rings, 20 video files and 20 audio files.
  EXPECT_EQ(ListFiles(folder).size(), 40u);
  v.g.SetBufferMode(false, nullptr);
  EXPECT_TRUE(ListFiles(folder).empty());
}

TEST(GlimpFrameFiles, WrittenFramesCarryTheirHeadersAndComeBackInOrder) {
  TempDir dir;
  QueueViewer v;
  ASSERT_TRUE(v.g.BuildVideoQueue(true, dir.path().c_str()));
  ASSERT_TRUE(v.g.BuildAudioQueue(true, dir.path().c_str()));
  const std::string guid = GuidText(v.g.ViewerGuid());
  for (int i = 0; i < 20; ++i) {
    // Frame i has 10 + i bytes, each of value i, so its size and its content both tell which frame
    // came back.
    std::vector<BYTE> payload(10 + i, static_cast<BYTE>(i));
    // Starts at 9 so that the check below shows a successful write setting it to 0.
    int extra = 9;
    ASSERT_EQ(v.g.WriteVideoFrame(7, payload.data(), static_cast<int>(payload.size()), 0x12345 + i, 720, 1000 + i, 3,
                                  GLIMP_FRAME_P, &extra),
              0);
    EXPECT_EQ(extra, 0);
  }
  const BYTE one = 1;
  // All 20 files are waiting to be read, so the next write is refused instead of replacing the
  // oldest frame. The null last argument shows that the extra result is optional.
  EXPECT_EQ(v.g.WriteVideoFrame(7, &one, 1, 16, 16, 0, 0, GLIMP_FRAME_P, nullptr), GLIMP_ERROR_VIDEO_QUEUE_FULL);
  EXPECT_EQ(v.g.VideoFilledCount(), 20u);

  // File 5 holds the fifth frame: header then payload, little-endian, width cut to 16 bits.
  const auto b = ReadFile(dir.path() + "/" + guid + "_Video_05.raw");
  // The fifth frame has i = 4, so its payload is 10 + 4 = 14 bytes and the file is 42 bytes long.
  ASSERT_EQ(b.size(), 28u + 14u);
  EXPECT_EQ(U32(b, 0), 28u);
  EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 7), "tVX");
  EXPECT_EQ(b[7], GLIMP_FRAME_P);
  EXPECT_EQ(U32(b, 8), 7u);
  // 0x12345 + 4 is 0x12349, of which the 16-bit field keeps 0x2349.
  EXPECT_EQ(U16(b, 12), (0x12345u + 4) & 0xFFFF);
  EXPECT_EQ(U16(b, 14), 720u);
  EXPECT_EQ(U32(b, 16), 1004u);
  EXPECT_EQ(U32(b, 20), 3u);
  EXPECT_EQ(U32(b, 24), 14u);
  EXPECT_TRUE(std::all_of(b.begin() + 28, b.end(), [](uint8_t c) { return c == 4; }));

  std::vector<uint8_t> buffer;
  for (int i = 0; i < 20; ++i) {
    FrameFileHeader h;
    // A read also gives the file back to the free list, so after 20 reads the ring is empty and
    // all 20 files are free.
    ASSERT_EQ(v.g.ReadVideoFrame(buffer, h), 0);
    EXPECT_EQ(h.payloadSize, 10u + i);
    EXPECT_EQ(buffer[0], i);
    EXPECT_EQ(h.ptsLow, 1000u + i);
  }
  FrameFileHeader h;
  EXPECT_EQ(v.g.ReadVideoFrame(buffer, h), GLIMP_ERROR_VIDEO_QUEUE_EMPTY);
  EXPECT_EQ(v.g.VideoFreeCount(), 20u);

  // Audio twin: 32-byte header.
  const BYTE pcm[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(v.g.WriteAudioFrame(4, pcm, 6, 1, 16, 8000, 11, 12, 2, nullptr), 0);
  const auto a = ReadFile(dir.path() + "/" + guid + "_Audio_01.raw");
  // 32 bytes of header and 6 of sound.
  ASSERT_EQ(a.size(), 38u);
  EXPECT_EQ(U32(a, 0), 32u);
  EXPECT_EQ(std::string(a.begin() + 4, a.begin() + 7), "tVX");
  EXPECT_EQ(a[7], 2);
  EXPECT_EQ(U32(a, 8), 4u);
  EXPECT_EQ(U16(a, 12), 1u);
  EXPECT_EQ(U16(a, 14), 16u);
  EXPECT_EQ(U32(a, 16), 8000u);
  EXPECT_EQ(U32(a, 20), 11u);
  EXPECT_EQ(U32(a, 24), 12u);
  EXPECT_EQ(U32(a, 28), 6u);
  EXPECT_EQ(a[37], 6);
  ASSERT_EQ(v.g.ReadAudioFrame(buffer, h), 0);
  // Both media share one header struct. For audio the codec comes back in the type field, the
  // channel count in width and the bits per sample in height.
  EXPECT_EQ(h.typeOrCodec, 2);
  EXPECT_EQ(h.width, 1);
  EXPECT_EQ(h.height, 16);
  EXPECT_EQ(h.rate, 8000u);
}

TEST(GlimpFrameFiles, PayloadsLargerThanTheReadBufferComeBackWhole) {
  TempDir dir;
  QueueViewer v;
  ASSERT_TRUE(v.g.BuildVideoQueue(true, dir.path().c_str()));
  // Each size against the buffer the earlier reads left: empty, larger, much smaller, then one
  // partly inside it (the first read takes what fits, the rest follows).
  const size_t sizes[] = {10, 4000, 3, 3000, 9000, 1};
  std::vector<std::vector<BYTE>> written;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::vector<BYTE> payload(sizes[i]);
    // The value depends on the position and on the frame, so bytes that are shifted, or left over
    // from an earlier read, do not match.
    for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<BYTE>(k * 7 + i);
    ASSERT_EQ(v.g.WriteVideoFrame(0, payload.data(), static_cast<int>(payload.size()), 16, 16, 0, 0, GLIMP_FRAME_P,
                                  nullptr),
              0);
    written.push_back(std::move(payload));
  }
  std::vector<uint8_t> buffer;
  for (size_t i = 0; i < written.size(); ++i) {
    FrameFileHeader h;
    ASSERT_EQ(v.g.ReadVideoFrame(buffer, h), 0) << sizes[i];
    ASSERT_EQ(h.payloadSize, sizes[i]);
    // The buffer may be longer than this frame after a larger one, so only the payload's own
    // length is compared.
    EXPECT_TRUE(std::equal(written[i].begin(), written[i].end(), buffer.begin())) << sizes[i];
  }
}

TEST(GlimpFrameFiles, FlushReturnsFilledFilesUnread) {
  TempDir dir;
  QueueViewer v;
  ASSERT_TRUE(v.g.BuildVideoQueue(true, dir.path().c_str()));
  const BYTE byte = 1;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(v.g.WriteVideoFrame(0, &byte, 1, 16, 16, 0, 0, 1, nullptr), 0);
  ASSERT_EQ(v.g.WriteVideoFrame(0, &byte, 1, 16, 16, 0, 0, 1, nullptr), GLIMP_ERROR_VIDEO_QUEUE_FULL);
  // Nothing is decoded here: the waiting frames are dropped and their files become free for the
  // next write.
  v.g.FlushVideo(0);
  EXPECT_EQ(v.g.VideoFilledCount(), 0u);
  EXPECT_EQ(v.g.VideoFreeCount(), 20u);
  EXPECT_EQ(ListFiles(dir.path()).size(), 20u);  // files stay on disk
  EXPECT_EQ(v.g.WriteVideoFrame(0, &byte, 1, 16, 16, 0, 0, 1, nullptr), 0);
  int extra = 0;
  EXPECT_EQ(v.g.OnVideoThreadStep(&extra), GLIMP_ERROR_DECODE_VIDEO);  // the one byte is no H.264
  // The frame that failed to decode was still used up, so the worker does not try it again.
  EXPECT_EQ(v.g.OnVideoThreadStep(&extra), GLIMP_ERROR_VIDEO_QUEUE_EMPTY);
}

// Listing the folder opens a descriptor that is counted too. Each call has the same extra one, so
// differences between two calls are exact.
size_t OpenDescriptors() { return ListFiles("/proc/self/fd").size(); }

// Every write moves a frame file's modification time, so a read that moved its access time
// too would cost a journal entry per frame read.
TEST(GlimpFrameFiles, ReadingAFrameBackLeavesTheFilesAccessTime) {
  for (const bool byName : {false, true}) {
    SCOPED_TRACE(byName ? "ring going by name" : "ring keeping its descriptors");
    std::unique_ptr<NoKeptDescriptors> limit;
    // Held by pointer so that only one of the two rounds lowers the limit. It is declared before
    // the viewer, so the lower limit is in force when the ring is built and lasts until the viewer
    // is gone.
    if (byName) limit = std::make_unique<NoKeptDescriptors>();
    TempDir dir;
    QueueViewer v;
    ASSERT_TRUE(v.g.BuildVideoQueue(true, dir.path().c_str()));
    const std::string first = dir.path() + "/" + GuidText(v.g.ViewerGuid()) + "_Video_01.raw";
    const BYTE bytes[3] = {1, 2, 3};
    ASSERT_EQ(v.g.WriteVideoFrame(0, bytes, 3, 16, 16, 0, 0, 1, nullptr), 0);
    // An access time older than the write: the mount's relatime would move it on a read.
    const timespec times[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
    // UTIME_OMIT leaves the modification time alone, so only the access time moves into the past.
    ASSERT_EQ(utimensat(AT_FDCWD, first.c_str(), times, 0), 0);
    std::vector<uint8_t> buffer;
    FrameFileHeader h;
    ASSERT_EQ(v.g.ReadVideoFrame(buffer, h), 0);
    ASSERT_EQ(h.payloadSize, 3u);
    struct stat st {};
    // stat does not touch the access time. Reading the file through ReadFile here could move it
    // and spoil the check.
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  }
}

// A video ring keeps one descriptor per file from its building to its clearing. Beyond that,
// and for a ring without them (audio, or video once the process's share is used up), a written
// file may stay open for its reader, but for no more than a couple of waiting frames, and none
// once its frames are read, flushed or its queue rebuilt or cleared.
TEST(GlimpFrameFiles, WaitingFramesHoldFewDescriptorsAndNoneAfterwards) {
  struct Case {
    const char* name;
    bool audio;
    bool share;     // the process may keep descriptors
    size_t kept;    // descriptors the built ring holds
  };
  const Case cases[] = {
      {"video", false, true, 20},
      {"video without a share", false, false, 0},
      {"audio", true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<NoKeptDescriptors> limit;
    if (!c.share) limit = std::make_unique<NoKeptDescriptors>();
    TempDir dir;
    QueueViewer v;
    // Taken once the viewer exists, so that later differences come from the ring alone.
    const size_t before = OpenDescriptors();
    const auto build = [&] {
      return c.audio ? v.g.BuildAudioQueue(true, dir.path().c_str()) : v.g.BuildVideoQueue(true, dir.path().c_str());
    };
    ASSERT_TRUE(build());
    const size_t idle = OpenDescriptors();
    EXPECT_EQ(idle, before + c.kept);
    // Frame i is 5 + i bytes of value i, so readBack can check it from its number alone. A failed
    // ASSERT inside these lambdas leaves only the lambda, and the test goes on.
    const auto write = [&](int count, int first) {
      for (int i = first; i < first + count; ++i) {
        const std::vector<BYTE> payload(5 + i, static_cast<BYTE>(i));
        const int size = static_cast<int>(payload.size());
        ASSERT_EQ(c.audio ? v.g.WriteAudioFrame(0, payload.data(), size, 1, 16, 8000, 0, 0, 1, nullptr)
                          : v.g.WriteVideoFrame(0, payload.data(), size, 16, 16, 0, 0, 1, nullptr),
                  0);
      }
    };
    std::vector<uint8_t> buffer;
    const auto readBack = [&](int count, int first) {
      for (int i = first; i < first + count; ++i) {
        FrameFileHeader h;
        ASSERT_EQ(c.audio ? v.g.ReadAudioFrame(buffer, h) : v.g.ReadVideoFrame(buffer, h), 0);
        ASSERT_EQ(h.payloadSize, 5u + i);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + h.payloadSize, [i](uint8_t b) { return b == i; }));
      }
    };

    write(20, 0);
    // A ring with kept descriptors needs no others while 20 frames wait. One that goes by name may
    // hold at most two.
    EXPECT_LE(OpenDescriptors(), idle + (c.kept > 0 ? 0 : 2));
    readBack(20, 0);
    EXPECT_EQ(OpenDescriptors(), idle);

    // Frames 1 to 6 are written and 1 and 2 read, so four are still waiting when the flush comes.
    write(6, 1);
    readBack(2, 1);
    if (c.audio) {
      v.g.FlushAudio(0);
    } else {
      v.g.FlushVideo(0);
    }
    EXPECT_EQ(OpenDescriptors(), idle);

    // Three frames wait while the ring is built again: descriptors open for the old ring must be
    // closed, not added to the new ones.
    write(3, 2);
    ASSERT_TRUE(build());
    EXPECT_EQ(OpenDescriptors(), idle);
    write(3, 3);
    if (c.audio) {
      v.g.ClearAudioQueue(true);
    } else {
      v.g.ClearVideoQueue(true);
    }
    // Clearing also closes the 20 kept descriptors, so the count falls to the level from before
    // the ring was built.
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

TEST(GlimpFrameFiles, DamagedFramesAreRejectedAndTheirFilesFreedAgain) {
  TempDir dir;
  QueueViewer v;
  ASSERT_TRUE(v.g.BuildVideoQueue(true, dir.path().c_str()));
  ASSERT_TRUE(v.g.BuildAudioQueue(true, dir.path().c_str()));
  const std::string guid = GuidText(v.g.ViewerGuid());
  const BYTE bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Bytes to write over a good frame, and where: offset 0 is the header size, 4 the mark and 24
  // the payload size. A header size of 32 would be right for audio but is refused for video, and
  // 65535 bytes of payload is far more than the 8 that follow the header.
  struct Damage {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
  } damages[] = {
      {"header size 27", 0, {27, 0, 0, 0}},
      {"header size 32", 0, {32, 0, 0, 0}},
      {"mark", 4, {'t', 'V', 'Y'}},
      {"payload beyond the end", 24, {0xFF, 0xFF, 0, 0}},
      {"no payload", 24, {0, 0, 0, 0}},
  };
  for (const auto& d : damages) {
    ASSERT_EQ(v.g.WriteVideoFrame(0, bytes, 8, 16, 16, 0, 0, 1, nullptr), 0);
    // The oldest filled file is the next free one taken: find it by its payload.
    std::string victim;
    for (int i = 1; i <= 20 && victim.empty(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "_Video_%02d.raw", i);
      const auto b = ReadFile(dir.path() + "/" + guid + name);
      // Only the frame just written has 28 + 8 = 36 bytes. Blank files have 28, and earlier
      // victims were cut to 7.
      if (b.size() == 36) victim = dir.path() + "/" + guid + name;
    }
    ASSERT_FALSE(victim.empty());
    {
      const int fd = open(victim.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      // Writing in place keeps the length at 36 and changes only the chosen field. It is the same
      // file that a kept descriptor refers to, so the viewer sees the damage either way.
      ASSERT_EQ(pwrite(fd, d.bytes.data(), d.bytes.size(), static_cast<off_t>(d.offset)),
                static_cast<ssize_t>(d.bytes.size()));
      close(fd);
    }
    FakeDecoder().Reset();
    int extra = 0;
    // The damage must be caught while reading, before the decoder gets the bytes, so the code is
    // the read error and not the decode error. The file has to return to the free list, or each
    // bad frame would shrink the ring for good.
    EXPECT_EQ(v.g.OnVideoThreadStep(&extra), GLIMP_ERROR_VIDEO_FILE_READ) << d.what;
    EXPECT_EQ(v.g.VideoFreeCount(), 20u) << d.what;
    EXPECT_EQ(v.g.VideoFilledCount(), 0u) << d.what;
    // Rewrite it blank so the next round can find its own victim by size.
    std::ofstream(victim, std::ios::binary | std::ios::trunc).write("\x1c\0\0\0tVX", 7);
  }
  // Audio: header size must be 32.
  ASSERT_EQ(v.g.WriteAudioFrame(0, bytes, 8, 1, 16, 8000, 0, 0, 1, nullptr), 0);
  {
    const int fd = open((dir.path() + "/" + guid + "_Audio_01.raw").c_str(), O_WRONLY);
    // 28 is the video header size, which the audio ring must refuse.
    const uint8_t bad[4] = {28, 0, 0, 0};
    ASSERT_EQ(pwrite(fd, bad, 4, 0), 4);
    close(fd);
  }
  int extra = 0;
  EXPECT_EQ(v.g.OnAudioThreadStep(&extra), GLIMP_ERROR_AUDIO_FILE_READ);
  EXPECT_EQ(v.g.AudioFreeCount(), 20u);
}

// A frame file removed from the folder: a ring that goes by name fails that write and frees the
// record; one that keeps its descriptors still has the file and goes on.
TEST(GlimpFrameFiles, DeletedFileFailsTheWriteAndFreesTheRecord) {
  {
    TempDir dir;
    QueueViewer v;
    ASSERT_TRUE(v.g.BuildVideoQueue(true, dir.path().c_str()));
    const std::string first = dir.path() + "/" + GuidText(v.g.ViewerGuid()) + "_Video_01.raw";
    // unlink removes only the name. The file itself lives on while the ring's descriptor is open,
    // so the write and read below still work.
    ASSERT_EQ(unlink(first.c_str()), 0);
    const BYTE byte = 7;
    ASSERT_EQ(v.g.WriteVideoFrame(0, &byte, 1, 16, 16, 0, 0, 1, nullptr), 0);
    std::vector<uint8_t> buffer;
    FrameFileHeader h;
    ASSERT_EQ(v.g.ReadVideoFrame(buffer, h), 0);
    EXPECT_EQ(h.payloadSize, 1u);
    EXPECT_EQ(buffer[0], 7);
  }
  // Must come before the ring is built, since that is when descriptors are kept or not. The block
  // above has ended by now, so its viewer ran under the normal limit.
  NoKeptDescriptors byName;
  TempDir dir;
  QueueViewer v;
  ASSERT_TRUE(v.g.BuildVideoQueue(true, dir.path().c_str()));
  // Make the folder unwritable after the files exist and remove one file: its write cannot
  // recreate it. (Root ignores modes, so only removal is used.)
  const std::string guid = GuidText(v.g.ViewerGuid());
  const std::string first = dir.path() + "/" + guid + "_Video_01.raw";
  ASSERT_EQ(unlink(first.c_str()), 0);
  ASSERT_EQ(mkdir(first.c_str(), 0700), 0);  // a folder in its place cannot be opened for writing
  const BYTE byte = 1;
  EXPECT_EQ(v.g.WriteVideoFrame(0, &byte, 1, 16, 16, 0, 0, 1, nullptr), GLIMP_ERROR_VIDEO_FILE_WRITE);
  // The failed write gave its record back, so no file is lost from the ring and no half-written
  // frame waits for a reader.
  EXPECT_EQ(v.g.VideoFreeCount(), 20u);
  EXPECT_EQ(v.g.VideoFilledCount(), 0u);
  rmdir(first.c_str());
}

// ---- buffer mode with its worker threads ----

class GlimpBufferMode : public ::testing::Test {
 protected:
  // Replaces only the decoder and the audio output. The record of the fake audio output is not
  // cleared here, so a test that counts blocks resets it itself.
  void SetUp() override {
    FakeDecoder().Reset();
    GlimpMediaFactories f;
    f.createPictuner = &CreateFakePictuner;
    f.createWarbler = &CreateFakeWarbler;
    factories = std::make_unique<ScopedFactories>(f);
  }
  // Puts the real components back, so later tests do not get the fakes.
  void TearDown() override { factories.reset(); }
  std::unique_ptr<ScopedFactories> factories;
  TempDir dir;
};

TEST_F(GlimpBufferMode, WorkerDecodesInWrittenOrderAndFullRingDropsNewest) {
  CRecordingCellSurface surface(64, 48);
  int result = 0;
  IGlimper* g = CreateGlimper(0, &surface, 1, &result, nullptr);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->SetBufferMode(true, dir.path().c_str()), 0);
  auto& s = FakeDecoder();
  {
    // The worker looks at the gate from its own thread, so the flag is set under the script's
    // mutex, and before the first frame is sent.
    std::lock_guard lock(s.gateMutex);
    s.gated = true;
  }
  BYTE payload[4] = {0, 0, 0, 0};
  ASSERT_EQ(g->InputVideo(0, payload, 4, 64, 48, 0, 0, GLIMP_FRAME_I, 0, nullptr), 0);
  ASSERT_TRUE(s.WaitEntered(1));  // the worker holds frame 0 in its decode
  // All 20 writes fit, which shows that the file of frame 0 was already free again while its
  // decode still waited. If it were held until the decode ended, only 19 would fit.
  for (BYTE i = 1; i <= 20; ++i) {
    payload[0] = i;
    ASSERT_EQ(g->InputVideo(0, payload, 4, 64, 48, 0, 0, GLIMP_FRAME_P, 0, nullptr), 0) << int(i);
  }
  payload[0] = 21;
  EXPECT_EQ(g->InputVideo(0, payload, 4, 64, 48, 0, 0, GLIMP_FRAME_P, 0, nullptr), GLIMP_ERROR_VIDEO_QUEUE_FULL);
  s.OpenGate();
  ASSERT_TRUE(s.WaitEntered(21));
  // Once Release returns no worker is running, so the recorded payloads can be read below without
  // the lock.
  g->Release();  // stops the worker
  std::vector<int> order;
  for (const auto& p : s.payloads) order.push_back(p[0]);
  std::vector<int> expected;
  for (int i = 0; i <= 20; ++i) expected.push_back(i);
  // Frames 0 to 20 arrive in order, and 21, refused by the full ring, is the only one lost.
  EXPECT_EQ(order, expected);
  EXPECT_EQ(surface.GetCounts().frames, 21);
  EXPECT_TRUE(ListFiles(dir.path()).empty());  // release deletes the frame files
}

TEST_F(GlimpBufferMode, LeavingBufferModeDeletesFilesAndDecodesOnTheCallersThread) {
  CRecordingCellSurface surface(64, 48);
  IGlimper* g = CreateGlimper(0, &surface, 1, nullptr, nullptr);
  auto* sg = static_cast<CStreamGlimper*>(g);
  ASSERT_EQ(g->SetBufferMode(true, dir.path().c_str()), 0);
  EXPECT_EQ(ListFiles(dir.path()).size(), 40u);
  EXPECT_TRUE(sg->VideoWorkerRunning());
  EXPECT_TRUE(sg->AudioWorkerRunning());
  const auto before = ListFiles(dir.path());
  // A second call rebuilds both rings (new files) while the workers keep running.
  ASSERT_EQ(g->SetBufferMode(true, dir.path().c_str()), 0);
  // The names come from the viewer's GUID and the file number, neither of which changes with a
  // rebuild.
  EXPECT_EQ(ListFiles(dir.path()), before);
  EXPECT_TRUE(sg->VideoWorkerRunning());
  ASSERT_EQ(g->SetBufferMode(false, dir.path().c_str()), 0);
  EXPECT_TRUE(ListFiles(dir.path()).empty());
  // Checked right after the call returns, so leaving buffer mode must wait for both workers to
  // end.
  EXPECT_FALSE(sg->VideoWorkerRunning());
  EXPECT_FALSE(sg->AudioWorkerRunning());
  const BYTE payload[4] = {9, 0, 0, 0};
  ASSERT_EQ(g->InputVideo(0, payload, 4, 64, 48, 0, 0, GLIMP_FRAME_I, 0, nullptr), 0);
  // Decoded at once: the decoder saw it before InputVideo returned.
  ASSERT_EQ(FakeDecoder().payloads.size(), 1u);
  EXPECT_EQ(FakeDecoder().payloads[0][0], 9);
  g->Release();
}

TEST_F(GlimpBufferMode, RealClipThroughFrameFilesReachesTheSurface) {
  // Done before the viewer is created, so that it picks up the real decoder.
  factories.reset();  // the real decoder
  const auto clip = MakeQuadrantClip(160, 120, 5);
  CRecordingCellSurface surface(160, 120);
  IGlimper* g = CreateGlimper(0, &surface, 1, nullptr, nullptr);
  ASSERT_EQ(g->SetBufferMode(true, dir.path().c_str()), 0);
  // Five frames cannot fill a ring of 20, so no write is refused however slow the worker is.
  for (const auto& f : clip) {
    ASSERT_EQ(g->InputVideo(0, f.data.data(), static_cast<int>(f.data.size()), 160, 120, 0, 0,
                            f.key ? GLIMP_FRAME_I : GLIMP_FRAME_P, 0, nullptr),
              0);
  }
  // Wait (bounded) for the worker to draw all five.
  std::mutex m;
  std::condition_variable cv;
  surface.SetRepaintNotify([&] { cv.notify_all(); });
  {
    std::unique_lock lock(m);
    // The snapshot comes before the count, so a frame drawn after the count was read can still
    // give a new notification.
    cv.wait_for(lock, std::chrono::seconds(10), [&] {
      surface.Snapshot();  // re-arms the notify
      return surface.GetCounts().frames >= 5;
    });
  }
  // The callback refers to a local variable that is destroyed before the surface, so it is taken
  // off first.
  surface.SetRepaintNotify(nullptr);
  g->Release();
  EXPECT_EQ(surface.GetCounts().frames, 5);
  const auto s = surface.Snapshot();
  // The two points are the centres of the top-left and bottom-right quarters of a 160 by 120
  // picture, away from the edges where coding blurs the colours. The mask drops the top byte of
  // the pixel, and the comparison allows for small coding losses.
  EXPECT_TRUE(ColourNear(s.FramePixel(40, 30) & 0xFFFFFF, kQuadrantColours[0]));
  EXPECT_TRUE(ColourNear(s.FramePixel(120, 90) & 0xFFFFFF, kQuadrantColours[3]));
}

namespace {

// Counts the worker's steps; otherwise the real viewer.
class StepCountingViewer : public CStreamGlimper {
 public:
  StepCountingViewer() : CStreamGlimper(0, 0) {}
  int OnVideoThreadStep(int* extra) override {
    ++videoSteps;
    return CStreamGlimper::OnVideoThreadStep(extra);
  }
  int OnAudioThreadStep(int* extra) override {
    ++audioSteps;
    return CStreamGlimper::OnAudioThreadStep(extra);
  }
  // Raised on the worker threads and read by the test, hence atomic.
  std::atomic<int> videoSteps{0};
  std::atomic<int> audioSteps{0};
};

}  // namespace

TEST_F(GlimpBufferMode, EmptyRingsLetTheWorkersSleepUntilAFrameIsWrittenOrTheyStop) {
  FakeAudio().Reset();
  CRecordingCellSurface surface(64, 48);
  // Made directly, since the factory function would return a plain viewer without the counters.
  // That leaves the call to Initialize to the test.
  auto* g = new StepCountingViewer;
  ASSERT_EQ(g->Initialize(0, &surface, 1, nullptr), 0);
  ASSERT_EQ(g->SetBufferMode(true, dir.path().c_str()), 0);
  // A polling worker steps about every 2 ms: 150 times in 300 ms. A sleeping one steps once.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Allows one step more than the single look at the empty ring that is expected.
  EXPECT_LE(g->videoSteps.load(), 2);
  EXPECT_LE(g->audioSteps.load(), 2);

  // A written frame wakes the worker; frames still come at most one per 2 ms.
  const int before = g->videoSteps.load();
  const auto start = std::chrono::steady_clock::now();
  BYTE payload[4] = {0, 0, 0, 0};
  for (BYTE i = 0; i < 10; ++i) {
    payload[0] = i;
    ASSERT_EQ(g->InputVideo(0, payload, 4, 64, 48, 0, 0, GLIMP_FRAME_P, 0, nullptr), 0);
  }
  ASSERT_TRUE(FakeDecoder().WaitEntered(10));
  // Ten frames have nine gaps of 2 ms between them, so at least 18 ms must pass. The clock starts
  // before the first frame is sent.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(18));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Two more than the ten frames leaves room for steps that find the ring empty. A polling worker
  // would add about 50 in these 100 ms.
  EXPECT_LE(g->videoSteps.load() - before, 12);  // ten frames, then asleep again
  const BYTE sound[8] = {};
  ASSERT_EQ(g->InputAudio(0, sound, 8, 1, 16, 8000, 0, 0, SONTUNE_CODEC_MULAW, 0, nullptr), 0);
  // Checks every 10 ms for up to 5 seconds and stops as soon as the block arrives, so a slow
  // machine does not fail the test.
  for (int i = 0; i < 500 && FakeAudio().BlockCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(FakeAudio().BlockCount(), 1u);

  // Stopping wakes a sleeping worker at once.
  ASSERT_EQ(g->SetBufferMode(false, dir.path().c_str()), 0);
  EXPECT_FALSE(g->VideoWorkerRunning());
  EXPECT_FALSE(g->AudioWorkerRunning());
  g->Release();
}
