/*
 * Runs label operations on one worker thread, so that callers only queue them. The push methods
 * fill a reusable record and wake the thread, which copies each record out and calls the operation
 * target. Successful channel operations that need an answer become results: they are stored,
 * announced to the result window and fetched with PopResult. Separate mutexes guard the records,
 * the stop and work flags, the target and the results, and the target is called with none of them
 * held.
 */
#include "device/DeviceOperateDataProcessor.h"

#include <chrono>

#include "interfaces/DeviceOperate.h"
#include "foundation/Thread.h"

CDeviceOperateDataProcessor::CDeviceOperateDataProcessor(ILabelOperationTarget* target) : m_target(target) {}

CDeviceOperateDataProcessor::~CDeviceOperateDataProcessor() {
  // The worker must be gone before the records it reads are deleted.
  Stop();
  {
    std::lock_guard lock(m_queueLock);
    for (CDeviceOperateData* record : m_queue) delete record;
    m_queue.clear();
  }
  std::lock_guard lock(m_resultLock);
  for (CDeviceOperateData* record : m_results) delete record;
  m_results.clear();
}

void CDeviceOperateDataProcessor::SetOperationTarget(ILabelOperationTarget* target) {
  std::lock_guard lock(m_targetMutex);
  // Takes effect with the next operation. One already running uses the pointer it has read, so the
  // old target must live until that operation ends.
  m_target = target;
}

void CDeviceOperateDataProcessor::SetResultWindow(IDeviceOperateResultTarget* window, unsigned message) {
  std::lock_guard lock(m_resultLock);
  // QueueResult and PostResult post while holding this same lock, so once this returns nothing
  // more is posted to the previous window. Results already stored stay.
  m_resultWindow = window;
  m_resultMessage = message;
}

void CDeviceOperateDataProcessor::StartThread() {
  std::lock_guard lock(m_threadMutex);
  // A second call while the thread exists does nothing, and m_stop is never cleared, so the thread
  // cannot be started again after Stop.
  if (m_thread.joinable() || m_stop) return;
  m_thread = COrlaThread([this] { ThreadProc(); });
}

void CDeviceOperateDataProcessor::Stop() {
  COrlaThread thread;
  {
    std::lock_guard lock(m_threadMutex);
    m_stop = true;
    // From the label operation thread itself: the loop ends after this operation, and the
    // owner's later Stop joins it.
    if (m_thread.get_id() != std::this_thread::get_id()) thread.swap(m_thread);
  }
  m_wake.notify_all();
  // Joined after m_threadMutex is released, because the worker needs that mutex to see the stop.
  if (thread.joinable()) thread.join();
}

void CDeviceOperateDataProcessor::ThreadProc() {
  for (;;) {
    {
      std::unique_lock lock(m_threadMutex);
      m_wake.wait(lock, [this] { return m_stop || m_work; });
      // The stop is tested before the work flag, so operations still queued at that point are not
      // run.
      if (m_stop) return;
      m_work = false;  // auto-reset: several pushes may wake the worker once
    }
    ProcessOperations();
  }
}

CDeviceOperateData* CDeviceOperateDataProcessor::TakeRecordLocked() {
  // The first free record moves to the end; the queue keeps every record it ever used.
  for (size_t i = 0; i < m_queue.size(); ++i) {
    if (m_queue[i]->m_inUse == 0) {
      CDeviceOperateData* record = m_queue[i];
      // Moving the record keeps those in use in push order, which ProcessOperations relies on when
      // it takes the first. From [A free, B in use] the list becomes [B, A].
      m_queue.erase(m_queue.begin() + static_cast<std::ptrdiff_t>(i));
      m_queue.push_back(record);
      return record;
    }
  }
  m_queue.push_back(new CDeviceOperateData());
  return m_queue.back();
}

int CDeviceOperateDataProcessor::PushLabelOperate(int opcode, void* /*paneWindow*/, int /*paneKind*/,
                                                  const GUID* label, const char* name, int flag) {
  {
    std::lock_guard lock(m_queueLock);
    CDeviceOperateData* record = TakeRecordLocked();
    record->Reset();
    record->m_category = OPERATE_CATEGORY_LABEL;
    record->m_opcode = opcode;
    record->m_flag = flag;
    record->m_labelGuid = label != nullptr ? *label : GUID_NULL;
    record->m_name = name != nullptr ? name : "";
    // Set last, and under the lock taken before TakeRecordLocked, so neither the worker nor
    // another push can get hold of a half-filled record.
    record->m_inUse = 1;
  }
  {
    std::lock_guard lock(m_threadMutex);
    m_work = true;
  }
  m_wake.notify_all();
  // The return value is the category, not a sign of success; the operation has only been queued.
  return OPERATE_CATEGORY_LABEL;
}

int CDeviceOperateDataProcessor::PushLabelChannelOperate(int opcode, void* paneWindow, int paneKind,
                                                         const GUID* label, int position, const GUID* device,
                                                         int channel, const char* previousAlias, int flag,
                                                         int extra) {
  {
    std::lock_guard lock(m_queueLock);
    CDeviceOperateData* record = TakeRecordLocked();
    record->Reset();
    record->m_category = OPERATE_CATEGORY_LABEL_CHANNEL;
    record->m_opcode = opcode;
    record->m_flag = flag;
    record->m_paneWindow = paneWindow;
    record->m_paneKind = paneKind;
    record->m_labelGuid = label != nullptr ? *label : GUID_NULL;
    record->m_position = position;
    record->m_deviceGuid = device != nullptr ? *device : GUID_NULL;
    record->m_channel = channel;
    record->m_previousAlias = previousAlias != nullptr ? previousAlias : "";
    record->m_extra = extra;
    record->m_inUse = 1;
  }
  {
    std::lock_guard lock(m_threadMutex);
    m_work = true;
  }
  m_wake.notify_all();
  return OPERATE_CATEGORY_LABEL_CHANNEL;
}

void CDeviceOperateDataProcessor::ProcessOperations() {
  for (;;) {
    CDeviceOperateData op;
    {
      std::lock_guard lock(m_queueLock);
      CDeviceOperateData* found = nullptr;
      for (CDeviceOperateData* record : m_queue) {
        if (record->m_inUse != 0 && record->m_category != 0) {
          found = record;
          break;
        }
      }
      if (found == nullptr) return;
      // The copy lets the operation run without m_queueLock, so the target may itself push new
      // operations meanwhile.
      op = *found;
      found->Reset();  // free again before the operation runs
    }

    ILabelOperationTarget* target;
    {
      std::lock_guard lock(m_targetMutex);
      target = m_target;
    }
    bool done = false;
    int positionUsed = -1;
    // Without a target the operation is dropped, since its record has already been freed.
    if (target != nullptr && op.m_category == OPERATE_CATEGORY_LABEL) {
      switch (op.m_opcode) {
        case OPERATE_ADD:
          done = target->CreateLabel(op.m_name, op.m_flag);
          break;
        case OPERATE_MODIFY:
          done = target->RenameLabel(&op.m_labelGuid, op.m_name, op.m_flag);
          break;
        case OPERATE_DELETE:
        case OPERATE_DELETE_ALL:
          done = target->DeleteLabels(&op.m_labelGuid, op.m_flag);
          break;
        default:
          break;
      }
    } else if (target != nullptr && op.m_category == OPERATE_CATEGORY_LABEL_CHANNEL) {
      bool wantsResult = false;
      switch (op.m_opcode) {
        case OPERATE_CHANNEL_ADD:
          done = target->AddLabelChannel(&op.m_labelGuid, &op.m_deviceGuid, op.m_channel, op.m_position, op.m_flag,
                                         op.m_extra, &positionUsed);
          // The target may choose another position than the requested one, and the result has to
          // tell the window the one really used.
          if (done) op.m_position = positionUsed;
          wantsResult = true;
          break;
        case OPERATE_CHANNEL_MODIFY:
          done = target->ModifyLabel(&op.m_labelGuid, &op.m_deviceGuid, op.m_channel, op.m_previousAlias);
          break;
        case OPERATE_CHANNEL_DELETE:
          done = target->DeleteLabelChannels(&op.m_labelGuid, op.m_position, op.m_flag);
          wantsResult = true;
          break;
        case OPERATE_CHANNEL_DELETE_ALL:
          // Deleting all channels uses the same call as deleting one, with -1 in place of a
          // position.
          done = target->DeleteLabelChannels(&op.m_labelGuid, -1, op.m_flag);
          wantsResult = true;
          break;
        default:
          break;
      }
      // A failed operation sends no result, nor does one without a pane kind.
      if (done && wantsResult && op.m_paneKind != 0) QueueResult(op);
    }

    {
      std::lock_guard lock(m_queueLock);
      bool waiting = false;
      for (const CDeviceOperateData* record : m_queue) waiting = waiting || record->m_inUse != 0;
      if (!waiting) return;
    }
    // A short pause between queued operations; a stop ends it at once.
    std::unique_lock lock(m_threadMutex);
    // A new push also notifies this condition, but the predicate looks only at m_stop, so the
    // pause still runs its 5 ms.
    if (m_wake.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_stop; })) return;
  }
}

void CDeviceOperateDataProcessor::QueueResult(const CDeviceOperateData& result) {
  std::lock_guard lock(m_resultLock);
  if (m_resultWindow == nullptr) return;
  auto* record = new CDeviceOperateData(result);
  record->m_inUse = 1;
  // Stored before the window is told, so the result is there when the window reacts. m_results
  // owns the copy until PopResult deletes it.
  m_results.push_back(record);
  m_resultWindow->PostOperateResult(m_resultMessage, kResultKind, result.m_opcode);
}

// Reports a swap of two positions directly, without passing through the operation queue. Returns
// false, and stores nothing, without a pane kind or a result window.
bool CDeviceOperateDataProcessor::PostResult(void* paneWindow, int paneKind, int positionA, int positionB) {
  if (paneKind == 0) return false;
  std::lock_guard lock(m_resultLock);
  if (m_resultWindow == nullptr) return false;
  auto* record = new CDeviceOperateData();
  record->m_category = OPERATE_CATEGORY_LABEL_CHANNEL;
  record->m_opcode = OPERATE_CHANNEL_SWAP;
  record->m_paneWindow = paneWindow;
  record->m_paneKind = paneKind;
  record->m_position = positionA;
  record->m_secondPosition = positionB;
  record->m_inUse = 1;
  m_results.push_back(record);
  m_resultWindow->PostOperateResult(m_resultMessage, kResultKind, OPERATE_CHANNEL_SWAP);
  return true;
}

// Returns how many results remain after this one, so 0 does not mean that nothing was fetched: of
// 3 results the calls return 2, 1 and 0. A fetched record has m_inUse set, while an empty list
// resets `out`.
int CDeviceOperateDataProcessor::PopResult(CDeviceOperateData& out) {
  std::lock_guard lock(m_resultLock);
  if (m_results.empty()) {
    out.Reset();
    return 0;
  }
  CDeviceOperateData* oldest = m_results.front();
  out = *oldest;
  delete oldest;
  m_results.erase(m_results.begin());
  return static_cast<int>(m_results.size());
}

// Counts free records too, and as records are kept for reuse the number does not fall while the
// object lives.
int CDeviceOperateDataProcessor::GetQueueSize() {
  std::lock_guard lock(m_queueLock);
  return static_cast<int>(m_queue.size());
}

// Counts the operations still waiting. The one being run is not included, because its record was
// freed first.
int CDeviceOperateDataProcessor::GetQueuedCount() {
  std::lock_guard lock(m_queueLock);
  int n = 0;
  for (const CDeviceOperateData* record : m_queue) n += record->m_inUse != 0 ? 1 : 0;
  return n;
}

int CDeviceOperateDataProcessor::GetResultCount() {
  std::lock_guard lock(m_resultLock);
  return static_cast<int>(m_results.size());
}
