// PTZ of a channel of the connected recorder.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "device/Device.h"
#include "device/DeviceLiveStream.h"
#include "device/DeviceStreams.h"
#include "linkvane/Linkvane.h"

namespace {

// Both ends count, so -1.0 and 1.0 pass while 1.01 does not; a NaN fails both comparisons and is
// refused as well.
bool InUnitRange(double value) { return value >= -1.0 && value <= 1.0; }

// Turns an SDK result into the bool the commands return, and writes a trace only when the call
// failed.
bool Answer(const linkvane::PeerResult& result) {
  if (!result) Trace_PeerError(result);
  return static_cast<bool>(result);
}

}  // namespace

namespace {

// The channel's PTZ when the camera is reachable: peer, connected, channel in range, video and
// PTZ present and enabled. The caller holds the device mutex.
linkvane::PeerPTZ* ReachablePTZ(linkvane::Peer* peer, bool connected, int channel) {
  if (peer == nullptr || !connected || channel < 0) return nullptr;
  linkvane::ChannelCollection& channels = peer->Channels();
  // Count is one past the last index: with 4 channels, channel 3 passes and channel 4 is refused
  // before the collection is indexed.
  if (channel >= channels.Count()) return nullptr;
  linkvane::PeerVideo* video = channels[channel].Video();
  if (video == nullptr || video->PTZ() == nullptr || !video->PTZ()->get_Enabled()) return nullptr;
  return video->PTZ();
}

// The channel's PTZ for a capability query; the caller asked HasPTZ first, so only a negative
// channel (or a camera that went away meanwhile) is refused.
linkvane::PeerPTZ* QueryPTZ(linkvane::Peer* peer, int channel) {
  // Leaves out the connected and enabled tests of ReachablePTZ; HasPTZ tests the connection itself
  // and PTZ_QUERY tests the enabled flag.
  if (peer == nullptr || channel < 0) return nullptr;
  linkvane::ChannelCollection& channels = peer->Channels();
  if (channel >= channels.Count()) return nullptr;
  linkvane::PeerVideo* video = channels[channel].Video();
  return video ? video->PTZ() : nullptr;
}

}  // namespace

// A PTZ that is present but disabled still counts here; IsPTZEnabled tells the two apart.
bool CDevice::HasPTZ(int channel) {
  CAdvSyncObjectLocker lock(&m_mutex);
  if (channel < 0 || m_peer == nullptr || !IsConnected()) return false;
  return QueryPTZ(m_peer.get(), channel) != nullptr;
}

// Builds one query method per capability. The test is an expression that may use ptz, because &&
// evaluates it only after ptz proved non-null and enabled; a missing or disabled PTZ answers
// false.
#define PTZ_QUERY(name, test)                                  \
  bool CDevice::name(int channel) {                            \
    CAdvSyncObjectLocker lock(&m_mutex);                       \
    linkvane::PeerPTZ* ptz = QueryPTZ(m_peer.get(), channel);  \
    return ptz != nullptr && ptz->get_Enabled() && (test);     \
  }

// With true as the test, the enabled flag alone decides.
PTZ_QUERY(IsPTZEnabled, true)
PTZ_QUERY(CanPTZZoom, ptz->CanZoom())
PTZ_QUERY(CanPTZFocus, ptz->CanFocus())
PTZ_QUERY(CanPTZAutoFocus, ptz->CanAutoFocus())
PTZ_QUERY(CanPTZIris, ptz->CanIris())
PTZ_QUERY(CanPTZAutoIris, ptz->CanAutoIris())
PTZ_QUERY(CanPTZPreset, ptz->CanPreset())
#undef PTZ_QUERY

bool CDevice::CanPTZZoomReset(int channel) {
  CAdvSyncObjectLocker lock(&m_mutex);
  if (linkvane::PeerPTZ* ptz = QueryPTZ(m_peer.get(), channel)) (void)ptz->get_Enabled();
  return false;  // the recorders offer no zoom reset
}

// Checks at once that the camera is reachable and has what the command needs (`can`), then
// queues the SDK call on the device's worker, behind the device's earlier commands, so a stop
// never overtakes its move and the caller never waits for the recorder. The call is made only
// on the connection it was queued for. True when it was queued.
bool CDevice::PostPTZ(int channel, bool (*can)(const linkvane::PeerPTZ&), std::function<linkvane::PeerResult(linkvane::PeerPTZ&)> call) {
  CAdvSyncObjectLocker lock(&m_mutex);
  linkvane::PeerPTZ* ptz = ReachablePTZ(m_peer.get(), IsConnected(), channel);
  if (ptz == nullptr || (can != nullptr && !can(*ptz))) return false;
  const uint64_t connection = GetLiveConnectionLocked();
  return CDeviceStreams::Of(*this).Post([this, channel, connection, call = std::move(call)] {
    std::shared_ptr<linkvane::Peer> peer;
    {
      CAdvSyncObjectLocker lock(&m_mutex);
      if (!IsConnected() || GetLiveConnectionLocked() != connection) return;
      peer = m_peer;
    }
    if (!peer) return;
    // The channel list is the one sent at login and lives as long as the Peer.
    if (linkvane::PeerPTZ* target = ReachablePTZ(peer.get(), true, channel)) Answer(call(*target));
  });
}

bool CDevice::MovePTZ(int channel, double pan, double tilt, bool flag) {
  if (!InUnitRange(pan) || !InUnitRange(tilt)) return false;
  return PostPTZ(channel, nullptr, [=](linkvane::PeerPTZ& ptz) { return ptz.Move(pan, tilt, flag); });
}

bool CDevice::MovePTZDirection(int channel, int direction, uint8_t flag, float speed) {
  static const int kUnits[8][2] = {{0, 1}, {0, -1}, {-1, 0}, {1, 0}, {-1, 1}, {-1, -1}, {1, 1}, {1, -1}};
  double pan = 0.0, tilt = 0.0;
  if (direction >= 0 && direction < 8) {
    pan = kUnits[direction][0];
    tilt = kUnits[direction][1];
  }
  if (speed >= 0.0f && speed <= 100.0f) {
    pan *= speed / 100.0;
    tilt *= speed / 100.0;
  }
  return MovePTZ(channel, pan, tilt, flag == 0);
}

#define PTZ_SPEED_COMMAND(name, can, call)                                                          \
  bool CDevice::name(int channel, double speed, bool flag) {                                        \
    if (!InUnitRange(speed)) return false;                                                          \
    return PostPTZ(channel, [](const linkvane::PeerPTZ& ptz) { return ptz.can(); },                 \
                   [=](linkvane::PeerPTZ& ptz) { return ptz.call(speed, flag); });                   \
  }

PTZ_SPEED_COMMAND(ZoomPTZ, CanZoom, DoZoom)
PTZ_SPEED_COMMAND(FocusPTZ, CanFocus, DoFocus)
PTZ_SPEED_COMMAND(IrisPTZ, CanIris, DoIris)
#undef PTZ_SPEED_COMMAND

bool CDevice::StopPTZ(int channel) {
  return PostPTZ(channel, nullptr, [](linkvane::PeerPTZ& ptz) { return ptz.Stop(); });
}

int CDevice::ResetPTZZoom(int) { return 0; }

bool CDevice::AutoFocusPTZ(int channel) {
  return PostPTZ(channel, [](const linkvane::PeerPTZ& ptz) { return ptz.CanAutoFocus(); },
                 [](linkvane::PeerPTZ& ptz) { return ptz.DoAutoFocus(); });
}

bool CDevice::AutoIrisPTZ(int channel) {
  return PostPTZ(channel, [](const linkvane::PeerPTZ& ptz) { return ptz.CanAutoIris(); },
                 [](linkvane::PeerPTZ& ptz) { return ptz.DoAutoIris(); });
}

// The preset list as last read from the recorder: the caller never waits for it. Each read is
// queued behind the device's other commands; the list is read at each connection and after
// every preset stored.
int CDevice::GetPTZPresets(int channel, int* presets, int capacity) {
  CAdvSyncObjectLocker lock(&m_mutex);
  linkvane::PeerPTZ* ptz = ReachablePTZ(m_peer.get(), IsConnected(), channel);
  if (ptz == nullptr || !ptz->CanPreset()) return -1;
  const auto known = m_presets.find(channel);
  if (known == m_presets.end()) {
    RefreshPresetsLocked(channel);
    return 0;
  }
  const std::vector<int>& list = known->second;
  if (presets != nullptr && capacity > 0) {
    const int n = std::min(capacity, static_cast<int>(list.size()));
    for (int i = 0; i < n; ++i) presets[i] = list[static_cast<size_t>(i)];
  }
  return static_cast<int>(list.size());
}

void CDevice::RefreshPresetsLocked(int channel) {
  const uint64_t connection = GetLiveConnectionLocked();
  CDeviceStreams::Of(*this).Post([this, channel, connection] {
    std::shared_ptr<linkvane::Peer> peer;
    {
      CAdvSyncObjectLocker lock(&m_mutex);
      if (!IsConnected() || GetLiveConnectionLocked() != connection) return;
      peer = m_peer;
    }
    linkvane::PeerPTZ* ptz = peer ? ReachablePTZ(peer.get(), true, channel) : nullptr;
    if (ptz == nullptr || !ptz->CanPreset()) return;
    linkvane::IntList list;
    if (!Answer(ptz->AvailablePreset(list))) return;
    CAdvSyncObjectLocker lock(&m_mutex);
    if (IsConnected() && GetLiveConnectionLocked() == connection) m_presets[channel] = list.Items();
  });
}

void CDevice::RefreshAllPresetsLocked() {
  m_presets.clear();
  // Only with the device's own streams part, whose worker reads them.
  if (!m_peer || dynamic_cast<CDeviceStreams*>(m_streams.get()) == nullptr) return;
  for (int channel = 0; channel < m_peer->Channels().Count(); ++channel) {
    linkvane::PeerPTZ* ptz = ReachablePTZ(m_peer.get(), IsConnected(), channel);
    if (ptz != nullptr && ptz->CanPreset()) RefreshPresetsLocked(channel);
  }
}

bool CDevice::SetPTZPreset(int channel, int preset) {
  CAdvSyncObjectLocker lock(&m_mutex);
  if (!PostPTZ(channel, [](const linkvane::PeerPTZ& ptz) { return ptz.CanPreset(); },
               [preset](linkvane::PeerPTZ& ptz) { return ptz.SetPreset(preset); })) {
    return false;
  }
  RefreshPresetsLocked(channel);  // behind the store
  return true;
}

bool CDevice::GoPTZPreset(int channel, int preset) {
  return PostPTZ(channel, [](const linkvane::PeerPTZ& ptz) { return ptz.CanPreset(); },
                 [preset](linkvane::PeerPTZ& ptz) { return ptz.GoPreset(preset); });
}
