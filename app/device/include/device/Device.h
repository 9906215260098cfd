#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/Clock.h"
#include "device/DeviceSeams.h"
#include "foundation/DeviceRecords.h"
#include "foundation/Guid.h"
#include "foundation/Locks.h"
#include "interfaces/DeviceOperate.h"
#include "interfaces/DeviceStream.h"
#include "foundation/Thread.h"

namespace linkvane {
class Peer;
class PeerPTZ;
class PeerResult;
class IdleSignal;
struct DisConnectionEventArgs;
}  // namespace linkvane

class CDevice;
class CDeviceManager;

// A failed connection's SDK message in the program's own words for the operator.
std::string DeviceConnect_Reason(const std::string& message);

// The six device-event handlers a device subscribes on every connection; the device manager
// supplies them (DeviceThreads.cpp). Each takes the device as its context.
struct CPeerEventHandlers;

// The live and recorded streams of a device as connecting and closing drive them. The stream
// code provides them; a device without them has no streams to bring up or close.
class IDeviceStreams {
 public:
  virtual ~IDeviceStreams() = default;
  // After a successful connection, under the device mutex: bring the live stream and the
  // recorded streams up again with the references they kept; `resume` is set when the last
  // close was an error or a lost connection.
  virtual void OnConnected(CDevice& device, linkvane::Peer& peer, bool resume) = 0;
  // First step of CDevice::Close: close the streams (reason 1 keeps their state for the next
  // connection, reason 0 forgets it).
  virtual void OnClose(CDevice& device, int reason) = 0;
  // True once no SDK handler of a disposed stream can still be running.
  virtual bool HandlersReturned() = 0;
  // Called now and then by the reconnect thread: work that waits on a worker that could not
  // be started tries again.
  virtual void Poll() {}
};

// One recorder as the device service sees it: stored identity and account and, while
// connected, the SDK connection with the recorder's details, channels and device events.
// The device manager owns every CDevice; the reconnect thread connects it, the disconnect thread
// handles a dropped connection, a close thread closes it when it is removed.
class CDevice {
 public:
  enum { CLOSE_USER = 0, CLOSE_LOST = 1 };

  CDevice();
  // Identity, product, account and password; a new GUID and no connection state.
  CDevice(const CDevice& other);
  CDevice(const std::string& address, int port, int id, const GUID* guid);
  // An empty alias becomes the address.
  CDevice(const std::string& address, int port, const std::string& alias, const std::string& account,
          const std::string& password, int id);
  // From the records the device-list file fills; a new GUID.
  CDevice(const CDeviceIdentity& identity, const CDeviceAccount& account);
  CDevice& operator=(const CDevice&) = delete;
  ~CDevice();

  // Runtime (clock, timing, thread start) and manager; set by the manager when it takes the
  // device, before any thread touches it.
  void Attach(CDeviceManager* manager, const CDeviceRuntime* runtime);
  CDeviceManager* GetManager() const { return m_manager; }
  const CDeviceRuntime& Runtime() const { return *m_runtime; }
  // The stream code's part of the device; owned from here on.
  void SetStreams(std::unique_ptr<IDeviceStreams> streams);
  IDeviceStreams* GetStreams() const { return m_streams.get(); }

  // Installs the device-event handlers used from the next connection on.
  void SetPeerEventHandlers(const CPeerEventHandlers* handlers);

  // One connection poll with the stored identity and account: starts the connection thread
  // when none runs, waits for it briefly and collects it when it has ended. True only when a
  // finished, successful connection was collected now. False at once, with nothing sent, while
  // the account cannot log in (CDeviceAccount::CanLogIn). A connection lost before it was
  // collected counts as a failed attempt. Makes no blocking SDK call: the streams come up on
  // the device's worker.
  bool Connect();
  bool ConnectEx(const std::string& address, int port, const std::string& alias, const std::string& account,
                 const std::string& password, const CPeerEventHandlers* handlers);
  // A caller that works on the device outside the registry lock holds a pin: a pinned device
  // is not freed (HandlersReturned answers false).
  void Pin() { ++m_pins; }
  void Unpin() { --m_pins; }
  static int ConnectThreadProc(CDevice* device);
  // Connection thread body: connects a new Peer to the address and account the attempt was
  // started with. The Peer is handed to the device by whoever collects the thread.
  int ConnectPeer();

  // Closes the connection; reason CLOSE_USER forgets handlers and stream state, CLOSE_LOST keeps
  // them so the next connection reopens what was open. Waits for no recorder: the session is
  // shut down at once (a call in flight on it fails) and an attempt in progress is called off.
  void Close(int reason);
  static int CloseThreadProc(CDevice* device);
  // Dropped connection (disconnect thread): close with CLOSE_LOST and tell the device's own
  // operate listeners. `connection` names the lost connection (GetLostConnection); a drop of
  // one that is no longer the device's live connection (closed by a modification, replaced by
  // a reconnect) is ignored and answers false. 0: whatever connection the device has.
  bool HandleConnectionLost(uint64_t connection = 0);
  // The number of the newest connection whose loss the SDK raised (0: none).
  uint64_t GetLostConnection();

  // Close thread, run by the manager when the device is removed.
  bool StartCloseThread();
  bool HasCloseThread() const { return m_closeThread.joinable(); }
  // Waits up to `ms` of the clock; true when the thread ended (it is then joined and its exit
  // code stored).
  bool WaitCloseThread(uint32_t ms);
  int GetCloseExitCode() const { return m_closeExitCode; }
  // Closed on the removing thread because no close thread could be started.
  void SetClosedInPlace() { m_closedInPlace = true; }
  bool IsClosedInPlace() const { return m_closedInPlace; }
  // The close ran to its end: its thread was collected, or it ran on the removing thread.
  bool IsCloseFinished() const { return m_closeFinished || m_closedInPlace; }
  // True once no SDK handler of any connection or stream of this device can still run, so the
  // device may be freed.
  bool HandlersReturned();
  // Deleted Peers whose final-handler signal is still kept (diagnostics and tests).
  size_t GetPendingReleaseCount();

  GUID GetGUID(GUID* out = nullptr) const;
  std::string GetChannelName(int channel);
  // Channels of the connected recorder; -1 when not connected.
  int GetChannelCount();
  // A copy of the channel list (empty when not connected).
  CDeviceChannelList CopyChannels();
  // `password` in the clear; the kept one is opened for the comparison and wiped after it.
  bool IsSameDevice(const std::string& address, int port, const std::string& account,
                    const std::string& password) const;
  // The kept password in the clear, for one use that wipes it after (OPENSSL_cleanse). While a
  // password cipher has a key, m_account.m_password holds only the stored form, bound to the
  // device's address, port and account; without one it holds the password as given. False (and
  // `plain` empty) when the stored form does not open.
  bool OpenPassword(std::string& plain) const;
  void ClearInfo();
  CDevice& CopyInfo(const CDevice& source);

  bool IsConnected() const { return m_connected.load() != 0; }
  bool IsConnecting() const { return m_connecting.load() != 0; }
  uint32_t GetConnectStart() const { return m_connectStart.load(); }
  int GetLastCloseReason();
  void SetRetryGap(uint32_t gapMs, uint32_t tick) {
    m_retryGap = gapMs;
    m_retryTick = tick;
  }
  uint32_t GetRetryGap() const { return m_retryGap.load(); }
  uint32_t GetRetryTick() const { return m_retryTick.load(); }
  // The device mutex: guards the connection state; re-entrant.
  CMutex& Mutex() { return m_mutex; }
  // The SDK connection; the caller holds the device mutex.
  linkvane::Peer* GetPeerLocked() { return m_peer.get(); }
  // The same, kept alive for a caller that uses it after letting go of the device mutex: a
  // close meanwhile only lets go of the device's own hold.
  std::shared_ptr<linkvane::Peer> SharePeerLocked() { return m_peer; }
  // The number of the collected connection, 0 while there is none; the caller holds the
  // device mutex. Work made on a connection compares it before it takes effect.
  uint64_t GetLiveConnectionLocked() {
    std::lock_guard lock(m_lossLock);
    return m_liveConnection;
  }

  // Why the last connection attempts failed, in the program's own words; empty while
  // connected or before any attempt failed.
  std::string GetConnectReason();

  // Device events (SDK threads).
  void OnErrorOccurred(const std::string& message);
  void OnChannelEvents(const std::vector<int>& active, int activeCode, const std::vector<int>& inactive,
                       int inactiveCode);
  // A video-loss event: reported as channel events and to the frame sinks.
  void OnVideoLossChanged(const std::vector<int>& lost, const std::vector<int>& restored);
  void OnRecordStatusChanged(int channel);

  // Reports to the device's status listeners, from the last registered to the first.
  void ReportConnectionStatus(const std::string& address, int port, const std::string& alias, int status);
  // GUID, address, port and alias, read under the device mutex.
  CDeviceReportInfo GetReportInfo();
  // Changes alias and account (password and its readability) under the device mutex; an
  // attempt in progress, made with the account before, is called off.
  void SetAliasAndAccount(const std::string& alias, const CDeviceAccount& account);

  // ---- Streams, PTZ and lists: implemented in DeviceStreams.cpp, DevicePTZ.cpp and
  // DeviceDataLists.cpp; the state lives in the CDeviceStreams part (DeviceStreams.h). ----
  // Live stream. Channel 0..31, or -1 for the first min(channel count, 32) channels.
  bool StartLiveStream(int profile, int channel, bool keepWhenOffline);
  // Removes one video reference; audio references belong to whoever added them.
  bool StopLiveStream(int channel);
  void CloseLiveStream(int reason);
  bool AdjustLiveVideoRef(bool add, int channel, bool* changed);
  bool AdjustLiveAudioRef(bool add, int channel, bool* changed);
  bool ApplyLiveVideoRef(bool add, int channel, bool skipIfSame, uint32_t expectedMask);
  bool ApplyLiveAudioRef(bool add, int channel, bool skipIfSame, uint32_t expectedMask);
  // Either may be null. The sink is told at once which channels have lost their video now.
  void AddStreamCallbacks(IDeviceStreamStatusCallback* status, IDeviceOP_Stream_StreamCallback* sink);
  // Recorded streams, by their GUID; a zero GUID answers false, 0 or nothing.
  GUID PrepareRecordedStream(const COleDateTime* start, const COleDateTime* end, bool bounded, bool* created);
  bool StartRecordedStream(int profile, const GUID& stream, bool registerIt);
  GUID OpenRecordedStream(int profile, int channel, const COleDateTime* start, const COleDateTime* end,
                          bool bounded);
  void CloseRecordedStream(IDeviceOP_Stream_StreamCallback* sink, int channel, const GUID& stream);
  void RemoveRecordedStream(const GUID& stream, bool onlyWhenUnreferenced);
  void CloseRecordedStreams(int reason);
  bool SetRecordedStreamProfile(const GUID& stream, int profile);
  uint32_t GetRecordedVideoMask(const GUID& stream);
  uint32_t GetRecordedAudioMask(const GUID& stream);
  bool AdjustRecordedVideoRef(const GUID& stream, bool add, int channel, bool* changed);
  bool AdjustRecordedAudioRef(const GUID& stream, bool add, int channel, bool* changed);
  bool ApplyRecordedVideoRef(const GUID& stream, bool add, int channel, bool skipIfSame, uint32_t expectedMask);
  bool ApplyRecordedAudioRef(const GUID& stream, bool add, int channel, bool skipIfSame, uint32_t expectedMask);
  bool ReapplyRecordedChannelMask(const GUID& stream, bool skipIfSame, uint32_t videoMask, uint32_t audioMask);
  // PTZ of a channel of the connected recorder.
  bool HasPTZ(int channel);
  bool IsPTZEnabled(int channel);
  bool CanPTZZoom(int channel);
  bool CanPTZZoomReset(int channel);
  bool CanPTZFocus(int channel);
  bool CanPTZAutoFocus(int channel);
  bool CanPTZIris(int channel);
  bool CanPTZAutoIris(int channel);
  bool CanPTZPreset(int channel);
  bool MovePTZ(int channel, double pan, double tilt, bool flag);
  bool MovePTZDirection(int channel, int direction, uint8_t flag, float speed);
  bool ZoomPTZ(int channel, double speed, bool flag);
  bool FocusPTZ(int channel, double speed, bool flag);
  bool IrisPTZ(int channel, double speed, bool flag);
  bool StopPTZ(int channel);
  int ResetPTZZoom(int channel);
  bool AutoFocusPTZ(int channel);
  bool AutoIrisPTZ(int channel);
  int GetPTZPresets(int channel, int* presets, int capacity);
  bool SetPTZPreset(int channel, int preset);
  bool GoPTZPreset(int channel, int preset);
  // Queues a read of the preset lists of every PTZ channel of the connection (the streams
  // part's worker reads them); the caller holds the device mutex.
  void RefreshAllPresetsLocked();
  // Record list (synchronous) and log list (answered later by the log-list event).
  bool GetRecordedList(std::vector<CRecordedRange>& out);
  bool RequestLogList();
  // ---- end of streams, PTZ and lists ----

  CDeviceIdentity m_identity;
  CDeviceProductInfo m_product;
  CDeviceAccount m_account;  // its password: see OpenPassword

  // Report lists; not owning.
  CAdvLockedPtrArray<IDeviceOperateCallback> m_operateCallbacks;
  CAdvLockedPtrArray<IDeviceStatusCallback> m_statusCallbacks;
  CAdvLockedPtrArray<IDeviceStreamStatusCallback> m_streamStatusCallbacks;
  CAdvLockedPtrArray<IDeviceOP_Stream_StreamCallback> m_streamCallbacks;
  // Channels (bit n = channel n) the recorder said lost their video on this connection; guarded
  // by m_streamCallbacks, so a sink added meanwhile hears the state and every change in order.
  uint64_t m_lostVideo = 0;

 private:
  void ResetState(const GUID* guid);
  // Replaces a clear m_account.m_password by its stored form when the cipher can make one; a
  // value that is already this device's stored form stays.
  void SealPassword();
  void ReportChannelEvent(int channel, int code);
  // Hands the peer over to the SDK's disposal; the caller holds the device mutex.
  void ReleasePeerLocked();
  // Takes the device's event handlers off the current Peer; the caller holds the device mutex.
  void UnsubscribeLocked();
  // Reports a device error to the status listeners, from the last registered to the first.
  void ReportError(const std::string& message);
  // A failed attempt's reason, reported when it differs from the last one; device mutex held.
  void ReportConnectReasonLocked(const std::string& reason);
  // Queues a read of the channel's preset list; device mutex held.
  void RefreshPresetsLocked(int channel);
  bool PostPTZ(int channel, bool (*can)(const linkvane::PeerPTZ&),
               std::function<linkvane::PeerResult(linkvane::PeerPTZ&)> call);
  // Takes over the Peer of a finished connection thread; the caller joined it and holds the
  // device mutex.
  void AdoptPendingPeerLocked();
  // Calls off the attempt in progress: its Peer is shut down, so the thread ends at once, and
  // what it made is released when the thread is collected, never taken over. Device mutex held.
  void AbandonAttemptLocked();
  // Joins a called-off attempt's thread once it has ended and releases its Peer. True when no
  // such thread is left. Device mutex held.
  bool CollectAbandonedAttemptLocked();
  // Hands the pending Peer of an attempt nobody takes over to the SDK's disposal.
  void ReleasePendingPeerLocked();

  const CDeviceRuntime* m_runtime = &CDeviceRuntime::Default();
  CDeviceManager* m_manager = nullptr;

  int m_lastCloseReason = 0;  // guarded by the device mutex
  CMutex m_mutex;
  std::shared_ptr<linkvane::Peer> m_peer;  // guarded by the device mutex
  std::atomic<int> m_connected{0};
  std::unique_ptr<IDeviceStreams> m_streams;
  CDeviceChannelList m_channels;  // owned; guarded by the device mutex
  std::map<int, std::vector<int>> m_presets;  // channel -> presets last read; device mutex
  const CPeerEventHandlers* m_handlers = nullptr;          // installed by the manager
  const CPeerEventHandlers* m_activeHandlers = nullptr;    // subscribed on the current peer
  GUID m_guid;

  std::atomic<uint32_t> m_retryGap{0};
  std::atomic<uint32_t> m_retryTick{0};
  // Written under the device mutex; atomic so the termination thread reads them without it.
  std::atomic<int> m_connecting{0};
  std::atomic<uint32_t> m_connectStart{0};

  // Connection thread: started and collected under the device mutex. While it runs only the
  // thread touches the arguments and uses the pending Peer (made before it starts, so a close
  // may shut it down meanwhile); joining it hands them back.
  COrlaThread m_connectThread;
  bool m_attemptAbandoned = false;  // the running attempt was called off; device mutex
  std::unique_ptr<CClockEvents> m_connectDone;
  int m_connectExitCode = 0;
  bool m_loginWithheldTraced = false;  // the unreadable password was traced once
  bool m_passwordSealed = false;       // m_account.m_password is the stored form
  std::string m_connectFailure;        // the SDK's message of the thread's failed attempt
  std::string m_connectReason;         // the last reason reported; device mutex
  struct ConnectArgs {
    std::string address;
    int port = 0;
    std::string account;
    std::string password;
    uint64_t connection = 0;
  } m_connectArgs;
  // One Peer as its handlers see it: its final-handler signal, the device and the number of
  // the connection attempt that made it.
  struct PeerWatch;
  static void OnPeerLost(void* watch, const linkvane::DisConnectionEventArgs& args);
  std::unique_ptr<linkvane::Peer> m_pendingPeer;
  std::unique_ptr<PeerWatch> m_pendingIdle;
  std::unique_ptr<PeerWatch> m_peerIdle;  // final-handler signal of m_peer

  // Connection numbers: every attempt gets the next one. The loss handler of a Peer runs on an
  // SDK thread and forwards only a loss of the live (collected) connection; one that came
  // before the collection makes the collection fail.
  uint64_t m_connectionCount = 0;  // guarded by the device mutex
  std::mutex m_lossLock;           // a leaf: guards the three below
  uint64_t m_liveConnection = 0;
  uint64_t m_lostConnection = 0;
  void (*m_lossHandler)(void*, const linkvane::DisConnectionEventArgs&) = nullptr;
  std::atomic<int> m_pins{0};

  // Close thread: started by the manager on removal; waited for by the termination thread.
  COrlaThread m_closeThread;
  std::unique_ptr<CClockEvents> m_closeDone;
  int m_closeExitCode = -1;
  int m_closeExitPending = -1;
  bool m_closeFinished = false;
  bool m_closedInPlace = false;

  // Final-handler signals of deleted Peers whose handlers may still be running.
  std::vector<std::unique_ptr<PeerWatch>> m_releases;  // guarded by the device mutex
};
