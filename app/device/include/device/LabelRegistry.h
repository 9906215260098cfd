#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device/DeviceOperateDataProcessor.h"
#include "foundation/DeviceRecords.h"
#include "foundation/Label.h"
#include "foundation/Locks.h"
#include "interfaces/DeviceOperate.h"

class CVerbaloManager;

// What the label registry needs to know about registered devices. The device manager
// implements it over its device registry; each call takes and releases the registry lock
// itself, and is never made while the label lock is held.
class ILabelDeviceDirectory {
 public:
  // The registered device with that file ID (the last one added wins).
  virtual bool FindDeviceById(int32_t id, CDeviceIdentity& identity, GUID& guid) = 0;
  // The registered device with that GUID.
  virtual bool FindDeviceByGuid(const GUID& guid, CDeviceIdentity& identity) = 0;
  // The channel's name as the recorder reports it; empty while it is not connected.
  virtual std::string GetChannelName(const GUID& guid, int channel) = 0;

 protected:
  virtual ~ILabelDeviceDirectory() = default;
};

// The labels of the device service. Every change is written to the device-list file first;
// only a successful write is applied in memory and then reported to the label listeners.
// A failed write leaves memory and file as they were.
//
// Locks: the label lock guards the labels; a file write may run under it (the file lock is
// innermost); device lookups run before it is taken; reports are made after it is released,
// under the label-report list's own lock.
class CLabelRegistry : public ILabelOperationTarget {
 public:
  // Largest number tried when a name is generated for an unnamed label.
  static constexpr int kMaxGeneratedNameNumber = 10000;
  static constexpr const char* kGeneratedNameBuiltin = "Label %d";

  // path: the device-list file. devices, texts (LABEL_ALIAS) and results (move results) may be
  // null: no devices known, the built-in name text, no move results.
  CLabelRegistry(std::string path, ILabelDeviceDirectory* devices, const CVerbaloManager* texts,
                 CDeviceOperateDataProcessor* results);
  ~CLabelRegistry() override;
  CLabelRegistry(const CLabelRegistry&) = delete;
  CLabelRegistry& operator=(const CLabelRegistry&) = delete;

  // The listeners (the device tree's bridge); the main window adds to it directly.
  CAdvLockedPtrArray<ILabelOperateCallback>& LabelReports() { return m_reports; }

  // Takes the label (null: zero GUID). Channels naming a registered device get its identity and
  // GUID; the label is appended and reported with its channels. Answers its GUID.
  GUID AddLabel(CLabel* label, int flag);
  // From memory only (zero GUID or null: all); nothing written or reported. Answers 1.
  int RemoveLabel(const GUID* label);

  // Copies the caller owns. `out` is emptied first.
  int GetLabels(std::vector<std::unique_ptr<CLabel>>& out);
  int GetLabelsOfDevice(int deviceId, std::vector<std::unique_ptr<CLabel>>& out);
  bool GetLabel(const GUID* label, CLabel& out);
  int GetLabelCount();

  // Queued operations (label operation thread).
  bool CreateLabel(const std::string& name, int flag) override;
  bool RenameLabel(const GUID* label, const std::string& name, int flag) override;
  bool DeleteLabels(const GUID* label, int flag) override;
  bool AddLabelChannel(const GUID* label, const GUID* device, int channel, int position, int flag, int extra,
                       int* positionUsed) override;
  bool ModifyLabel(const GUID* label, const GUID* device, int channel, const std::string& previousAlias) override;
  bool DeleteLabelChannels(const GUID* label, int position, int flag) override;

  // UI thread: swaps two positions of a label, stores it, reports the moved channels and posts
  // the move result.
  bool MoveLabelChannel(const GUID* label, int positionA, int positionB, void* paneWindow, int paneKind);

 private:
  CLabel* FindLocked(const GUID& guid);
  std::string GeneratedName(int n) const;

  const std::string m_path;
  ILabelDeviceDirectory* const m_devices;
  const CVerbaloManager* const m_texts;
  CDeviceOperateDataProcessor* const m_results;

  CCriticalSection m_labelLock;
  std::vector<CLabel*> m_labels;  // owned, in the order of addition
  CAdvLockedPtrArray<ILabelOperateCallback> m_reports;
};
