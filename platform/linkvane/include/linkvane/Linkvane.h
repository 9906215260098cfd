#pragma once

// Linkvane: the device SDK through which the program reaches recorders.
//
// One `Peer` is one TLS 1.3 connection to one recorder (protocol: platform/linkvane/PROTOCOL.md).
// Operations answer a `PeerResult`: its truth value is success, `Message` a text for the trace.
//
// Threads. Each connected Peer has an IO thread (socket, replies, keep-alive) and a dispatch
// thread on which every handler of that Peer and of its streams runs, one at a time, in the
// order the recorder sent them. Handlers never run on a caller's thread. Replies to blocking
// calls are completed on the IO thread, so a handler that blocks (for instance on a lock the
// caller of GetList holds) never holds up a reply; it only delays later events. An idle dispatch
// thread may take up to half a millisecond to see an event (it lingers for the next frame of a
// flow rather than being woken for each).
//
// Time limits. Connect gives up after the connect time-out (5 s by default); every other
// blocking call after the request time-out (10 s). A recorder that sends no whole message for
// the keep-alive time-out (6 s; pings go out every 2 s), or that takes nothing the client sends
// for as long, counts as lost.
//
// Lost connection. End of stream, a socket error, a silent recorder, one that reads nothing
// or a malformed message close the connection and raise `DisConnectionOccurred` exactly once
// (a malformed message or a recorder that reads nothing first raises `ErrorOccurred` with the
// reason). Deleting the Peer raises nothing.
//
// Disposal. `PeerStream::Dispose`, `PeerRecordList::Dispose` and `delete peer` never wait for a
// running handler (it may be waiting for the caller's own lock), but once they return no
// further handler of that object starts. A handler that is running at that moment may still be
// running; whoever must free memory that handler uses (the handler context) learns when the
// last one returned through the idle notification: `PeerStream::Dispose(context, idle)` and
// `Peer::SetFinalHandler(context, idle)` call `idle(context)` once, on an SDK thread (never
// inside the Dispose or delete call), after the last handler of that object has returned.
// `IdleSignal` below is a ready-made waitable for that. After Dispose the object pointer is
// gone; do not touch it again.
//
// Startup and Cleanup may be called any number of times from any thread, unbalanced:
// Startup initialises once, Cleanup never tears anything down while a Peer exists.
//
// Traces never contain an account or a password.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace linkvane {

class Peer;
class PeerStream;
class PeerRecordList;
class PeerPTZ;
namespace detail {
struct EventAccess;
struct ConnectionCore;
struct StreamCore;
struct RecordListAccess;
}  // namespace detail

// Text, UTF-8 inside.
class String {
 public:
  String() = default;
  String(const char* utf8) : m_text(utf8 ? utf8 : "") {}
  String(std::string utf8) : m_text(std::move(utf8)) {}
  String(const char16_t* utf16);
  String(const std::u16string& utf16);
  String(const wchar_t* wide);

  // The text as this system's native form (UTF-8).
  const std::string& ToNative() const { return m_text; }
  std::u16string ToUtf16() const;
  const char* c_str() const { return m_text.c_str(); }
  bool IsEmpty() const { return m_text.empty(); }
  size_t Length() const { return m_text.size(); }  // in bytes
  bool operator==(const String& other) const { return m_text == other.m_text; }

 private:
  std::string m_text;
};

// Outcome of an operation: true on success; Message says what went wrong.
class PeerResult {
 public:
  PeerResult() = default;  // success
  PeerResult(bool ok, String message, int code = 0) : m_ok(ok), m_code(code), m_message(std::move(message)) {}
  static PeerResult Ok() { return PeerResult(); }
  static PeerResult Fail(String message, int code = -1) { return PeerResult(false, std::move(message), code); }

  explicit operator bool() const { return m_ok; }
  bool Succeeded() const { return m_ok; }
  const String& Message() const { return m_message; }
  int Code() const { return m_code; }  // 0 on success; a wire status or -1 (local failure) otherwise

 private:
  bool m_ok = true;
  int m_code = 0;
  String m_message;
};

// A moment, kept as seconds since 1970 (UTC) and read in local time.
class DateTime {
 public:
  DateTime() = default;  // invalid
  // From local time fields. The Peer names the recorder the time is for (it may be null).
  DateTime(int year, int month, int day, int hour, int minute, int second, const Peer* peer = nullptr);
  DateTime(int year, int month, int day, int hour, int minute, int second, const Peer& peer)
      : DateTime(year, month, day, hour, minute, second, &peer) {}
  static DateTime FromTime(int64_t secondsSince1970);

  bool IsValid() const { return m_valid; }
  int Year() const { return m_fields[0]; }  // 0 when invalid
  int Month() const { return m_fields[1]; }
  int Day() const { return m_fields[2]; }
  int Hour() const { return m_fields[3]; }
  int Minute() const { return m_fields[4]; }
  int Second() const { return m_fields[5]; }
  int64_t Time() const { return m_time; }  // seconds since 1970

 private:
  void Split();
  int64_t m_time = 0;
  bool m_valid = false;
  int m_fields[6] = {0, 0, 0, 0, 0, 0};
};

// Bytes (the MAC).
class Memory {
 public:
  Memory() = default;
  explicit Memory(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
  int Length() const { return static_cast<int>(m_bytes.size()); }
  const uint8_t* Data() const { return m_bytes.data(); }
  uint8_t operator[](int i) const { return i >= 0 && i < Length() ? m_bytes[static_cast<size_t>(i)] : 0; }

 private:
  std::vector<uint8_t> m_bytes;
};

// A list of values. Indexes out of range answer a default value.
template <class T>
class ValueList {
 public:
  ValueList() = default;
  explicit ValueList(std::vector<T> items) : m_items(std::move(items)) {}
  int Count() const { return static_cast<int>(m_items.size()); }
  const T& operator[](int i) const {
    static const T kNone{};
    return i >= 0 && i < Count() ? m_items[static_cast<size_t>(i)] : kNone;
  }
  std::vector<T>& Items() { return m_items; }
  const std::vector<T>& Items() const { return m_items; }

 private:
  std::vector<T> m_items;
};

using IntList = ValueList<int>;

struct TimeRange {
  DateTime Begin;
  DateTime End;
};
using TimeRangeList = ValueList<TimeRange>;

struct PeerLog {
  DateTime Time;
  int Type = 0;
  bool HasChannel = false;
  int Channel = -1;  // -1 when HasChannel is false
  bool Playable = false;
};
using PeerLogList = ValueList<PeerLog>;

// ---- events ----

struct ErrorEventArgs {
  PeerResult Error;
};
struct DisConnectionEventArgs {
  PeerResult Reason;  // why the connection was lost (false, with the reason as Message)
};
struct ChannelStateEventArgs {
  IntList Active;    // channels that entered the state (video lost, motion started)
  IntList Deactive;  // channels that left it
};
using VideoLossEventArgs = ChannelStateEventArgs;
using VideoMotionEventArgs = ChannelStateEventArgs;
struct RecordStatusEventArgs {
  int Channel = 0;
  bool Recording = false;
};
struct LogListEventArgs {
  PeerLogList LogList;
};
// Frame bytes are valid only during the handler call.
struct VideoEventArgs {
  int Channel = 0;
  int Type = 0;  // 1 I frame, 2 P frame
  int Width = 0;
  int Height = 0;
  const uint8_t* Buffer = nullptr;  // H.264 Annex-B
  int BufferLength = 0;
  int64_t PTS = 0;
  DateTime Time;
};
struct AudioEventArgs {
  int Channel = 0;
  int Type = 0;  // 1 G.711 mu-law, 2 G.711 A-law, 3 unsigned 8-bit PCM
  const uint8_t* Buffer = nullptr;
  int BufferLength = 0;
  int64_t PTS = 0;
  DateTime Time;
};
struct BackupProgressEventArgs {
  int Percentage = 0;  // 0..100
};
struct CompletedEventArgs {
  bool IsTerminated = false;  // true: the recorder ended the stream before its end
};

// Called once when the last handler of a disposed object has returned.
using IdleHandler = void (*)(void* context);

// One event. Handlers are plain functions (context, arguments); Add may be called from any
// thread at any time; the same (context, handler) pair added twice is called twice.
template <class Args>
class Event {
 public:
  using Handler = void (*)(void* context, const Args& args);

  void Add(void* context, Handler handler) {
    if (!handler) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers.push_back({context, handler});
  }
  void Remove(void* context, Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it)
      if (it->context == context && it->handler == handler) {
        m_handlers.erase(it);
        return;
      }
  }

 private:
  friend struct detail::EventAccess;
  struct Entry {
    void* context;
    Handler handler;
  };
  std::vector<Entry> Snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handlers;
  }
  mutable std::mutex m_mutex;
  std::vector<Entry> m_handlers;
};

// A waitable for IdleHandler: pass `IdleSignal::Notify` and the signal's address.
class IdleSignal {
 public:
  static void Notify(void* signal) {
    auto* self = static_cast<IdleSignal*>(signal);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_done = true;
    self->m_cv.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [this] { return m_done; });
  }
  bool IsSet() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_done;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_done = false;
};

// ---- PTZ, channels ----

// PTZ of one channel. Speeds, pan and tilt run from -1 to 1. The flag of Move/DoZoom/DoFocus/
// DoIris is passed to the recorder as it stands (true: keep moving until Stop).
class PeerPTZ {
 public:
  bool get_Enabled() const;
  bool CanZoom() const;
  bool CanFocus() const;
  bool CanAutoFocus() const;
  bool CanIris() const;
  bool CanAutoIris() const;
  bool CanPreset() const;
  PeerResult Move(double pan, double tilt, bool flag);
  PeerResult DoZoom(double speed, bool flag);
  PeerResult DoFocus(double speed, bool flag);
  PeerResult DoIris(double speed, bool flag);
  PeerResult DoAutoFocus();
  PeerResult DoAutoIris();
  PeerResult Stop();
  PeerResult AvailablePreset(IntList& presets);
  PeerResult SetPreset(int preset);
  PeerResult GoPreset(int preset);

  PeerPTZ(std::weak_ptr<detail::ConnectionCore> core, int channel, uint8_t flags);

 private:
  PeerResult Command(int op, double a, double b, bool flag, int preset);
  std::weak_ptr<detail::ConnectionCore> m_core;
  int m_channel;
  uint8_t m_flags;
};

class PeerVideo {
 public:
  PeerPTZ* PTZ() { return m_ptz.get(); }  // null when the channel has no PTZ
  const PeerPTZ* PTZ() const { return m_ptz.get(); }
  explicit PeerVideo(std::unique_ptr<PeerPTZ> ptz) : m_ptz(std::move(ptz)) {}

 private:
  std::unique_ptr<PeerPTZ> m_ptz;
};

class PeerChannel {
 public:
  PeerChannel() = default;
  PeerChannel(int index, String name, bool hasAudio, std::unique_ptr<PeerVideo> video)
      : m_index(index), m_name(std::move(name)), m_hasAudio(hasAudio), m_video(std::move(video)) {}
  int Index() const { return m_index; }
  const String& Name() const { return m_name; }
  bool HasAudio() const { return m_hasAudio; }
  PeerVideo* Video() { return m_video.get(); }
  const PeerVideo* Video() const { return m_video.get(); }

 private:
  int m_index = -1;
  String m_name;
  bool m_hasAudio = false;
  std::unique_ptr<PeerVideo> m_video;
};

// The recorder's channels as sent at login; valid while the Peer exists.
class ChannelCollection {
 public:
  int Count() const { return static_cast<int>(m_channels.size()); }
  PeerChannel& operator[](int i);  // out of range: an empty channel (Index -1, no video)
  std::vector<PeerChannel>& Items() { return m_channels; }

 private:
  std::vector<PeerChannel> m_channels;
  PeerChannel m_none;
};

// ---- streams and lists ----

// A live or recorded stream. Created by the Peer; freed by Dispose (never by delete).
class PeerStream {
 public:
  Event<ErrorEventArgs>& ErrorOccurred;
  Event<VideoEventArgs>& VideoArrived;
  Event<AudioEventArgs>& AudioArrived;
  Event<BackupProgressEventArgs>& BackupProgressChanged;
  Event<CompletedEventArgs>& Completed;

  PeerResult SetActive(int profile);  // 0 main stream, 1 sub stream, ... below Available()
  int Active() const;
  int Available() const;              // number of profiles
  // Bit n of a mask switches channel n (0..63) on. Frames arrive only for switched-on channels.
  PeerResult SetChannelMask(uint64_t videoMask, uint64_t audioMask);
  PeerResult Start();
  // Ends the stream. No handler of it starts once this returns; `idle(context)` (if given) is
  // called once on an SDK thread after the last running handler returned. The object is freed.
  PeerResult Dispose(void* context = nullptr, IdleHandler idle = nullptr);

  explicit PeerStream(std::shared_ptr<detail::StreamCore> core);
  PeerStream(const PeerStream&) = delete;
  PeerStream& operator=(const PeerStream&) = delete;

 private:
  ~PeerStream();
  std::shared_ptr<detail::StreamCore> m_core;
};

// The recorder's recorded time ranges. Created by the Peer; freed by Dispose.
class PeerRecordList {
 public:
  // Asks the recorder (blocking, with the request time-out).
  PeerResult GetList(TimeRangeList& list);
  void Dispose();

  explicit PeerRecordList(std::weak_ptr<detail::ConnectionCore> core) : m_core(std::move(core)) {}
  PeerRecordList(const PeerRecordList&) = delete;
  PeerRecordList& operator=(const PeerRecordList&) = delete;

 private:
  ~PeerRecordList() = default;
  std::weak_ptr<detail::ConnectionCore> m_core;
};

struct PeerTimeouts {
  std::chrono::milliseconds connect{5000};   // TCP connect + TLS handshake + login
  std::chrono::milliseconds request{10000};  // every other blocking call
  std::chrono::milliseconds pingInterval{2000};
  std::chrono::milliseconds peerSilence{6000};  // no whole message, or a send stuck, this long: lost
  // Frame bytes waiting for the handlers (or the read buffers they keep) beyond which new
  // frames are dropped (video then resumes at each channel's next I frame); other events are
  // never dropped.
  size_t frameBacklogBytes = 64u * 1024u * 1024u;
  // Bytes waiting to be sent to the recorder beyond which the connection is dropped with an
  // error (a recorder that reads nothing); at most one Pong waits, whatever the Pings.
  size_t sendBacklogBytes = 1024u * 1024u;
};

// One connection to one recorder. Created with new, deleted at close.
class Peer {
 public:
  static PeerResult Startup();
  static PeerResult Cleanup();

  // Folder for the pinned recorder certificates. Default: the data folder,
  // $XDG_DATA_HOME/OrlaMica/ (else $HOME/.local/share/OrlaMica/), created 0700.
  static void SetPinFolder(const std::string& folder);
  static std::string PinFolder();

  Peer();
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Before Connect only.
  void SetTimeouts(const PeerTimeouts& timeouts);
  // idle(context) is called once on an SDK thread after this Peer was deleted and the last
  // handler of it and of its streams has returned. Set it before delete.
  void SetFinalHandler(void* context, IdleHandler idle);

  // Connects, checks the recorder's certificate against its pin (pinning it on the first
  // successful login), logs in and reads the recorder's identity. `option` and `flag` are
  // reserved. Blocks until done or the connect time-out. Once only per Peer.
  PeerResult Connect(const String& address, int port, const String& account, const String& password,
                     const String& option = String(), bool flag = true);
  // Ends the connection at once, from any thread, also while another thread is inside Connect
  // or a request: the socket is closed, so the handshake, the login and every pending or later
  // request fail at once with kShutDownMessage, and no handler of this Peer or of its streams
  // starts after it returns (one already running finishes). The Peer is still deleted as
  // usual; its final handler runs then. A second call does nothing.
  void Abort();
  static constexpr const char* kShutDownMessage = "the connection was shut down by the client";

  ChannelCollection& Channels();
  const Memory& MAC() const;
  PeerResult IsSupportedDeviceUUID(bool& supported) const;
  String DeviceUUID() const;
  String Type() const;
  String Version() const;

  PeerResult CreateLiveStream(PeerStream*& stream);
  PeerResult CreateRecordedStream(const DateTime& begin, PeerStream*& stream);
  PeerResult CreateRecordedStream(const DateTime& begin, const DateTime& end, PeerStream*& stream);
  PeerResult CreateRecordList(PeerRecordList*& list);
  // Asks for the log list; it arrives later through LogListOccurred.
  PeerResult GetLogList();

  Event<ErrorEventArgs>& ErrorOccurred;
  Event<DisConnectionEventArgs>& DisConnectionOccurred;
  Event<VideoLossEventArgs>& VideoLossChanged;
  Event<VideoMotionEventArgs>& VideoMotionChanged;
  Event<RecordStatusEventArgs>& RecordStatusChanged;
  Event<LogListEventArgs>& LogListOccurred;

 private:
  explicit Peer(std::shared_ptr<detail::ConnectionCore> core);
  PeerResult CreateStream(bool recorded, const DateTime& begin, const DateTime* end, PeerStream*& stream);
  std::shared_ptr<detail::ConnectionCore> m_core;
};

}  // namespace linkvane
