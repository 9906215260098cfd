// The device manager's stream, PTZ and list forwarders by device GUID, and the stream registry.
#include <cstring>
#include <memory>

#include "device/DeviceManager.h"
#include "device/DeviceRecordedStream.h"
#include "device/DeviceStreams.h"

namespace {

// Runs `call` on the device when it has a peer and is connected (checked under its mutex,
// released before the call); `none` otherwise. The caller holds the registry lock.
template <class T, class Call>
T Guarded(CDevice* device, T none, Call call) {
  // A null device is accepted, so callers can pass the result of FindDeviceLocked straight in.
  if (device == nullptr) return none;
  // This lock is a local of the function, so the device mutex is held while `call` runs and until
  // its result is formed. The connection check and the work therefore see the same device state.
  CAdvSyncObjectLocker lock(&device->Mutex());
  if (device->GetPeerLocked() == nullptr || !device->IsConnected()) return none;
  return call(CDeviceStreams::Of(*device));
}

}  // namespace

// ---- stream registry ----

CAdvPeerStreamQueue& CDeviceManager::StreamRegistry() {
  // The registry is created on first use, and call_once makes that happen a single time even when
  // several threads arrive together.
  std::call_once(m_streamRegistryOnce, [this] { m_streamRegistry = std::make_shared<CAdvPeerStreamQueue>(); });
  return *m_streamRegistry;
}

void CDeviceManager::RegisterStream(CDevice* device, const CAdvPeerLiveStream* stream) {
  if (device == nullptr || stream == nullptr) return;
  // Callers hold the device mutex of the stream's device, so one stream is never registered
  // and unregistered at once.
  CAdvPeerStreamQueue& registry = StreamRegistry();
  // A stream that is already registered keeps its first device, so a repeated call adds no second
  // entry.
  if (registry.FindDevice(stream) != nullptr) return;
  registry.Add(CAdvPeerStreamQueue_Data{device, stream});
  // The stream keeps a pointer back to its device, which has to agree with the registry entry;
  // UnregisterStream updates it.
  stream->SetRegisteredDevice(device);
}

void CDeviceManager::UnregisterStream(CDevice* device, const CAdvPeerLiveStream* stream) {
  if (device == nullptr || stream == nullptr) return;
  // Only the exact pair of device and stream is removed, so a call with the wrong device leaves
  // another device's entry alone.
  StreamRegistry().Remove(CAdvPeerStreamQueue_Data{device, stream});
  // The back pointer is changed only if it names this device. It is then set from the registry,
  // which gives null when no entry for the stream is left.
  if (stream->GetRegisteredDevice() == device) stream->SetRegisteredDevice(StreamRegistry().FindDevice(stream));
}

// Asks the stream registry only and does not take m_registryLock, so the answer alone does not
// show that the device is still in the device registry.
CDevice* CDeviceManager::FindStreamDevice(const CAdvPeerLiveStream* stream) {
  return StreamRegistry().FindDevice(stream);
}

// ---- live stream ----

int CDeviceManager::StartLiveStream(const GUID* guid, int profile, int channel, bool keepWhenOffline) {
  // The lock is held across the device call, so the device cannot be taken out of the registry
  // while it works. The other forwarders follow the same pattern, and here an unknown device gives
  // 0.
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  return device ? device->StartLiveStream(profile, channel, keepWhenOffline) : 0;
}

int CDeviceManager::StopLiveStream(const GUID* guid, int channel) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  return device ? device->StopLiveStream(channel) : 0;
}

// The profile follows the callers while the recorder is away, like the references: the next
// connection starts on it.
int CDeviceManager::SetLiveStreamProfile(const GUID* guid, int profile) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  if (device == nullptr) return 0;
  CAdvSyncObjectLocker deviceLock(&device->Mutex());
  return CDeviceStreams::Of(*device).SetLiveProfile(profile) ? 1 : 0;
}

int CDeviceManager::GetLiveStreamProfile(const GUID* guid) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  return Guarded<int>(FindDeviceLocked(guid), -1,
                      [](CDeviceStreams& streams) {
                        const CAdvPeerLiveStream& live = streams.Live();
                        // Without an open stream the answer is -1, the same as for an unknown or
                        // disconnected device, so a profile index of 0 remains a real answer.
                        return live.GetStream() ? live.GetStream()->Active() : -1;
                      });
}

int CDeviceManager::GetLiveStreamCount(const GUID* guid) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  return Guarded<int>(FindDeviceLocked(guid), -1,
                      [](CDeviceStreams& streams) {
                        const CAdvPeerLiveStream& live = streams.Live();
                        // Follows the same rule as the active profile: -1 means that there is no
                        // stream to ask, not that it offers zero profiles.
                        return live.GetStream() ? live.GetStream()->Available() : -1;
                      });
}

int CDeviceManager::GetLiveVideoRefCounts(const GUID* guid, int* counts, int capacity) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  if (device == nullptr) return -1;
  // Guarded is not used here, so the counts can also be read while the device is offline. The
  // device mutex is taken after the registry lock.
  CAdvSyncObjectLocker deviceLock(&device->Mutex());
  return CDeviceStreams::Of(*device).Live().GetVideoRefCounts(counts, capacity);
}

int CDeviceManager::GetLiveAudioRefCounts(const GUID* guid, int* counts, int capacity) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  if (device == nullptr) return -1;
  CAdvSyncObjectLocker deviceLock(&device->Mutex());
  return CDeviceStreams::Of(*device).Live().GetAudioRefCounts(counts, capacity);
}

uint32_t CDeviceManager::GetLiveVideoMask(const GUID* guid) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  // An unknown device gives 0, which callers cannot tell from a mask with no channel set.
  if (device == nullptr) return 0;
  CAdvSyncObjectLocker deviceLock(&device->Mutex());
  return CDeviceStreams::Of(*device).Live().GetVideoMask();
}

uint32_t CDeviceManager::GetLiveAudioMask(const GUID* guid) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  if (device == nullptr) return 0;
  CAdvSyncObjectLocker deviceLock(&device->Mutex());
  return CDeviceStreams::Of(*device).Live().GetAudioMask();
}

// `changed` is handed on to the device and is not written here. With an unknown device it keeps
// its old value, so callers should set it before the call.
int CDeviceManager::AdjustLiveVideoRef(const GUID* guid, bool add, int channel, bool* changed) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  return device ? device->AdjustLiveVideoRef(add, channel, changed) : 0;
}

int CDeviceManager::AdjustLiveAudioRef(const GUID* guid, bool add, int channel, bool* changed) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  return device ? device->AdjustLiveAudioRef(add, channel, changed) : 0;
}

// The connection is not checked at this level; any registered device gets the call, with
// skipIfSame and expected passed on unchanged.
int CDeviceManager::ApplyLiveVideoRef(const GUID* guid, bool add, int channel, bool skipIfSame, uint32_t expected) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  return device ? device->ApplyLiveVideoRef(add, channel, skipIfSame, expected) : 0;
}

int CDeviceManager::ApplyLiveAudioRef(const GUID* guid, bool add, int channel, bool skipIfSame, uint32_t expected) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  return device ? device->ApplyLiveAudioRef(add, channel, skipIfSame, expected) : 0;
}

int CDeviceManager::ReapplyLiveChannelMask(const GUID* guid, bool skipIfSame, uint32_t video, uint32_t audio) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  if (device == nullptr) return 0;
  CAdvSyncObjectLocker deviceLock(&device->Mutex());
  return CDeviceStreams::Of(*device).ReapplyLiveMask(skipIfSame, video, audio) ? 1 : 0;
}

// ---- recorded streams ----

GUID CDeviceManager::PrepareRecordedStream(const GUID* guid, const COleDateTime* begin, const COleDateTime* end,
                                           bool bounded, bool* created) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  // Cleared before the device is used, so an unknown device also reports that nothing was created.
  // `created` itself may be null.
  if (created) *created = false;
  return device ? device->PrepareRecordedStream(begin, end, bounded, created) : GUID_NULL;
}

int CDeviceManager::StartRecordedStream(const GUID* guid, int profile, const GUID* stream, bool registerIt) {
  // The stream GUID is dereferenced below, so null is refused first, before any lock is taken. The
  // other recorded-stream forwarders that take a stream pointer do the same.
  if (stream == nullptr) return 0;
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  return device ? device->StartRecordedStream(profile, *stream, registerIt) : 0;
}

GUID CDeviceManager::OpenRecordedStream(const GUID* guid, int profile, int channel, const COleDateTime* begin,
                                        const COleDateTime* end, bool bounded) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  // GUID_NULL is the answer for an unknown device; otherwise the GUID comes from the device and is
  // what the other recorded-stream calls take as `stream`.
  return device ? device->OpenRecordedStream(profile, channel, begin, end, bounded) : GUID_NULL;
}

void CDeviceManager::CloseRecordedStream(const GUID* guid, IDeviceOP_Stream_StreamCallback* sink, int channel,
                                         const GUID* stream) {
  if (stream == nullptr) return;
  CAdvCriticalSectionLocker lock(&m_registryLock);
  if (CDevice* device = FindDeviceLocked(guid)) device->CloseRecordedStream(sink, channel, *stream);
}

void CDeviceManager::RemoveRecordedStream(const GUID* guid, const GUID* stream, bool onlyWhenUnreferenced) {
  if (stream == nullptr) return;
  CAdvCriticalSectionLocker lock(&m_registryLock);
  if (CDevice* device = FindDeviceLocked(guid)) device->RemoveRecordedStream(*stream, onlyWhenUnreferenced);
}

int CDeviceManager::SetRecordedStreamProfile(const GUID* guid, const GUID* stream, int profile) {
  if (stream == nullptr) return 0;
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  return device ? device->SetRecordedStreamProfile(*stream, profile) : 0;
}

uint32_t CDeviceManager::GetRecordedVideoMask(const GUID* guid, const GUID* stream) {
  // A null stream and an unknown device both read as an empty mask.
  if (stream == nullptr) return 0;
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  return device ? device->GetRecordedVideoMask(*stream) : 0;
}

uint32_t CDeviceManager::GetRecordedAudioMask(const GUID* guid, const GUID* stream) {
  if (stream == nullptr) return 0;
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  return device ? device->GetRecordedAudioMask(*stream) : 0;
}

int CDeviceManager::AdjustRecordedVideoRef(const GUID* guid, const GUID* stream, bool add, int channel,
                                           bool* changed) {
  // On this early return, as with an unknown device, `changed` is not written.
  if (stream == nullptr) return 0;
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  return device ? device->AdjustRecordedVideoRef(*stream, add, channel, changed) : 0;
}

int CDeviceManager::AdjustRecordedAudioRef(const GUID* guid, const GUID* stream, bool add, int channel,
                                           bool* changed) {
  if (stream == nullptr) return 0;
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  return device ? device->AdjustRecordedAudioRef(*stream, add, channel, changed) : 0;
}

int CDeviceManager::ApplyRecordedVideoRef(const GUID* guid, const GUID* stream, bool add, int channel,
                                          bool skipIfSame, uint32_t expected) {
  if (stream == nullptr) return 0;
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  return device ? device->ApplyRecordedVideoRef(*stream, add, channel, skipIfSame, expected) : 0;
}

int CDeviceManager::ApplyRecordedAudioRef(const GUID* guid, const GUID* stream, bool add, int channel,
                                          bool skipIfSame, uint32_t expected) {
  if (stream == nullptr) return 0;
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  return device ? device->ApplyRecordedAudioRef(*stream, add, channel, skipIfSame, expected) : 0;
}

int CDeviceManager::ReapplyRecordedChannelMask(const GUID* guid, const GUID* stream, bool skipIfSame,
                                               uint32_t video, uint32_t audio) {
  // Only the stream pointer and the device are checked here; unlike ReapplyLiveChannelMask, the
  // connection is not tested before the device is called.
  if (stream == nullptr) return 0;
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  return device ? device->ReapplyRecordedChannelMask(*stream, skipIfSame, video, audio) : 0;
}

// ---- PTZ ----

CDevice* CDeviceManager::FindConnectedPTZDeviceLocked(const GUID* guid, const std::string& address, int port) {
  // Finds a connected device by GUID or by address and port; the caller holds m_registryLock. The
  // newest match wins, whichever way it matched: if the GUID fits entry 0 and the address fits
  // entry 2, and both are connected, entry 2 is returned.
  for (size_t i = m_devices.size(); i-- > 0;) {
    CDevice* device = m_devices[i];
    if (device == nullptr) continue;
    const bool byGuid = guid != nullptr && device->GetGUID() == *guid;
    // As in FindDeviceByAddressLocked, an empty address or port 0 switches this way of matching
    // off, so callers can search by GUID alone.
    const bool byAddress = !address.empty() && device->m_identity.m_address == address && port != 0 &&
                           device->m_identity.m_port == port;
    // The connection is part of the match, so an offline device does not end the search and an
    // older connected one can still be found.
    if ((byGuid || byAddress) && device->IsConnected()) return device;
  }
  return nullptr;
}

uint32_t CDeviceManager::GetPTZCapabilities(const GUID* guid, const std::string& address, int port, int channel,
                                            int kind) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindConnectedPTZDeviceLocked(guid, address, port);
  // PTZ_KIND_ALL is the highest kind accepted and asks for the whole mask; a kind outside the
  // range gives 0.
  if (device == nullptr || kind < 0 || kind > PTZ_KIND_ALL) return 0;
  // One hold of the device mutex covers all the questions below, so the bits of a mask belong to
  // the same moment.
  CAdvSyncObjectLocker deviceLock(&device->Mutex());
  if (!device->HasPTZ(channel)) return 0;
  // Answers for one kind. Kinds that share a label group depend on one test, so the three preset
  // kinds, for instance, are on or off together.
  auto available = [&](int k) -> bool {
    switch (k) {
      case PTZ_KIND_ENABLED:
      case PTZ_KIND_MOVE: return device->IsPTZEnabled(channel);
      case PTZ_KIND_ZOOM: return device->CanPTZZoom(channel);
      case PTZ_KIND_ZOOM_RESET: return device->CanPTZZoomReset(channel);
      case PTZ_KIND_FOCUS: return device->CanPTZFocus(channel);
      case PTZ_KIND_AUTO_FOCUS: return device->CanPTZAutoFocus(channel);
      case PTZ_KIND_IRIS: return device->CanPTZIris(channel);
      case PTZ_KIND_AUTO_IRIS: return device->CanPTZAutoIris(channel);
      case PTZ_KIND_PRESET_LIST:
      case PTZ_KIND_PRESET_SET:
      case PTZ_KIND_PRESET_GO: return device->CanPTZPreset(channel);
      default: return false;  // kinds 1 and 3 are never offered
    }
  };
  uint32_t mask = 0;
  if (kind == PTZ_KIND_ALL) {
    for (int k = 0; k < PTZ_KIND_ALL; ++k) {
      // Each kind owns the bit of its own number, so kind 5 gives 1u << 5 = 32. A new kind needs a
      // number below PTZ_KIND_ALL to be reached by this loop, and below 32 to fit the mask.
      if (available(k)) mask |= 1u << k;
    }
  } else if (available(kind)) {
    // A single kind keeps the bit position it has in the full mask, so callers can test both
    // results in the same way.
    mask = 1u << kind;
  }
  return mask;
}

void CDeviceManager::MovePTZ(const GUID* guid, const std::string& address, int port, int channel, int direction,
                             float speed, bool flag) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  if (CDevice* device = FindConnectedPTZDeviceLocked(guid, address, port)) {
    // The flag is passed on inverted: true becomes 0 and false becomes 1.
    device->MovePTZDirection(channel, direction, flag ? 0 : 1, speed);
  }
}

void CDeviceManager::StopPTZ(const GUID* guid, const std::string& address, int port, int channel) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  if (CDevice* device = FindConnectedPTZDeviceLocked(guid, address, port)) device->StopPTZ(channel);
}

void CDeviceManager::OperatePTZLens(const GUID* guid, const std::string& address, int port, int channel, int command,
                                    bool direction, float speed, bool flag) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindConnectedPTZDeviceLocked(guid, address, port);
  if (device == nullptr) return;
  // The direction becomes the sign of the speed: true is positive, false is negative.
  double signedSpeed = direction ? 1.0 : -1.0;
  // A speed from 0 to 100 is taken as a percentage, so 50 with direction false gives -0.5. A speed
  // outside that range is not scaled and leaves the full 1.0 or -1.0.
  if (speed >= 0.0f && speed <= 100.0f) signedSpeed *= speed / 100.0;
  // The reset and automatic commands 5, 7 and 9 use neither the speed nor the flag. An unknown
  // command is ignored.
  switch (command) {
    case 4: device->ZoomPTZ(channel, signedSpeed, flag); break;
    case 5: device->ResetPTZZoom(channel); break;
    case 6: device->FocusPTZ(channel, signedSpeed, flag); break;
    case 7: device->AutoFocusPTZ(channel); break;
    case 8: device->IrisPTZ(channel, signedSpeed, flag); break;
    case 9: device->AutoIrisPTZ(channel); break;
    default: break;
  }
}

int CDeviceManager::GetPTZPresets(const GUID* guid, const std::string& address, int port, int channel,
                                  CPTZPresetData* presets, int capacity) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindConnectedPTZDeviceLocked(guid, address, port);
  if (device == nullptr) return -1;
  std::unique_ptr<int[]> buffer;
  // With no output array or a capacity of 0 or less, the size is 0 and the device gets a null
  // buffer, so the call only asks for the count.
  const int size = presets != nullptr && capacity > 0 ? capacity : 0;
  if (size > 0) buffer = std::make_unique<int[]>(static_cast<size_t>(size));
  const int count = device->GetPTZPresets(channel, buffer.get(), size);
  if (count < 0) return -1;
  // The copy is limited to the caller's capacity while the full count is returned. If the device
  // reports 12 presets for a capacity of 8, 8 entries are filled and 12 is returned, which tells
  // the caller to provide more room.
  const int n = count < size ? count : size;
  // Only m_number is written; the other fields of each entry keep what the caller had in them.
  for (int i = 0; i < n; ++i) presets[i].m_number = buffer[static_cast<size_t>(i)];
  return count;
}

bool CDeviceManager::SetPTZPreset(const GUID* guid, const std::string& address, int port, int channel,
                                  const int* preset) {
  // The preset number is read through the pointer below, so null is refused here and gives the
  // same false as a device that is not found or not connected.
  if (preset == nullptr) return false;
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindConnectedPTZDeviceLocked(guid, address, port);
  return device != nullptr && device->SetPTZPreset(channel, *preset);
}

void CDeviceManager::GoPTZPreset(const GUID* guid, const std::string& address, int port, int channel, int preset) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  // There is no result, so a missing or offline device is passed over in silence.
  if (CDevice* device = FindConnectedPTZDeviceLocked(guid, address, port)) device->GoPTZPreset(channel, preset);
}
