#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "StreamGlimper.h"

namespace {

// Header numbers are stored low byte first whatever the machine's own order, so 0x0102 becomes the
// bytes 02 01.
void PutU16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by 24
// would run into the sign bit.
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Frame files are ours alone: never follow a link planted in the folder, never leak the
// descriptor into a child, and keep them private to the user. Every write changes a file's
// modification time, so without O_NOATIME every read would change its access time too, a
// journal entry per frame read; only the file's owner may ask for that, so a file that is
// not ours is opened without it.
int OpenFrameFile(const std::string& name, int flags) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NOATIME, 0600);
    if (fd < 0 && errno == EPERM) fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return fd;
    sched_yield();
  }
  return -1;
}

// pwrite may take fewer bytes than asked, so the rest is written from where it stopped. A result
// of zero counts as failure, which keeps the loop from spinning without progress.
bool WriteAll(int fd, const uint8_t* data, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    // A signal came before anything was written, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Header and payload in one call; what a short write leaves goes on piece by piece.
bool WriteHeaderAndPayload(int fd, const uint8_t* header, size_t headerSize, const uint8_t* data, size_t size) {
  iovec parts[2] = {{const_cast<uint8_t*>(header), headerSize}, {const_cast<uint8_t*>(data), size}};
  ssize_t n;
  do {
    n = ::pwritev(fd, parts, 2, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  const size_t done = static_cast<size_t>(n);
  if (done < headerSize) {
    return WriteAll(fd, header + done, headerSize - done, static_cast<off_t>(done)) &&
           WriteAll(fd, data, size, static_cast<off_t>(headerSize));
  }
  const size_t payloadDone = done - headerSize;
  return WriteAll(fd, data + payloadDone, size - payloadDone, static_cast<off_t>(done));
}

// Succeeds only when the whole range was read. Zero from pread means the end of the file, so a
// file that is too short fails instead of leaving old bytes in the buffer.
bool ReadAll(int fd, uint8_t* data, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Filled records holding their writer's descriptor, at most, per medium.
constexpr size_t kHandedFiles = 2;

// Descriptors kept open by the video rings, in the whole process, so that a frame costs neither
// an open nor a close. A full pane of 36 viewers would keep 720, so they may take only half of the
// descriptor limit less 256, which leaves the rest of the program room (256 of the usual 1024).
std::atomic<int> g_keptFiles{0};

bool TakeKeptFile() {
  rlimit limit{};
  int share = 256;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    share = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20) / 2) - 256;
  }
  if (g_keptFiles.fetch_add(1) < share) return true;
  g_keptFiles.fetch_sub(1);
  return false;
}

void CloseKeptFile(CFrameFileData* record) {
  if (record == nullptr || record->keptFd < 0) return;
  ::close(record->keptFd);
  record->keptFd = -1;
  g_keptFiles.fetch_sub(1);
}

// A filled record going back to the free list unread gives up the descriptor it was handed.
void DropHandedFile(CFrameFileData* record) {
  if (record == nullptr || record->fd < 0) return;
  ::close(record->fd);
  record->fd = -1;
}

// A blank header has the right size field and mark but a payload size of zero, so ReadFrame
// refuses a file that has not yet had a frame written to it.
void BlankHeader(uint8_t* h, uint32_t headerSize) {
  std::memset(h, 0, headerSize);
  PutU32(h, headerSize);
  std::memcpy(h + 4, FRAME_FILE_MAGIC, 3);
  h[7] = 0xFF;
  PutU32(h + 8, 0xFF);
}

}  // namespace

// The random id goes into the name of each frame file, which keeps viewers that share a folder out
// of each other's files.
CGlimper::CGlimper() : m_guid(Guid_NewRandom()) {}

CGlimper::~CGlimper() {
  ClearQueue(m_video, true);
  ClearQueue(m_audio, true);
  ResetViewSize();
}

// Gives names ending in, for instance, "_Video_01.raw"; the folder must come without a trailing
// slash, as the name brings its own.
std::string CGlimper::FrameFileName(const std::string& folder, bool audio, int number) const {
  char name[96];
  std::snprintf(name, sizeof name, "/%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X_%s_%02d.raw", m_guid.Data1,
                m_guid.Data2, m_guid.Data3, m_guid.Data4[0], m_guid.Data4[1], m_guid.Data4[2], m_guid.Data4[3],
                m_guid.Data4[4], m_guid.Data4[5], m_guid.Data4[6], m_guid.Data4[7], audio ? "Audio" : "Video",
                number);
  return folder + name;
}

bool CGlimper::BuildQueue(CFrameQueue& q, bool audio, bool enable, const char* folderArg) {
  ClearQueue(q, true);
  if (!enable) return false;
  // The whole path is kept; one the system cannot take refuses buffer mode.
  std::string folder = folderArg ? folderArg : "";
  if (folder.empty()) return false;
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.find('\0') != std::string::npos) return false;
  if (FrameFileName(folder, audio, 1).size() >= PATH_MAX) return false;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;

  const uint32_t headerSize = audio ? kAudioHeaderSize : kVideoHeaderSize;
  uint8_t header[kAudioHeaderSize];
  BlankHeader(header, headerSize);
  std::lock_guard lock(q.lock);
  for (int i = 0; i < FRAME_FILE_COUNT; ++i) {
    auto* record = new CFrameFileData;
    record->fileName = FrameFileName(folder, audio, i + 1);
    q.files[i] = record;
    const int fd = OpenFrameFile(record->fileName, O_RDWR | O_CREAT | O_TRUNC);
    if (fd < 0) continue;
    // A file left by an earlier run keeps its old mode through O_CREAT.
    bool ok = ::fchmod(fd, 0600) == 0;
    ok = WriteAll(fd, header, headerSize, 0) && ok;
    if (ok && !audio && TakeKeptFile()) {
      record->keptFd = fd;
    } else {
      ok = (::close(fd) == 0) && ok;
    }
    if (ok) q.freeList.push_back(record);
  }
  if (q.freeList.empty()) {
    ClearQueue(q, false);
    return false;
  }
  q.bufferMode = enable;
  return true;
}

void CGlimper::ClearQueue(CFrameQueue& q, bool lock) {
  if (lock) q.lock.Lock();
  ++q.generation;
  q.bufferMode = false;
  q.freeList.clear();
  for (CFrameFileData* record : q.filledList) DropHandedFile(record);
  q.filledList.clear();
  // No one starts file work now; wait for those still in it. (Without `lock` the caller holds
  // the lock over a generation no one has used yet.)
  while (lock && q.fileUsers > 0) {
    q.lock.Unlock();
    q.noFileUsers.Wait();
    q.lock.Lock();
  }
  for (auto& record : q.files) {
    if (!record) continue;
    if (!record->fileName.empty()) ::unlink(record->fileName.c_str());
    DropHandedFile(record);
    CloseKeptFile(record);
    delete record;
    record = nullptr;
  }
  if (lock) q.lock.Unlock();
}

// Both under the queue's lock.
void CGlimper::BeginFileWork(CFrameQueue& q) {
  if (q.fileUsers++ == 0) q.noFileUsers.Reset();
}

void CGlimper::EndFileWork(CFrameQueue& q) {
  if (--q.fileUsers == 0) q.noFileUsers.Set();
}

int CGlimper::WriteFrame(CFrameQueue& q, bool audio, const uint8_t* header, size_t headerSize, const BYTE* data,
                         int size, int channel, int typeOrCodec, UINT ptsLow, UINT ptsHigh) {
  CFrameFileData* record = nullptr;
  std::string name;
  uint64_t generation = 0;
  int kept = -1;
  {
    std::lock_guard lock(q.lock);
    generation = q.generation;
    if (!q.bufferMode) return audio ? GLIMP_ERROR_AUDIO_QUEUE_OFF : GLIMP_ERROR_VIDEO_QUEUE_OFF;
    if (q.freeList.empty()) return audio ? GLIMP_ERROR_AUDIO_QUEUE_FULL : GLIMP_ERROR_VIDEO_QUEUE_FULL;
    record = q.freeList.front();
    q.freeList.pop_front();
    if (!record) return audio ? GLIMP_ERROR_AUDIO_QUEUE_FULL : GLIMP_ERROR_VIDEO_QUEUE_FULL;
    if (record->fileName.empty()) return audio ? GLIMP_ERROR_AUDIO_FILE_NAME : GLIMP_ERROR_VIDEO_FILE_NAME;
    kept = record->keptFd;
    if (kept < 0) name = record->fileName;
    BeginFileWork(q);
  }
  bool ok = false;
  // The blank file exists while buffer mode is on; a write after the queue was cleared must
  // not leave a stray file behind. A written file stays open for its reader. A kept descriptor
  // stays with its record: the queue closes it only once no one is in file work.
  const int fd = kept >= 0 ? kept : OpenFrameFile(name, O_RDWR);
  if (fd >= 0) ok = WriteHeaderAndPayload(fd, header, headerSize, data, static_cast<size_t>(size));
  if (fd >= 0 && !ok && kept < 0) ::close(fd);
  {
    std::lock_guard lock(q.lock);
    EndFileWork(q);
    if (q.generation != generation) {
      if (ok && kept < 0) ::close(fd);
      return audio ? GLIMP_ERROR_AUDIO_FILE_WRITE : GLIMP_ERROR_VIDEO_FILE_WRITE;
    }
    if (!ok) {
      q.freeList.push_back(record);
      return audio ? GLIMP_ERROR_AUDIO_FILE_WRITE : GLIMP_ERROR_VIDEO_FILE_WRITE;
    }
    // A kept descriptor serves the reader too. Otherwise only the first frames waiting keep
    // their files open: a decoder that falls behind does not hold a descriptor for every frame
    // of its ring.
    if (kept < 0) {
      if (q.filledList.size() < kHandedFiles) {
        record->fd = fd;
      } else {
        ::close(fd);
      }
    }
    record->channel = channel;
    record->typeOrCodec = typeOrCodec;
    record->ptsLow = ptsLow;
    record->ptsHigh = ptsHigh;
    record->payloadSize = static_cast<uint32_t>(size);
    q.filledList.push_back(record);
  }
  // Outside the lock, so the worker it wakes does not go back to sleep on it at once.
  q.filled.Set();
  return 0;
}

int CGlimper::WriteVideoFrame(int channel, const BYTE* data, int size, int width, int height, UINT ptsLow,
                              UINT ptsHigh, int type, int* extra) {
  if (extra) *extra = 0;
  // These offsets must match those in ReadFrame. Width and height have 16 bits each, so their
  // largest value is 65535.
  uint8_t h[kVideoHeaderSize];
  PutU32(h, kVideoHeaderSize);
  std::memcpy(h + 4, FRAME_FILE_MAGIC, 3);
  h[7] = static_cast<uint8_t>(type);
  PutU32(h + 8, static_cast<uint32_t>(channel));
  PutU16(h + 12, static_cast<uint32_t>(width) & 0xFFFF);
  PutU16(h + 14, static_cast<uint32_t>(height) & 0xFFFF);
  PutU32(h + 16, ptsLow);
  PutU32(h + 20, ptsHigh);
  PutU32(h + 24, static_cast<uint32_t>(size));
  return WriteFrame(m_video, false, h, sizeof h, data, size, channel, type, ptsLow, ptsHigh);
}

int CGlimper::WriteAudioFrame(int channel, const BYTE* data, int size, int channels, int bits, int rate,
                              UINT ptsLow, UINT ptsHigh, int codec, int* extra) {
  if (extra) *extra = 0;
  // Channel count and sample bits take the places that hold width and height in a video header.
  // ReadFrame therefore returns them in those two fields, and the rate follows at offset 16.
  uint8_t h[kAudioHeaderSize];
  PutU32(h, kAudioHeaderSize);
  std::memcpy(h + 4, FRAME_FILE_MAGIC, 3);
  h[7] = static_cast<uint8_t>(codec);
  PutU32(h + 8, static_cast<uint32_t>(channel));
  PutU16(h + 12, static_cast<uint32_t>(channels) & 0xFFFF);
  PutU16(h + 14, static_cast<uint32_t>(bits) & 0xFFFF);
  PutU32(h + 16, static_cast<uint32_t>(rate));
  PutU32(h + 20, ptsLow);
  PutU32(h + 24, ptsHigh);
  PutU32(h + 28, static_cast<uint32_t>(size));
  return WriteFrame(m_audio, true, h, sizeof h, data, size, channel, codec, ptsLow, ptsHigh);
}

int CGlimper::ReadFrame(CFrameQueue& q, bool audio, std::vector<uint8_t>& buffer, FrameFileHeader& out) {
  CFrameFileData* record = nullptr;
  std::string name;
  uint64_t generation = 0;
  uint32_t written = 0;
  int fd = -1;
  int kept = -1;
  {
    std::lock_guard lock(q.lock);
    generation = q.generation;
    if (q.filledList.empty() || q.filledList.front() == nullptr) {
      return audio ? GLIMP_ERROR_AUDIO_QUEUE_EMPTY : GLIMP_ERROR_VIDEO_QUEUE_EMPTY;
    }
    record = q.filledList.front();
    if (record->fileName.empty()) return audio ? GLIMP_ERROR_AUDIO_FILE_NAME : GLIMP_ERROR_VIDEO_FILE_NAME;
    out.ptsLow = record->ptsLow;
    out.ptsHigh = record->ptsHigh;
    written = record->payloadSize;
    // The record's kept descriptor, or the writer's, which is this reader's now; a record
    // without either is opened by name.
    kept = record->keptFd;
    fd = kept >= 0 ? kept : record->fd;
    record->fd = -1;
    if (fd < 0) name = record->fileName;
    q.filledList.erase(q.filledList.begin());
    BeginFileWork(q);
  }
  const uint32_t headerSize = audio ? kAudioHeaderSize : kVideoHeaderSize;
  bool ok = false;
  if (fd < 0) fd = OpenFrameFile(name, O_RDONLY);
  if (fd >= 0) {
    uint8_t h[kAudioHeaderSize];
    // One read takes the header and the payload as written, as far as the buffer holds it; the
    // rest of a larger payload is read after it.
    iovec parts[2] = {{h, headerSize}, {buffer.data(), std::min<size_t>(buffer.size(), written)}};
    ssize_t got;
    do {
      got = ::preadv(fd, parts, parts[1].iov_len == 0 ? 1 : 2, 0);
    } while (got < 0 && errno == EINTR);
    const bool headerRead = got >= 0 && (static_cast<size_t>(got) >= headerSize ||
                                         ReadAll(fd, h + got, headerSize - static_cast<size_t>(got), got));
    const size_t payloadRead = headerRead ? static_cast<size_t>(std::max<ssize_t>(got - headerSize, 0)) : 0;
    // A damaged file (wrong size field or mark, payload beyond the file's end) is refused.
    if (headerRead && GetU32(h) == headerSize && std::memcmp(h + 4, FRAME_FILE_MAGIC, 3) == 0) {
      out.typeOrCodec = h[7];
      out.channel = static_cast<int>(GetU32(h + 8));
      out.width = static_cast<int>(GetU16(h + 12));
      out.height = static_cast<int>(GetU16(h + 14));
      if (audio) {
        out.rate = GetU32(h + 16);
        out.ptsLow = GetU32(h + 20);
        out.ptsHigh = GetU32(h + 24);
        out.payloadSize = GetU32(h + 28);
      } else {
        out.ptsLow = GetU32(h + 16);
        out.ptsHigh = GetU32(h + 20);
        out.payloadSize = GetU32(h + 24);
      }
      struct stat st {};
      if (out.payloadSize > 0 && out.payloadSize <= payloadRead) {
        ok = true;
      } else if (out.payloadSize > 0 && out.payloadSize <= 0x7FFFFFFF && ::fstat(fd, &st) == 0 &&
                 out.payloadSize <= static_cast<uint64_t>(st.st_size) - headerSize) {
        // The buffer is reused and grows only for a larger payload.
        if (buffer.size() < out.payloadSize) buffer.resize(out.payloadSize + 32);
        ok = ReadAll(fd, buffer.data() + payloadRead, out.payloadSize - payloadRead,
                     static_cast<off_t>(headerSize + payloadRead));
      }
    }
    if (fd != kept) ::close(fd);
  }
  std::lock_guard lock(q.lock);
  EndFileWork(q);
  if (q.generation == generation) q.freeList.push_back(record);
  if (!ok) return audio ? GLIMP_ERROR_AUDIO_FILE_READ : GLIMP_ERROR_VIDEO_FILE_READ;
  return 0;
}

int CGlimper::ReadVideoFrame(std::vector<uint8_t>& buffer, FrameFileHeader& header) {
  return ReadFrame(m_video, false, buffer, header);
}

int CGlimper::ReadAudioFrame(std::vector<uint8_t>& buffer, FrameFileHeader& header) {
  return ReadFrame(m_audio, true, buffer, header);
}

void CGlimper::Flush(CFrameQueue& q) {
  std::lock_guard lock(q.lock);
  if (!q.bufferMode) return;
  for (CFrameFileData* record : q.filledList) {
    DropHandedFile(record);
    q.freeList.push_back(record);
  }
  q.filledList.clear();
}

void CGlimper::FlushVideo(int) { Flush(m_video); }
void CGlimper::FlushAudio(int) { Flush(m_audio); }

bool CGlimper::IsVideoBufferMode() {
  std::lock_guard lock(m_video.lock);
  return m_video.bufferMode;
}
bool CGlimper::IsAudioBufferMode() {
  std::lock_guard lock(m_audio.lock);
  return m_audio.bufferMode;
}
// Free and filled counts may add up to less than the number of files, since a record in use is in
// neither list.
size_t CGlimper::VideoFreeCount() {
  std::lock_guard lock(m_video.lock);
  return m_video.freeList.size();
}
size_t CGlimper::VideoFilledCount() {
  std::lock_guard lock(m_video.lock);
  return m_video.filledList.size();
}
size_t CGlimper::AudioFreeCount() {
  std::lock_guard lock(m_audio.lock);
  return m_audio.freeList.size();
}
size_t CGlimper::AudioFilledCount() {
  std::lock_guard lock(m_audio.lock);
  return m_audio.filledList.size();
}

// ---- geometry and painting ----

void CGlimper::UpdateViewSize(int width, int height) {
  // Halves each side separately while the half still covers the client area. A width of 1920 in a
  // client width of 400 goes to 960 and 480 and stops, as 240 would be too small. The result is
  // below twice the client side, and a smaller picture keeps its size.
  int cw = 0, ch = 0;
  if (width < 1 || height < 1 || !m_window || !m_window->GetClientSize(&cw, &ch)) {
    ResetViewSize();
    return;
  }
  m_centreX = cw / 2;
  m_centreY = ch / 2;
  // A client area without width or height has nothing to scale to.
  if (cw < 1 || ch < 1) {
    m_viewWidth = m_viewHeight = 0;
    return;
  }
  int vw = width;
  while (vw / 2 >= cw && vw / 2 >= 1) vw /= 2;
  int vh = height;
  while (vh / 2 >= ch && vh / 2 >= 1) vh /= 2;
  m_viewWidth = vw;
  m_viewHeight = vh;
}

void CGlimper::ResetViewSize() {
  m_viewWidth = m_viewHeight = 0;
  m_centreX = m_centreY = 0;
}

void CGlimper::DrawOverlayLine(const std::string& text, int line, int lineCount) {
  if (text.empty() || line < 1 || !m_overlayShown || !m_window) return;
  const CellTextMetrics m = m_window->GetTextMetrics(CellFont::Overlay);
  int cw = 0, ch = 0;
  m_window->GetClientSize(&cw, &ch);
  const int length = static_cast<int>(text.size());
  // The bottom corners renumber `line` for placing it, so the caller's number is kept for the
  // window's slot.
  const int slot = line;
  int x = 0, y = 0;
  switch (m_overlayCorner) {
    case 0:
      y = (line - 1) * m.charHeight;
      break;
    case 3:
      x = cw - length * m.avgCharWidth;
      y = (line - 1) * m.charHeight;
      break;
    default:
      // The bottom corners count lines upwards so line 1 stays on top of the block.
      if (lineCount > 0 && line <= lineCount) line = lineCount - line + 1;
      y = ch - line * m.charHeight;
      x = m_overlayCorner == 1 ? 0 : cw - length * m.avgCharWidth;
      break;
  }
  CellText t;
  t.x = x;
  t.y = y;
  t.text = text;
  t.font = CellFont::Overlay;
  t.textColour = 0x000000;
  t.backColour = 0xFFFFFF;
  m_window->SetOverlayLine(slot, std::move(t));
}

void CGlimper::ShowMessage(const std::string& line1, const std::string& line2, bool clear) {
  if (!m_window) return;
  if (clear) m_window->FillBlack();
  const CellTextMetrics m = m_window->GetTextMetrics(CellFont::Message);
  std::vector<CellText> lines;
  int left = 0, top = 0;
  if (!line1.empty()) {
    // Centred by the average character width: 18 characters of width 6 around a centre of 200
    // start at 146.
    left = m_centreX - static_cast<int>(line1.size()) * m.avgCharWidth / 2;
    top = m_centreY - m.charHeight / 2;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    lines.push_back(CellText{left, top, line1, CellFont::Message, 0x00FF00, 0x000000});
  }
  if (!line2.empty()) {
    // The second line starts at the left edge of the first, not centred by itself. The step of 20
    // serves while no character height is known.
    const int step = m.charHeight > 0 ? m.charHeight : 20;
    lines.push_back(CellText{left, top + step, line2, CellFont::Message, 0x00FF00, 0x000000});
  }
  m_window->SetMessage(std::move(lines));
}

void CGlimper::ShowError(int code, int extra, bool compact) {
  // In compact form a zero code shows nothing and a zero extra leaves out the second line;
  // otherwise both lines appear, zeros included.
  if (compact && code == 0) return;
  char l1[32], l2[32];
  std::snprintf(l1, sizeof l1, "Error : 0x%08X", static_cast<unsigned>(code));
  if (compact && extra == 0) {
    ShowMessage(l1, std::string(), false);
    return;
  }
  std::snprintf(l2, sizeof l2, "Extra : 0x%08X", static_cast<unsigned>(extra));
  ShowMessage(l1, l2, false);
}

void CGlimper::FillBlack() {
  if (m_window) m_window->FillBlack();
}

void CGlimper::DrawSelectionFrame() {
  if (m_window) m_window->DrawSelectionFrame();
}
