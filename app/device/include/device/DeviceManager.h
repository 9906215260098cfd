#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/Clock.h"
#include "device/Device.h"
#include "device/DeviceOperateDataProcessor.h"
#include "device/DeviceSeams.h"
#include "device/LabelRegistry.h"
#include "foundation/Guid.h"
#include "foundation/Locks.h"
#include "interfaces/DeviceOperate.h"
#include "foundation/Thread.h"

// The one object through which the program reaches recorders: the device registry, the devices
// still closing after removal, the queue of dropped connections and the worker threads
// (reconnect, disconnect, data, termination; the label operation thread is the base part's).
class CDeviceManager : public CDeviceOperateDataProcessor, public ILabelDeviceDirectory {
 public:
  // `runtime` (clock, timing, thread start) must outlive the manager; null = the product's.
  explicit CDeviceManager(ITerminationProcessCallback* termination, const CDeviceRuntime* runtime = nullptr);
  CDeviceManager(const CDeviceManager&) = delete;
  CDeviceManager& operator=(const CDeviceManager&) = delete;
  ~CDeviceManager() override;

  // The labels, kept in the device-list file at `path`; label texts from `texts` (may be null).
  // Called once, before StartThreads; the label operation thread runs their queued operations.
  void InitLabels(const std::string& path, const CVerbaloManager* texts);
  // Null until InitLabels.
  CLabelRegistry* Labels() { return m_labels.get(); }

  // ILabelDeviceDirectory, over the device registry.
  bool FindDeviceById(int32_t id, CDeviceIdentity& identity, GUID& guid) override;
  bool FindDeviceByGuid(const GUID& guid, CDeviceIdentity& identity) override;
  std::string GetChannelName(const GUID& guid, int channel) override;

  // Calls up to the main window; set once before StartThreads. Null = none.
  void SetHost(IDeviceManagerHost* host) { m_host = host; }
  // The data dispatcher and the devices' list requests; set once before StartThreads.
  void SetDataService(IDeviceDataService* service) { m_dataService = service; }

  // Threads.
  void StartThreads();
  // Stops the reconnect, disconnect and data threads.
  void StopThreads();
  void SetFastReconnect();

  // Registration of report interfaces.
  void AddDeviceOperateCallback(IDeviceOperateCallback* callback);
  void AddDeviceStatusCallback(const GUID* device, IDeviceStatusCallback* callback);
  void RemoveAllDeviceCallbacks();
  void RemoveDeviceCallbacks(const GUID* device);
  void AddDeviceStreamCallback(const GUID* device, IDeviceStreamStatusCallback* status,
                               IDeviceOP_Stream_StreamCallback* sink);
  void RemoveStreamCallbackFromAll(IDeviceOP_Stream_StreamCallback* sink);
  void RemoveStreamCallback(const GUID* device, IDeviceOP_Stream_StreamCallback* sink);
  void RemoveAllStreamCallbacks();
  void RemoveStreamCallbacks(const GUID* device);

  // Queries.
  bool IsDeviceConnected(const GUID* device);
  // The started flag of the device's live stream; false when no device matches.
  bool IsLiveStreamStarted(const GUID* device);
  int GetDeviceCount(bool lock);
  bool GetDevice(const GUID* device, CDevice* out);
  bool GetDeviceByAddress(const std::string& address, int port, CDevice* out);
  int GetChannelCount(const GUID* device);
  std::string GetChannelName(const GUID* device, int channel);

  // Device operations (UI thread).
  // Takes the device unless it is refused (null or the same as a registered one): then it is
  // deleted when `deleteWhenRefused`, and the zero GUID is answered.
  GUID AddDevice(CDevice* device, bool deleteWhenRefused, uint32_t retryGapMs);
  GUID AddDeviceCopy(const CDevice& device);
  bool ModifyDevice(const CDevice& device);
  // Why the device's last connection attempts failed (CDevice::GetConnectReason); empty for
  // none or a device not registered.
  std::string GetDeviceConnectReason(const GUID* device);
  // Removes the one device with that GUID; a null or zero GUID removes nothing.
  bool RemoveDevice(const GUID* device, bool onlyConnected = false);
  // Removes every device (only the connected ones with `onlyConnected`).
  bool RemoveAllDevices(bool onlyConnected = false);
  bool Shutdown();

  // Data requests: store the device in the request slot and wake the data thread. False
  // without a data service.
  bool RequestLogList(const GUID* device);
  bool RequestRecordedList(const GUID* device);

  // Thread steps.
  bool ReconnectPass(int start);
  int ProcessDisconnection();
  int ProcessDataRequest(int kind);
  void ProcessTermination();

  // Called by the SDK handlers.
  // `connection` names the device's lost connection (CDevice::GetLostConnection); a drop
  // whose connection is no longer the device's live one is ignored when it is handled. 0: the
  // device's connection at that moment, whatever it is.
  void QueueDroppedDevice(const GUID& device, uint64_t connection = 0);
  // Copies the report identity of a registered device under the registry lock.
  bool GetReportInfo(const CDevice* device, CDeviceReportInfo& out);

  // ---- Streams, PTZ and lists: implemented in DeviceManagerForwarders.cpp. Each forwarder
  // finds the device under the registry lock and calls it while holding that lock. ----
  int StartLiveStream(const GUID* device, int profile, int channel, bool keepWhenOffline);
  int StopLiveStream(const GUID* device, int channel);
  int SetLiveStreamProfile(const GUID* device, int profile);
  int GetLiveStreamProfile(const GUID* device);
  int GetLiveStreamCount(const GUID* device);
  int GetLiveVideoRefCounts(const GUID* device, int* counts, int capacity);
  int GetLiveAudioRefCounts(const GUID* device, int* counts, int capacity);
  uint32_t GetLiveVideoMask(const GUID* device);
  uint32_t GetLiveAudioMask(const GUID* device);
  int AdjustLiveVideoRef(const GUID* device, bool add, int channel, bool* changed);
  int AdjustLiveAudioRef(const GUID* device, bool add, int channel, bool* changed);
  int ApplyLiveVideoRef(const GUID* device, bool add, int channel, bool skipIfSame, uint32_t expectedMask);
  int ApplyLiveAudioRef(const GUID* device, bool add, int channel, bool skipIfSame, uint32_t expectedMask);
  int ReapplyLiveChannelMask(const GUID* device, bool skipIfSame, uint32_t videoMask, uint32_t audioMask);
  GUID PrepareRecordedStream(const GUID* device, const COleDateTime* begin, const COleDateTime* end, bool bounded,
                             bool* created);
  int StartRecordedStream(const GUID* device, int profile, const GUID* stream, bool registerIt);
  GUID OpenRecordedStream(const GUID* device, int profile, int channel, const COleDateTime* begin,
                          const COleDateTime* end, bool bounded);
  void CloseRecordedStream(const GUID* device, IDeviceOP_Stream_StreamCallback* sink, int channel,
                           const GUID* stream);
  void RemoveRecordedStream(const GUID* device, const GUID* stream, bool onlyWhenUnreferenced);
  int SetRecordedStreamProfile(const GUID* device, const GUID* stream, int profile);
  uint32_t GetRecordedVideoMask(const GUID* device, const GUID* stream);
  uint32_t GetRecordedAudioMask(const GUID* device, const GUID* stream);
  int AdjustRecordedVideoRef(const GUID* device, const GUID* stream, bool add, int channel, bool* changed);
  int AdjustRecordedAudioRef(const GUID* device, const GUID* stream, bool add, int channel, bool* changed);
  int ApplyRecordedVideoRef(const GUID* device, const GUID* stream, bool add, int channel, bool skipIfSame,
                            uint32_t expectedMask);
  int ApplyRecordedAudioRef(const GUID* device, const GUID* stream, bool add, int channel, bool skipIfSame,
                            uint32_t expectedMask);
  int ReapplyRecordedChannelMask(const GUID* device, const GUID* stream, bool skipIfSame, uint32_t videoMask,
                                 uint32_t audioMask);
  // PTZ: the first connected device with that GUID, or with that address and port.
  uint32_t GetPTZCapabilities(const GUID* device, const std::string& address, int port, int channel, int kind);
  void MovePTZ(const GUID* device, const std::string& address, int port, int channel, int direction, float speed,
               bool flag);
  void StopPTZ(const GUID* device, const std::string& address, int port, int channel);
  void OperatePTZLens(const GUID* device, const std::string& address, int port, int channel, int command,
                      bool direction, float speed, bool flag);
  int GetPTZPresets(const GUID* device, const std::string& address, int port, int channel,
                    CPTZPresetData* presets, int capacity);
  // The device's result.
  bool SetPTZPreset(const GUID* device, const std::string& address, int port, int channel, const int* preset);
  void GoPTZPreset(const GUID* device, const std::string& address, int port, int channel, int preset);
  // Stream registry: the frame handlers find a stream's device here.
  void RegisterStream(CDevice* device, const class CAdvPeerLiveStream* stream);
  void UnregisterStream(CDevice* device, const class CAdvPeerLiveStream* stream);
  CDevice* FindStreamDevice(const class CAdvPeerLiveStream* stream);
  class CAdvPeerStreamQueue& StreamRegistry();

 private:
  CDevice* FindConnectedPTZDeviceLocked(const GUID* device, const std::string& address, int port);
  std::once_flag m_streamRegistryOnce;
  std::shared_ptr<class CAdvPeerStreamQueue> m_streamRegistry;  // made on first use

 public:
  // ---- end of streams, PTZ and lists ----

  IDeviceDataService* GetDataService() const { return m_dataService; }
  const CDeviceRuntime& Runtime() const { return *m_runtime; }

  // Counters for diagnostics and tests.
  int GetReconnectPassCount() const { return m_reconnectPasses.load(); }
  int GetTerminationCount();
  int GetDroppedQueueSize();

 private:
  enum class RemoveMode { ByGuid, All };
  bool RemoveDevicesImpl(RemoveMode mode, const GUID* guid, bool onlyConnected);
  // Registry lookups; the caller holds the registry lock.
  CDevice* FindDeviceLocked(const GUID* device);
  CDevice* FindDeviceByAddressLocked(const std::string& address, int port);
  CDevice* FindSameDeviceLocked(const CDevice& device);
  bool CollectClosedDevice(CDevice* device);
  // Destructor, after the termination thread stopped: waits for and frees the removed devices
  // it did not finish, without reports.
  void ReapRemainingDevices();
  void StopTerminationThread();
  void StartLabelThread();
  void StopLabelThread();

  void ReconnectThreadProc();
  void DisconnectThreadProc();
  void DataThreadProc();
  void TerminationThreadProc();

  const CDeviceRuntime* m_runtime;

  // Devices taken off the registry whose close has not been reaped; owned.
  CCriticalSection m_terminationLock;
  std::vector<CDevice*> m_terminating;
  ITerminationProcessCallback* m_termination = nullptr;

  // The registry lock and the registered devices, in the order of addition; owned.
  CCriticalSection m_registryLock;
  std::vector<CDevice*> m_devices;

  // Listeners every device added later is given.
  CAdvLockedPtrArray<IDeviceOperateCallback> m_deviceReports;

  IDeviceManagerHost* m_host = nullptr;
  IDeviceDataService* m_dataService = nullptr;

  // Threads and their events (stop first, then the work events).
  enum { EV_STOP = 0, EV_WORK = 1, EV_WORK2 = 2 };
  COrlaThread m_reconnectThread;
  CClockEvents m_reconnectEvents;  // stop, fast reconnect
  COrlaThread m_disconnectThread;
  CClockEvents m_disconnectEvents;  // stop, wake
  COrlaThread m_dataThread;
  CClockEvents m_dataEvents;  // stop, log request, recorded request
  COrlaThread m_terminationThread;
  CClockEvents m_terminationEvents;  // stop, wake

  // GUIDs of devices whose connection dropped, oldest first. A GUID, not a pointer: the
  // disconnect thread looks the device up under the registry lock, so a removed device is
  // never reached.
  std::mutex m_droppedLock;
  struct DroppedConnection {
    GUID device;
    uint64_t connection;
  };
  std::deque<DroppedConnection> m_dropped;

  std::atomic<int> m_reconnectPasses{0};

  std::unique_ptr<CLabelRegistry> m_labels;
};
