#pragma once

// Linkvane wire protocol: message records, their encoder and a strict decoder, and the framing
// reader. Shared by the SDK client and the recorder simulator. See platform/linkvane/PROTOCOL.md.
//
// Every message on the wire is a 12-byte little-endian header followed by its payload:
//   u32 payload length | u16 protocol version | u16 message type | u32 request id
// Decoding never trusts a length, count or value from the wire: each is checked against the
// bounds below before it is used, and any violation is answered with an error, never a crash.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace linkvane::wire {

constexpr uint16_t kProtocolVersion = 2;  // 2: the login proof covers the TLS channel binding
constexpr size_t kHeaderSize = 12;

// Bounds. A message that breaks one of them is malformed.
constexpr uint32_t kMaxFrameBytes = 4u * 1024u * 1024u;           // one video or audio frame
constexpr uint32_t kMaxPayload = kMaxFrameBytes + 4096u;           // one message after the header
constexpr uint32_t kMaxString = 1024;                              // bytes of UTF-8
constexpr uint32_t kMaxChannels = 64;                              // channel numbers 0..63
constexpr uint32_t kMaxMacBytes = 64;
constexpr uint32_t kMaxProfiles = 8;                               // stream profiles per stream
constexpr uint32_t kMaxRanges = 65536;                             // record list entries
constexpr uint32_t kMaxLogs = 65536;                               // log list entries
constexpr uint32_t kMaxPresets = 256;
constexpr int32_t kMaxPresetNumber = 65535;
constexpr uint16_t kMaxWidth = 8192;
constexpr uint16_t kMaxHeight = 8192;
constexpr int64_t kMaxTime = 253402300799;                         // 9999-12-31 23:59:59 UTC
constexpr size_t kNonceSize = 32;
constexpr size_t kProofSize = 32;
constexpr size_t kChannelBindingSize = 32;  // TLS exporter bytes the login proof covers

enum class MsgType : uint16_t {
  Hello = 0x0001,            // S->C first message after the TLS handshake
  Login = 0x0002,            // C->S
  LoginReply = 0x0003,       // S->C
  Ping = 0x0004,             // either way
  Pong = 0x0005,             // either way
  Result = 0x0006,           // S->C generic reply to a request
  StreamCreate = 0x0010,     // C->S
  StreamCreated = 0x0011,    // S->C reply to StreamCreate
  StreamSetActive = 0x0012,  // C->S
  StreamSetMask = 0x0013,    // C->S
  StreamStart = 0x0014,      // C->S
  StreamDispose = 0x0015,    // C->S
  RecordListRequest = 0x0020,
  RecordListReply = 0x0021,
  LogListRequest = 0x0022,
  LogListReply = 0x0023,
  PtzCommand = 0x0030,
  PtzPresetsRequest = 0x0031,
  PtzPresetsReply = 0x0032,
  VideoFrame = 0x0040,       // S->C
  AudioFrame = 0x0041,       // S->C
  StreamProgress = 0x0042,   // S->C
  StreamCompleted = 0x0043,  // S->C
  StreamError = 0x0044,      // S->C
  VideoLossEvent = 0x0050,   // S->C
  MotionEvent = 0x0051,      // S->C
  RecordStatusEvent = 0x0052,// S->C
  DeviceError = 0x0053,      // S->C
};

// Status codes of LoginReply and Result.
enum Status : uint32_t {
  kStatusOk = 0,
  kStatusBadCredentials = 1,  // LoginReply only
  kStatusRefused = 2,         // login refused for another reason (busy, locked, ...)
  kStatusBadRequest = 3,
  kStatusNotFound = 4,        // unknown stream id, channel or preset
  kStatusUnsupported = 5,
  kStatusFailed = 6,
};
constexpr uint32_t kMaxStatus = kStatusFailed;

// PTZ capability bits of a channel.
enum PtzFlag : uint8_t {
  kPtzPresent = 0x01,
  kPtzEnabled = 0x02,
  kPtzZoom = 0x04,
  kPtzFocus = 0x08,
  kPtzAutoFocus = 0x10,
  kPtzIris = 0x20,
  kPtzAutoIris = 0x40,
  kPtzPreset = 0x80,
};

enum class PtzOp : uint8_t {
  Move = 1,        // a = pan, b = tilt (each -1..1), flag
  Zoom = 2,        // a = speed (-1..1), flag
  Focus = 3,       // a = speed, flag
  Iris = 4,        // a = speed, flag
  AutoFocus = 5,
  AutoIris = 6,
  Stop = 7,
  SetPreset = 8,   // preset
  GoPreset = 9,    // preset
};
constexpr uint8_t kMaxPtzOp = 9;

enum class StreamKind : uint8_t { Live = 0, Recorded = 1 };

enum VideoType : uint8_t { kVideoI = 1, kVideoP = 2 };
enum AudioCodec : uint8_t { kAudioMuLaw = 1, kAudioALaw = 2, kAudioPcmU8 = 3 };

struct ChannelInfo {
  uint8_t index = 0;         // 0..63, unique in one DeviceInfo
  std::string name;
  uint8_t ptzFlags = 0;      // PtzFlag bits; without kPtzPresent the others must be 0
  bool hasAudio = false;
};

struct DeviceInfo {
  std::vector<uint8_t> mac;  // at most kMaxMacBytes
  bool uuidSupported = false;
  std::string uuid;
  std::string type;
  std::string version;
  std::vector<ChannelInfo> channels;  // at most kMaxChannels
};

struct Hello {
  uint16_t serverVersion = kProtocolVersion;
  std::array<uint8_t, kNonceSize> nonce{};
  std::string serverName;
};
struct Login {
  std::string account;
  std::array<uint8_t, kProofSize> proof{};  // HMAC-SHA256(password, nonce | account)
};
struct LoginReply {
  uint32_t status = kStatusOk;
  std::string message;
  DeviceInfo info;           // on the wire only when status is kStatusOk
};
struct Ping { uint64_t token = 0; };
struct Pong { uint64_t token = 0; };
struct Result {
  uint32_t status = kStatusOk;
  std::string message;
};
struct StreamCreate {
  uint32_t streamId = 0;     // chosen by the client, non-zero, unique per connection
  StreamKind kind = StreamKind::Live;
  int64_t begin = 0;         // recorded only: seconds since 1970 (UTC), 0..kMaxTime
  bool hasEnd = false;
  int64_t end = 0;           // recorded with hasEnd: begin <= end <= kMaxTime
};
struct StreamCreated {
  uint32_t streamId = 0;
  uint8_t profiles = 1;      // 1..kMaxProfiles
  uint8_t active = 0;        // < profiles
};
struct StreamSetActive { uint32_t streamId = 0; uint8_t profile = 0; };
struct StreamSetMask { uint32_t streamId = 0; uint64_t videoMask = 0; uint64_t audioMask = 0; };
struct StreamStart { uint32_t streamId = 0; };
struct StreamDispose { uint32_t streamId = 0; };
struct RecordListRequest {};
struct TimeSpan { int64_t begin = 0; int64_t end = 0; };  // begin <= end
struct RecordListReply { std::vector<TimeSpan> ranges; };
struct LogListRequest {};
struct LogEntry {
  int64_t time = 0;
  uint32_t type = 0;
  bool hasChannel = false;
  uint8_t channel = 0;       // 0..63; 0 when hasChannel is false
  bool playable = false;
};
struct LogListReply { std::vector<LogEntry> entries; };
struct PtzCommand {
  uint8_t channel = 0;
  PtzOp op = PtzOp::Stop;
  double a = 0;              // finite, -1..1
  double b = 0;              // finite, -1..1
  bool flag = false;
  int32_t preset = 0;        // 0..kMaxPresetNumber
};
struct PtzPresetsRequest { uint8_t channel = 0; };
struct PtzPresetsReply { std::vector<int32_t> presets; };
struct VideoFrame {
  uint32_t streamId = 0;
  uint8_t channel = 0;
  uint8_t type = kVideoI;    // VideoType
  uint16_t width = 0;        // 1..kMaxWidth
  uint16_t height = 0;       // 1..kMaxHeight
  int64_t pts = 0;
  int64_t time = 0;          // seconds since 1970, 0..kMaxTime
  std::vector<uint8_t> data; // H.264 Annex-B, 1..kMaxFrameBytes
};
struct AudioFrame {
  uint32_t streamId = 0;
  uint8_t channel = 0;
  uint8_t codec = kAudioMuLaw;  // AudioCodec
  int64_t pts = 0;
  int64_t time = 0;
  std::vector<uint8_t> data;    // 1..kMaxFrameBytes
};
struct StreamProgress { uint32_t streamId = 0; uint8_t percentage = 0; };  // 0..100
struct StreamCompleted { uint32_t streamId = 0; bool terminated = false; };
struct StreamError { uint32_t streamId = 0; uint32_t code = 0; std::string message; };
struct ChannelChange {
  std::vector<uint8_t> active;    // channels that entered the state, each 0..63
  std::vector<uint8_t> deactive;  // channels that left it
};
struct VideoLossEvent { ChannelChange change; };
struct MotionEvent { ChannelChange change; };
struct RecordStatusEvent { uint8_t channel = 0; bool recording = false; };
struct DeviceError { uint32_t code = 0; std::string message; };

using Body = std::variant<Hello, Login, LoginReply, Ping, Pong, Result, StreamCreate, StreamCreated,
                          StreamSetActive, StreamSetMask, StreamStart, StreamDispose,
                          RecordListRequest, RecordListReply, LogListRequest, LogListReply,
                          PtzCommand, PtzPresetsRequest, PtzPresetsReply, VideoFrame, AudioFrame,
                          StreamProgress, StreamCompleted, StreamError, VideoLossEvent,
                          MotionEvent, RecordStatusEvent, DeviceError>;

struct Message {
  uint32_t requestId = 0;    // a request's id; echoed by its reply; 0 on unsolicited messages
  Body body;
};

MsgType TypeOf(const Body& body);
const char* TypeName(MsgType type);

struct Header {
  uint32_t length = 0;
  uint16_t version = 0;
  uint16_t type = 0;
  uint32_t requestId = 0;
};

// Reads a header from exactly kHeaderSize bytes and checks version and length bounds.
bool DecodeHeader(const uint8_t* data, size_t size, Header& out, std::string* error);

// Encodes one message (header and payload) after checking every field against the bounds.
// Answers false with a reason when a field is out of bounds; `out` is then unspecified.
bool Encode(const Message& message, std::vector<uint8_t>& out, std::string* error = nullptr);

// Builds a message from a raw payload without any check (fault injection, tests).
std::vector<uint8_t> EncodeRaw(uint16_t type, uint32_t requestId, const std::vector<uint8_t>& payload,
                               uint16_t version = kProtocolVersion);

// Decodes one payload of the given type. Strict: every bound is checked, trailing bytes and
// unknown types are errors. Never reads outside [payload, payload + size).
bool DecodePayload(uint16_t type, uint32_t requestId, const uint8_t* payload, size_t size,
                   Message& out, std::string* error);

// A video or audio frame decoded without copying its data: `data` points into the payload it
// was decoded from and is valid as long as that is.
struct FrameView {
  bool video = true;
  uint32_t streamId = 0;
  uint8_t channel = 0;
  uint8_t type = 0;           // video: VideoType; audio: AudioCodec
  uint16_t width = 0;         // video only
  uint16_t height = 0;
  int64_t pts = 0;
  int64_t time = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// VideoFrame and AudioFrame.
bool IsFrameType(uint16_t type);

// Decodes the payload of a frame message with the checks of DecodePayload, keeping the data
// where it is.
bool DecodeFrameView(uint16_t type, const uint8_t* payload, size_t size, FrameView& out, std::string* error);

// Decodes one whole message (header + payload, exactly).
bool Decode(const uint8_t* data, size_t size, Message& out, std::string* error);

// Splits a byte stream into messages. Feed whatever arrives; take messages with Next.
class FrameReader {
 public:
  enum class Status { NeedMore, Message, Error };

  void Feed(const uint8_t* data, size_t size);
  // Message: `out` holds the next message. Error: the stream is malformed (see `error`), and
  // stays in error; the connection must be dropped.
  Status Next(Message& out, std::string* error);
  size_t Buffered() const { return m_buffer.size() - m_offset; }

 private:
  std::vector<uint8_t> m_buffer;
  size_t m_offset = 0;
  bool m_failed = false;
  std::string m_error;
};

// Little-endian payload builder and bounded reader (also used to craft faulty messages).
class Writer {
 public:
  void U8(uint8_t v) { m_out.push_back(v); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void U64(uint64_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
  void F64(double v);
  void Bytes(const uint8_t* data, size_t size) { m_out.insert(m_out.end(), data, data + size); }
  void Str(const std::string& s);            // u16 length + bytes
  void Blob(const std::vector<uint8_t>& b);  // u32 length + bytes
  std::vector<uint8_t>& Out() { return m_out; }

 private:
  std::vector<uint8_t> m_out;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool U8(uint8_t& v);
  bool U16(uint16_t& v);
  bool U32(uint32_t& v);
  bool U64(uint64_t& v);
  bool I32(int32_t& v);
  bool I64(int64_t& v);
  bool F64(double& v);
  bool Bool(bool& v);                         // 0 or 1 only
  bool Bytes(uint8_t* out, size_t size);
  bool Str(std::string& s, uint32_t max);     // u16 length (<= max) + valid UTF-8
  bool Blob(std::vector<uint8_t>& b, uint32_t max);  // u32 length (<= max)
  size_t Remaining() const { return m_size - m_pos; }
  const char* Error() const { return m_error; }
  bool Fail(const char* why) { if (!m_error) m_error = why; return false; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
  const char* m_error = nullptr;
};

bool IsValidUtf8(const char* data, size_t size);

}  // namespace linkvane::wire
