#pragma once

#include <cstdint>

#include "foundation/DateTime.h"
#include "foundation/Guid.h"
#include "interfaces/DeviceStream.h"

// Report interfaces and codes of the device service.
//
// Rules for every listener below:
// - A device is named by a pointer to its GUID plus its address, port and alias at the time of
//   the report. Texts are UTF-8 and may be null (for example all three with OPERATE_DELETE_ALL);
//   every pointer is valid only during the call.
// - Reports come from the UI thread, the device service's worker threads and device-SDK
//   threads, often while the reporter holds the lock of its listener list (and the termination
//   reports the termination list lock). A listener therefore only copies the arguments it needs
//   into its own queue and posts a notice to its own thread; it never waits for another thread
//   (no blocking send to the UI thread, no join, no wait on a lock the UI thread may hold while
//   it calls into the device service), and never calls back into the reporter.
// - Nothing is returned to the reporter.
// - Destructors come after the slots so the slots keep their order; a listener is owned by
//   whoever registered it and is never deleted through the interface.

// Operation codes of device, channel, label and label-channel reports, queued label
// operations and the device-list writers.
enum EM_DeviceOP_OperateCode : int32_t {
  OPERATE_ADD = 0x10001,
  OPERATE_MODIFY = 0x10002,
  OPERATE_DELETE = 0x10004,
  OPERATE_DELETE_ALL = 0x10008,
  OPERATE_DELETE_BEGIN = 0x10010,
  OPERATE_CHANNEL_ADD = 0x20001,
  OPERATE_CHANNEL_MODIFY = 0x20002,
  OPERATE_CHANNEL_DELETE = 0x20004,
  OPERATE_CHANNEL_REPLACE = 0x20010,
  OPERATE_CHANNEL_DELETE_ALL = 0x20020,
  OPERATE_CHANNEL_SWAP = 0x20040,
};

// State of IDeviceOperateCallback::OnDeviceConnectionOperate.
enum EM_DeviceOP_ConnectState : int32_t {
  CONNECT_STATE_CONNECTED = 0x10001,
  CONNECT_STATE_DISCONNECTED = 0x10002,
};

// Category of a queued label operation and of its result.
enum EM_DeviceOP_OperateCategory : int32_t {
  OPERATE_CATEGORY_LABEL = 0x800001,
  OPERATE_CATEGORY_LABEL_CHANNEL = 0x800002,
};

// Status and event codes of IDeviceStatusCallback.
enum EM_DeviceOP_StatusCode : int32_t {
  DEVICE_STATUS_CONNECTED = 1,
  DEVICE_STATUS_CONNECT_FAILED = 2,
  DEVICE_STATUS_DISCONNECTED = 5,
  DEVICE_STATUS_VIDEO_LOSS = 7,
  DEVICE_STATUS_VIDEO_RESTORED = 8,
  DEVICE_STATUS_MOTION_START = 9,
  DEVICE_STATUS_MOTION_STOP = 10,
  DEVICE_STATUS_RECORD_CHANGED = 11,
};

// Status of IDeviceDataStatusCallback::OnDeviceDataStatus.
enum EM_DeviceOP_DataStatus : int32_t {
  DATA_STATUS_LOGS_BEGIN = 1,
  DATA_STATUS_LOGS_END = 2,
  DATA_STATUS_RECORDED_BEGIN = 3,
  DATA_STATUS_RECORDED_END = 4,
};

// PTZ capability kinds and lens commands; in a capability mask bit n stands for kind n.
// Kinds 1 and 3 are never reported, 5 is never available.
enum EM_DeviceOP_PTZKind : int32_t {
  PTZ_KIND_ENABLED = 0,
  PTZ_KIND_MOVE = 2,
  PTZ_KIND_ZOOM = 4,
  PTZ_KIND_ZOOM_RESET = 5,
  PTZ_KIND_FOCUS = 6,
  PTZ_KIND_AUTO_FOCUS = 7,
  PTZ_KIND_IRIS = 8,
  PTZ_KIND_AUTO_IRIS = 9,
  PTZ_KIND_PRESET_LIST = 10,
  PTZ_KIND_PRESET_SET = 11,
  PTZ_KIND_PRESET_GO = 12,
  PTZ_KIND_ALL = 13,  // query only: kinds 0 to 12 at once
};

// One PTZ preset: its number, then a zero-terminated narrow name.
struct CPTZPresetData {
  int32_t m_number = 0;
  char m_name[100] = {};
};
static_assert(sizeof(CPTZPresetData) == 104);

// Device errors, connection status and channel events, to the main window. Registered per
// device; walked from the last registered listener to the first.
class IDeviceStatusCallback {
 public:
  // Slot 0: an SDK error event; message = the SDK's text. Device-SDK thread.
  virtual void OnDeviceError(const GUID* device, const char* address, int port, const char* alias,
                             const char* message) = 0;
  // Slot 1: DEVICE_STATUS_CONNECTED / _CONNECT_FAILED (reconnect thread) or _DISCONNECTED
  // (UI thread on removal or modification, disconnect thread on a lost connection).
  virtual void OnDeviceConnectionStatus(const GUID* device, const char* address, int port,
                                        const char* alias, int status) = 0;
  // Slot 2: video loss (7/8), motion (9/10) or record status (11) of a channel. Device-SDK thread.
  virtual void OnDeviceChannelEvent(const GUID* device, const char* address, int port,
                                    const char* alias, int channel, const char* channelName,
                                    int event) = 0;

 protected:
  virtual ~IDeviceStatusCallback() = default;
};

// Stream events of a device (live and recorded streams name the device), to the main window.
// All on device-SDK threads; walked from the last registered listener to the first.
class IDeviceStreamStatusCallback {
 public:
  // Slot 0.
  virtual void OnDeviceStreamError(const GUID* device, const char* address, int port,
                                   const char* alias, const char* message) = 0;
  // Slot 1.
  virtual void OnDeviceStreamProgress(const GUID* device, const char* address, int port,
                                      const char* alias, int percentage) = 0;
  // Slot 2: terminated = the stream was stopped before its end.
  virtual void OnDeviceStreamCompleted(const GUID* device, const char* address, int port,
                                       const char* alias, bool terminated) = 0;

 protected:
  virtual ~IDeviceStreamStatusCallback() = default;
};

// Progress of closing removed devices, to the main window. Only the termination thread calls
// it, holding the termination list lock.
class ITerminationProcessCallback {
 public:
  // Slot 0: not called by the device service.
  virtual void OnTerminationBegin() = 0;
  // Slot 1: each second for every removed device still closing; count = devices on the list.
  virtual void OnTerminationWaiting(int count, const GUID* device, const char* address, int port,
                                    const char* alias) = 0;
  // Slot 2: just before a closed device is deleted; remaining = devices left afterwards.
  virtual void OnTerminationFinished(int remaining) = 0;
  // Slot 3: at the start of every cycle; smallest/largest = milliseconds since the start of the
  // running connection attempts (-1 and 0 when there is none).
  virtual void OnTerminationProgress(int count, int smallest, int largest) = 0;
  // Slot 4: not called by the device service.
  virtual void OnTerminationBeginEx() = 0;

 protected:
  virtual ~ITerminationProcessCallback() = default;
};

// Device, channel and connection changes, to the plug-in bridges. Walked from the first
// registered listener to the last.
class IDeviceOperateCallback {
 public:
  // Slot 0: op is an EM_DeviceOP_OperateCode.
  virtual void OnDeviceOperate(int op, const GUID* device, const char* address, int port,
                               const char* alias) = 0;
  // Slot 1: channel -1 with OPERATE_CHANNEL_DELETE = all channels (null name).
  virtual void OnDeviceChannelOperate(int op, const GUID* device, const char* address, int port,
                                      const char* alias, int channel, const char* channelName) = 0;
  // Slot 2: state is an EM_DeviceOP_ConnectState.
  virtual void OnDeviceConnectionOperate(int state, const GUID* device, const char* address,
                                         int port, const char* alias) = 0;

 protected:
  virtual ~IDeviceOperateCallback() = default;
};

// Label and label-channel changes, to the device tree's bridge. Walked from the first
// registered listener to the last.
class ILabelOperateCallback {
 public:
  // Slot 0: flag is the request's flag (2 = the device tree's own request).
  virtual void OnLabelOperate(int op, const GUID* label, int labelId, const char* labelName,
                              int flag) = 0;
  // Slot 1: one label channel; otherPosition is the new position of a moved channel, else -1.
  virtual void OnLabelChannelOperate(int op, const GUID* label, int labelId, const GUID* device,
                                     int position, int deviceId, const char* address, int port,
                                     const char* deviceAlias, int channel, const char* channelName,
                                     const char* previousAlias, int otherPosition, int flag,
                                     int extra) = 0;

 protected:
  virtual ~ILabelOperateCallback() = default;
};

// Begin and end of data downloads (log lists, recorded ranges), to the list bridges.
class IDeviceDataStatusCallback {
 public:
  // Slot 0: not called by the device service.
  virtual void OnDeviceDataError(const GUID* device, const char* address, int port,
                                 const char* alias, const char* message) = 0;
  // Slot 1: status is an EM_DeviceOP_DataStatus.
  virtual void OnDeviceDataStatus(const GUID* device, const char* address, int port,
                                  const char* alias, int status) = 0;

 protected:
  virtual ~IDeviceDataStatusCallback() = default;
};

// Rows of data downloads, to the list bridges.
class IDeviceDataDataCallback {
 public:
  // Slot 0: one log entry; channel -1 when it has none; time invalid when it did not convert.
  virtual void OnDeviceLogData(const GUID* device, COleDateTime time, int type, int channel,
                               bool playable) = 0;
  // Slot 1: one recorded range.
  virtual void OnDeviceRecordedData(const GUID* device, COleDateTime begin, COleDateTime end) = 0;

 protected:
  virtual ~IDeviceDataDataCallback() = default;
};
