#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/DeviceRecords.h"
#include "foundation/Guid.h"

// A label holds up to this many positions (0..31).
constexpr int Limit_GetMaxLabelChannels() { return 32; }

// One member of a label: a channel of a recorder at a position of the label.
class CLabelChannel {
 public:
  CLabelChannel() = default;
  // The identity is built as CDeviceIdentity(address, port, alias, id) builds it, so an empty
  // alias becomes the address. The device GUID stays zero for the caller to set.
  CLabelChannel(int32_t position, int32_t deviceId, const std::string& address, int32_t port,
                const std::string& alias, int32_t channelIndex, const std::string& channelName,
                const std::string& previousAlias);
  CLabelChannel(const CLabelChannel&) = default;
  CLabelChannel& operator=(const CLabelChannel&) = default;

  // Identity (all six fields) from the device, index and name from its channel; the device GUID
  // is left for the caller.
  void SetChannel(int32_t position, const CDeviceIdentity& device, const CDeviceChannel& channel,
                  const std::string& previousAlias);

  // Names a recorder (address and port, or a stored device ID) and one of its channels.
  bool IsValid() const;

  std::string GetPreviousAlias() const { return m_previousAlias; }

  CDeviceIdentity m_identity;    // device ID (DEVICE_ID), address, port, alias
  int32_t m_channelIndex = -1;   // the recorder's channel number (CAMERA_ID)
  std::string m_channelName;     // as the recorder reports it
  int32_t m_position = -1;       // 0..31 (CHANNEL ID)
  std::string m_previousAlias;   // saved display text (PREVIOUS_ALIAS)
  GUID m_deviceGuid = GUID_NULL; // run-time identity of the device object; never stored
};

// A label's members; the label owns them.
using CLabelChannelList = std::vector<CLabelChannel*>;

// An operator-made group of recorder channels.
class CLabel {
 public:
  CLabel();  // id -1, empty name, a new GUID, no channels
  // Another label's id and name: a new GUID and no channels.
  CLabel(int32_t id, std::string alias);
  CLabel(const GUID& guid, int32_t id, std::string alias);
  // Deep copies with the same GUID.
  CLabel(const CLabel& other);
  CLabel& operator=(const CLabel& other);
  ~CLabel();

  // Deletes a label made with new (null allowed).
  static void Destroy(CLabel* label);

  // Replaces the channels with copies of the source's, in order; returns the source's size.
  // Null source items are skipped.
  int CopyChannels(const CLabelChannelList& source);
  void RemoveAllChannels();

  // Appends a channel (position used as given); returns its index.
  int AddChannel(const GUID& deviceGuid, int32_t position, int32_t deviceId, const std::string& address,
                 int32_t port, const std::string& alias, int32_t channelIndex, const std::string& channelName,
                 const std::string& previousAlias);

  // Lowest position 0..31 that no channel holds; -1 when all are held.
  int GetFreePosition() const;

  // Ascending positions; equal positions keep their order.
  void SortChannels();

  // From the last channel to the first: the first that matches is copied into `out`.
  bool FindChannel(const GUID& deviceGuid, int32_t position, CLabelChannel& out) const;
  bool FindChannelByPosition(int32_t position, CLabelChannel& out) const;

  // Overwrites every field of the channel at `index`; false for an index out of range.
  bool SetChannelAt(int index, const GUID& deviceGuid, int32_t position, int32_t deviceId,
                    const std::string& address, int32_t port, const std::string& alias, int32_t channelIndex,
                    const std::string& channelName, const std::string& previousAlias);

  void RemoveChannelsAtPosition(int32_t position);
  void KeepChannelsAtPosition(int32_t position);
  // Deletes every channel whose device ID is not listed; true when one was deleted.
  bool KeepChannelsOfDevices(const std::vector<int32_t>& deviceIds);

  // Exchanges the positions of the first channel at a and the first at b (result 0), or moves
  // the one that exists (1: a's to b, 2: b's to a). False (result -1) for a position outside
  // 0..31 or when neither exists. Channels keep their places in the array. result may be null.
  bool SwapChannelPositions(int32_t a, int32_t b, int* result);

  const CLabelChannelList& Channels() const { return m_channels; }
  int GetChannelCount() const { return static_cast<int>(m_channels.size()); }

  int32_t m_id = -1;      // LABEL ID in the device-list file
  std::string m_alias;    // the label's name
  GUID m_guid;            // run-time identity; never stored
  CLabelChannelList m_channels;

 private:
  template <class Pred>
  void DeleteChannelsIf(Pred pred);
};
