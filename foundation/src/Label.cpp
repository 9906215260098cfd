/*
 * Implements a label: a named group of recorder channels, each placed at a position. CLabel owns
 * its channels through raw pointers, so copying duplicates them and removal deletes them.
 * Positions are not forced to be unique: adding does not check, lookups take the latest match, and
 * GetFreePosition lets a caller choose an unused cell. The removal methods share DeleteChannelsIf,
 * which keeps the order of what remains.
 */
#include "foundation/Label.h"

#include <algorithm>
#include <utility>

// An empty alias becomes the address inside CDeviceIdentity. The device GUID is no parameter;
// AddChannel and SetChannelAt assign it afterwards.
CLabelChannel::CLabelChannel(int32_t position, int32_t deviceId, const std::string& address, int32_t port,
                             const std::string& alias, int32_t channelIndex, const std::string& channelName,
                             const std::string& previousAlias)
    : m_identity(address, port, alias, deviceId),
      m_channelIndex(channelIndex),
      m_channelName(channelName),
      m_position(position),
      m_previousAlias(previousAlias) {}

// Overwrites everything set by the constructor but leaves m_deviceGuid as it was.
void CLabelChannel::SetChannel(int32_t position, const CDeviceIdentity& device, const CDeviceChannel& channel,
                               const std::string& previousAlias) {
  m_identity = device;
  m_channelIndex = channel.m_index;
  m_channelName = channel.m_name;
  m_position = position;
  m_previousAlias = previousAlias;
}

bool CLabelChannel::IsValid() const {
  // Either an address with a port or a non-negative id identifies the recorder. Id 0 with no
  // address passes; id -1 with an address but port 0 does not.
  const bool namesRecorder = (!m_identity.m_address.empty() && m_identity.m_port != 0) || m_identity.m_id >= 0;
  return namesRecorder && m_channelIndex >= 0;
}

CLabel::CLabel() : m_guid(Guid_NewRandom()) {}

CLabel::CLabel(int32_t id, std::string alias) : m_id(id), m_alias(std::move(alias)), m_guid(Guid_NewRandom()) {}

CLabel::CLabel(const GUID& guid, int32_t id, std::string alias) : m_id(id), m_alias(std::move(alias)), m_guid(guid) {}

// The copy keeps the GUID, so it stands for the same label rather than a new one.
CLabel::CLabel(const CLabel& other) : m_id(other.m_id), m_alias(other.m_alias), m_guid(other.m_guid) {
  CopyChannels(other.m_channels);
}

CLabel& CLabel::operator=(const CLabel& other) {
  if (this == &other) return *this;
  m_id = other.m_id;
  m_alias = other.m_alias;
  m_guid = other.m_guid;
  CopyChannels(other.m_channels);
  return *this;
}

CLabel::~CLabel() { RemoveAllChannels(); }

void CLabel::Destroy(CLabel* label) { delete label; }

// Replaces the channels with deep copies. The result is the source's size, null entries included:
// three entries with one null return 3 but store 2.
int CLabel::CopyChannels(const CLabelChannelList& source) {
  // Copy first: the source may be this label's own array.
  CLabelChannelList copies;
  copies.reserve(source.size());
  for (const CLabelChannel* item : source) {
    if (item != nullptr) copies.push_back(new CLabelChannel(*item));
  }
  // Must be read before RemoveAllChannels, which would empty source if it is m_channels.
  const int count = static_cast<int>(source.size());
  RemoveAllChannels();
  m_channels = std::move(copies);
  return count;
}

void CLabel::RemoveAllChannels() {
  for (size_t i = m_channels.size(); i-- > 0;) delete m_channels[i];
  m_channels.clear();
}

// Appends without checking the position for range or duplicates and returns the new index. That
// index holds until channels are sorted or removed.
int CLabel::AddChannel(const GUID& deviceGuid, int32_t position, int32_t deviceId, const std::string& address,
                       int32_t port, const std::string& alias, int32_t channelIndex, const std::string& channelName,
                       const std::string& previousAlias) {
  auto* channel = new CLabelChannel(position, deviceId, address, port, alias, channelIndex, channelName, previousAlias);
  channel->m_deviceGuid = deviceGuid;
  m_channels.push_back(channel);
  return static_cast<int>(m_channels.size()) - 1;
}

// Returns the lowest unused position, or -1 when all are taken: with 0, 1 and 3 held the answer is
// 2.
int CLabel::GetFreePosition() const {
  bool held[Limit_GetMaxLabelChannels()] = {};
  for (const CLabelChannel* c : m_channels) {
    // Positions outside the range are ignored, as they would index past the array.
    if (c->m_position >= 0 && c->m_position < Limit_GetMaxLabelChannels()) held[c->m_position] = true;
  }
  for (int p = 0; p < Limit_GetMaxLabelChannels(); ++p) {
    if (!held[p]) return p;
  }
  return -1;
}

void CLabel::SortChannels() {
  // Stability matters when channels share a position: the lookups take the last one, and an
  // unstable sort could change which that is.
  std::stable_sort(m_channels.begin(), m_channels.end(),
                   [](const CLabelChannel* a, const CLabelChannel* b) { return a->m_position < b->m_position; });
}

bool CLabel::FindChannel(const GUID& deviceGuid, int32_t position, CLabelChannel& out) const {
  // Searches from the back so that the channel added last wins. out receives a copy, and stays
  // unchanged when nothing matches.
  for (size_t i = m_channels.size(); i-- > 0;) {
    if (m_channels[i]->m_deviceGuid == deviceGuid && m_channels[i]->m_position == position) {
      out = *m_channels[i];
      return true;
    }
  }
  return false;
}

// Like FindChannel but for any device, so it can return a different device's channel at the same
// position.
bool CLabel::FindChannelByPosition(int32_t position, CLabelChannel& out) const {
  for (size_t i = m_channels.size(); i-- > 0;) {
    if (m_channels[i]->m_position == position) {
      out = *m_channels[i];
      return true;
    }
  }
  return false;
}

bool CLabel::SetChannelAt(int index, const GUID& deviceGuid, int32_t position, int32_t deviceId,
                          const std::string& address, int32_t port, const std::string& alias, int32_t channelIndex,
                          const std::string& channelName, const std::string& previousAlias) {
  if (index < 0 || index >= GetChannelCount()) return false;
  // Building a complete value first and assigning it over the old object keeps the pointer in the
  // list, so the order and other indexes stay the same.
  CLabelChannel value(position, deviceId, address, port, alias, channelIndex, channelName, previousAlias);
  value.m_deviceGuid = deviceGuid;
  *m_channels[static_cast<size_t>(index)] = value;
  return true;
}

template <class Pred>
void CLabel::DeleteChannelsIf(Pred pred) {
  CLabelChannelList kept;
  // Reserving up front means push_back cannot reallocate, and so cannot throw, once some channels
  // are deleted while m_channels still points to them.
  kept.reserve(m_channels.size());
  for (CLabelChannel* c : m_channels) {
    if (pred(*c)) {
      delete c;
    } else {
      kept.push_back(c);
    }
  }
  m_channels.swap(kept);
}

void CLabel::RemoveChannelsAtPosition(int32_t position) {
  DeleteChannelsIf([position](const CLabelChannel& c) { return c.m_position == position; });
}

void CLabel::KeepChannelsAtPosition(int32_t position) {
  DeleteChannelsIf([position](const CLabelChannel& c) { return c.m_position != position; });
}

// Removes the channels whose device id is not listed and tells whether any went. An empty list
// removes them all.
bool CLabel::KeepChannelsOfDevices(const std::vector<int32_t>& deviceIds) {
  const size_t before = m_channels.size();
  DeleteChannelsIf([&deviceIds](const CLabelChannel& c) {
    return std::find(deviceIds.begin(), deviceIds.end(), c.m_identity.m_id) == deviceIds.end();
  });
  return m_channels.size() != before;
}

// Exchanges two positions, or moves one channel if the other cell is empty. result gets 0 for an
// exchange, 1 if only a's channel moved, 2 if only b's did, and -1 on failure. With one channel at
// 2 and none at 5, swapping 2 and 5 moves it to 5 and gives 1.
bool CLabel::SwapChannelPositions(int32_t a, int32_t b, int* result) {
  if (result != nullptr) *result = -1;
  // A channel moved outside the label's cells would be dropped when the file is read again.
  if (a < 0 || b < 0 || a >= Limit_GetMaxLabelChannels() || b >= Limit_GetMaxLabelChannels()) return false;
  // One pass: a channel taken for a is not also taken for b, so swapping a held position
  // with itself moves that one channel (to where it already is).
  CLabelChannel* atA = nullptr;
  CLabelChannel* atB = nullptr;
  // Where several channels share a position, the first in list order is the one taken.
  for (CLabelChannel* c : m_channels) {
    if (atA == nullptr && c->m_position == a) {
      atA = c;
    } else if (atB == nullptr && c->m_position == b) {
      atB = c;
    }
  }
  int outcome = -1;
  if (atA != nullptr && atB != nullptr) {
    atA->m_position = b;
    atB->m_position = a;
    outcome = 0;
  } else if (atA != nullptr) {
    atA->m_position = b;
    outcome = 1;
  } else if (atB != nullptr) {
    atB->m_position = a;
    outcome = 2;
  } else {
    return false;
  }
  if (result != nullptr) *result = outcome;
  return true;
}
