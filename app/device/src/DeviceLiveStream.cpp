// The live-stream wrapper: reference counts, channel masks and the SDK stream's lifetime.
#include "device/DeviceLiveStream.h"

#include "device/Device.h"
#include "foundation/Trace.h"

void Trace_PeerError(const linkvane::PeerResult& result) {
  Trace_Format("[ERROR] : %s\n", result.Message().c_str());
}

CAdvPeerLiveStream::~CAdvPeerLiveStream() {
  // The owner frees a wrapper only after HandlersReturned; an SDK stream still held here is
  // disposed, and nothing of this wrapper is used once its signal is set.
  if (m_stream) DisposeStream();
  // Carries out a disposal that DisposeStream put off, which puts its signal into m_idle before
  // the wait below.
  EndUse();
  std::lock_guard lock(m_idleLock);
  for (auto& idle : m_idle) {
    // Blocks for as long as a handler runs, logging once a second. Leaving earlier would free a
    // signal that the SDK still has to notify.
    while (!idle->WaitFor(std::chrono::seconds(1))) {
      Trace_Write("[CAdvPeerLiveStream] waiting for a stream handler to return");
    }
  }
}

// Bit i is set when channel i has at least one reference: counts of 2, 0 and 1 for channels 0 to 2
// give 0b101, which is 5.
uint32_t CAdvPeerLiveStream::MaskOf(const int (&refs)[kChannels]) {
  uint32_t mask = 0;
  for (int i = 0; i < kChannels; ++i) {
    if (refs[i] > 0) mask |= 1u << i;
  }
  return mask;
}

// Returns kChannels even for a null buffer, so a caller can ask for the size first. A larger
// buffer is filled up with zeros, a smaller one gets the first channels.
int CAdvPeerLiveStream::CopyRefs(const int (&refs)[kChannels], int* out, int capacity) {
  if (out != nullptr && capacity > 0) {
    for (int i = 0; i < capacity; ++i) out[i] = 0;
    const int n = capacity < kChannels ? capacity : kChannels;
    for (int i = 0; i < n; ++i) out[i] = refs[i];
  }
  return kChannels;
}

// Channel -1 steps the first `count` channels by one, capped at kChannels; for a single channel
// `count` is ignored. Counts do not go below 0. `changed` reports a change of the mask, not of a
// count: going from 0 to 1 sets it, going from 1 to 2 does not.
bool CAdvPeerLiveStream::AdjustRefs(int (&refs)[kChannels], bool add, int channel, unsigned count, bool* changed) {
  const uint32_t before = MaskOf(refs);
  auto step = [&](int i) {
    if (add) {
      ++refs[i];
    } else if (refs[i] > 0) {
      --refs[i];
    }
  };
  if (channel == -1) {
    const unsigned n = count < static_cast<unsigned>(kChannels) ? count : static_cast<unsigned>(kChannels);
    for (unsigned i = 0; i < n; ++i) step(static_cast<int>(i));
  } else if (channel >= 0 && channel < kChannels) {
    step(channel);
  } else {
    if (changed) *changed = false;
    return false;
  }
  if (changed) *changed = MaskOf(refs) != before;
  return true;
}

bool CAdvPeerLiveStream::AdjustVideoRef(bool add, int channel, unsigned count, bool* changed) {
  return AdjustRefs(m_videoRefs, add, channel, count, changed);
}

bool CAdvPeerLiveStream::AdjustAudioRef(bool add, int channel, unsigned count, bool* changed) {
  return AdjustRefs(m_audioRefs, add, channel, count, changed);
}

// Adjusts the count first and then sends both masks, as the SDK call takes video and audio
// together. With skipIfSame, the call is left out when the adjusted mask equals `expected`. The
// count stays adjusted even if the SDK refuses the mask.
bool CAdvPeerLiveStream::ApplyRef(int (&refs)[kChannels], bool add, int channel, unsigned count, bool skipIfSame,
                                  uint32_t expected) {
  if (m_stream == nullptr || !m_started) return false;
  if (!AdjustRefs(refs, add, channel, count, nullptr)) return false;
  if (skipIfSame && MaskOf(refs) == expected) return true;
  const linkvane::PeerResult result = m_stream->SetChannelMask(GetVideoMask(), GetAudioMask());
  if (!result) {
    Trace_PeerError(result);
    return false;
  }
  return true;
}

bool CAdvPeerLiveStream::ApplyVideoRef(bool add, int channel, unsigned count, bool skipIfSame, uint32_t expected) {
  return ApplyRef(m_videoRefs, add, channel, count, skipIfSame, expected);
}

bool CAdvPeerLiveStream::ApplyAudioRef(bool add, int channel, unsigned count, bool skipIfSame, uint32_t expected) {
  return ApplyRef(m_audioRefs, add, channel, count, skipIfSame, expected);
}

// Sends the masks derived from the current counts without changing a count. The skip needs both
// masks to match.
bool CAdvPeerLiveStream::ReapplyChannelMask(bool skipIfSame, uint32_t video, uint32_t audio) {
  if (m_stream == nullptr || !m_started) return false;
  if (skipIfSame && GetVideoMask() == video && GetAudioMask() == audio) return true;
  const linkvane::PeerResult result = m_stream->SetChannelMask(GetVideoMask(), GetAudioMask());
  if (!result) {
    Trace_PeerError(result);
    return false;
  }
  return true;
}

void CAdvPeerLiveStream::Subscribe(CDevice* device, const CPeerStreamHandlers* handlers) {
  if (handlers == nullptr) return;
  if (handlers->error) m_stream->ErrorOccurred.Add(device, handlers->error);
  if (handlers->video) m_stream->VideoArrived.Add(this, handlers->video);
  if (handlers->audio) m_stream->AudioArrived.Add(this, handlers->audio);
  if (handlers->progress) m_stream->BackupProgressChanged.Add(device, handlers->progress);
  // The completion names its stream: viewers learn which playback ended.
  if (handlers->completed) m_stream->Completed.Add(this, handlers->completed);
  m_handlers = *handlers;
}

// Keeps a stream that already exists and creates one only when there is none. It does not start
// the stream; Start does that.
bool CAdvPeerLiveStream::Open(linkvane::Peer* peer, CDevice* device, const CPeerStreamHandlers* handlers) {
  if (peer == nullptr) return false;
  if (m_stream == nullptr) {
    linkvane::PeerStream* stream = nullptr;
    const linkvane::PeerResult result = peer->CreateLiveStream(stream);
    if (!result || stream == nullptr) {
      if (!result) Trace_PeerError(result);
      m_stream = nullptr;
      return false;
    }
    m_stream = stream;
  }
  Subscribe(device, handlers);
  return true;
}

void CAdvPeerLiveStream::DisposeStream() {
  if (m_stream == nullptr) return;
  linkvane::PeerStream* stream = m_stream;
  // Cleared before the disposal, so that later calls see the wrapper as closed even while the
  // disposal waits for EndUse.
  m_stream = nullptr;
  {
    std::lock_guard lock(m_idleLock);
    if (stream == m_inUse) {
      m_disposeAtEndUse = stream;
      return;
    }
  }
  DisposeNow(stream);
}

// Marks the stream as in use, so that DisposeStream defers its disposal until EndUse. The result
// may be null. There is one slot, so uses must not be nested.
linkvane::PeerStream* CAdvPeerLiveStream::BeginUse() {
  std::lock_guard lock(m_idleLock);
  m_inUse = m_stream;
  return m_stream;
}

void CAdvPeerLiveStream::EndUse() {
  linkvane::PeerStream* dispose = nullptr;
  {
    std::lock_guard lock(m_idleLock);
    m_inUse = nullptr;
    std::swap(dispose, m_disposeAtEndUse);
  }
  // Called outside the lock, because DisposeNow takes m_idleLock itself.
  if (dispose != nullptr) DisposeNow(dispose);
}

// Takes over a stream created elsewhere, but leaves it alone if the wrapper already holds one; the
// caller gets no answer about which happened.
void CAdvPeerLiveStream::Adopt(linkvane::PeerStream* stream, CDevice* device, const CPeerStreamHandlers* handlers) {
  if (stream == nullptr || m_stream != nullptr) return;
  m_stream = stream;
  m_started = false;
  Subscribe(device, handlers);
}

// Stores the choice without switching the stream. With two profiles available, 1 is accepted and 2
// refused; without a stream there is no upper limit to check, and a negative value changes
// nothing.
bool CAdvPeerLiveStream::RequestProfile(int profile) {
  if (profile < 0) return true;
  if (m_stream != nullptr && profile >= m_stream->Available()) return false;
  m_profile = profile;
  return true;
}

void CAdvPeerLiveStream::DisposeNow(linkvane::PeerStream* stream) {
  auto idle = std::make_unique<linkvane::IdleSignal>();
  linkvane::IdleSignal* signal = idle.get();
  {
    std::lock_guard lock(m_idleLock);
    // Signals whose handlers returned are done with.
    std::erase_if(m_idle, [](const std::unique_ptr<linkvane::IdleSignal>& s) { return s->IsSet(); });
    // Stored before Dispose is called, since the notification may come at once. The unique_ptr
    // keeps the signal's address fixed while the vector grows.
    m_idle.push_back(std::move(idle));
  }
  stream->Dispose(signal, &linkvane::IdleSignal::Notify);
}

// A disposal still waiting for EndUse counts as not returned, because its signal does not exist
// yet.
bool CAdvPeerLiveStream::HandlersReturned() {
  std::lock_guard lock(m_idleLock);
  if (m_disposeAtEndUse != nullptr) return false;
  for (auto& idle : m_idle) {
    if (!idle->IsSet()) return false;
  }
  return true;
}

// keepState closes the stream but keeps profile, counts and handlers for a reopening, and wins
// over onlyWhenUnreferenced. Otherwise the state is reset too, unless the second flag is set and a
// channel is still referenced.
void CAdvPeerLiveStream::Close(bool keepState, bool onlyWhenUnreferenced) {
  if (keepState) {
    DisposeStream();
    m_started = false;
    return;
  }
  if (onlyWhenUnreferenced && (GetVideoMask() != 0 || GetAudioMask() != 0)) return;
  DisposeStream();
  m_started = false;
  Reset();
}

void CAdvPeerLiveStream::Reset() {
  m_profile = -1;
  for (int i = 0; i < kChannels; ++i) {
    m_videoRefs[i] = 0;
    m_audioRefs[i] = 0;
  }
  m_handlers = CPeerStreamHandlers();
}

// The stream and m_started are not copied, so two wrappers do not end up disposing the same
// stream.
void CAdvPeerLiveStream::CopyState(const CAdvPeerLiveStream& other) {
  if (&other == this) return;
  m_profile = other.m_profile;
  for (int i = 0; i < kChannels; ++i) {
    m_videoRefs[i] = other.m_videoRefs[i];
    m_audioRefs[i] = other.m_audioRefs[i];
  }
  m_handlers = other.m_handlers;
}

// Without a stream the profile can only be remembered, and only if storeWhenClosed allows it. With
// one, a negative profile stands for the active one when permitted, and m_profile changes only
// after the SDK has accepted the switch.
bool CAdvPeerLiveStream::SetActiveProfile(int profile, bool useCurrentWhenNegative, bool storeWhenClosed) {
  if (m_stream == nullptr) {
    if (!storeWhenClosed) return false;
    if (profile >= 0) m_profile = profile;
    return true;
  }
  const int active = m_stream->Active();
  if (profile < 0) {
    if (!useCurrentWhenNegative) return false;
    profile = active;
  }
  if (profile < 0 || profile >= m_stream->Available()) return false;
  if (profile == active) return true;
  const linkvane::PeerResult result = m_stream->SetActive(profile);
  if (!result) {
    Trace_PeerError(result);
    return false;
  }
  m_profile = profile;
  return true;
}

// A stream already started answers true and the given masks and profile are not applied. Failures
// to set the profile or mask are traced and the start goes on; only a failed Start gives false.
bool CAdvPeerLiveStream::Start(uint32_t videoMask, uint32_t audioMask, int profile) {
  if (m_started) return true;
  if (m_stream == nullptr) return false;
  if (profile >= 0 && profile < m_stream->Available()) {
    const linkvane::PeerResult active = m_stream->SetActive(profile);
    if (!active) Trace_PeerError(active);
    m_profile = profile;
  }
  const linkvane::PeerResult mask = m_stream->SetChannelMask(videoMask, audioMask);
  if (!mask) Trace_PeerError(mask);
  const linkvane::PeerResult started = m_stream->Start();
  if (!started) {
    Trace_PeerError(started);
    return false;
  }
  m_started = true;
  return true;
}
