#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/Guid.h"
#include "interfaces/DeviceStream.h"
#include "interfaces/Mosavel.h"

// The host's stream callbacks that the switch uses. An empty function is an unregistered
// callback; the passes that need it are skipped. Binding a null function pointer gives an
// empty function, so the host's registration table can be assigned as it stands.
struct CStreamSwitchCallbacks {
  // Frame-sink subscription; required to be registered for the reference passes, not called.
  std::function<void(const GUID* device, IDeviceOP_Stream_StreamCallback* sink)> StreamCallback_Add;
  std::function<void(const GUID* device, IDeviceOP_Stream_StreamCallback* sink)> StreamCallback_Remove;

  std::function<bool(const GUID* device, int profile)> LiveStream_SetProfile;
  std::function<int(const GUID* device)> LiveStream_GetVideoMask;
  std::function<int(const GUID* device)> LiveStream_GetAudioMask;
  std::function<bool(const GUID* device, bool add, int channel, bool* maskChanged)> LiveStream_ChangeVideoRef;
  std::function<bool(const GUID* device, bool add, int channel, bool* maskChanged)> LiveStream_ChangeAudioRef;
  std::function<bool(const GUID* device, bool checkMasks, int videoMask, int audioMask)> LiveStream_ApplyMasks;

  std::function<bool(const GUID* device, const GUID* stream, int profile)> RecordedStream_SetProfile;
  std::function<int(const GUID* device, const GUID* stream)> RecordedStream_GetVideoMask;
  std::function<int(const GUID* device, const GUID* stream)> RecordedStream_GetAudioMask;
  std::function<bool(const GUID* device, const GUID* stream, bool add, int channel, bool* maskChanged)>
      RecordedStream_ChangeVideoRef;
  std::function<bool(const GUID* device, const GUID* stream, bool add, int channel, bool* maskChanged)>
      RecordedStream_ChangeAudioRef;
  std::function<bool(const GUID* device, const GUID* stream, bool checkMasks, int videoMask, int audioMask)>
      RecordedStream_ApplyMasks;
};

// One pending switch: the entries for the page before and the page after.
struct CStreamSwitchOperate {
  int id = 0;
  int oldCellsPerPage = 0;
  int oldStart = -1;
  std::vector<std::unique_ptr<CStreamSwitchOperateData>> oldEntries;  // null slots are empty
  int newCellsPerPage = 0;
  int newStart = -1;
  std::vector<std::unique_ptr<CStreamSwitchOperateData>> newEntries;
};

// Turns the entries of the panes' switches into reference changes per channel, then applies
// the channel masks and the stream profile once per device. Shared by all panes; the host
// callbacks run inside the process lock.
class CStreamSwitchOperateProcess : public IStreamLayout_OperateCallback {
 public:
  CStreamSwitchOperateProcess() = default;
  ~CStreamSwitchOperateProcess() override = default;
  CStreamSwitchOperateProcess(const CStreamSwitchOperateProcess&) = delete;
  CStreamSwitchOperateProcess& operator=(const CStreamSwitchOperateProcess&) = delete;

  void SetStreamCallbacks(const CStreamSwitchCallbacks& callbacks);

  int BeginStreamSwitch(int usedCells, int newCellsPerPage, int newStart, int oldCellsPerPage,
                        int oldStart) override;
  CStreamSwitchOperateData* AddStreamSwitch(int id, bool oldPage,
                                            IDeviceOP_Stream_StreamCallback* sink,
                                            const GUID* device, const GUID* stream, int channel,
                                            uint8_t release, uint16_t mediaFlags, int profile);
  CStreamSwitchOperateData* AddStreamSwitch(int id, bool oldPage,
                                            IDeviceOP_Stream_StreamCallback* sink,
                                            const GUID* device, const GUID* stream, int channel,
                                            uint8_t release, uint16_t mediaFlags, int profile,
                                            uint16_t refFlags) override;
  bool ExecuteStreamSwitch(int id) override;

  int GetPendingCount() const;
  // The id counter, for tests of its wrap.
  void SetLastSwitchId(int id);

 private:
  CStreamSwitchOperate* FindLocked(int id) const;

  mutable std::recursive_mutex m_mutex;
  std::vector<std::unique_ptr<CStreamSwitchOperate>> m_pending;
  int m_lastId = 0;
  CStreamSwitchCallbacks m_callbacks;
};
