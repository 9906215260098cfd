// A device's live and recorded streams, frame delivery and the stream handlers.
#include "device/DeviceStreams.h"

#include <ctime>
#include <system_error>

#include "device/DeviceManager.h"
#include "foundation/Trace.h"

namespace {

// Marks "no recorded stream" in arguments and results. The worker's SyncStream uses the same value
// to mean the live stream, so it must not become the GUID of a recorded one.
const GUID kZeroGuid{};

// The frame's time in local time as a DATE of whole seconds; DATE 0 when it does not convert.
// Frames of one stream come in one second after another, so the last conversion is kept.
COleDateTime FrameTime(const linkvane::DateTime& time) {
  // The cache is per thread, so threads delivering different streams need no lock and do not
  // overwrite each other's entry. It is keyed by the whole second alone: frames 0.2 s and 0.8 s
  // into the same second share one conversion.
  thread_local int64_t lastSeconds = -1;
  thread_local COleDateTime::DATE lastDate = 0.0;
  const int64_t seconds = time.Time();
  if (seconds != lastSeconds) {
    COleDateTime::DATE date = 0.0;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // A date that is not valid, or that localtime_r cannot convert, skips the last test and leaves
    // `date` at 0.0. tm_year counts from 1900 and tm_mon from 0, hence the offsets: 124 and 0
    // become January 2024.
    if (time.IsValid() && localtime_r(&t, &local) != nullptr &&
        !DateTime_DateFromParts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                local.tm_sec, date)) {
      date = 0.0;
    }
    lastSeconds = seconds;
    lastDate = date;
  }
  // The status is valid even for DATE 0, so a receiver recognises a failed conversion by the date
  // and not by the status.
  return COleDateTime(lastDate, COleDateTime::valid);
}

}  // namespace

// ---- handlers ----

void PeerEvent_StreamErrorOccurred(void* context, const linkvane::ErrorEventArgs& args) {
  auto* device = static_cast<CDevice*>(context);
  if (device == nullptr) return;
  if (auto* streams = dynamic_cast<CDeviceStreams*>(device->GetStreams())) {
    streams->OnStreamErrorOccurred(args.Error.Message().ToNative());
  }
}

void PeerEvent_BackupProgressChanged(void* context, const linkvane::BackupProgressEventArgs& args) {
  auto* device = static_cast<CDevice*>(context);
  if (device == nullptr) return;
  // The dynamic_cast gives null while the device has no CDeviceStreams yet; the report is then
  // dropped.
  if (auto* streams = dynamic_cast<CDeviceStreams*>(device->GetStreams())) streams->OnBackupProgressChanged(args.Percentage);
}

// Does not ask RegisteredOwner as the frame handlers do, so the end of a stream that has already
// left the registry is still reported.
void PeerEvent_Completed(void* context, const linkvane::CompletedEventArgs& args) {
  auto* wrapper = static_cast<const CAdvPeerLiveStream*>(context);
  if (wrapper == nullptr || wrapper->GetOwner() == nullptr) return;
  wrapper->GetOwner()->OnStreamCompleted(args.IsTerminated, wrapper);
}

namespace {

// The streams of the registered device of `context`, or null when the stream is not in the
// manager's stream registry (its frame is dropped).
CDeviceStreams* RegisteredOwner(void* context) {
  auto* wrapper = static_cast<const CAdvPeerLiveStream*>(context);
  if (wrapper == nullptr) return nullptr;
  CDeviceStreams* owner = wrapper->GetOwner();
  if (owner == nullptr) return nullptr;
  // The registry's record as the wrapper mirrors it (CDeviceManager::RegisterStream).
  if (wrapper->GetRegisteredDevice() != &owner->Device()) return nullptr;
  return owner;
}

}  // namespace

void PeerEvent_VideoArrived(void* context, const linkvane::VideoEventArgs& args) {
  // The wrapper pointer is passed along with the frame because DeliverFrame tells live from
  // recorded by comparing it with its own streams.
  if (CDeviceStreams* owner = RegisteredOwner(context)) {
    owner->OnVideoArrived(args, static_cast<const CAdvPeerLiveStream*>(context));
  }
}

void PeerEvent_AudioArrived(void* context, const linkvane::AudioEventArgs& args) {
  if (CDeviceStreams* owner = RegisteredOwner(context)) {
    owner->OnAudioArrived(args, static_cast<const CAdvPeerLiveStream*>(context));
  }
}

const CPeerStreamHandlers& PeerEvent_StreamHandlers() {
  // One table serves all streams and lives as long as the process, so its address can be handed to
  // Adopt, AdoptRecorded and Prepare without anyone owning it. The initialisers are positional:
  // their order has to follow the members of CPeerStreamHandlers.
  static const CPeerStreamHandlers handlers{PeerEvent_StreamErrorOccurred, PeerEvent_VideoArrived,
                                            PeerEvent_AudioArrived, PeerEvent_BackupProgressChanged,
                                            PeerEvent_Completed};
  return handlers;
}

// ---- CDeviceStreams ----

CDeviceStreams::CDeviceStreams(CDevice& device) : m_device(device) {
  // RegisteredOwner drops frames of a wrapper without an owner, so the link is set before any
  // stream can be opened.
  m_live.SetOwner(this);
  // The report data is an immutable snapshot behind a shared pointer. OnConnected replaces the
  // whole object instead of editing it, so a reader keeps a consistent set of address, port and
  // alias.
  m_info = std::make_shared<const CDeviceReportInfo>(CDeviceReportInfo{device.GetGUID(), device.m_identity.m_address,
                                                                       device.m_identity.m_port,
                                                                       device.m_identity.m_alias});
}

CDeviceStreams::~CDeviceStreams() {
  // The live thread takes the device mutex: the owner never destroys this under it.
  {
    std::lock_guard lock(m_liveLock);
    // Set under the lock the worker holds between testing the flag and going to sleep; otherwise
    // the notification could fall into that gap and the join would hang.
    m_liveStop = true;
  }
  m_liveWake.notify_all();
  // Joined before any wrapper is closed, since the worker uses m_live and the recorded wrappers
  // until it ends.
  if (m_liveThread.joinable()) m_liveThread.join();
  // Normally closed by CDevice::Close before this; whatever is still open goes now. Each
  // wrapper's destructor waits for its disposed streams' last handlers.
  UnregisterStream(&m_live);
  m_live.Close(false, false);
  std::vector<CAdvPeerRecordedStream*> recorded;
  {
    std::lock_guard lock(m_leafLock);
    // The list is emptied under the leaf lock but the wrappers are deleted outside it. A wrapper's
    // destructor waits for running handlers, and those take this same lock to look up their
    // stream, so deleting under it could deadlock.
    recorded.swap(m_recorded);
  }
  for (CAdvPeerRecordedStream* stream : recorded) {
    UnregisterStream(stream);
    stream->Close(false, false);
    delete stream;
  }
  m_retired.clear();
}

// Gets the device's streams, creating them at first use. The caller holds the device mutex, as the
// CDevice operations below do, so two threads cannot both create them.
CDeviceStreams& CDeviceStreams::Of(CDevice& device) {
  if (auto* streams = dynamic_cast<CDeviceStreams*>(device.GetStreams())) return *streams;
  auto owned = std::make_unique<CDeviceStreams>(device);
  CDeviceStreams* streams = owned.get();
  device.SetStreams(std::move(owned));
  // Streams created after the device connected have missed that event, so it is replayed here;
  // without it the live stream would not become wanted until the next connection.
  if (device.IsConnected() && device.GetPeerLocked() != nullptr) {
    streams->OnConnected(device, *device.GetPeerLocked(), false);
    device.RefreshAllPresetsLocked();
  }
  return *streams;
}

// Returns a counted copy of the pointer: the caller may use the snapshot without a lock while
// OnConnected publishes a newer one.
std::shared_ptr<const CDeviceReportInfo> CDeviceStreams::Info() {
  std::lock_guard lock(m_leafLock);
  return m_info;
}

// Gives the number of channels that -1 ("all channels") stands for; a single channel needs no
// count and gets 0. While offline the last known number is used: if a 16-channel recorder was
// started on all channels and then disconnects, a stop still covers the same 16.
unsigned CDeviceStreams::ChannelCountFor(int channel) {
  if (channel != -1) return 0;
  linkvane::Peer* peer = m_device.GetPeerLocked();
  if (peer == nullptr || !m_device.IsConnected()) return m_knownChannels;
  const int count = peer->Channels().Count();
  m_knownChannels = count > 0 ? static_cast<unsigned>(count) : 0;
  return m_knownChannels;
}

void CDeviceStreams::RegisterStream(CAdvPeerLiveStream* stream) {
  if (CDeviceManager* manager = m_device.GetManager()) manager->RegisterStream(&m_device, stream);
}

void CDeviceStreams::UnregisterStream(CAdvPeerLiveStream* stream) {
  if (CDeviceManager* manager = m_device.GetManager()) manager->UnregisterStream(&m_device, stream);
}

// Prepares the wrappers for a new connection and leaves the opening to the worker. The report data
// and channel count are refreshed first, because later reports and all-channel requests use them.
void CDeviceStreams::OnConnected(CDevice& device, linkvane::Peer&, bool resume) {
  {
    // Built before the leaf lock is taken, so only the pointer exchange happens under it.
    auto info = std::make_shared<const CDeviceReportInfo>(device.GetReportInfo());
    std::lock_guard lock(m_leafLock);
    m_info = std::move(info);
  }
  FreeReturnedRetired();
  ChannelCountFor(-1);
  // No SDK call here: the worker opens and starts what the new connection should have.
  if (!m_live.IsOpen()) {
    // A fresh connection forgets an unreferenced stream's profile; the worker opens and starts
    // the stream with the kept references and profile.
    m_live.Close(resume, true);
    m_live.m_sync.wanted = true;
    m_live.m_sync.wantStart = true;
    // A newly created SDK stream has been told no channel mask yet, so whatever was sent on the
    // previous connection no longer counts.
    m_live.m_sync.sentValid = false;
  }
  std::vector<CAdvPeerRecordedStream*> recorded;
  {
    std::lock_guard lock(m_leafLock);
    // Works on a copy because RegisterStream calls into the manager, which should not happen under
    // the leaf lock that frame handlers need.
    recorded = m_recorded;
  }
  for (size_t i = recorded.size(); i-- > 0;) {
    CAdvPeerRecordedStream* stream = recorded[i];
    if (stream->IsOpen()) continue;
    stream->Close(resume, true);
    stream->m_sync.wanted = true;
    // Without `resume` the playback is opened again but not started: SyncStream creates the stream
    // because it is wanted, then sends neither mask nor start until StartRecordedStream or
    // OpenRecordedStream sets wantStart.
    stream->m_sync.wantStart = resume;
    stream->m_sync.resume = resume;
    stream->m_sync.sentValid = false;
    RegisterStream(stream);
  }
  KickLive();
}

// Reason 0 ends the recorded streams for good: they are closed and retired. With any other reason
// they stay in m_recorded with their references, and OnConnected can bring them back. The live
// wrapper is a member and outlives both cases.
void CDeviceStreams::OnClose(CDevice&, int reason) {
  CloseLiveStream(reason);
  CloseRecordedStreams(reason);
}

// True once no retired wrapper is left and neither the live nor any listed recorded stream has a
// handler still running. Each call first frees the retired wrappers that have become ready, so
// asking again makes progress.
bool CDeviceStreams::HandlersReturned() {
  FreeReturnedRetired();
  if (!m_retired.empty() || !m_live.HandlersReturned()) return false;
  std::lock_guard lock(m_leafLock);
  for (CAdvPeerRecordedStream* stream : m_recorded) {
    if (!stream->HandlersReturned()) return false;
  }
  return true;
}

// Moves ownership from the raw pointer in m_recorded to m_retired. The wrapper must be closed
// already, or it would not be freed. It may be deleted before this returns, so the caller must not
// touch `stream` afterwards.
void CDeviceStreams::RetireRecorded(CAdvPeerRecordedStream* stream) {
  {
    std::lock_guard lock(m_leafLock);
    std::erase(m_recorded, stream);
  }
  m_retired.emplace_back(stream);
  FreeReturnedRetired();
}

void CDeviceStreams::FreeReturnedRetired() {
  std::erase_if(m_retired, [](const std::unique_ptr<CAdvPeerRecordedStream>& stream) {
    return !stream->IsOpen() && stream->HandlersReturned();
  });
}

// ---- live stream ----

bool CDeviceStreams::StartLiveStream(int profile, int channel, bool keepWhenOffline) {
  if (channel < -1 || channel >= CAdvPeerLiveStream::kChannels) return false;
  const bool online = m_device.GetPeerLocked() != nullptr && m_device.IsConnected();
  if (!online && !keepWhenOffline) return false;
  // Checked before anything changes, so a refused start leaves no reference behind.
  if (m_live.IsOpen() && profile >= m_live.GetStream()->Available()) return false;
  const unsigned count = ChannelCountFor(channel);
  // All channels of a recorder never seen connected are none: refused, as the matching stop
  // would be, so the two always agree.
  if (channel == -1 && count == 0) return false;
  m_live.AdjustVideoRef(true, channel, count, nullptr);
  m_live.RequestProfile(profile);
  KickLive();
  return true;
}

// Takes back one start on the same channel argument. The stream stays open even when the last
// reference goes; the worker just sends the smaller mask. CloseLiveStream is what ends it.
bool CDeviceStreams::StopLiveStream(int channel) {
  const unsigned count = ChannelCountFor(channel);
  if (channel == -1 && count == 0) return false;
  // Only the video reference the matching start added: audio references are someone else's.
  if (!m_live.AdjustVideoRef(false, channel, count, nullptr)) return false;
  KickLive();
  return true;
}

// Unregistering comes first so that frames are dropped before the stream goes down. With `wanted`
// cleared the worker will not open it again, whatever viewers ask for, until OnConnected sets it.
void CDeviceStreams::CloseLiveStream(int reason) {
  UnregisterStream(&m_live);
  m_live.m_sync.wanted = false;
  m_live.m_sync.sentValid = false;
  if (m_live.IsOpen()) m_live.Close(reason != 0, false);
}

// Counts the reference without waking the worker. SyncStream compares the current masks with those
// last sent, so the change goes out with the next wake-up, whoever causes it.
bool CDeviceStreams::AdjustLiveRef(bool video, bool add, int channel, bool* changed) {
  const unsigned count = ChannelCountFor(channel);
  return video ? m_live.AdjustVideoRef(add, channel, count, changed) : m_live.AdjustAudioRef(add, channel, count, changed);
}

// Changes a reference and wakes the worker unless the caller's expected mask already matches. With
// skipIfSame and expected 0x5, a resulting mask of 0x5 wakes nobody, while 0x7 does. False means
// that the reference was refused and nothing is sent.
bool CDeviceStreams::ApplyLiveRef(bool video, bool add, int channel, bool skipIfSame, uint32_t expected) {
  if (!AdjustLiveRef(video, add, channel, nullptr)) return false;
  const uint32_t mask = video ? m_live.GetVideoMask() : m_live.GetAudioMask();
  if (!(skipIfSame && mask == expected)) KickLive();
  return true;
}

bool CDeviceStreams::ReapplyLiveMask(bool skipIfSame, uint32_t video, uint32_t audio) {
  if (!(skipIfSame && m_live.GetVideoMask() == video && m_live.GetAudioMask() == audio)) KickLive();
  return true;
}

// Only stores the wish; the worker calls SetActive if the open stream has that profile and is not
// on it yet.
bool CDeviceStreams::SetLiveProfile(int profile) {
  if (profile < 0 || !m_live.RequestProfile(profile)) return false;
  KickLive();
  return true;
}

// ---- the device's worker ----

bool CDeviceStreams::StartWorkerLocked() {
  if (m_liveThread.joinable()) return true;
  try {
    m_liveThread = m_device.Runtime().startThread([this] { LiveLoop(); });
  } catch (const std::system_error&) {
    if (!m_workerFailed) Trace_Write("[CDeviceStreams] the device worker could not be started; tried again later");
    m_workerFailed = true;
    return false;
  }
  m_workerFailed = false;
  return true;
}

// Wakes the worker to bring the streams in line with what is wanted. The mark is a flag and not a
// count: several kicks before the worker gets to run lead to one LiveStep, which reads the latest
// state.
void CDeviceStreams::KickLive() {
  {
    std::lock_guard lock(m_liveLock);
    if (m_liveStop) return;
    m_liveDirty = true;
    if (!StartWorkerLocked()) return;  // the work stays marked; Poll starts the worker
  }
  m_liveWake.notify_one();
}

// Queues a command for the worker, which runs commands in order and without holding m_liveLock.
// False means the task was not taken. Tasks still queued when the worker is told to stop are not
// run.
bool CDeviceStreams::Post(std::function<void()> task) {
  {
    std::lock_guard lock(m_liveLock);
    if (m_liveStop || !StartWorkerLocked()) return false;
    m_tasks.push_back(std::move(task));
  }
  m_liveWake.notify_one();
  return true;
}

// Retries a worker start that failed earlier. It acts only when a start has failed and stream work
// is still marked, so calling it regularly costs one lock.
void CDeviceStreams::Poll() {
  {
    std::lock_guard lock(m_liveLock);
    if (m_liveStop || !m_workerFailed || !m_liveDirty) return;
    if (!StartWorkerLocked()) return;
  }
  m_liveWake.notify_one();
}

// The worker's loop: commands first, then stream work, else sleep. Both kinds of work run with the
// lock released, so other threads can post and kick meanwhile; the flags are read again after each
// relock.
void CDeviceStreams::LiveLoop() {
  linkvane::Peer::Startup();
  std::unique_lock lock(m_liveLock);
  while (!m_liveStop) {
    if (!m_tasks.empty()) {
      // Taken out of the queue before unlocking, since Post may add to the queue while the task
      // runs.
      std::function<void()> task = std::move(m_tasks.front());
      m_tasks.pop_front();
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    if (!m_liveDirty) {
      // A spurious wake-up does no harm, as the loop goes back to test stop, tasks and the mark.
      m_liveWake.wait(lock);
      continue;
    }
    // Cleared before the step and not after it, so a kick that arrives while LiveStep runs stays
    // marked and leads to another pass.
    m_liveDirty = false;
    lock.unlock();
    const StepResult result = LiveStep();
    lock.lock();
    if (m_liveStop) break;
    if (result == StepResult::Again) {
      m_liveDirty = true;
    } else if (result == StepResult::Failed) {
      // A live stream is wanted and none could be made: try again after a back-off that
      // doubles, unless a change or a command comes first.
      const CDeviceTiming& timing = m_device.Runtime().timing;
      // With a first delay of 1000 ms and a maximum of 8000 ms, repeated failures wait 1000, 2000,
      // 4000, 8000 and again 8000 ms. An idle result sets the delay back to 0; being woken early
      // does not.
      m_retryDelayMs = m_retryDelayMs == 0 ? timing.liveRetryFirstMs : std::min(m_retryDelayMs * 2, timing.liveRetryMaxMs);
      m_liveWake.wait_for(lock, std::chrono::milliseconds(m_retryDelayMs),
                          [this] { return m_liveStop || m_liveDirty || !m_tasks.empty(); });
      // Tried again after the wait, or after whatever came first (a command keeps its turn).
      m_liveDirty = true;
    } else {
      m_retryDelayMs = 0;
    }
  }
}

// Brings the live stream and then each recorded one in line with its wrapper. GUIDs are copied
// instead of pointers, because a wrapper can be removed and freed between the steps; SyncStream
// looks each one up again under the device mutex.
CDeviceStreams::StepResult CDeviceStreams::LiveStep() {
  std::vector<GUID> recorded;
  {
    std::lock_guard lock(m_leafLock);
    for (const CAdvPeerRecordedStream* stream : m_recorded) recorded.push_back(stream->GetGuid());
  }
  StepResult result = SyncStream(kZeroGuid);
  for (const GUID& guid : recorded) {
    // The live result takes precedence: a recorded stream's Again replaces only Idle, so after a
    // live failure it waits for the back-off too. A refused playback gives Idle and causes no
    // retry.
    if (SyncStream(guid) == StepResult::Again && result == StepResult::Idle) result = StepResult::Again;
  }
  return result;
}

// Null means that the recorded stream was removed since its GUID was copied. The device mutex has
// to be held for as long as the result is used without BeginUse.
CAdvPeerLiveStream* CDeviceStreams::FindSynced(const GUID& recorded) {
  if (recorded == kZeroGuid) return &m_live;
  return FindRecorded(recorded);
}

// One pass for one stream: read the wish under the device mutex, make the slow SDK calls without
// it, then lock again and check that the result still fits. Missing streams are created first;
// then profile, mask and start are sent as needed. Again asks for another pass, Failed for the
// back-off.
CDeviceStreams::StepResult CDeviceStreams::SyncStream(const GUID& recorded) {
  const bool live = recorded == kZeroGuid;
  std::shared_ptr<linkvane::Peer> peer;
  uint64_t connection = 0;
  linkvane::PeerStream* stream = nullptr;
  CAdvPeerLiveStream* wrapper = nullptr;
  CAdvPeerRecordedStream::OpenPlan plan;
  {
    CAdvSyncObjectLocker lock(&m_device.Mutex());
    wrapper = FindSynced(recorded);
    if (wrapper == nullptr || !wrapper->m_sync.wanted || !m_device.IsConnected()) return StepResult::Idle;
    peer = m_device.SharePeerLocked();
    // Identifies the connection this pass works for. After the unlocked creation it is compared
    // again, so a stream made on a connection that has since been replaced is not adopted.
    connection = m_device.GetLiveConnectionLocked();
    if (!peer || connection == 0) return StepResult::Idle;
    if (wrapper->IsOpen()) {
      // Paired with EndUse at the end; a close in between must not destroy the stream the SDK
      // calls are using.
      stream = wrapper->BeginUse();
    } else if (!live) {
      // The plan is copied out under the mutex, so CreateFor needs no access to the wrapper, which
      // may be gone by then.
      plan = static_cast<CAdvPeerRecordedStream*>(wrapper)->PlanOpen(wrapper->m_sync.resume);
    }
  }
  // The SDK calls below run without the device mutex; the shared Peer and BeginUse keep what
  // they use alive through a close meanwhile.
  if (stream == nullptr) {
    linkvane::PeerStream* created = nullptr;
    const linkvane::PeerResult result = live ? peer->CreateLiveStream(created)
                                             : CAdvPeerRecordedStream::CreateFor(*peer, plan, created);
    m_device.Runtime().Pause("worker.created", &m_device);
    CAdvSyncObjectLocker lock(&m_device.Mutex());
    // Looked up anew: a recorded wrapper may have been retired and freed while the stream was
    // being created.
    wrapper = FindSynced(recorded);
    // Only the connection it was made on, and only while still wanted and not made meanwhile.
    const bool current = wrapper != nullptr && wrapper->m_sync.wanted && m_device.IsConnected() &&
                         m_device.GetLiveConnectionLocked() == connection && !wrapper->IsOpen();
    if (!result || created == nullptr || !current) {
      // A stream nobody can adopt has no wrapper to close it, so it is disposed of here.
      if (created != nullptr) created->Dispose();
      if (!result) Trace_PeerError(result);
      // A refusal is acted on only if the request still stands. If the device reconnected or the
      // stream was removed meanwhile, it is traced and nobody is told.
      if (!result && current) {
        if (live) return StepResult::Failed;
        // The recorder refused the playback: it is not asked again until a caller changes it,
        // and the viewers learn why through the stream-error report.
        wrapper->m_sync.wanted = false;
        const std::string reason = result.Message().ToNative();
        OnStreamErrorOccurred(reason);
        NotifyStreamStopped(recorded, reason.c_str(), false);
      }
      return StepResult::Idle;
    }
    if (live) {
      m_live.Adopt(created, &m_device, &PeerEvent_StreamHandlers());
    } else {
      auto* rec = static_cast<CAdvPeerRecordedStream*>(wrapper);
      rec->AdoptRecorded(created, &m_device, &PeerEvent_StreamHandlers(), plan);
      // The resume request is used up by this one opening; a later reopening resumes only if
      // OnConnected asks for it again.
      rec->m_sync.resume = false;
    }
    wrapper->m_sync.sentValid = false;
    // Registered before Start is called below, because frames of an unregistered stream are
    // dropped and the first ones would be lost.
    RegisterStream(wrapper);
    stream = wrapper->BeginUse();
  }
  int profile;
  uint32_t video, audio;
  bool started, sendMask, start;
  {
    // Takes a snapshot of what is wanted. References may change as soon as the lock is released,
    // so the values sent are kept in locals and compared with the wrapper afterwards.
    CAdvSyncObjectLocker lock(&m_device.Mutex());
    const CAdvPeerLiveStream::SyncState& sync = wrapper->m_sync;
    profile = wrapper->GetProfile();
    video = wrapper->GetVideoMask();
    audio = wrapper->GetAudioMask();
    started = wrapper->IsStarted();
    start = !started && sync.wantStart;
    // A starting stream gets its mask in any case. A running one gets it only if the last send
    // does not count or differs: sent 0x1 and now 0x3 is sent, 0x3 and 0x3 is not. A stream
    // neither started nor to be started gets none.
    sendMask = start || (started && (!sync.sentValid || video != sync.sentVideo || audio != sync.sentAudio));
  }
  // A kept profile the stream has and is not on yet.
  auto profilePending = [stream](int wanted) {
    return wanted >= 0 && wanted < stream->Available() && wanted != stream->Active();
  };
  bool ok = true;
  std::string failure;
  auto succeeded = [&](const linkvane::PeerResult& result) {
    if (!result) {
      Trace_PeerError(result);
      // Keeps the message of the first failure, since `ok` is false from then on; later failures
      // are only traced.
      if (ok) failure = result.Message().ToNative();
      ok = false;
    }
    return result.Succeeded();
  };
  // Profile and mask go out before Start, so the stream begins with the wanted quality and
  // channels. A failure in one of them does not hold back the calls after it.
  if (profilePending(profile)) succeeded(stream->SetActive(profile));
  const bool maskSent = sendMask && succeeded(stream->SetChannelMask(video, audio));
  const bool nowStarted = started || (start && succeeded(stream->Start()));
  m_device.Runtime().Pause("worker.sent", &m_device);
  CAdvSyncObjectLocker lock(&m_device.Mutex());
  bool again = false;
  // The stream may have been closed while the calls ran. The results then belong to a stream the
  // wrapper no longer has, and its state is left alone.
  if (wrapper->GetStream() == stream) {
    CAdvPeerLiveStream::SyncState& sync = wrapper->m_sync;
    if (nowStarted) wrapper->MarkStarted();
    if (sendMask) {
      // The masks are stored even when sending failed. If 0x3 was refused, sentValid is false and
      // sentVideo is 0x3: this pass sees no difference to repeat at once, yet the next wake-up
      // sends the mask again.
      sync.sentValid = maskSent;
      sync.sentVideo = video;
      sync.sentAudio = audio;
    }
    // What changed while the calls ran goes out next; after a failure only the next change or
    // connection tries again, so a refusing recorder is not asked in a loop.
    const bool nowStart = !wrapper->IsStarted() && sync.wantStart;
    again = ok && (nowStart || (wrapper->IsStarted() && (wrapper->GetVideoMask() != sync.sentVideo ||
                                                          wrapper->GetAudioMask() != sync.sentAudio)) ||
                   profilePending(wrapper->GetProfile()));
    if (!ok && !live && start && !nowStarted) {
      // A playback the recorder would not start is reported like one it refused to open.
      sync.wanted = false;
      OnStreamErrorOccurred(failure);
      NotifyStreamStopped(recorded, failure.c_str(), false);
    }
  }
  wrapper->EndUse();
  return again ? StepResult::Again : StepResult::Idle;
}

// ---- recorded streams ----

CAdvPeerRecordedStream* CDeviceStreams::FindRecorded(const GUID& stream) {
  if (stream == kZeroGuid) return nullptr;
  std::lock_guard lock(m_leafLock);
  for (size_t i = m_recorded.size(); i-- > 0;) {
    if (m_recorded[i]->GetGuid() == stream) return m_recorded[i];
  }
  return nullptr;
}

int CDeviceStreams::GetRecordedCount() {
  std::lock_guard lock(m_leafLock);
  return static_cast<int>(m_recorded.size());
}

// Returns the GUID of the playback for this time range, making a wrapper only when none has the
// same range; `created` tells the two cases apart. It needs no connection and does not wake the
// worker: the stream runs once StartRecordedStream is called.
GUID CDeviceStreams::PrepareRecordedStream(const COleDateTime* start, const COleDateTime* end, bool bounded,
                                           bool* created) {
  if (created) *created = false;
  {
    std::lock_guard lock(m_leafLock);
    for (size_t i = m_recorded.size(); i-- > 0;) {
      if (m_recorded[i]->IsSameRange(start, end)) return m_recorded[i]->GetGuid();
    }
  }
  auto stream = std::make_unique<CAdvPeerRecordedStream>();
  stream->SetOwner(this);
  if (!stream->Prepare(&PeerEvent_StreamHandlers(), start, end, bounded)) return kZeroGuid;
  const GUID guid = stream->GetGuid();
  {
    std::lock_guard lock(m_leafLock);
    m_recorded.push_back(stream.release());
  }
  if (created) *created = true;
  return guid;
}

// Starts a prepared playback with video on all channels and one audio reference on each taken
// away. Without registerIt the registration is left to the worker, which does it when it opens the
// stream.
bool CDeviceStreams::StartRecordedStream(int profile, const GUID& guid, bool registerIt) {
  linkvane::Peer* peer = m_device.GetPeerLocked();
  if (guid == kZeroGuid || peer == nullptr || !m_device.IsConnected()) return false;
  CAdvPeerRecordedStream* stream = FindRecorded(guid);
  if (stream == nullptr) return false;
  // The references and profile take effect at once; the worker opens and starts the stream,
  // and a recorder that refuses it answers through the stream-error report.
  const unsigned count = ChannelCountFor(-1);
  stream->AdjustVideoRef(true, -1, count, nullptr);
  stream->AdjustAudioRef(false, -1, count, nullptr);
  if (profile >= 0) stream->RequestProfile(profile);
  stream->m_sync.wanted = true;
  stream->m_sync.wantStart = true;
  if (registerIt) RegisterStream(stream);
  KickLive();
  return true;
}

// Prepares and starts in one call, for one channel or all of them. A second caller with the same
// range shares the first one's wrapper and GUID and adds its own video reference.
GUID CDeviceStreams::OpenRecordedStream(int profile, int channel, const COleDateTime* start, const COleDateTime* end,
                                        bool bounded) {
  linkvane::Peer* peer = m_device.GetPeerLocked();
  if (peer == nullptr || !m_device.IsConnected()) return kZeroGuid;
  if (channel < -1 || channel >= CAdvPeerLiveStream::kChannels) return kZeroGuid;
  CAdvPeerRecordedStream* stream = nullptr;
  {
    std::lock_guard lock(m_leafLock);
    for (size_t i = m_recorded.size(); i-- > 0;) {
      if (m_recorded[i]->IsSameRange(start, end)) {
        stream = m_recorded[i];
        break;
      }
    }
  }
  // Owns a new wrapper until every check has passed. If the channel is refused below, the wrapper
  // is freed and m_recorded was never touched.
  std::unique_ptr<CAdvPeerRecordedStream> created;
  if (stream == nullptr) {
    created = std::make_unique<CAdvPeerRecordedStream>();
    created->SetOwner(this);
    if (!created->Prepare(&PeerEvent_StreamHandlers(), start, end, bounded)) return kZeroGuid;
    stream = created.get();
  }
  const unsigned count = ChannelCountFor(channel);
  // Read before the flags are set below. Audio references are taken away only when the playback
  // was not running yet, so a viewer who joins later does not silence the first one.
  const bool wasWanted = stream->m_sync.wanted && stream->m_sync.wantStart;
  if (!stream->AdjustVideoRef(true, channel, count, nullptr)) return kZeroGuid;
  if (!wasWanted) stream->AdjustAudioRef(false, channel, count, nullptr);
  if (profile >= 0) stream->RequestProfile(profile);
  stream->m_sync.wanted = true;
  stream->m_sync.wantStart = true;
  // Listed before the worker is woken, because the worker finds recorded streams through this
  // list.
  if (created) {
    std::lock_guard lock(m_leafLock);
    m_recorded.push_back(created.release());
  }
  // Registered unless it is there already (a prepared wrapper opened here is not yet).
  RegisterStream(stream);
  KickLive();
  return stream->GetGuid();
}

// Gives back one video reference and removes the sink. The playback itself ends only when neither
// video nor audio references remain. If the reference cannot be given back, the sink stays in the
// list as well.
void CDeviceStreams::CloseRecordedStream(IDeviceOP_Stream_StreamCallback* sink, int channel, const GUID& guid) {
  if (guid == kZeroGuid || !m_device.IsConnected()) return;
  CAdvPeerRecordedStream* stream = FindRecorded(guid);
  if (stream != nullptr) {
    const unsigned count = ChannelCountFor(channel);
    if (!stream->AdjustVideoRef(false, channel, count, nullptr)) return;
    KickLive();
  }
  m_device.m_streamCallbacks.Remove(sink);
  if (stream != nullptr && stream->GetVideoMask() == 0 && stream->GetAudioMask() == 0) {
    UnregisterStream(stream);
    stream->m_sync.wanted = false;
    if (stream->IsOpen()) stream->Close(false, false);
  }
  // Looks the wrapper up again and does nothing while references remain; otherwise it retires the
  // wrapper closed above.
  RemoveRecordedStream(guid, true);
}

// With onlyWhenUnreferenced false the stream goes even though viewers still hold references. If
// the worker is just creating its SDK stream, it will find no wrapper afterwards and dispose of
// the new stream.
void CDeviceStreams::RemoveRecordedStream(const GUID& guid, bool onlyWhenUnreferenced) {
  CAdvPeerRecordedStream* stream = FindRecorded(guid);
  if (stream == nullptr) return;
  if (onlyWhenUnreferenced && (stream->GetVideoMask() != 0 || stream->GetAudioMask() != 0)) return;
  // Out of the registry first, so no new frame finds it; freed once its handlers returned.
  UnregisterStream(stream);
  stream->m_sync.wanted = false;
  stream->Close(false, false);
  RetireRecorded(stream);
}

void CDeviceStreams::CloseRecordedStreams(int reason) {
  std::vector<CAdvPeerRecordedStream*> recorded;
  {
    std::lock_guard lock(m_leafLock);
    // Iterates over a copy, since RetireRecorded erases from m_recorded during the loop.
    recorded = m_recorded;
  }
  for (CAdvPeerRecordedStream* stream : recorded) {
    // A closed stream leaves the registry; the next connection registers it again.
    UnregisterStream(stream);
    stream->m_sync.sentValid = false;
    // `wanted` survives a close with another reason, but the worker does nothing while the device
    // is not connected.
    if (reason == 0) stream->m_sync.wanted = false;
    stream->Close(reason != 0, false);
    if (reason == 0) RetireRecorded(stream);
  }
}

// Counts a reference without waking the worker. `changed` is cleared first, so it is defined on
// the early returns too. Unlike for the live stream, "all channels" is refused while offline.
bool CDeviceStreams::AdjustRecordedRef(const GUID& guid, bool video, bool add, int channel, bool* changed) {
  if (changed) *changed = false;
  CAdvPeerRecordedStream* stream = FindRecorded(guid);
  if (stream == nullptr) return false;
  if (channel == -1 && !m_device.IsConnected()) return false;
  const unsigned count = ChannelCountFor(channel);
  return video ? stream->AdjustVideoRef(add, channel, count, changed)
               : stream->AdjustAudioRef(add, channel, count, changed);
}

bool CDeviceStreams::ApplyRecordedRef(const GUID& guid, bool video, bool add, int channel, bool skipIfSame,
                                      uint32_t expected) {
  CAdvPeerRecordedStream* stream = FindRecorded(guid);
  // Only a stream that is started, or on its way to be, takes mask changes.
  if (stream == nullptr || !stream->m_sync.wanted || !stream->m_sync.wantStart) return false;
  if (channel == -1 && !m_device.IsConnected()) return false;
  const unsigned count = ChannelCountFor(channel);
  const bool ok = video ? stream->AdjustVideoRef(add, channel, count, nullptr)
                        : stream->AdjustAudioRef(add, channel, count, nullptr);
  if (!ok) return false;
  const uint32_t mask = video ? stream->GetVideoMask() : stream->GetAudioMask();
  if (!(skipIfSame && mask == expected)) KickLive();
  return true;
}

bool CDeviceStreams::ReapplyRecordedMask(const GUID& guid, bool skipIfSame, uint32_t video, uint32_t audio) {
  CAdvPeerRecordedStream* stream = FindRecorded(guid);
  if (stream == nullptr || !stream->m_sync.wanted || !stream->m_sync.wantStart) return false;
  if (skipIfSame && stream->GetVideoMask() == video && stream->GetAudioMask() == audio) return true;
  // Sent again even when unchanged: the caller asks for the recorder to take it anew.
  stream->m_sync.sentValid = false;
  KickLive();
  return true;
}

bool CDeviceStreams::SetRecordedProfile(const GUID& guid, int profile) {
  CAdvPeerRecordedStream* stream = FindRecorded(guid);
  if (stream == nullptr || !stream->m_sync.wanted || profile < 0 || !stream->RequestProfile(profile)) return false;
  KickLive();
  return true;
}

// ---- frame path ----

GUID CDeviceStreams::SetRecordedStreamPosition(const CAdvPeerLiveStream* wrapper, const COleDateTime& time) {
  if (wrapper == nullptr) return kZeroGuid;
  std::lock_guard lock(m_leafLock);
  for (size_t i = m_recorded.size(); i-- > 0;) {
    if (m_recorded[i] == wrapper) {
      m_recorded[i]->SetResumePosition(time);
      return m_recorded[i]->GetGuid();
    }
  }
  return kZeroGuid;
}

// Hands one frame to the sinks, from the last in the list to the first. The list stays locked
// during the calls, so a slow sink delays the others. Address and alias come from the snapshot, so
// the device mutex is not taken here.
template <class Args, class Deliver>
void CDeviceStreams::DeliverFrame(const Args& args, const CAdvPeerLiveStream* wrapper,
                                  EM_StreamOP_StreamKind liveKind, EM_StreamOP_StreamKind recordedKind,
                                  Deliver deliver) {
  if (wrapper == nullptr) return;
  const bool live = wrapper == &m_live;
  const std::shared_ptr<const CDeviceReportInfo> info = Info();
  const COleDateTime time = FrameTime(args.Time);
  std::lock_guard lock(m_device.m_streamCallbacks);
  const auto& sinks = m_device.m_streamCallbacks.Items();
  for (size_t i = sinks.size(); i-- > 0;) {
    // A sink that removes sinks from within its call shortens the list.
    if (i >= sinks.size() || sinks[i] == nullptr) continue;
    IDeviceOP_Stream_StreamCallback* sink = sinks[i];
    GUID guid = kZeroGuid;
    EM_StreamOP_StreamKind kind = liveKind;
    if (!live) {
      // Asked again for each sink, as the previous one may have removed the playback. It comes
      // before AcceptStream, so the position moves on even when the sink declines the frame.
      guid = SetRecordedStreamPosition(wrapper, time);
      if (guid == kZeroGuid) continue;
      kind = recordedKind;
    }
    if (sink->AcceptStream(kind, &guid) == 0) continue;
    deliver(sink, guid, *info, time);
  }
}

// The lambda runs before DeliverFrame returns, so capturing `args` by reference is sound. The
// strings belong to the snapshot and the buffer to the event; a sink should copy whatever it needs
// after the call.
void CDeviceStreams::OnVideoArrived(const linkvane::VideoEventArgs& args, const CAdvPeerLiveStream* wrapper) {
  DeliverFrame(args, wrapper, STREAM_KIND_LIVE_VIDEO, STREAM_KIND_RECORDED_VIDEO,
               [&args](IDeviceOP_Stream_StreamCallback* sink, const GUID& stream, const CDeviceReportInfo& info,
                       const COleDateTime& time) {
                 sink->OnVideoFrame(&stream, &info.guid, info.address.c_str(), info.port, info.alias.c_str(),
                                    args.Channel, time, args.Type, args.Width, args.Height, args.Buffer,
                                    args.BufferLength, static_cast<uint64_t>(args.PTS));
               });
}

void CDeviceStreams::OnAudioArrived(const linkvane::AudioEventArgs& args, const CAdvPeerLiveStream* wrapper) {
  DeliverFrame(args, wrapper, STREAM_KIND_LIVE_AUDIO, STREAM_KIND_RECORDED_AUDIO,
               [&args](IDeviceOP_Stream_StreamCallback* sink, const GUID& stream, const CDeviceReportInfo& info,
                       const COleDateTime& time) {
                 sink->OnAudioFrame(&stream, &info.guid, info.address.c_str(), info.port, info.alias.c_str(),
                                    args.Channel, time, args.Type, args.Buffer, args.BufferLength,
                                    static_cast<uint64_t>(args.PTS));
               });
}

template <class Report>
void CDeviceStreams::ReportStreamStatus(Report report) {
  const std::shared_ptr<const CDeviceReportInfo> info = Info();
  std::lock_guard lock(m_device.m_streamStatusCallbacks);
  const auto& listeners = m_device.m_streamStatusCallbacks.Items();
  for (size_t i = listeners.size(); i-- > 0;) {
    if (i < listeners.size() && listeners[i] != nullptr) report(listeners[i], *info);
  }
}

// Reached from the SDK's error handler and from SyncStream, which holds the device mutex at that
// point. A listener that waits for another thread needing that mutex would block both.
void CDeviceStreams::OnStreamErrorOccurred(const std::string& message) {
  ReportStreamStatus([&](IDeviceStreamStatusCallback* listener, const CDeviceReportInfo& info) {
    listener->OnDeviceStreamError(&info.guid, info.address.c_str(), info.port, info.alias.c_str(), message.c_str());
  });
}

void CDeviceStreams::OnBackupProgressChanged(int percentage) {
  ReportStreamStatus([&](IDeviceStreamStatusCallback* listener, const CDeviceReportInfo& info) {
    listener->OnDeviceStreamProgress(&info.guid, info.address.c_str(), info.port, info.alias.c_str(), percentage);
  });
}

// Status listeners hear of the end of any stream. The sinks are told as well when it is a listed
// recorded stream, with a null reason to set a normal end apart from a refusal.
void CDeviceStreams::OnStreamCompleted(bool terminated, const CAdvPeerLiveStream* wrapper) {
  ReportStreamStatus([&](IDeviceStreamStatusCallback* listener, const CDeviceReportInfo& info) {
    listener->OnDeviceStreamCompleted(&info.guid, info.address.c_str(), info.port, info.alias.c_str(),
                                      terminated);
  });
  GUID guid = kZeroGuid;
  {
    std::lock_guard lock(m_leafLock);
    for (const CAdvPeerRecordedStream* stream : m_recorded) {
      if (stream == wrapper) guid = stream->GetGuid();
    }
  }
  // Called after the leaf lock is released, because NotifyStreamStopped takes the sink list's lock
  // and frame delivery takes those two in the opposite order.
  if (guid != kZeroGuid) NotifyStreamStopped(guid, nullptr, terminated);
}

// Every sink in the list is told, without asking AcceptStream, so a sink has to compare the GUID
// with its own stream. `reason` is null for a completed stream and valid only during the call.
void CDeviceStreams::NotifyStreamStopped(const GUID& stream, const char* reason, bool terminated) {
  const std::shared_ptr<const CDeviceReportInfo> info = Info();
  std::lock_guard lock(m_device.m_streamCallbacks);
  const auto& sinks = m_device.m_streamCallbacks.Items();
  for (size_t i = sinks.size(); i-- > 0;) {
    if (i < sinks.size() && sinks[i] != nullptr) sinks[i]->OnStreamStopped(&stream, &info->guid, reason, terminated);
  }
}

// ---- CDevice stream operations ----

bool CDevice::StartLiveStream(int profile, int channel, bool keepWhenOffline) {
  CAdvSyncObjectLocker lock(&m_mutex);
  return CDeviceStreams::Of(*this).StartLiveStream(profile, channel, keepWhenOffline);
}

bool CDevice::StopLiveStream(int channel) {
  CAdvSyncObjectLocker lock(&m_mutex);
  return CDeviceStreams::Of(*this).StopLiveStream(channel);
}

void CDevice::CloseLiveStream(int reason) {
  CAdvSyncObjectLocker lock(&m_mutex);
  // Uses GetStreams and not Of: closing should not create the streams object, which on a connected
  // device would also set the live stream going.
  if (auto* streams = dynamic_cast<CDeviceStreams*>(GetStreams())) streams->CloseLiveStream(reason);
}

bool CDevice::AdjustLiveVideoRef(bool add, int channel, bool* changed) {
  CAdvSyncObjectLocker lock(&m_mutex);
  return CDeviceStreams::Of(*this).AdjustLiveRef(true, add, channel, changed);
}

bool CDevice::AdjustLiveAudioRef(bool add, int channel, bool* changed) {
  CAdvSyncObjectLocker lock(&m_mutex);
  return CDeviceStreams::Of(*this).AdjustLiveRef(false, add, channel, changed);
}

bool CDevice::ApplyLiveVideoRef(bool add, int channel, bool skipIfSame, uint32_t expectedMask) {
  CAdvSyncObjectLocker lock(&m_mutex);
  return CDeviceStreams::Of(*this).ApplyLiveRef(true, add, channel, skipIfSame, expectedMask);
}

bool CDevice::ApplyLiveAudioRef(bool add, int channel, bool skipIfSame, uint32_t expectedMask) {
  CAdvSyncObjectLocker lock(&m_mutex);
  return CDeviceStreams::Of(*this).ApplyLiveRef(false, add, channel, skipIfSame, expectedMask);
}

GUID CDevice::PrepareRecordedStream(const COleDateTime* start, const COleDateTime* end, bool bounded, bool* created) {
  CAdvSyncObjectLocker lock(&m_mutex);
  return CDeviceStreams::Of(*this).PrepareRecordedStream(start, end, bounded, created);
}

bool CDevice::StartRecordedStream(int profile, const GUID& stream, bool registerIt) {
  // Refused before locking, so a call without a stream neither waits for the device nor creates
  // its streams object.
  if (stream == kZeroGuid) return false;
  CAdvSyncObjectLocker lock(&m_mutex);
  return CDeviceStreams::Of(*this).StartRecordedStream(profile, stream, registerIt);
}

GUID CDevice::OpenRecordedStream(int profile, int channel, const COleDateTime* start, const COleDateTime* end,
                                 bool bounded) {
  CAdvSyncObjectLocker lock(&m_mutex);
  return CDeviceStreams::Of(*this).OpenRecordedStream(profile, channel, start, end, bounded);
}

void CDevice::CloseRecordedStream(IDeviceOP_Stream_StreamCallback* sink, int channel, const GUID& stream) {
  if (stream == kZeroGuid) return;
  CAdvSyncObjectLocker lock(&m_mutex);
  CDeviceStreams::Of(*this).CloseRecordedStream(sink, channel, stream);
}

void CDevice::RemoveRecordedStream(const GUID& stream, bool onlyWhenUnreferenced) {
  if (stream == kZeroGuid) return;
  CAdvSyncObjectLocker lock(&m_mutex);
  CDeviceStreams::Of(*this).RemoveRecordedStream(stream, onlyWhenUnreferenced);
}

void CDevice::CloseRecordedStreams(int reason) {
  CAdvSyncObjectLocker lock(&m_mutex);
  // As with the live stream, a device without a streams object has nothing to close and none is
  // created.
  if (auto* streams = dynamic_cast<CDeviceStreams*>(GetStreams())) streams->CloseRecordedStreams(reason);
}

bool CDevice::SetRecordedStreamProfile(const GUID& stream, int profile) {
  if (stream == kZeroGuid) return false;
  CAdvSyncObjectLocker lock(&m_mutex);
  return CDeviceStreams::Of(*this).SetRecordedProfile(stream, profile);
}

// 0 means either that no video channel is referenced or that the stream is unknown; the caller
// cannot tell which.
uint32_t CDevice::GetRecordedVideoMask(const GUID& stream) {
  if (stream == kZeroGuid) return 0;
  CAdvSyncObjectLocker lock(&m_mutex);
  CAdvPeerRecordedStream* wrapper = CDeviceStreams::Of(*this).FindRecorded(stream);
  return wrapper ? wrapper->GetVideoMask() : 0;
}

uint32_t CDevice::GetRecordedAudioMask(const GUID& stream) {
  if (stream == kZeroGuid) return 0;
  CAdvSyncObjectLocker lock(&m_mutex);
  CAdvPeerRecordedStream* wrapper = CDeviceStreams::Of(*this).FindRecorded(stream);
  return wrapper ? wrapper->GetAudioMask() : 0;
}

// kZeroGuid needs no test of its own here: FindRecorded returns null for it, and the result is
// false with `changed` cleared.
bool CDevice::AdjustRecordedVideoRef(const GUID& stream, bool add, int channel, bool* changed) {
  CAdvSyncObjectLocker lock(&m_mutex);
  return CDeviceStreams::Of(*this).AdjustRecordedRef(stream, true, add, channel, changed);
}

bool CDevice::AdjustRecordedAudioRef(const GUID& stream, bool add, int channel, bool* changed) {
  CAdvSyncObjectLocker lock(&m_mutex);
  return CDeviceStreams::Of(*this).AdjustRecordedRef(stream, false, add, channel, changed);
}

// Fails for a playback that is only prepared, where AdjustRecordedVideoRef would still count the
// reference.
bool CDevice::ApplyRecordedVideoRef(const GUID& stream, bool add, int channel, bool skipIfSame, uint32_t expectedMask) {
  CAdvSyncObjectLocker lock(&m_mutex);
  return CDeviceStreams::Of(*this).ApplyRecordedRef(stream, true, add, channel, skipIfSame, expectedMask);
}

bool CDevice::ApplyRecordedAudioRef(const GUID& stream, bool add, int channel, bool skipIfSame, uint32_t expectedMask) {
  CAdvSyncObjectLocker lock(&m_mutex);
  return CDeviceStreams::Of(*this).ApplyRecordedRef(stream, false, add, channel, skipIfSame, expectedMask);
}

bool CDevice::ReapplyRecordedChannelMask(const GUID& stream, bool skipIfSame, uint32_t videoMask, uint32_t audioMask) {
  if (stream == kZeroGuid) return false;
  CAdvSyncObjectLocker lock(&m_mutex);
  return CDeviceStreams::Of(*this).ReapplyRecordedMask(stream, skipIfSame, videoMask, audioMask);
}
