#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "device/Device.h"
#include "device/DeviceLiveStream.h"
#include "device/DeviceRecordedStream.h"

// A device's streams: the one shared live stream, the recorded streams, and the frame and
// stream-status delivery of them. Operations run under the device mutex (the CDevice stream
// operations forward here); frame delivery runs on SDK threads under the device's sink-list lock
// and takes only this object's leaf lock, never the device mutex.
//
// Every call that reaches the recorder runs on the device's own worker thread, in the order the
// callers made them, without the registry lock or the device mutex. The streams' reference
// counts, profiles and wanted state follow the callers at once, connected or not; the worker
// brings the recorder in line with them (creates and starts each wanted stream on the current
// connection, sends the channel masks and the profile), and runs the posted commands (PTZ, list
// requests) between those passes. So no caller, the UI thread above all, waits for a recorder.
class CDeviceStreams : public IDeviceStreams {
 public:
  explicit CDeviceStreams(CDevice& device);
  ~CDeviceStreams() override;

  // The streams of `device`, created (and brought up when the device is connected) when the
  // device has none yet. The caller holds the device mutex.
  static CDeviceStreams& Of(CDevice& device);

  // IDeviceStreams (under the device mutex).
  void OnConnected(CDevice& device, linkvane::Peer& peer, bool resume) override;
  void OnClose(CDevice& device, int reason) override;
  bool HandlersReturned() override;
  void Poll() override;

  CAdvPeerLiveStream& Live() { return m_live; }

  // Queues `task` on the device's worker, after everything queued before it. The task runs
  // with no lock held. False when the worker cannot be started (the task is dropped).
  bool Post(std::function<void()> task);

  // Live stream (device mutex held by the caller). Start and stop add and remove a video
  // reference; a start while offline is refused unless keepWhenOffline. Channel -1 stands for
  // the recorder's channels, as many as it had when last connected.
  bool StartLiveStream(int profile, int channel, bool keepWhenOffline);
  bool StopLiveStream(int channel);
  void CloseLiveStream(int reason);
  // Adjust changes the counts only; Apply also has the masks sent (unless skipIfSame and the new
  // mask equals `expected`), as Reapply does.
  bool AdjustLiveRef(bool video, bool add, int channel, bool* changed);
  bool ApplyLiveRef(bool video, bool add, int channel, bool skipIfSame, uint32_t expected);
  bool ReapplyLiveMask(bool skipIfSame, uint32_t video, uint32_t audio);
  bool SetLiveProfile(int profile);

  // Recorded streams (device mutex held by the caller).
  GUID PrepareRecordedStream(const COleDateTime* start, const COleDateTime* end, bool bounded, bool* created);
  bool StartRecordedStream(int profile, const GUID& stream, bool registerIt);
  GUID OpenRecordedStream(int profile, int channel, const COleDateTime* start, const COleDateTime* end, bool bounded);
  void CloseRecordedStream(IDeviceOP_Stream_StreamCallback* sink, int channel, const GUID& stream);
  void RemoveRecordedStream(const GUID& stream, bool onlyWhenUnreferenced);
  void CloseRecordedStreams(int reason);
  // The wrapper with that GUID, last first; null for none or the zero GUID.
  CAdvPeerRecordedStream* FindRecorded(const GUID& stream);
  int GetRecordedCount();
  bool AdjustRecordedRef(const GUID& stream, bool video, bool add, int channel, bool* changed);
  bool ApplyRecordedRef(const GUID& stream, bool video, bool add, int channel, bool skipIfSame, uint32_t expected);
  bool ReapplyRecordedMask(const GUID& stream, bool skipIfSame, uint32_t video, uint32_t audio);
  bool SetRecordedProfile(const GUID& stream, int profile);

  // Frame path (SDK threads).
  // Stores the time as the resume position of `wrapper` when it is one of this device's
  // recorded streams and answers its GUID; the zero GUID otherwise.
  GUID SetRecordedStreamPosition(const CAdvPeerLiveStream* wrapper, const COleDateTime& time);
  void OnVideoArrived(const linkvane::VideoEventArgs& args, const CAdvPeerLiveStream* wrapper);
  void OnAudioArrived(const linkvane::AudioEventArgs& args, const CAdvPeerLiveStream* wrapper);
  void OnStreamErrorOccurred(const std::string& message);
  void OnBackupProgressChanged(int percentage);
  // `wrapper`: the stream that completed (a recorded one tells its frame sinks it ended).
  void OnStreamCompleted(bool terminated, const CAdvPeerLiveStream* wrapper = nullptr);
  // Tells the frame sinks that a recorded stream stopped for good (refused, failed or ended).
  void NotifyStreamStopped(const GUID& stream, const char* reason, bool terminated);

  CDevice& Device() { return m_device; }

 private:
  unsigned ChannelCountFor(int channel);
  // Worker: started on first need (through the runtime's thread seam), ended by the destructor.
  // KickLive asks for a pass over the streams.
  void KickLive();
  bool StartWorkerLocked();  // m_liveLock held
  void LiveLoop();
  enum class StepResult { Idle, Again, Failed };
  // One pass over every stream: create and start what the current connection should have, or
  // send what changed. Again: another pass is due at once; Failed: a live stream is wanted and
  // could not be created (tried again after a back-off).
  StepResult LiveStep();
  // One stream: the live one (`recorded` zero) or the recorded one with that GUID.
  StepResult SyncStream(const GUID& recorded);
  CAdvPeerLiveStream* FindSynced(const GUID& recorded);
  void RegisterStream(CAdvPeerLiveStream* stream);
  void UnregisterStream(CAdvPeerLiveStream* stream);
  // Takes the wrapper out of the array (under the leaf lock) and keeps it until its handlers
  // returned.
  void RetireRecorded(CAdvPeerRecordedStream* stream);
  void FreeReturnedRetired();
  std::shared_ptr<const CDeviceReportInfo> Info();
  // Walks the frame sinks from the last to the first and hands the frame to each that accepts
  // it; `deliver`(sink, stream GUID, device info, time) makes the call of the frame's medium.
  template <class Args, class Deliver>
  void DeliverFrame(const Args& args, const CAdvPeerLiveStream* wrapper, EM_StreamOP_StreamKind liveKind,
                    EM_StreamOP_StreamKind recordedKind, Deliver deliver);
  template <class Report>
  void ReportStreamStatus(Report report);

  CDevice& m_device;
  CAdvPeerLiveStream m_live;
  unsigned m_knownChannels = 0;  // of the last connection; device mutex

  std::mutex m_liveLock;  // a leaf: the worker's queue and wake-up
  std::condition_variable m_liveWake;
  bool m_liveDirty = false;
  bool m_liveStop = false;
  bool m_workerFailed = false;  // the worker could not be started; Poll tries again
  std::deque<std::function<void()>> m_tasks;
  // Back-off of a live stream whose create failed (worker thread only).
  uint32_t m_retryDelayMs = 0;
  COrlaThread m_liveThread;

  // The recorded wrappers, owned. Changed under the device mutex and the leaf lock; the frame
  // path reads them under the leaf lock only.
  std::mutex m_leafLock;
  std::vector<CAdvPeerRecordedStream*> m_recorded;
  // Wrappers taken out whose disposed streams may still run a handler; device mutex.
  std::vector<std::unique_ptr<CAdvPeerRecordedStream>> m_retired;
  // The device's identity as frames carry it, refreshed at every connection; leaf lock.
  std::shared_ptr<const CDeviceReportInfo> m_info;
};
