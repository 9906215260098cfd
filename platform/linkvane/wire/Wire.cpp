/*
 * Turns typed messages into framed little-endian bytes and back, holding both directions to the
 * same value rules. Encode runs Check on the body, writes the payload behind a reserved header and
 * then fills that header in. Decode goes the other way through DecodeHeader, DecodePayload and
 * DecodeAs, which reads the fields, refuses leftover bytes and applies the same Check. FrameReader
 * does this for a byte stream that arrives in arbitrary pieces, and DecodeFrameView reads a frame
 * without copying its data. A new message type needs a tag, a Check, a Write, a Read and an entry
 * in the name and case lists.
 */
#include "linkvane/wire/Wire.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace linkvane::wire {

namespace {

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Maps a message struct to its MsgType at compile time. The primary template is only declared, so
// using a struct that has no LV_TAG line fails to compile.
template <class T>
struct TypeTag;
// The struct and its enumerator must have the same name, because the one macro argument stands for
// both.
#define LV_TAG(T) \
  template <>     \
  struct TypeTag<T> { static constexpr MsgType value = MsgType::T; };
LV_TAG(Hello)
LV_TAG(Login)
LV_TAG(LoginReply)
LV_TAG(Ping)
LV_TAG(Pong)
LV_TAG(Result)
LV_TAG(StreamCreate)
LV_TAG(StreamCreated)
LV_TAG(StreamSetActive)
LV_TAG(StreamSetMask)
LV_TAG(StreamStart)
LV_TAG(StreamDispose)
LV_TAG(RecordListRequest)
LV_TAG(RecordListReply)
LV_TAG(LogListRequest)
LV_TAG(LogListReply)
LV_TAG(PtzCommand)
LV_TAG(PtzPresetsRequest)
LV_TAG(PtzPresetsReply)
LV_TAG(VideoFrame)
LV_TAG(AudioFrame)
LV_TAG(StreamProgress)
LV_TAG(StreamCompleted)
LV_TAG(StreamError)
LV_TAG(VideoLossEvent)
LV_TAG(MotionEvent)
LV_TAG(RecordStatusEvent)
LV_TAG(DeviceError)
#undef LV_TAG

bool TimeOk(int64_t t) { return t >= 0 && t <= kMaxTime; }
bool UnitOk(double v) { return std::isfinite(v) && v >= -1.0 && v <= 1.0; }

// ---- field checks shared by encoder and decoder ----

const char* CheckString(const std::string& s) {
  // The limit counts bytes, not characters, so text with multi-byte characters reaches it sooner.
  if (s.size() > kMaxString) return "string too long";
  if (!IsValidUtf8(s.data(), s.size())) return "string is not UTF-8";
  return nullptr;
}

const char* CheckDeviceInfo(const DeviceInfo& d) {
  if (d.mac.size() > kMaxMacBytes) return "MAC too long";
  if (const char* e = CheckString(d.uuid)) return e;
  if (const char* e = CheckString(d.type)) return e;
  if (const char* e = CheckString(d.version)) return e;
  if (d.channels.size() > kMaxChannels) return "too many channels";
  // One bit per channel index: indexes 0 and 3 give binary 1001, and a second 3 finds its bit
  // already set. The range test must come before the shift, since shifting a 64-bit value by 64 or
  // more is undefined.
  uint64_t seen = 0;
  for (const ChannelInfo& c : d.channels) {
    if (c.index >= kMaxChannels) return "channel out of range";
    if (seen & (uint64_t{1} << c.index)) return "channel listed twice";
    seen |= uint64_t{1} << c.index;
    if (const char* e = CheckString(c.name)) return e;
    // Any other PTZ flag is accepted only together with kPtzPresent; a value of 0 means no PTZ and
    // passes.
    if (!(c.ptzFlags & kPtzPresent) && c.ptzFlags != 0) return "PTZ flags without PTZ";
  }
  return nullptr;
}

// ReadChange bounds only the two counts, so the channel numbers themselves are tested here for
// decoded messages too.
const char* CheckChange(const ChannelChange& c) {
  if (c.active.size() > kMaxChannels || c.deactive.size() > kMaxChannels) return "too many channels";
  for (uint8_t ch : c.active)
    if (ch >= kMaxChannels) return "channel out of range";
  for (uint8_t ch : c.deactive)
    if (ch >= kMaxChannels) return "channel out of range";
  return nullptr;
}

// Each Check overload returns null for an acceptable message, or a fixed text naming the first
// problem. Encode and DecodeAs put the message name in front of that text, and overload resolution
// on the body type picks the function.
const char* Check(const Hello& m) { return CheckString(m.serverName); }
const char* Check(const Login& m) { return CheckString(m.account); }
const char* Check(const LoginReply& m) {
  if (m.status > kMaxStatus) return "status out of range";
  if (const char* e = CheckString(m.message)) return e;
  // Device info travels only in a successful reply: for other statuses Write omits it and Read
  // does not expect it, so its contents are not examined.
  return m.status == kStatusOk ? CheckDeviceInfo(m.info) : nullptr;
}
const char* Check(const Ping&) { return nullptr; }
const char* Check(const Pong&) { return nullptr; }
const char* Check(const Result& m) {
  // Bad credentials is a status that only LoginReply may carry, so a general Result with it is
  // refused.
  if (m.status > kMaxStatus || m.status == kStatusBadCredentials) return "status out of range";
  return CheckString(m.message);
}
const char* Check(const StreamCreate& m) {
  if (m.streamId == 0) return "stream id 0";
  if (m.kind != StreamKind::Live && m.kind != StreamKind::Recorded) return "stream kind out of range";
  if (m.kind == StreamKind::Live) {
    // A live stream has no time range, yet the time fields are still sent, so they must all be
    // zero.
    if (m.begin != 0 || m.hasEnd || m.end != 0) return "live stream with a time";
    return nullptr;
  }
  if (!TimeOk(m.begin)) return "begin out of range";
  // An end equal to begin passes: begin 100 with end 100 is accepted, end 99 is not. Without the
  // flag, the end field must be 0.
  if (m.hasEnd && (!TimeOk(m.end) || m.end < m.begin)) return "end out of range";
  if (!m.hasEnd && m.end != 0) return "end without flag";
  return nullptr;
}
const char* Check(const StreamCreated& m) {
  if (m.streamId == 0) return "stream id 0";
  if (m.profiles < 1 || m.profiles > kMaxProfiles) return "profile count out of range";
  // active is a zero-based index: with 2 profiles, 0 and 1 are valid and 2 is not.
  if (m.active >= m.profiles) return "active profile out of range";
  return nullptr;
}
const char* Check(const StreamSetActive& m) {
  if (m.streamId == 0) return "stream id 0";
  // The message does not say how many profiles the stream has, so only the general limit can be
  // tested here. Whoever handles the message has to compare against the stream's own count.
  if (m.profile >= kMaxProfiles) return "profile out of range";
  return nullptr;
}
const char* Check(const StreamSetMask& m) { return m.streamId == 0 ? "stream id 0" : nullptr; }
const char* Check(const StreamStart& m) { return m.streamId == 0 ? "stream id 0" : nullptr; }
const char* Check(const StreamDispose& m) { return m.streamId == 0 ? "stream id 0" : nullptr; }
const char* Check(const RecordListRequest&) { return nullptr; }
const char* Check(const RecordListReply& m) {
  if (m.ranges.size() > kMaxRanges) return "too many ranges";
  // Each range is judged on its own: begin may equal end, while order and overlap between ranges
  // are not looked at.
  for (const TimeSpan& r : m.ranges)
    if (!TimeOk(r.begin) || !TimeOk(r.end) || r.end < r.begin) return "range out of order";
  return nullptr;
}
const char* Check(const LogListRequest&) { return nullptr; }
const char* Check(const LogListReply& m) {
  if (m.entries.size() > kMaxLogs) return "too many log entries";
  for (const LogEntry& e : m.entries) {
    if (!TimeOk(e.time)) return "log time out of range";
    // An entry without a channel must carry 0 in the field, because the byte is sent either way.
    if (e.hasChannel ? e.channel >= kMaxChannels : e.channel != 0) return "log channel out of range";
  }
  return nullptr;
}
const char* Check(const PtzCommand& m) {
  if (m.channel >= kMaxChannels) return "channel out of range";
  // An enum variable can hold a number that matches no enumerator, so the test is made on the raw
  // value. Valid operations start at 1, which makes 0 an error.
  uint8_t op = static_cast<uint8_t>(m.op);
  if (op < 1 || op > kMaxPtzOp) return "PTZ operation out of range";
  if (!UnitOk(m.a) || !UnitOk(m.b)) return "PTZ speed out of range";
  if (m.preset < 0 || m.preset > kMaxPresetNumber) return "preset out of range";
  return nullptr;
}
const char* Check(const PtzPresetsRequest& m) { return m.channel >= kMaxChannels ? "channel out of range" : nullptr; }
const char* Check(const PtzPresetsReply& m) {
  if (m.presets.size() > kMaxPresets) return "too many presets";
  for (int32_t p : m.presets)
    if (p < 0 || p > kMaxPresetNumber) return "preset out of range";
  return nullptr;
}
// The checks of a frame, whether its data is held (VideoFrame, AudioFrame) or viewed (FrameView).
const char* CheckFrame(bool video, uint32_t streamId, uint8_t channel, uint8_t type, uint16_t width, uint16_t height,
                       int64_t time, size_t size) {
  if (streamId == 0) return "stream id 0";
  if (channel >= kMaxChannels) return "channel out of range";
  // The type argument means a video frame type or an audio codec depending on the video flag, so
  // each case has its own set of allowed values.
  if (video && type != kVideoI && type != kVideoP) return "video type out of range";
  if (!video && (type < kAudioMuLaw || type > kAudioPcmU8)) return "audio codec out of range";
  // Audio has no picture size; its caller passes 0 for both, which would fail this test if it were
  // not limited to video.
  if (video && (width < 1 || width > kMaxWidth || height < 1 || height > kMaxHeight)) return "frame size out of range";
  if (!TimeOk(time)) return "frame time out of range";
  // A frame without data is refused, as is one above the limit that the readers also apply to the
  // length prefix.
  if (size == 0 || size > kMaxFrameBytes) return "frame length out of range";
  return nullptr;
}
const char* Check(const VideoFrame& m) {
  return CheckFrame(true, m.streamId, m.channel, m.type, m.width, m.height, m.time, m.data.size());
}
const char* Check(const AudioFrame& m) {
  return CheckFrame(false, m.streamId, m.channel, m.codec, 0, 0, m.time, m.data.size());
}
const char* Check(const StreamProgress& m) {
  if (m.streamId == 0) return "stream id 0";
  return m.percentage > 100 ? "percentage out of range" : nullptr;
}
const char* Check(const StreamCompleted& m) { return m.streamId == 0 ? "stream id 0" : nullptr; }
const char* Check(const StreamError& m) {
  if (m.streamId == 0) return "stream id 0";
  return CheckString(m.message);
}
const char* Check(const VideoLossEvent& m) { return CheckChange(m.change); }
const char* Check(const MotionEvent& m) { return CheckChange(m.change); }
const char* Check(const RecordStatusEvent& m) { return m.channel >= kMaxChannels ? "channel out of range" : nullptr; }
const char* Check(const DeviceError& m) { return CheckString(m.message); }

// ---- writers ----

void WriteChange(Writer& w, const ChannelChange& c) {
  // The count is one byte. Encode has already run CheckChange, which limits both lists to
  // kMaxChannels.
  w.U8(static_cast<uint8_t>(c.active.size()));
  for (uint8_t ch : c.active) w.U8(ch);
  w.U8(static_cast<uint8_t>(c.deactive.size()));
  for (uint8_t ch : c.deactive) w.U8(ch);
}

// Each Write overload emits its fields in the exact order in which the matching Read takes them.
// Nothing on the wire names or tags a field, so the two must change together. Write tests nothing
// itself and relies on Encode having called Check.
void Write(Writer& w, const Hello& m) {
  w.U16(m.serverVersion);
  w.Bytes(m.nonce.data(), m.nonce.size());
  w.Str(m.serverName);
}
void Write(Writer& w, const Login& m) {
  w.Str(m.account);
  w.Bytes(m.proof.data(), m.proof.size());
}
void Write(Writer& w, const LoginReply& m) {
  w.U32(m.status);
  w.Str(m.message);
  // A refused login ends after the message text. Read stops at the same point, and any extra bytes
  // would be reported as trailing.
  if (m.status != kStatusOk) return;
  const DeviceInfo& d = m.info;
  w.U8(static_cast<uint8_t>(d.mac.size()));
  w.Bytes(d.mac.data(), d.mac.size());
  w.U8(d.uuidSupported ? 1 : 0);
  w.Str(d.uuid);
  w.Str(d.type);
  w.Str(d.version);
  w.U8(static_cast<uint8_t>(d.channels.size()));
  for (const ChannelInfo& c : d.channels) {
    w.U8(c.index);
    w.Str(c.name);
    w.U8(c.ptzFlags);
    w.U8(c.hasAudio ? 1 : 0);
  }
}
void Write(Writer& w, const Ping& m) { w.U64(m.token); }
void Write(Writer& w, const Pong& m) { w.U64(m.token); }
void Write(Writer& w, const Result& m) {
  w.U32(m.status);
  w.Str(m.message);
}
void Write(Writer& w, const StreamCreate& m) {
  w.U32(m.streamId);
  w.U8(static_cast<uint8_t>(m.kind));
  w.I64(m.begin);
  w.U8(m.hasEnd ? 1 : 0);
  // The end time is sent even when hasEnd is false, so the payload is always 4 + 1 + 8 + 1 + 8 =
  // 22 bytes.
  w.I64(m.end);
}
void Write(Writer& w, const StreamCreated& m) {
  w.U32(m.streamId);
  w.U8(m.profiles);
  w.U8(m.active);
}
void Write(Writer& w, const StreamSetActive& m) {
  w.U32(m.streamId);
  w.U8(m.profile);
}
void Write(Writer& w, const StreamSetMask& m) {
  w.U32(m.streamId);
  w.U64(m.videoMask);
  w.U64(m.audioMask);
}
void Write(Writer& w, const StreamStart& m) { w.U32(m.streamId); }
void Write(Writer& w, const StreamDispose& m) { w.U32(m.streamId); }
void Write(Writer&, const RecordListRequest&) {}
void Write(Writer& w, const RecordListReply& m) {
  // A 32-bit count, then 16 bytes per range. Read uses that fixed size to test the count before it
  // allocates.
  w.U32(static_cast<uint32_t>(m.ranges.size()));
  for (const TimeSpan& r : m.ranges) {
    w.I64(r.begin);
    w.I64(r.end);
  }
}
void Write(Writer&, const LogListRequest&) {}
void Write(Writer& w, const LogListReply& m) {
  w.U32(static_cast<uint32_t>(m.entries.size()));
  for (const LogEntry& e : m.entries) {
    // Each entry takes 8 + 4 + 1 + 1 + 1 = 15 bytes. The LogListReply reader has this number
    // written into its size test, so a new field must be added there as well.
    w.I64(e.time);
    w.U32(e.type);
    w.U8(e.hasChannel ? 1 : 0);
    w.U8(e.channel);
    w.U8(e.playable ? 1 : 0);
  }
}
void Write(Writer& w, const PtzCommand& m) {
  w.U8(m.channel);
  w.U8(static_cast<uint8_t>(m.op));
  w.F64(m.a);
  w.F64(m.b);
  w.U8(m.flag ? 1 : 0);
  w.I32(m.preset);
}
void Write(Writer& w, const PtzPresetsRequest& m) { w.U8(m.channel); }
void Write(Writer& w, const PtzPresetsReply& m) {
  // The preset count is 16 bits wide, unlike the 32-bit counts of the range and log lists.
  w.U16(static_cast<uint16_t>(m.presets.size()));
  for (int32_t p : m.presets) w.I32(p);
}
void Write(Writer& w, const VideoFrame& m) {
  w.U32(m.streamId);
  w.U8(m.channel);
  w.U8(m.type);
  w.U16(m.width);
  w.U16(m.height);
  w.I64(m.pts);
  w.I64(m.time);
  // The data goes last, behind its own 32-bit length. DecodeFrameView depends on that to find it
  // at the end of the payload.
  w.Blob(m.data);
}
void Write(Writer& w, const AudioFrame& m) {
  w.U32(m.streamId);
  w.U8(m.channel);
  w.U8(m.codec);
  w.I64(m.pts);
  w.I64(m.time);
  w.Blob(m.data);
}
void Write(Writer& w, const StreamProgress& m) {
  w.U32(m.streamId);
  w.U8(m.percentage);
}
void Write(Writer& w, const StreamCompleted& m) {
  w.U32(m.streamId);
  w.U8(m.terminated ? 1 : 0);
}
void Write(Writer& w, const StreamError& m) {
  w.U32(m.streamId);
  w.U32(m.code);
  w.Str(m.message);
}
void Write(Writer& w, const VideoLossEvent& m) { WriteChange(w, m.change); }
void Write(Writer& w, const MotionEvent& m) { WriteChange(w, m.change); }
void Write(Writer& w, const RecordStatusEvent& m) {
  w.U8(m.channel);
  w.U8(m.recording ? 1 : 0);
}
void Write(Writer& w, const DeviceError& m) {
  w.U32(m.code);
  w.Str(m.message);
}

// ---- readers: each reads the raw fields; Check() then applies the value bounds ----

bool ReadChange(Reader& r, ChannelChange& c) {
  uint8_t n = 0;
  if (!r.U8(n)) return false;
  // The count is tested before the resize, so the sender cannot choose an arbitrary size for the
  // list.
  if (n > kMaxChannels) return r.Fail("too many channels");
  c.active.resize(n);
  if (n && !r.Bytes(c.active.data(), n)) return false;
  if (!r.U8(n)) return false;
  if (n > kMaxChannels) return r.Fail("too many channels");
  c.deactive.resize(n);
  return n == 0 || r.Bytes(c.deactive.data(), n);
}

// The && chains read the fields in wire order and stop at the first failure, leaving later fields
// at their initial values. DecodeAs then discards the whole object.
bool Read(Reader& r, Hello& m) {
  return r.U16(m.serverVersion) && r.Bytes(m.nonce.data(), m.nonce.size()) && r.Str(m.serverName, kMaxString);
}
bool Read(Reader& r, Login& m) { return r.Str(m.account, kMaxString) && r.Bytes(m.proof.data(), m.proof.size()); }
bool Read(Reader& r, LoginReply& m) {
  if (!r.U32(m.status) || !r.Str(m.message, kMaxString)) return false;
  if (m.status != kStatusOk) return true;
  DeviceInfo& d = m.info;
  uint8_t n = 0;
  if (!r.U8(n)) return false;
  if (n > kMaxMacBytes) return r.Fail("MAC too long");
  d.mac.resize(n);
  if (n && !r.Bytes(d.mac.data(), n)) return false;
  // n is reused: up to here it held the MAC length, and the last read of this condition replaces
  // it with the channel count.
  if (!r.Bool(d.uuidSupported) || !r.Str(d.uuid, kMaxString) || !r.Str(d.type, kMaxString) ||
      !r.Str(d.version, kMaxString) || !r.U8(n))
    return false;
  if (n > kMaxChannels) return r.Fail("too many channels");
  d.channels.resize(n);
  for (ChannelInfo& c : d.channels)
    if (!r.U8(c.index) || !r.Str(c.name, kMaxString) || !r.U8(c.ptzFlags) || !r.Bool(c.hasAudio)) return false;
  return true;
}
bool Read(Reader& r, Ping& m) { return r.U64(m.token); }
bool Read(Reader& r, Pong& m) { return r.U64(m.token); }
bool Read(Reader& r, Result& m) { return r.U32(m.status) && r.Str(m.message, kMaxString); }
bool Read(Reader& r, StreamCreate& m) {
  uint8_t kind = 0;
  if (!r.U32(m.streamId) || !r.U8(kind)) return false;
  // Tested before the cast, so that m.kind does not take on a number without an enumerator.
  if (kind > 1) return r.Fail("stream kind out of range");
  m.kind = static_cast<StreamKind>(kind);
  return r.I64(m.begin) && r.Bool(m.hasEnd) && r.I64(m.end);
}
bool Read(Reader& r, StreamCreated& m) { return r.U32(m.streamId) && r.U8(m.profiles) && r.U8(m.active); }
bool Read(Reader& r, StreamSetActive& m) { return r.U32(m.streamId) && r.U8(m.profile); }
bool Read(Reader& r, StreamSetMask& m) { return r.U32(m.streamId) && r.U64(m.videoMask) && r.U64(m.audioMask); }
bool Read(Reader& r, StreamStart& m) { return r.U32(m.streamId); }
bool Read(Reader& r, StreamDispose& m) { return r.U32(m.streamId); }
bool Read(Reader&, RecordListRequest&) { return true; }
bool Read(Reader& r, RecordListReply& m) {
  uint32_t n = 0;
  if (!r.U32(n)) return false;
  if (n > kMaxRanges) return r.Fail("too many ranges");
  // A range takes 16 bytes, so 3 ranges need 48 bytes still unread. Testing this before the resize
  // keeps a short message with a large count from causing a large allocation.
  if (r.Remaining() < size_t{n} * 16) return r.Fail("truncated");
  m.ranges.resize(n);
  for (TimeSpan& t : m.ranges)
    if (!r.I64(t.begin) || !r.I64(t.end)) return false;
  return true;
}
bool Read(Reader&, LogListRequest&) { return true; }
bool Read(Reader& r, LogListReply& m) {
  uint32_t n = 0;
  if (!r.U32(n)) return false;
  if (n > kMaxLogs) return r.Fail("too many log entries");
  // Same test as for ranges, with 15 bytes per entry: 4 entries need 60 bytes.
  if (r.Remaining() < size_t{n} * 15) return r.Fail("truncated");
  m.entries.resize(n);
  for (LogEntry& e : m.entries)
    if (!r.I64(e.time) || !r.U32(e.type) || !r.Bool(e.hasChannel) || !r.U8(e.channel) || !r.Bool(e.playable))
      return false;
  return true;
}
bool Read(Reader& r, PtzCommand& m) {
  uint8_t op = 0;
  if (!r.U8(m.channel) || !r.U8(op)) return false;
  if (op < 1 || op > kMaxPtzOp) return r.Fail("PTZ operation out of range");
  m.op = static_cast<PtzOp>(op);
  return r.F64(m.a) && r.F64(m.b) && r.Bool(m.flag) && r.I32(m.preset);
}
bool Read(Reader& r, PtzPresetsRequest& m) { return r.U8(m.channel); }
bool Read(Reader& r, PtzPresetsReply& m) {
  uint16_t n = 0;
  if (!r.U16(n)) return false;
  if (n > kMaxPresets) return r.Fail("too many presets");
  m.presets.resize(n);
  for (int32_t& p : m.presets)
    if (!r.I32(p)) return false;
  return true;
}
bool Read(Reader& r, VideoFrame& m) {
  // This field order is repeated by hand in DecodeFrameView, so a change to the frame layout has
  // to be made in both places.
  return r.U32(m.streamId) && r.U8(m.channel) && r.U8(m.type) && r.U16(m.width) && r.U16(m.height) &&
         r.I64(m.pts) && r.I64(m.time) && r.Blob(m.data, kMaxFrameBytes);
}
bool Read(Reader& r, AudioFrame& m) {
  return r.U32(m.streamId) && r.U8(m.channel) && r.U8(m.codec) && r.I64(m.pts) && r.I64(m.time) &&
         r.Blob(m.data, kMaxFrameBytes);
}
bool Read(Reader& r, StreamProgress& m) { return r.U32(m.streamId) && r.U8(m.percentage); }
bool Read(Reader& r, StreamCompleted& m) { return r.U32(m.streamId) && r.Bool(m.terminated); }
bool Read(Reader& r, StreamError& m) { return r.U32(m.streamId) && r.U32(m.code) && r.Str(m.message, kMaxString); }
bool Read(Reader& r, VideoLossEvent& m) { return ReadChange(r, m.change); }
bool Read(Reader& r, MotionEvent& m) { return ReadChange(r, m.change); }
bool Read(Reader& r, RecordStatusEvent& m) { return r.U8(m.channel) && r.Bool(m.recording); }
bool Read(Reader& r, DeviceError& m) { return r.U32(m.code) && r.Str(m.message, kMaxString); }

// Decodes one payload as T in three steps: read the fields, require that every byte was used, then
// run the same Check as the encoder. The value is built in a local and moved into out.body only
// after all three succeed, so a failure leaves the previous body untouched.
template <class T>
bool DecodeAs(Reader& r, Message& out, std::string* error) {
  T value{};
  if (!Read(r, value)) {
    SetError(error, std::string(TypeName(TypeTag<T>::value)) + ": " + (r.Error() ? r.Error() : "truncated"));
    return false;
  }
  // Leftover bytes mean that the sender used a different layout, so the message is refused even
  // though all fields could be read.
  if (r.Remaining() != 0) {
    SetError(error, std::string(TypeName(TypeTag<T>::value)) + ": trailing bytes");
    return false;
  }
  if (const char* e = Check(value)) {
    SetError(error, std::string(TypeName(TypeTag<T>::value)) + ": " + e);
    return false;
  }
  out.body = std::move(value);
  return true;
}

// Stores the lowest byte first on any host: 0x0102 becomes 02 01 00 00. The header functions use
// these helpers on memory that is already allocated.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t GetU32(const uint8_t* p) {
  // Each byte is widened to uint32_t before the shift. As a plain int, a top byte of 0x80 or more
  // shifted by 24 would run into the sign bit.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

// The type comes from the variant's current alternative, so a message cannot be sent with a type
// number that disagrees with its body.
MsgType TypeOf(const Body& body) {
  return std::visit([](const auto& m) { return TypeTag<std::decay_t<decltype(m)>>::value; }, body);
}

// The macro turns each enumerator into its own name as text. Numbers that match no enumerator
// leave the switch and give "Unknown", so the result is never null.
const char* TypeName(MsgType type) {
  switch (type) {
#define LV_NAME(T) \
  case MsgType::T: \
    return #T;
    LV_NAME(Hello) LV_NAME(Login) LV_NAME(LoginReply) LV_NAME(Ping) LV_NAME(Pong) LV_NAME(Result)
    LV_NAME(StreamCreate) LV_NAME(StreamCreated) LV_NAME(StreamSetActive) LV_NAME(StreamSetMask)
    LV_NAME(StreamStart) LV_NAME(StreamDispose) LV_NAME(RecordListRequest) LV_NAME(RecordListReply)
    LV_NAME(LogListRequest) LV_NAME(LogListReply) LV_NAME(PtzCommand) LV_NAME(PtzPresetsRequest)
    LV_NAME(PtzPresetsReply) LV_NAME(VideoFrame) LV_NAME(AudioFrame) LV_NAME(StreamProgress)
    LV_NAME(StreamCompleted) LV_NAME(StreamError) LV_NAME(VideoLossEvent) LV_NAME(MotionEvent)
    LV_NAME(RecordStatusEvent) LV_NAME(DeviceError)
#undef LV_NAME
  }
  return "Unknown";
}

// Reads length at offset 0, version at 4, type at 6 and request id at 8. More than a header's
// worth of input is fine; the rest is ignored. The type is not judged here, so an unknown one
// fails later, in DecodePayload.
bool DecodeHeader(const uint8_t* data, size_t size, Header& out, std::string* error) {
  if (size < kHeaderSize) {
    SetError(error, "header truncated");
    return false;
  }
  out.length = GetU32(data);
  out.version = GetU16(data + 4);
  out.type = GetU16(data + 6);
  out.requestId = GetU32(data + 8);
  if (out.version != kProtocolVersion) {
    SetError(error, "unsupported protocol version " + std::to_string(out.version));
    return false;
  }
  // Rejecting the length here lets FrameReader fail at once, without first collecting an oversized
  // payload.
  if (out.length > kMaxPayload) {
    SetError(error, "message too long (" + std::to_string(out.length) + " bytes)");
    return false;
  }
  return true;
}

// On failure out keeps its old contents, since the bytes are moved into it only at the end.
bool Encode(const Message& message, std::vector<uint8_t>& out, std::string* error) {
  const char* problem = std::visit([](const auto& m) { return Check(m); }, message.body);
  if (problem) {
    SetError(error, std::string(TypeName(TypeOf(message.body))) + ": " + problem);
    return false;
  }
  Writer w;
  // Room for the header is reserved first because the payload length is known only after Write. A
  // Ping, for example, adds 8 bytes, and 8 is then stored at offset 0.
  w.Out().resize(kHeaderSize);
  std::visit([&w](const auto& m) { Write(w, m); }, message.body);
  std::vector<uint8_t>& bytes = w.Out();
  size_t payload = bytes.size() - kHeaderSize;
  if (payload > kMaxPayload) {
    SetError(error, "message too long");
    return false;
  }
  PutU32(bytes.data(), static_cast<uint32_t>(payload));
  PutU16(bytes.data() + 4, kProtocolVersion);
  PutU16(bytes.data() + 6, static_cast<uint16_t>(TypeOf(message.body)));
  PutU32(bytes.data() + 8, message.requestId);
  out = std::move(bytes);
  return true;
}

// Builds a message from any type, version and payload without running a check, so the result may
// be one that Decode refuses.
std::vector<uint8_t> EncodeRaw(uint16_t type, uint32_t requestId, const std::vector<uint8_t>& payload,
                               uint16_t version) {
  std::vector<uint8_t> out(kHeaderSize + payload.size());
  PutU32(out.data(), static_cast<uint32_t>(payload.size()));
  PutU16(out.data() + 4, version);
  PutU16(out.data() + 6, type);
  PutU32(out.data() + 8, requestId);
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!payload.empty()) std::memcpy(out.data() + kHeaderSize, payload.data(), payload.size());
  return out;
}

bool DecodePayload(uint16_t type, uint32_t requestId, const uint8_t* payload, size_t size, Message& out,
                   std::string* error) {
  if (size > kMaxPayload) {
    SetError(error, "message too long");
    return false;
  }
  Reader r(payload, size);
  // The request id is set before the body is decoded, so out may hold the new id with the old body
  // after a failure.
  out.requestId = requestId;
  // There is no default case: a number without an enumerator falls out of the switch to the error
  // below.
  switch (static_cast<MsgType>(type)) {
#define LV_CASE(T) \
  case MsgType::T: \
    return DecodeAs<T>(r, out, error);
    LV_CASE(Hello) LV_CASE(Login) LV_CASE(LoginReply) LV_CASE(Ping) LV_CASE(Pong) LV_CASE(Result)
    LV_CASE(StreamCreate) LV_CASE(StreamCreated) LV_CASE(StreamSetActive) LV_CASE(StreamSetMask)
    LV_CASE(StreamStart) LV_CASE(StreamDispose) LV_CASE(RecordListRequest) LV_CASE(RecordListReply)
    LV_CASE(LogListRequest) LV_CASE(LogListReply) LV_CASE(PtzCommand) LV_CASE(PtzPresetsRequest)
    LV_CASE(PtzPresetsReply) LV_CASE(VideoFrame) LV_CASE(AudioFrame) LV_CASE(StreamProgress)
    LV_CASE(StreamCompleted) LV_CASE(StreamError) LV_CASE(VideoLossEvent) LV_CASE(MotionEvent)
    LV_CASE(RecordStatusEvent) LV_CASE(DeviceError)
#undef LV_CASE
  }
  SetError(error, "unknown message type " + std::to_string(type));
  return false;
}

// Takes the raw number from the header, so a caller can choose between DecodePayload and
// DecodeFrameView before decoding anything.
bool IsFrameType(uint16_t type) {
  return type == static_cast<uint16_t>(MsgType::VideoFrame) || type == static_cast<uint16_t>(MsgType::AudioFrame);
}

// Decodes a frame in place: out.data points into payload, so the view is valid only as long as the
// caller keeps that buffer alive and unchanged. It applies the same limits as the copying path.
// After a failure out may be partly filled and must not be used.
bool DecodeFrameView(uint16_t type, const uint8_t* payload, size_t size, FrameView& out, std::string* error) {
  if (!IsFrameType(type)) {
    SetError(error, "not a frame message");
    return false;
  }
  out.video = type == static_cast<uint16_t>(MsgType::VideoFrame);
  const char* name = TypeName(static_cast<MsgType>(type));
  Reader r(payload, size);
  bool ok = out.video ? r.U32(out.streamId) && r.U8(out.channel) && r.U8(out.type) && r.U16(out.width) &&
                            r.U16(out.height) && r.I64(out.pts) && r.I64(out.time)
                      : r.U32(out.streamId) && r.U8(out.channel) && r.U8(out.type) && r.I64(out.pts) && r.I64(out.time);
  // Audio carries no size, so values left over from an earlier use of the same view are cleared.
  if (!out.video) out.width = out.height = 0;
  uint32_t n = 0;
  ok = ok && r.U32(n);
  if (ok && n > kMaxFrameBytes) ok = r.Fail("data too long");
  // Too few bytes left is a truncated message; too many is handled below as trailing bytes. Past
  // both tests, exactly n bytes remain.
  if (ok && r.Remaining() < n) ok = r.Fail("truncated");
  if (!ok) {
    SetError(error, std::string(name) + ": " + (r.Error() ? r.Error() : "truncated"));
    return false;
  }
  if (r.Remaining() != n) {
    SetError(error, std::string(name) + ": trailing bytes");
    return false;
  }
  // The data is the last n bytes of the payload. For video, 26 bytes of fields and 4 of length
  // come first, so a payload of 130 bytes has n = 100 and data at offset 30.
  out.data = payload + (size - n);
  out.size = n;
  if (const char* e = CheckFrame(out.video, out.streamId, out.channel, out.type, out.width, out.height, out.time, n)) {
    SetError(error, std::string(name) + ": " + e);
    return false;
  }
  return true;
}

bool Decode(const uint8_t* data, size_t size, Message& out, std::string* error) {
  Header h;
  if (!DecodeHeader(data, size, h, error)) return false;
  // The buffer must hold exactly one message. DecodeHeader has already ensured at least
  // kHeaderSize bytes, so the subtraction cannot wrap. Use FrameReader for input that may hold
  // part of a message or several.
  if (size - kHeaderSize != h.length) {
    SetError(error, "length does not match the message");
    return false;
  }
  return DecodePayload(h.type, h.requestId, data + kHeaderSize, h.length, out, error);
}

// Appends received bytes, first dropping those that Next has consumed. After an error new input is
// ignored, because the start of the next message can no longer be found.
void FrameReader::Feed(const uint8_t* data, size_t size) {
  if (m_failed || size == 0) return;
  if (m_offset > 0 && m_offset == m_buffer.size()) {
    m_buffer.clear();
    m_offset = 0;
  } else if (m_offset > 65536 && m_offset * 2 > m_buffer.size()) {
    // Moving the unread rest to the front costs a copy, so it waits until over 65536 bytes are
    // consumed and they exceed half the buffer. With an offset of 70000, a buffer of 100000 is
    // compacted by moving 30000 bytes, while one of 200000 is left alone.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_offset));
    m_offset = 0;
  }
  m_buffer.insert(m_buffer.end(), data, data + size);
}

// Returns at most one message per call, so after each Feed the caller repeats it until it gets
// NeedMore. An error is permanent: later calls return the same text.
FrameReader::Status FrameReader::Next(Message& out, std::string* error) {
  if (m_failed) {
    SetError(error, m_error);
    return Status::Error;
  }
  size_t avail = m_buffer.size() - m_offset;
  // Too few bytes for a header is not an error in a stream. Testing it first also means
  // DecodeHeader can fail here only on version or length.
  if (avail < kHeaderSize) return Status::NeedMore;
  Header h;
  std::string why;
  if (!DecodeHeader(m_buffer.data() + m_offset, avail, h, &why)) {
    m_failed = true;
    m_error = why;
    SetError(error, why);
    return Status::Error;
  }
  // Nothing is consumed yet, so the next call decodes the same header again once more bytes have
  // arrived.
  if (avail - kHeaderSize < h.length) return Status::NeedMore;
  const uint8_t* payload = m_buffer.data() + m_offset + kHeaderSize;
  if (!DecodePayload(h.type, h.requestId, payload, h.length, out, &why)) {
    m_failed = true;
    m_error = why;
    SetError(error, why);
    return Status::Error;
  }
  // The offset moves only after a complete, valid message. The bytes stay in the buffer until a
  // later Feed removes them.
  m_offset += kHeaderSize + h.length;
  return Status::Message;
}

// ---- Writer / Reader ----

void Writer::U16(uint16_t v) {
  m_out.push_back(static_cast<uint8_t>(v));
  m_out.push_back(static_cast<uint8_t>(v >> 8));
}
void Writer::U32(uint32_t v) {
  // Lowest byte first, the order that Reader::U32 and GetU32 expect.
  for (int i = 0; i < 4; ++i) m_out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Writer::U64(uint64_t v) {
  for (int i = 0; i < 8; ++i) m_out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Writer::F64(double v) {
  uint64_t bits;
  static_assert(sizeof bits == sizeof v);
  // Copies the bit pattern, so the value survives exactly: 1.0 is 0x3FF0000000000000 and goes out
  // as six zero bytes, then F0 3F.
  std::memcpy(&bits, &v, sizeof bits);
  U64(bits);
}
void Writer::Str(const std::string& s) {
  // The length prefix has 16 bits and counts bytes. The cast would drop the upper part of a longer
  // size, so strings must have passed CheckString first.
  U16(static_cast<uint16_t>(s.size()));
  Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
void Writer::Blob(const std::vector<uint8_t>& b) {
  // Blobs get a 32-bit length where strings get 16 bits: three bytes are sent as 03 00 00 00 and
  // then the data.
  U32(static_cast<uint32_t>(b.size()));
  Bytes(b.data(), b.size());
}

// The other fixed-size reads all go through here, so this is their one bounds test. A failed read
// copies nothing and does not move the position.
bool Reader::Bytes(uint8_t* out, size_t size) {
  // m_pos never passes m_size, so the subtraction cannot wrap. Writing it as m_pos + size could
  // overflow for a huge size.
  if (m_size - m_pos < size) return Fail("truncated");
  if (size) std::memcpy(out, m_data + m_pos, size);
  m_pos += size;
  return true;
}
bool Reader::U8(uint8_t& v) { return Bytes(&v, 1); }
bool Reader::U16(uint16_t& v) {
  uint8_t b[2];
  if (!Bytes(b, 2)) return false;
  v = static_cast<uint16_t>(b[0] | b[1] << 8);
  return true;
}
bool Reader::U32(uint32_t& v) {
  uint8_t b[4];
  if (!Bytes(b, 4)) return false;
  v = GetU32(b);
  return true;
}
bool Reader::U64(uint64_t& v) {
  uint8_t b[8];
  if (!Bytes(b, 8)) return false;
  v = 0;
  // Starts at the last byte, which is the most significant, and shifts it up as the lower ones
  // follow.
  for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
  return true;
}
bool Reader::I32(int32_t& v) {
  uint32_t u;
  if (!U32(u)) return false;
  // Reinterprets the two's complement bits: FF FF FF FF becomes -1. Range limits are left to
  // Check.
  v = static_cast<int32_t>(u);
  return true;
}
bool Reader::I64(int64_t& v) {
  uint64_t u;
  if (!U64(u)) return false;
  v = static_cast<int64_t>(u);
  return true;
}
bool Reader::F64(double& v) {
  uint64_t u;
  if (!U64(u)) return false;
  std::memcpy(&v, &u, sizeof v);
  return true;
}
bool Reader::Bool(bool& v) {
  uint8_t b;
  if (!U8(b)) return false;
  // Only 0 and 1 are accepted, so a flag has exactly one encoding for each value.
  if (b > 1) return Fail("flag out of range");
  v = b == 1;
  return true;
}
// Reads a 16-bit byte count and then the text. The limit, the remaining size and the UTF-8 form
// are all tested before anything is copied, so s keeps its old value on failure.
bool Reader::Str(std::string& s, uint32_t max) {
  uint16_t n;
  if (!U16(n)) return false;
  if (n > max) return Fail("string too long");
  if (m_size - m_pos < n) return Fail("truncated");
  const char* p = reinterpret_cast<const char*>(m_data + m_pos);
  if (!IsValidUtf8(p, n)) return Fail("string is not UTF-8");
  s.assign(p, n);
  m_pos += n;
  return true;
}
bool Reader::Blob(std::vector<uint8_t>& b, uint32_t max) {
  uint32_t n;
  if (!U32(n)) return false;
  if (n > max) return Fail("data too long");
  // Tested before the assign, so a false length can neither read past the payload nor allocate
  // memory for data that never came.
  if (m_size - m_pos < n) return Fail("truncated");
  b.assign(m_data + m_pos, m_data + m_pos + n);
  m_pos += n;
  return true;
}

// Accepts exactly the well-formed sequences, one character at a time. Empty input is valid, and so
// are zero bytes, since all values below 0x80 pass as single characters.
bool IsValidUtf8(const char* data, size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  size_t i = 0;
  while (i < size) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // n is the number of continuation bytes that the lead byte announces, and cp starts with the
    // lead byte's payload bits. A stray continuation byte or a lead of 0xF8 and above matches no
    // pattern and is refused.
    size_t n;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte and its n followers must all fit: with 2 bytes left, a three-byte lead has n =
    // 2 and fails. This keeps the loop below inside the buffer.
    if (size - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82 and then
      // 0x20AC.
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    // A character must use its shortest form: C0 80 decodes to 0, which fits in one byte, so it is
    // refused.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;  // overlong
    // Refuses values past the end of Unicode, such as F4 90 80 80 for 0x110000, and UTF-16
    // surrogates, such as ED A0 80 for 0xD800.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace linkvane::wire
