/*
 * Holds the labels in memory, keeps them in step with the file at m_path and reports changes to
 * the registered listeners. Renames, deletions and channel changes write the file first, under the
 * label lock, and touch the list only when the write returns 1, so a failed write leaves memory as
 * it was. The label lock is released before the report lock is taken, and reports use copies made
 * earlier, because a label may be deleted once its lock is gone. CreateLabel writes a new entry,
 * reads it back and hands the label to AddLabel, which deals with memory and listeners alone.
 */
#include "device/LabelRegistry.h"

#include <unordered_set>

#include "device/DeviceLists.h"
#include "foundation/Trace.h"
#include "verbalo/VerbaloManager.h"

namespace {

// A channel's report arguments, copied so no report reads a label that may change meanwhile.
struct ChannelReport {
  int op;
  // Held by value, so the report stays valid after the label that the channel came from has
  // changed.
  CLabelChannel channel;
  // The position the channel went to; the one it left is still in channel.m_position.
  int otherPosition;
  int extra;
};

}  // namespace

// The path is taken over by move. The three pointers are only stored and the destructor does not
// delete them, so their objects must outlive the registry; devices, texts and results may be null
// and are checked before use.
CLabelRegistry::CLabelRegistry(std::string path, ILabelDeviceDirectory* devices, const CVerbaloManager* texts,
                               CDeviceOperateDataProcessor* results)
    : m_path(std::move(path)), m_devices(devices), m_texts(texts), m_results(results) {}

// The registry owns the labels in the list, so they are deleted here.
CLabelRegistry::~CLabelRegistry() {
  std::lock_guard lock(m_labelLock);
  for (size_t i = m_labels.size(); i-- > 0;) delete m_labels[i];
  m_labels.clear();
}

// The caller must hold the label lock, and the returned pointer is good only while that lock is
// held. The search runs from the end, so of two entries with the same GUID the one added last is
// found.
CLabel* CLabelRegistry::FindLocked(const GUID& guid) {
  for (size_t i = m_labels.size(); i-- > 0;) {
    if (m_labels[i] != nullptr && m_labels[i]->m_guid == guid) return m_labels[i];
  }
  return nullptr;
}

// Takes ownership of the label and returns its GUID, or GUID_NULL for a null label. The device
// facts are filled in before the label lock is taken, which is possible because the label is not
// in the list yet. The file is not written here.
GUID CLabelRegistry::AddLabel(CLabel* label, int flag) {
  if (label == nullptr) return GUID_NULL;
  if (m_devices != nullptr) {
    for (CLabelChannel* c : label->m_channels) {
      // A negative ID names no device, so there is nothing to look up. A channel whose device the
      // directory does not know keeps the values it came with.
      if (c == nullptr || c->m_identity.m_id < 0) continue;
      CDeviceIdentity identity;
      GUID guid = GUID_NULL;
      if (m_devices->FindDeviceById(c->m_identity.m_id, identity, guid)) {
        const CDeviceChannel channel(c->m_channelIndex, c->m_channelName);
        // Taken out first, so that the argument does not refer to a member of the channel that
        // SetChannel is changing.
        const std::string previousAlias = c->m_previousAlias;
        c->SetChannel(c->m_position, identity, channel, previousAlias);
        c->m_deviceGuid = guid;
      }
    }
  }
  // From the moment the lock is released another thread may delete the label, so everything after
  // the block uses this copy and not the pointer.
  CLabel copy;
  {
    std::lock_guard lock(m_labelLock);
    m_labels.push_back(label);
    copy = *label;
  }
  std::lock_guard lock(m_reports);
  for (ILabelOperateCallback* listener : m_reports.Items()) {
    // The label is announced before its channels, so a listener knows the label when the first
    // channel report arrives.
    listener->OnLabelOperate(OPERATE_ADD, &copy.m_guid, copy.m_id, copy.m_alias.c_str(), flag);
    for (const CLabelChannel* c : copy.Channels()) {
      listener->OnLabelChannelOperate(OPERATE_CHANNEL_ADD, &copy.m_guid, copy.m_id, &c->m_deviceGuid, c->m_position,
                                      c->m_identity.m_id, c->m_identity.m_address.c_str(), c->m_identity.m_port,
                                      c->m_identity.m_alias.c_str(), c->m_channelIndex, c->m_channelName.c_str(),
                                      c->m_previousAlias.c_str(), -1, flag, 0);
    }
  }
  return copy.m_guid;
}

// Removes one label from memory, or all of them for a null pointer or GUID_NULL; neither the file
// nor a listener is involved. Null entries met on the way are dropped too. The result is 1 even
// when nothing matched.
int CLabelRegistry::RemoveLabel(const GUID* label) {
  const GUID guid = label != nullptr ? *label : GUID_NULL;
  std::lock_guard lock(m_labelLock);
  // Going backwards keeps the indexes still to be visited valid after an erase: removing entry 2
  // of 3 does not move entries 1 and 0.
  for (size_t i = m_labels.size(); i-- > 0;) {
    if (m_labels[i] == nullptr) {
      m_labels.erase(m_labels.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (guid == GUID_NULL || m_labels[i]->m_guid == guid) {
      delete m_labels[i];
      m_labels.erase(m_labels.begin() + static_cast<std::ptrdiff_t>(i));
      // A single label ends the search at its first match from the end, so entries before it are
      // not looked at.
      if (guid != GUID_NULL) break;
    }
  }
  return 1;
}

// Returns copies that hold GUID, ID and name but no channels, in reverse list order: A, B, C come
// out as C, B, A. Null entries are left out, so the result can be smaller than GetLabelCount,
// which counts them.
int CLabelRegistry::GetLabels(std::vector<std::unique_ptr<CLabel>>& out) {
  out.clear();
  std::lock_guard lock(m_labelLock);
  for (size_t i = m_labels.size(); i-- > 0;) {
    const CLabel* l = m_labels[i];
    if (l != nullptr) out.push_back(std::make_unique<CLabel>(l->m_guid, l->m_id, l->m_alias));
  }
  return static_cast<int>(out.size());
}

// Returns a copy of each label that has a channel of the device, holding just those channels.
// Labels and channels both come out in reverse order.
int CLabelRegistry::GetLabelsOfDevice(int deviceId, std::vector<std::unique_ptr<CLabel>>& out) {
  out.clear();
  std::lock_guard lock(m_labelLock);
  for (size_t i = m_labels.size(); i-- > 0;) {
    const CLabel* l = m_labels[i];
    if (l == nullptr) continue;
    std::unique_ptr<CLabel> match;
    for (size_t k = l->m_channels.size(); k-- > 0;) {
      const CLabelChannel* c = l->m_channels[k];
      if (c->m_identity.m_id != deviceId) continue;
      // Made at the first matching channel, so a label without one leaves match empty and is not
      // returned.
      if (!match) match = std::make_unique<CLabel>(l->m_guid, l->m_id, l->m_alias);
      match->m_channels.push_back(new CLabelChannel(*c));
    }
    if (match) out.push_back(std::move(match));
  }
  return static_cast<int>(out.size());
}

// Copies the label out under the lock. When it returns false, out is as the caller left it.
bool CLabelRegistry::GetLabel(const GUID* label, CLabel& out) {
  if (label == nullptr) return false;
  std::lock_guard lock(m_labelLock);
  const CLabel* l = FindLocked(*label);
  if (l == nullptr) return false;
  out = *l;
  return true;
}

int CLabelRegistry::GetLabelCount() {
  std::lock_guard lock(m_labelLock);
  return static_cast<int>(m_labels.size());
}

std::string CLabelRegistry::GeneratedName(int n) const {
  if (m_texts != nullptr) {
    return m_texts->ReadFormattedText("LABEL_ALIAS", VERBALO_FLAG_NONE, LANGUAGE_LOCALIZED_DEFAULT,
                                      kGeneratedNameBuiltin, {n});
  }
  std::string name;
  Verbalo_Substitute(kGeneratedNameBuiltin, {n}, name);
  return name;
}

// With an empty name the first free generated name is used; a given name is taken as it is, even
// if another label has it. If a step after the write fails, the file entry is deleted again, so no
// label exists in the file alone.
bool CLabelRegistry::CreateLabel(const std::string& name, int flag) {
  std::string labelName = name;
  if (labelName.empty()) {
    // The first generated name that no label has. A text that does not change with the number
    // must not search for ever.
    std::unordered_set<std::string> taken;
    {
      // The names are collected once, so the lock is not held while the texts are formatted.
      std::lock_guard lock(m_labelLock);
      for (const CLabel* l : m_labels) {
        if (l != nullptr) taken.insert(l->m_alias);
      }
    }
    for (int n = 1; n <= kMaxGeneratedNameNumber && labelName.empty(); ++n) {
      std::string candidate = GeneratedName(n);
      // An empty candidate is passed over, since an empty labelName means that the search goes on.
      // If the names for 1 and 2 are taken, the loop ends with the one for 3.
      if (!candidate.empty() && taken.count(candidate) == 0) labelName = std::move(candidate);
    }
    if (labelName.empty()) {
      Trace_Format("[Labels] no free generated label name up to %d\n", kMaxGeneratedNameNumber);
      return false;
    }
  }

  // The ID -1 stands for none yet; a successful add puts the new ID into stored, and the read and
  // the deletions below find the entry by it.
  CLabel stored(-1, labelName);
  if (DeviceLists_WriteLabel(m_path, &stored, OPERATE_ADD) != 1) return false;
  CLabel read;
  if (!DeviceLists_ReadLabel(m_path, &stored, read)) {
    DeviceLists_WriteLabel(m_path, &stored, OPERATE_DELETE);
    return false;
  }
  auto* label = new CLabel(read.m_id, read.m_alias);
  if (label->m_guid == GUID_NULL) {  // the system gave no identity
    delete label;
    DeviceLists_WriteLabel(m_path, &stored, OPERATE_DELETE);
    return false;
  }
  // AddLabel takes the label lock itself and owns the label from here on.
  AddLabel(label, flag);
  return true;
}

bool CLabelRegistry::RenameLabel(const GUID* label, const std::string& name, int flag) {
  if (label == nullptr) return false;
  const GUID guid = *label;
  int32_t id = -1;
  {
    // The renamed copy is written under the label lock, so no move stored meanwhile is lost;
    // only the name changes in memory, and only after the write.
    std::lock_guard lock(m_labelLock);
    CLabel* l = FindLocked(guid);
    if (l == nullptr) return false;
    CLabel renamed(*l);
    renamed.m_alias = name;
    if (DeviceLists_WriteLabel(m_path, &renamed, OPERATE_MODIFY) != 1) return false;
    l->m_alias = name;
    // Read while the lock is held, because l may be gone by the time the reports are sent.
    id = l->m_id;
  }
  std::lock_guard lock(m_reports);
  for (ILabelOperateCallback* listener : m_reports.Items()) {
    listener->OnLabelOperate(OPERATE_MODIFY, &guid, id, name.c_str(), flag);
  }
  return true;
}

// Null or GUID_NULL deletes all labels. Returns false, with nothing reported, when the list is
// empty, the label is unknown or the file cannot be written.
bool CLabelRegistry::DeleteLabels(const GUID* label, int flag) {
  const GUID guid = label != nullptr ? *label : GUID_NULL;
  const bool all = guid == GUID_NULL;
  int32_t id = -1;
  std::string name;
  {
    std::lock_guard lock(m_labelLock);
    if (all) {
      if (m_labels.empty()) return false;
      if (DeviceLists_WriteLabel(m_path, nullptr, OPERATE_DELETE_ALL) != 1) return false;
      for (size_t i = m_labels.size(); i-- > 0;) delete m_labels[i];
      m_labels.clear();
    } else {
      CLabel* l = FindLocked(guid);
      if (l == nullptr) return false;
      CLabel copy(*l);
      if (DeviceLists_WriteLabel(m_path, &copy, OPERATE_DELETE) != 1) return false;
      // The reports need ID and name after the label itself has been deleted.
      id = l->m_id;
      name = l->m_alias;
      // Taken out of the list before the delete, so the list does not hold a pointer to a deleted
      // label.
      std::erase(m_labels, l);
      delete l;
    }
  }
  std::lock_guard lock(m_reports);
  for (ILabelOperateCallback* listener : m_reports.Items()) {
    if (all) {
      // One report stands for all labels. It has no single GUID, ID or name to give, so listeners
      // get GUID_NULL, -1 and a null name.
      listener->OnLabelOperate(OPERATE_DELETE_ALL, &GUID_NULL, -1, nullptr, flag);
    } else {
      listener->OnLabelOperate(OPERATE_DELETE, &guid, id, name.c_str(), flag);
    }
  }
  return true;
}

// Puts a device channel on a label. A position inside the range is used as asked or refused if
// taken; one outside it, such as -1, means the free position that the label offers. The position
// used goes to positionUsed, which stays -1 on failure.
bool CLabelRegistry::AddLabelChannel(const GUID* label, const GUID* device, int channel, int position, int flag,
                                     int extra, int* positionUsed) {
  if (positionUsed != nullptr) *positionUsed = -1;
  if (label == nullptr || device == nullptr || m_devices == nullptr) return false;
  // Device facts first: the registry lock is never held with the label lock.
  CDeviceIdentity identity;
  if (!m_devices->FindDeviceByGuid(*device, identity)) return false;
  const std::string channelName = m_devices->GetChannelName(*device, channel);

  CLabelChannel added;
  GUID labelGuid;
  int32_t labelId;
  int used;
  {
    std::lock_guard lock(m_labelLock);
    CLabel* l = FindLocked(*label);
    if (l == nullptr) return false;
    // One channel per position: a taken position, or a full label, is refused before any write.
    if (l->GetFreePosition() < 0) return false;
    if (position >= 0 && position < Limit_GetMaxLabelChannels()) {
      CLabelChannel holder;
      if (l->FindChannelByPosition(position, holder)) return false;
      used = position;
    } else {
      used = l->GetFreePosition();
    }
    CLabel updated(*l);
    // The channel is added and sorted in the copy, and the file gets the whole channel set in
    // place of the old one, so file and memory end up in the same order.
    updated.AddChannel(*device, used, identity.m_id, identity.m_address, identity.m_port, identity.m_alias, channel,
                       channelName, "");
    updated.SortChannels();
    if (DeviceLists_WriteLabel(m_path, &updated, OPERATE_CHANNEL_REPLACE) != 1) return false;
    *l = updated;
    // Fetched again by device and position, as sorting may have moved it; the reports then work
    // without the label lock.
    l->FindChannel(*device, used, added);
    labelGuid = l->m_guid;
    labelId = l->m_id;
  }
  {
    std::lock_guard lock(m_reports);
    for (ILabelOperateCallback* listener : m_reports.Items()) {
      listener->OnLabelChannelOperate(OPERATE_CHANNEL_ADD, &labelGuid, labelId, &added.m_deviceGuid, added.m_position,
                                      added.m_identity.m_id, added.m_identity.m_address.c_str(),
                                      added.m_identity.m_port, added.m_identity.m_alias.c_str(), added.m_channelIndex,
                                      added.m_channelName.c_str(), added.m_previousAlias.c_str(), -1, flag, extra);
    }
  }
  if (positionUsed != nullptr) *positionUsed = used;
  return true;
}

// Sets the previous alias on every channel of the label that shows this device channel, since it
// may sit at several positions. Returns false without a write when there is none. Listeners are
// not told.
bool CLabelRegistry::ModifyLabel(const GUID* label, const GUID* device, int channel,
                                 const std::string& previousAlias) {
  if (label == nullptr || device == nullptr) return false;
  std::lock_guard lock(m_labelLock);
  CLabel* l = FindLocked(*label);
  if (l == nullptr) return false;
  CLabel updated(*l);
  bool changed = false;
  for (CLabelChannel* c : updated.m_channels) {
    if (c->m_deviceGuid == *device && c->m_channelIndex == channel) {
      c->m_previousAlias = previousAlias;
      changed = true;
    }
  }
  if (!changed || DeviceLists_WriteLabel(m_path, &updated, OPERATE_MODIFY) != 1) return false;
  *l = updated;
  return true;
}

bool CLabelRegistry::DeleteLabelChannels(const GUID* label, int position, int flag) {
  if (label == nullptr) return false;
  GUID labelGuid;
  int32_t labelId;
  bool haveRemoved = false;
  CLabelChannel removedFirst;
  {
    std::lock_guard lock(m_labelLock);
    CLabel* l = FindLocked(*label);
    if (l == nullptr) return false;
    // This copy tells the writer what to delete: it is cut down to the channels at the position,
    // or emptied for -1, where the operation code alone says that all go.
    CLabel removed(*l);
    if (position == -1) {
      removed.RemoveAllChannels();
    } else {
      removed.KeepChannelsAtPosition(position);
    }
    const int op = position == -1 ? OPERATE_CHANNEL_DELETE_ALL : OPERATE_CHANNEL_DELETE;
    if (DeviceLists_WriteLabel(m_path, &removed, op) != 1) return false;
    if (position == -1) {
      l->RemoveAllChannels();
    } else {
      l->RemoveChannelsAtPosition(position);
    }
    labelGuid = l->m_guid;
    labelId = l->m_id;
    if (removed.GetChannelCount() > 0) {
      // If several channels share the position all are removed, but only the first is reported.
      removedFirst = *removed.Channels()[0];
      haveRemoved = true;
    }
  }
  std::lock_guard lock(m_reports);
  for (ILabelOperateCallback* listener : m_reports.Items()) {
    if (position == -1) {
      // The texts are null here, unlike in the report for a single position, so a listener must
      // check them before use.
      listener->OnLabelChannelOperate(OPERATE_CHANNEL_DELETE_ALL, &labelGuid, labelId, &GUID_NULL, -1, -1, nullptr, 0,
                                      nullptr, -1, nullptr, nullptr, -1, flag, 0);
    } else if (haveRemoved) {
      const CLabelChannel& c = removedFirst;
      listener->OnLabelChannelOperate(OPERATE_CHANNEL_DELETE, &labelGuid, labelId, &c.m_deviceGuid, c.m_position,
                                      c.m_identity.m_id, c.m_identity.m_address.c_str(), c.m_identity.m_port,
                                      c.m_identity.m_alias.c_str(), c.m_channelIndex, c.m_channelName.c_str(),
                                      c.m_previousAlias.c_str(), -1, flag, 0);
    }
  }
  return true;
}

// Exchanges what is at two positions, or moves a channel to an empty one. The label is kept as it
// was, because the reports give the old position in the channel and the new one beside it.
bool CLabelRegistry::MoveLabelChannel(const GUID* label, int positionA, int positionB, void* paneWindow,
                                      int paneKind) {
  if (label == nullptr) return false;
  CLabel kept;
  int outcome = -1;
  {
    std::lock_guard lock(m_labelLock);
    CLabel* l = FindLocked(*label);
    if (l == nullptr) return false;
    kept = *l;
    CLabel moved(*l);
    if (!moved.SwapChannelPositions(positionA, positionB, &outcome)) return false;
    if (DeviceLists_WriteLabel(m_path, &moved, OPERATE_MODIFY) != 1) return false;
    *l = moved;
  }
  // The channels as they were, picked as the swap picks them.
  const CLabelChannel* atA = nullptr;
  const CLabelChannel* atB = nullptr;
  for (const CLabelChannel* c : kept.Channels()) {
    if (atA == nullptr && c->m_position == positionA) {
      // Points into kept, which lives until the method ends.
      atA = c;
    } else if (atB == nullptr && c->m_position == positionB) {
      atB = c;
    }
  }
  std::vector<ChannelReport> reports;
  // Outcome 0 means both channels moved, 1 only the one at A, 2 only the one at B. A channel at 1
  // moved to the empty position 4 gives outcome 1 and a single report, with old position 1 and
  // other position 4.
  if (outcome == 0 || outcome == 1) reports.push_back({OPERATE_CHANNEL_MODIFY, *atA, positionB, 0});
  if (outcome == 0 || outcome == 2) reports.push_back({OPERATE_CHANNEL_MODIFY, *atB, positionA, 0});
  {
    std::lock_guard lock(m_reports);
    for (ILabelOperateCallback* listener : m_reports.Items()) {
      for (const ChannelReport& r : reports) {
        const CLabelChannel& c = r.channel;
        listener->OnLabelChannelOperate(r.op, &kept.m_guid, kept.m_id, &c.m_deviceGuid, c.m_position,
                                        c.m_identity.m_id, c.m_identity.m_address.c_str(), c.m_identity.m_port,
                                        c.m_identity.m_alias.c_str(), c.m_channelIndex, c.m_channelName.c_str(),
                                        c.m_previousAlias.c_str(), r.otherPosition, 2, r.extra);
      }
    }
  }
  // Posted once and only after a stored move; the early returns post nothing.
  if (m_results != nullptr) m_results->PostResult(paneWindow, paneKind, positionA, positionB);
  return true;
}
