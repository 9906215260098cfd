#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "linkvane/Linkvane.h"

class CDevice;
class CDeviceStreams;

// The five stream handlers a device gives every stream it opens: error, video, audio, backup
// progress and completion. Video and audio take the stream wrapper as context, the others the
// device.
struct CPeerStreamHandlers {
  linkvane::Event<linkvane::ErrorEventArgs>::Handler error = nullptr;
  linkvane::Event<linkvane::VideoEventArgs>::Handler video = nullptr;
  linkvane::Event<linkvane::AudioEventArgs>::Handler audio = nullptr;
  linkvane::Event<linkvane::BackupProgressEventArgs>::Handler progress = nullptr;
  linkvane::Event<linkvane::CompletedEventArgs>::Handler completed = nullptr;
};

void PeerEvent_StreamErrorOccurred(void* context, const linkvane::ErrorEventArgs& args);
void PeerEvent_VideoArrived(void* context, const linkvane::VideoEventArgs& args);
void PeerEvent_AudioArrived(void* context, const linkvane::AudioEventArgs& args);
void PeerEvent_BackupProgressChanged(void* context, const linkvane::BackupProgressEventArgs& args);
void PeerEvent_Completed(void* context, const linkvane::CompletedEventArgs& args);

// The five handlers above.
const CPeerStreamHandlers& PeerEvent_StreamHandlers();

// Traces a failed SDK call as "[ERROR] : <message>\n".
void Trace_PeerError(const linkvane::PeerResult& result);

// One SDK stream with per-channel video and audio reference counts: channel n is on in a mask
// exactly while its count is above 0. Every member is guarded by the owning device's mutex,
// except the disposal signals, which have their own lock.
class CAdvPeerLiveStream {
 public:
  static constexpr int kChannels = 32;

  CAdvPeerLiveStream() = default;
  CAdvPeerLiveStream(const CAdvPeerLiveStream&) = delete;
  CAdvPeerLiveStream& operator=(const CAdvPeerLiveStream&) = delete;
  virtual ~CAdvPeerLiveStream();

  // Creates the SDK stream when none is held and subscribes the non-null handlers.
  virtual bool Open(linkvane::Peer* peer, CDevice* device, const CPeerStreamHandlers* handlers);
  // keepState: dispose the SDK stream, keep profile, references and handlers. Otherwise
  // (unless onlyWhenUnreferenced and a mask is not 0) dispose and forget everything.
  virtual void Close(bool keepState, bool onlyWhenUnreferenced);
  virtual void Reset();
  virtual void CopyState(const CAdvPeerLiveStream& other);

  bool SetActiveProfile(int profile, bool useCurrentWhenNegative, bool storeWhenClosed);
  uint32_t GetVideoMask() const { return MaskOf(m_videoRefs); }
  uint32_t GetAudioMask() const { return MaskOf(m_audioRefs); }
  // Zero the first `capacity` entries and copy min(capacity, 32) counts; always 32.
  int GetVideoRefCounts(int* out, int capacity) const { return CopyRefs(m_videoRefs, out, capacity); }
  int GetAudioRefCounts(int* out, int capacity) const { return CopyRefs(m_audioRefs, out, capacity); }
  // +1 (add) or -1 (never below 0); channel -1 changes the first min(count, 32) channels.
  bool AdjustVideoRef(bool add, int channel, unsigned count, bool* changed);
  bool AdjustAudioRef(bool add, int channel, unsigned count, bool* changed);
  // On a started stream: adjust and send the masks (unless skipIfSame and the adjusted mask
  // equals `expected`).
  bool ApplyVideoRef(bool add, int channel, unsigned count, bool skipIfSame, uint32_t expected);
  bool ApplyAudioRef(bool add, int channel, unsigned count, bool skipIfSame, uint32_t expected);
  bool ReapplyChannelMask(bool skipIfSame, uint32_t video, uint32_t audio);
  bool Start(uint32_t videoMask, uint32_t audioMask, int profile);

  // Keeps `profile` as the stream's profile, to be made active by whoever talks to the recorder
  // next; -1 keeps the current one. False (nothing kept) when an open stream has no such profile.
  bool RequestProfile(int profile);

  // A caller that makes SDK calls on the stream outside the device mutex brackets them with
  // these two (device mutex held for each): a Close in between keeps the SDK stream alive, and
  // EndUse disposes of it.
  linkvane::PeerStream* BeginUse();
  void EndUse();
  // Takes a stream created by the caller (not open); subscribes the handlers as Open does.
  void Adopt(linkvane::PeerStream* stream, CDevice* device, const CPeerStreamHandlers* handlers);
  void MarkStarted() { m_started = m_stream != nullptr; }

  // What the device's worker is to bring the recorder to for this stream, and what the
  // recorder last took; guarded by the device mutex.
  struct SyncState {
    bool wanted = false;     // the current connection should have this stream open
    bool wantStart = false;  // and started
    bool resume = false;     // a recorded stream reopens from its resume position
    bool sentValid = false;
    uint32_t sentVideo = 0;
    uint32_t sentAudio = 0;
  } m_sync;

  bool IsOpen() const { return m_stream != nullptr; }
  bool IsStarted() const { return m_started; }
  int GetProfile() const { return m_profile; }
  linkvane::PeerStream* GetStream() const { return m_stream; }
  const CPeerStreamHandlers& GetHandlers() const { return m_handlers; }

  // The device's stream part this wrapper belongs to; set once before the first Open.
  void SetOwner(CDeviceStreams* owner) { m_owner = owner; }
  CDeviceStreams* GetOwner() const { return m_owner; }
  // True once no handler of a stream this wrapper disposed can still be running.
  bool HandlersReturned();
  // The device the stream registry holds this wrapper for (null when it holds none): a copy
  // of the registry's record, so the frame path need not take the registry's lock per frame.
  void SetRegisteredDevice(CDevice* device) const { m_registered.store(device, std::memory_order_release); }
  CDevice* GetRegisteredDevice() const { return m_registered.load(std::memory_order_acquire); }

 protected:
  static uint32_t MaskOf(const int (&refs)[kChannels]);
  static int CopyRefs(const int (&refs)[kChannels], int* out, int capacity);
  static bool AdjustRefs(int (&refs)[kChannels], bool add, int channel, unsigned count, bool* changed);
  bool ApplyRef(int (&refs)[kChannels], bool add, int channel, unsigned count, bool skipIfSame, uint32_t expected);
  void Subscribe(CDevice* device, const CPeerStreamHandlers* handlers);
  // Hands the SDK stream to the SDK's disposal, keeping a signal for its last handler; one in
  // use outside the device mutex goes at EndUse.
  void DisposeStream();
  void DisposeNow(linkvane::PeerStream* stream);

  linkvane::PeerStream* m_stream = nullptr;
  bool m_started = false;
  int m_profile = -1;
  int m_videoRefs[kChannels] = {};
  int m_audioRefs[kChannels] = {};
  CPeerStreamHandlers m_handlers;

 private:
  CDeviceStreams* m_owner = nullptr;
  mutable std::atomic<CDevice*> m_registered{nullptr};
  std::mutex m_idleLock;
  std::vector<std::unique_ptr<linkvane::IdleSignal>> m_idle;  // guarded by m_idleLock
  // The stream between BeginUse and EndUse, and one a Close let go of meanwhile (m_idleLock).
  linkvane::PeerStream* m_inUse = nullptr;
  linkvane::PeerStream* m_disposeAtEndUse = nullptr;
};
