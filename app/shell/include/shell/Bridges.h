#pragma once

#include "interfaces/Arbolin.h"
#include "interfaces/DeviceOperate.h"
#include "interfaces/Journex.h"
#include "interfaces/Retrova.h"

class QDockWidget;

// The plug-in bridges: each takes the device service's reports on the reporting thread and
// forwards them, unchanged apart from the UTF-16 texts, to one plug-in's interface. The two
// pointers are set before the bridge is registered and cleared only after the device manager
// is gone, so the bridges need no lock. A null interface drops every report.

class CArbolin_Operate : public IDeviceOperateCallback, public ILabelOperateCallback {
 public:
  void OnDeviceOperate(int op, const GUID* device, const char* address, int port, const char* alias) override;
  void OnDeviceChannelOperate(int op, const GUID* device, const char* address, int port, const char* alias,
                              int channel, const char* channelName) override;
  void OnDeviceConnectionOperate(int state, const GUID* device, const char* address, int port,
                                 const char* alias) override;
  void OnLabelOperate(int op, const GUID* label, int labelId, const char* labelName, int flag) override;
  void OnLabelChannelOperate(int op, const GUID* label, int labelId, const GUID* device, int position, int deviceId,
                             const char* address, int port, const char* deviceAlias, int channel,
                             const char* channelName, const char* previousAlias, int otherPosition, int flag,
                             int extra) override;

  QDockWidget* m_pane = nullptr;
  IARB_DeviceOperate* m_operate = nullptr;
};

// The two list bridges share their shape: both take the data reports, and each forwards only
// its own kind of rows.
template <class Operate>
class CListBridge : public IDeviceOperateCallback, public IDeviceDataStatusCallback, public IDeviceDataDataCallback {
 public:
  void OnDeviceOperate(int op, const GUID* device, const char* address, int port, const char* alias) override;
  void OnDeviceChannelOperate(int op, const GUID* device, const char* address, int port, const char* alias,
                              int channel, const char* channelName) override;
  void OnDeviceConnectionOperate(int state, const GUID* device, const char* address, int port,
                                 const char* alias) override;
  void OnDeviceDataError(const GUID* device, const char* address, int port, const char* alias,
                         const char* message) override;
  void OnDeviceDataStatus(const GUID* device, const char* address, int port, const char* alias,
                          int status) override;
  void OnDeviceLogData(const GUID* device, COleDateTime time, int type, int channel, bool playable) override;
  void OnDeviceRecordedData(const GUID* device, COleDateTime begin, COleDateTime end) override;

  QDockWidget* m_pane = nullptr;
  Operate* m_operate = nullptr;
};

using CJournex_Operate = CListBridge<IJRX_LogsOperate>;
using CRetrova_Operate = CListBridge<IRTV_RecordedOperate>;

extern template class CListBridge<IJRX_LogsOperate>;
extern template class CListBridge<IRTV_RecordedOperate>;
