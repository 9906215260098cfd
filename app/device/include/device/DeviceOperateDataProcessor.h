#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Guid.h"
#include "foundation/Locks.h"
#include "foundation/Thread.h"

// One queued label operation, or one result for the main window.
class CDeviceOperateData {
 public:
  // Every field to its default; the record is free again.
  void Reset() { *this = CDeviceOperateData(); }

  int32_t m_inUse = 0;           // 1 while it waits in the operation queue
  int32_t m_category = 0;        // OPERATE_CATEGORY_LABEL or OPERATE_CATEGORY_LABEL_CHANNEL
  int32_t m_opcode = 0;          // an EM_DeviceOP_OperateCode
  int32_t m_flag = 0;            // handed to the label listeners
  void* m_paneWindow = nullptr;  // the requester's live-view label pane; opaque here
  int32_t m_paneKind = 0;        // that pane's kind; non-zero asks for a result
  GUID m_labelGuid = GUID_NULL;
  std::string m_name;            // label name for create and rename
  int32_t m_position = -1;       // label position; in a result, the position used
  int32_t m_secondPosition = -1; // the other position of a move result
  GUID m_deviceGuid = GUID_NULL;
  int32_t m_channel = -1;        // the device's channel index
  std::string m_previousAlias;   // new previous alias for OPERATE_CHANNEL_MODIFY
  int32_t m_extra = 0;           // handed to the label listeners with an added channel
};

// What the label operation thread runs: the label registry's queued operations.
class ILabelOperationTarget {
 public:
  virtual bool CreateLabel(const std::string& name, int flag) = 0;
  virtual bool RenameLabel(const GUID* label, const std::string& name, int flag) = 0;
  // Zero GUID: all labels.
  virtual bool DeleteLabels(const GUID* label, int flag) = 0;
  virtual bool AddLabelChannel(const GUID* label, const GUID* device, int channel, int position, int flag,
                               int extra, int* positionUsed) = 0;
  virtual bool ModifyLabel(const GUID* label, const GUID* device, int channel, const std::string& previousAlias) = 0;
  // Position -1: all channels.
  virtual bool DeleteLabelChannels(const GUID* label, int position, int flag) = 0;

 protected:
  virtual ~ILabelOperationTarget() = default;
};

// Where results are announced: the main window, which then drains them with PopResult on its
// own thread. Called from the label operation thread or the UI thread while the result lock
// is held, so an implementation only posts (message, kind 5, opcode) and returns.
class IDeviceOperateResultTarget {
 public:
  virtual void PostOperateResult(unsigned message, int kind, int opcode) = 0;

 protected:
  virtual ~IDeviceOperateResultTarget() = default;
};

// The label operation queue, its worker thread (the label operation thread) and the queue of
// results for the main window. The device manager derives from it.
//
// Pushes come from the UI thread; operations run one at a time, oldest first, on the label
// operation thread; the queue lock is held only to take or hand over a record, never while an
// operation runs.
class CDeviceOperateDataProcessor {
 public:
  static constexpr int kResultKind = 5;  // the main window's work kind for label results

  // `target` runs the operations; it may be set later (before StartThread).
  explicit CDeviceOperateDataProcessor(ILabelOperationTarget* target = nullptr);
  CDeviceOperateDataProcessor(const CDeviceOperateDataProcessor&) = delete;
  CDeviceOperateDataProcessor& operator=(const CDeviceOperateDataProcessor&) = delete;
  // Stops the thread (as Stop does), then deletes every record still queued, unrun.
  virtual ~CDeviceOperateDataProcessor();

  void SetOperationTarget(ILabelOperationTarget* target);

  // The main window sets its result target and message once its window exists; null stops
  // results (operations still run).
  void SetResultWindow(IDeviceOperateResultTarget* window, unsigned message);

  // Starts the label operation thread (once; later calls do nothing).
  void StartThread();
  // Ends the label operation thread after the operation it is running, and joins it. Records
  // still queued stay unrun. The owner calls this before it destroys anything the operations
  // use. Safe to call more than once, and without a started thread.
  void Stop();

  // Queue a label operation (OPERATE_ADD create, _MODIFY rename, _DELETE, _DELETE_ALL with the
  // zero GUID). The pane arguments are not used. Null label: the zero GUID; null name: empty.
  // Answers OPERATE_CATEGORY_LABEL.
  int PushLabelOperate(int opcode, void* paneWindow, int paneKind, const GUID* label, const char* name, int flag);
  // Queue a label-channel operation (OPERATE_CHANNEL_ADD, _MODIFY, _DELETE, _DELETE_ALL).
  // Answers OPERATE_CATEGORY_LABEL_CHANNEL.
  int PushLabelChannelOperate(int opcode, void* paneWindow, int paneKind, const GUID* label, int position,
                              const GUID* device, int channel, const char* previousAlias, int flag, int extra);

  // The worker step: runs queued operations until none is waiting (or Stop is asked).
  void ProcessOperations();

  // A move's result for the main window: false when paneKind is 0 or no result window is set.
  bool PostResult(void* paneWindow, int paneKind, int positionA, int positionB);
  // The oldest result into `out`; answers how many are left after it. An empty queue resets
  // `out` (category 0) and answers 0, so a caller handles `out` whenever its category is set
  // and stops when the answer is 0.
  int PopResult(CDeviceOperateData& out);

  // For tests and diagnostics: records in the operation queue (free and queued) and waiting.
  int GetQueueSize();
  int GetQueuedCount();
  int GetResultCount();

 private:
  CDeviceOperateData* TakeRecordLocked();
  void QueueResult(const CDeviceOperateData& result);
  void ThreadProc();

  CCriticalSection m_queueLock;
  std::vector<CDeviceOperateData*> m_queue;  // owned; every record ever used, by last use

  std::mutex m_targetMutex;
  ILabelOperationTarget* m_target;

  // Thread state: stop (manual) and work (auto-reset) signals under one mutex.
  std::mutex m_threadMutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  bool m_work = false;
  COrlaThread m_thread;

  CCriticalSection m_resultLock;
  std::vector<CDeviceOperateData*> m_results;  // owned, oldest first
  IDeviceOperateResultTarget* m_resultWindow = nullptr;
  unsigned m_resultMessage = 0;
};
