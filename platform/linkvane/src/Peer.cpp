// The public objects of the Linkvane client: Peer, PeerStream, PeerRecordList and PeerPTZ,
// each a thin face over the connection and stream cores.

#include <openssl/ssl.h>

#include <atomic>
#include <mutex>

#include "Connection.h"
#include "Reaper.h"
#include "linkvane/Linkvane.h"
#include "linkvane/wire/Wire.h"

namespace linkvane {

namespace w = wire;

namespace detail {
// Turns public calls into requests on a shared connection core and hands the replies back as
// results or output arguments. A peer holds its connection core by shared pointer, while the
// stream, record list and PTZ objects reach theirs through weak pointers locked per call, so none
// of them keeps a connection alive. Calls that need an answer block in Request until the IO thread
// completes the reply; events arrive separately on the dispatch thread. Streams and record lists
// are made here with new and delete themselves in Dispose. The counter below tells Cleanup whether
// any Peer is still alive.
std::atomic<int> g_livePeers{0};
}  // namespace detail

using detail::ConnectionCore;
using detail::StreamCore;

// ---- Peer ----

PeerResult Peer::Startup() {
  static std::once_flag once;
  // Concurrent first callers wait here until the initialisation is finished; later calls cost only
  // the flag check.
  std::call_once(once, [] {
    OPENSSL_init_ssl(0, nullptr);
    detail::Reaper::Get();
  });
  return PeerResult::Ok();
}

PeerResult Peer::Cleanup() {
  // Each connection releases its own resources when it is deleted; the only process-wide
  // thread, the reaper's, ends when it has nothing left to do and starts again on demand, so
  // unbalanced calls can do no harm. With no Peer left, the last connections' endings are
  // only a moment away: wait a little for them so that no SDK thread outlives the program's
  // own shutdown.
  // Startup first: the reaper must come after OpenSSL's initialisation, so that at exit it
  // is torn down (and its thread joined) before OpenSSL frees its locks.
  Startup();
  // With no Peer left the limit passed is 5000 ms; with even one alive it is 0, so an early
  // Cleanup does not hold up its caller.
  detail::Reaper::Get().StopIfIdle(detail::g_livePeers.load() == 0 ? std::chrono::seconds(5)
                                                                     : std::chrono::milliseconds(0));
  return PeerResult::Ok();
}

Peer::Peer() : Peer(std::make_shared<ConnectionCore>()) {}

// The events are bound through `core` before it is moved into m_core. Members initialise in
// declaration order, so m_core has to stay declared after the events, or they would be bound
// through an emptied pointer.
Peer::Peer(std::shared_ptr<ConnectionCore> core)
    : ErrorOccurred(core->errorOccurred),
      DisConnectionOccurred(core->disConnectionOccurred),
      VideoLossChanged(core->videoLossChanged),
      VideoMotionChanged(core->videoMotionChanged),
      RecordStatusChanged(core->recordStatusChanged),
      LogListOccurred(core->logListOccurred),
      m_core(std::move(core)) {
  Startup();
  ++detail::g_livePeers;
}

Peer::~Peer() {
  m_core->Shutdown();
  // Lowered only after Shutdown has returned, so a count of zero in Cleanup means that no Peer is
  // still inside its shutdown.
  --detail::g_livePeers;
}

void Peer::SetTimeouts(const PeerTimeouts& timeouts) {
  // In any state but Idle the new values are dropped without an error, so timeouts have to be set
  // before Connect.
  if (m_core->state == detail::State::Idle) m_core->timeouts = timeouts;
}

void Peer::SetFinalHandler(void* context, IdleHandler idle) {
  // Handler and context change together under the lock, so a reader holding it never pairs a new
  // handler with an old context.
  std::lock_guard<std::mutex> lock(m_core->finalMutex);
  m_core->finalHandler = idle;
  m_core->finalContext = context;
}

PeerResult Peer::Connect(const String& address, int port, const String& account, const String& password,
                         const String&, bool) {
  return m_core->Connect(address.ToNative(), port, account.ToNative(), password.ToNative());
}

void Peer::Abort() { m_core->Abort(); }

// A reference into the core, not a copy: it must not be used once the core's last owner is gone.
ChannelCollection& Peer::Channels() { return m_core->channels; }
const Memory& Peer::MAC() const { return m_core->mac; }

PeerResult Peer::IsSupportedDeviceUUID(bool& supported) const {
  // Lost is accepted too, because the identity learned while connecting stays in the core after
  // the connection drops.
  if (m_core->state != detail::State::Ready && m_core->state != detail::State::Lost) {
    supported = false;
    return PeerResult::Fail("not connected");
  }
  supported = m_core->uuidSupported;
  return PeerResult::Ok();
}

String Peer::DeviceUUID() const { return m_core->uuid; }
String Peer::Type() const { return m_core->type; }
String Peer::Version() const { return m_core->version; }

PeerResult Peer::CreateLiveStream(PeerStream*& stream) { return CreateStream(false, DateTime(), nullptr, stream); }

PeerResult Peer::CreateRecordedStream(const DateTime& begin, PeerStream*& stream) {
  return CreateStream(true, begin, nullptr, stream);
}

PeerResult Peer::CreateRecordedStream(const DateTime& begin, const DateTime& end, PeerStream*& stream) {
  return CreateStream(true, begin, &end, stream);
}

// Shared by the three public variants. A null `end` means an open end, and for a live stream
// `begin` is neither checked nor sent.
PeerResult Peer::CreateStream(bool recorded, const DateTime& begin, const DateTime* end, PeerStream*& stream) {
  // Set first, so the caller sees null on every failure return.
  stream = nullptr;
  if (recorded && !begin.IsValid()) return PeerResult::Fail("invalid begin time");
  // An end equal to the begin is allowed: begin 100 with end 100 passes, with end 99 it fails.
  if (end && (!end->IsValid() || end->Time() < begin.Time())) return PeerResult::Fail("invalid end time");
  auto core = std::make_shared<StreamCore>();
  core->connection = m_core;
  core->recorded = recorded;
  // fetch_add returns the value before the increment, so the first stream gets id 1 and the next
  // one 2.
  core->id = m_core->nextStreamId.fetch_add(1);
  w::StreamCreate req;
  req.streamId = core->id;
  req.kind = recorded ? w::StreamKind::Recorded : w::StreamKind::Live;
  if (recorded) {
    req.begin = begin.Time();
    // hasEnd is what tells an open end from an end whose time is really 0.
    req.hasEnd = end != nullptr;
    req.end = end ? end->Time() : 0;
  }
  {
    std::lock_guard<std::mutex> lock(m_core->streamsMutex);
    // Registered before the request goes out, so that whatever arrives for this id right behind
    // the reply already finds its stream.
    m_core->streams[core->id] = core;
  }
  w::Message reply;
  PeerResult r = m_core->Request(req, &reply);
  // Null when the reply holds another message type. A reply of the right type must also carry our
  // own id to count as success.
  const auto* created = std::get_if<w::StreamCreated>(&reply.body);
  if (r && (!created || created->streamId != core->id)) r = PeerResult::Fail("unexpected reply to a stream request");
  if (!r) {
    {
      // Takes back the registration made above; the lock is released before anything more is sent.
      std::lock_guard<std::mutex> lock(m_core->streamsMutex);
      m_core->streams.erase(core->id);
    }
    // Unanswered in time: the recorder may still make the stream; ask it to drop it again.
    if (r.Code() == -1) m_core->SendOnly(w::StreamDispose{core->id});
    return r;
  }
  core->available = created->profiles;
  core->active = created->active;
  // The caller owns the stream and ends it with Dispose, which deletes it.
  stream = new PeerStream(core);
  return PeerResult::Ok();
}

PeerResult Peer::CreateRecordList(PeerRecordList*& list) {
  list = nullptr;
  // Nothing is sent here; the recorder is asked only when GetList is called.
  if (m_core->state != detail::State::Ready) return PeerResult::Fail("not connected");
  list = new PeerRecordList(m_core);
  return PeerResult::Ok();
}

// Success means only that the request was sent. The entries come later as an event, and a refusal
// comes through ErrorOccurred.
PeerResult Peer::GetLogList() { return m_core->SendOnly(w::LogListRequest{}, true); }

// ---- PeerStream ----

PeerStream::PeerStream(std::shared_ptr<StreamCore> core)
    : ErrorOccurred(core->errorOccurred),
      VideoArrived(core->videoArrived),
      AudioArrived(core->audioArrived),
      BackupProgressChanged(core->backupProgressChanged),
      Completed(core->completed),
      m_core(std::move(core)) {}

// Only lets go of the core. Closing the gate, unregistering and telling the recorder are done by
// Dispose.
PeerStream::~PeerStream() = default;

PeerResult PeerStream::SetActive(int profile) {
  // Valid profiles run from 0 to available - 1: with 3 available, 2 passes and 3 is refused
  // without asking the recorder.
  if (profile < 0 || profile >= m_core->available) return PeerResult::Fail("profile out of range");
  auto c = m_core->connection.lock();
  if (!c) return PeerResult::Fail("not connected");
  PeerResult r = c->Request(w::StreamSetActive{m_core->id, static_cast<uint8_t>(profile)}, nullptr);
  // Changed only after the recorder has accepted, so Active() keeps the old profile when the
  // request fails.
  if (r) m_core->active = profile;
  return r;
}

int PeerStream::Active() const { return m_core->active; }
int PeerStream::Available() const { return m_core->available; }

// Both masks start at zero, which lets no channel through to the handlers.
PeerResult PeerStream::SetChannelMask(uint64_t videoMask, uint64_t audioMask) {
  auto c = m_core->connection.lock();
  if (!c) return PeerResult::Fail("not connected");
  StreamCore* s = m_core.get();
  // The masks switch on the IO thread as the reply arrives, so frames sent after it are judged
  // by the new masks and frames of channels switched off stop at once.
  return c->Request(w::StreamSetMask{s->id, videoMask, audioMask}, nullptr, [s, videoMask, audioMask](const w::Message&) {
    s->videoMask = videoMask;
    s->audioMask = audioMask;
  });
}

PeerResult PeerStream::Start() {
  auto c = m_core->connection.lock();
  if (!c) return PeerResult::Fail("not connected");
  return c->Request(w::StreamStart{m_core->id}, nullptr);
}

// Closing the gate does not interrupt a handler already running. `idle` therefore goes through the
// same dispatch queue: with frames A and B queued and A in its handler, A finishes, B is skipped
// at the closed gate, then `idle` runs. From then on no handler of this stream uses its context,
// so the caller should keep the context alive until `idle` is called.
PeerResult PeerStream::Dispose(void* context, IdleHandler idle) {
  // A reference of our own, so the stream core outlives `delete this` until the function returns.
  std::shared_ptr<StreamCore> core = m_core;
  core->gate.Close();
  core->disposed = true;
  PeerResult result;
  auto c = core->connection.lock();
  if (c) {
    {
      std::lock_guard<std::mutex> lock(c->streamsMutex);
      c->streams.erase(core->id);
    }
    if (c->state == detail::State::Ready) c->SendOnly(w::StreamDispose{core->id});
    // The last argument marks the job `always`, so the notification is delivered even when the
    // dispatcher has already been stopped.
    if (idle) c->dispatcher.Post([idle, context] { idle(context); }, 0, true);
  } else if (idle) {
    // With the connection core gone its dispatch thread is gone too, so the reaper's thread makes
    // the call.
    detail::Reaper::Get().Post([idle, context] { idle(context); });
  }
  // No member may be touched after this; the return uses a local only.
  delete this;
  return result;
}

// ---- PeerRecordList ----

PeerResult PeerRecordList::GetList(TimeRangeList& list) {
  // Cleared before anything can fail, so an error never leaves old ranges behind. A recorder
  // without recordings gives success and an empty list.
  list.Items().clear();
  auto c = m_core.lock();
  if (!c) return PeerResult::Fail("not connected");
  w::Message reply;
  PeerResult r = c->Request(w::RecordListRequest{}, &reply);
  if (!r) return r;
  const auto* ranges = std::get_if<w::RecordListReply>(&reply.body);
  if (!ranges) return PeerResult::Fail("unexpected reply to a record list request");
  list.Items().reserve(ranges->ranges.size());
  for (const w::TimeSpan& t : ranges->ranges)
    list.Items().push_back(TimeRange{DateTime::FromTime(t.begin), DateTime::FromTime(t.end)});
  return PeerResult::Ok();
}

void PeerRecordList::Dispose() { delete this; }

// ---- PeerPTZ ----

PeerPTZ::PeerPTZ(std::weak_ptr<detail::ConnectionCore> core, int channel, uint8_t flags)
    : m_core(std::move(core)), m_channel(channel), m_flags(flags) {}

// This and the capability checks below test bits of the flags given at construction, without
// asking the recorder.
bool PeerPTZ::get_Enabled() const { return (m_flags & w::kPtzEnabled) != 0; }
bool PeerPTZ::CanZoom() const { return (m_flags & w::kPtzZoom) != 0; }
bool PeerPTZ::CanFocus() const { return (m_flags & w::kPtzFocus) != 0; }
bool PeerPTZ::CanAutoFocus() const { return (m_flags & w::kPtzAutoFocus) != 0; }
bool PeerPTZ::CanIris() const { return (m_flags & w::kPtzIris) != 0; }
bool PeerPTZ::CanAutoIris() const { return (m_flags & w::kPtzAutoIris) != 0; }
bool PeerPTZ::CanPreset() const { return (m_flags & w::kPtzPreset) != 0; }

// Every PTZ operation except the preset query passes through here, so the enabled check and the
// value ranges are enforced in one place. Operations pass 0 for values they do not use, which
// satisfies the checks.
PeerResult PeerPTZ::Command(int op, double a, double b, bool flag, int preset) {
  if (!get_Enabled()) return PeerResult::Fail("PTZ is not enabled on this channel");
  // Written as negated range tests so that NaN, for which every comparison is false, is refused as
  // well. 1.0 passes, 1.01 does not.
  if (!(a >= -1.0 && a <= 1.0) || !(b >= -1.0 && b <= 1.0)) return PeerResult::Fail("PTZ speed out of range");
  if (preset < 0 || preset > w::kMaxPresetNumber) return PeerResult::Fail("preset out of range");
  auto c = m_core.lock();
  if (!c) return PeerResult::Fail("not connected");
  w::PtzCommand cmd;
  cmd.channel = static_cast<uint8_t>(m_channel);
  // Callers cast a PtzOp to int, so casting back gives the same operation.
  cmd.op = static_cast<w::PtzOp>(op);
  cmd.a = a;
  cmd.b = b;
  cmd.flag = flag;
  cmd.preset = preset;
  return c->Request(cmd, nullptr);
}

// Needs no capability bit of its own; the enabled check in Command is enough.
PeerResult PeerPTZ::Move(double pan, double tilt, bool flag) {
  return Command(static_cast<int>(w::PtzOp::Move), pan, tilt, flag, 0);
}
PeerResult PeerPTZ::DoZoom(double speed, bool flag) {
  // Checked before Command, so a disabled channel that also lacks zoom reports the missing zoom.
  if (!CanZoom()) return PeerResult::Fail("this channel cannot zoom");
  return Command(static_cast<int>(w::PtzOp::Zoom), speed, 0, flag, 0);
}
PeerResult PeerPTZ::DoFocus(double speed, bool flag) {
  if (!CanFocus()) return PeerResult::Fail("this channel cannot focus");
  return Command(static_cast<int>(w::PtzOp::Focus), speed, 0, flag, 0);
}
PeerResult PeerPTZ::DoIris(double speed, bool flag) {
  if (!CanIris()) return PeerResult::Fail("this channel has no iris control");
  return Command(static_cast<int>(w::PtzOp::Iris), speed, 0, flag, 0);
}
PeerResult PeerPTZ::DoAutoFocus() {
  if (!CanAutoFocus()) return PeerResult::Fail("this channel has no auto focus");
  return Command(static_cast<int>(w::PtzOp::AutoFocus), 0, 0, false, 0);
}
PeerResult PeerPTZ::DoAutoIris() {
  if (!CanAutoIris()) return PeerResult::Fail("this channel has no auto iris");
  return Command(static_cast<int>(w::PtzOp::AutoIris), 0, 0, false, 0);
}
PeerResult PeerPTZ::Stop() { return Command(static_cast<int>(w::PtzOp::Stop), 0, 0, false, 0); }
PeerResult PeerPTZ::SetPreset(int preset) {
  if (!CanPreset()) return PeerResult::Fail("this channel has no presets");
  return Command(static_cast<int>(w::PtzOp::SetPreset), 0, 0, false, preset);
}
PeerResult PeerPTZ::GoPreset(int preset) {
  if (!CanPreset()) return PeerResult::Fail("this channel has no presets");
  return Command(static_cast<int>(w::PtzOp::GoPreset), 0, 0, false, preset);
}

PeerResult PeerPTZ::AvailablePreset(IntList& presets) {
  presets.Items().clear();
  // This query does not go through Command, so it has to check the enabled bit itself.
  if (!get_Enabled() || !CanPreset()) return PeerResult::Fail("this channel has no presets");
  auto c = m_core.lock();
  if (!c) return PeerResult::Fail("not connected");
  w::Message reply;
  PeerResult r = c->Request(w::PtzPresetsRequest{static_cast<uint8_t>(m_channel)}, &reply);
  if (!r) return r;
  const auto* list = std::get_if<w::PtzPresetsReply>(&reply.body);
  if (!list) return PeerResult::Fail("unexpected reply to a preset request");
  for (int32_t p : list->presets) presets.Items().push_back(p);
  return PeerResult::Ok();
}

}  // namespace linkvane
