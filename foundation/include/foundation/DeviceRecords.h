#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Guid.h"

// Who a recorder is. The base of the device object and the head of the label-channel and
// viewer records. Texts are UTF-8.
class CDeviceIdentity {
 public:
  CDeviceIdentity() = default;
  CDeviceIdentity(const CDeviceIdentity&) = default;
  CDeviceIdentity& operator=(const CDeviceIdentity&) = default;
  CDeviceIdentity(std::string address, int32_t port, int32_t id);
  // The alias falls back to the address when it is null or empty, so a device always has a
  // name to show.
  CDeviceIdentity(std::string address, int32_t port, const char* alias, int32_t id);
  CDeviceIdentity(std::string address, int32_t port, const std::string& alias, int32_t id);

  std::string GetAddress() const { return m_address; }
  std::string GetAlias() const { return m_alias; }

  int32_t m_id = -1;        // ID in the device-list file; -1 = not yet stored
  std::string m_address;    // as the operator typed it
  int32_t m_port = 0;
  std::string m_alias;      // display name
  std::string m_mac;        // "AA:BB:..." of a connected recorder
  std::string m_uuid;       // only when the recorder supports one
};

// What a recorder is; filled on connection.
class CDeviceProductInfo {
 public:
  CDeviceProductInfo() = default;
  CDeviceProductInfo(const CDeviceProductInfo&) = default;
  CDeviceProductInfo& operator=(const CDeviceProductInfo&) = default;
  ~CDeviceProductInfo() = default;

  std::string m_kind;
  std::string m_vendor;
  std::string m_model;
  std::string m_firmware;
};

// How to log in to a recorder. The password is held in memory as it is typed; only its
// stored form in the device-list file is encrypted.
class CDeviceAccount {
 public:
  CDeviceAccount() = default;
  CDeviceAccount(std::string account, std::string password)
      : m_account(std::move(account)), m_password(std::move(password)) {}
  CDeviceAccount(const CDeviceAccount&) = default;
  CDeviceAccount& operator=(const CDeviceAccount&) = default;

  std::string GetAccount() const { return m_account; }

  // False while the stored password could not be decrypted and none was entered since: a login
  // then would try an empty password on every attempt.
  bool CanLogIn() const { return !m_passwordUnreadable || !m_password.empty(); }

  std::string m_account;
  std::string m_password;
  // The stored password did not decrypt (m_password is empty); a password entered again, that
  // is a non-empty m_password, ends it.
  bool m_passwordUnreadable = false;
};

// One channel of a connected recorder.
class CDeviceChannel {
 public:
  CDeviceChannel() = default;
  CDeviceChannel(int32_t index, std::string name) : m_index(index), m_name(std::move(name)) {}

  int32_t m_index = -1;  // the recorder's channel number, from 0
  std::string m_name;
};

// A device's channels; the holder owns the items (DeviceChannel_DeleteList frees them).
using CDeviceChannelList = std::vector<CDeviceChannel*>;

// Appends a new copy of every non-null source item, in order, without emptying `dest`;
// returns the new size of `dest`. Copying a list onto itself doubles it.
int DeviceChannel_CopyList(CDeviceChannelList& dest, const CDeviceChannelList& source);

// Deletes every item, from the last to the first, and empties the list.
void DeviceChannel_DeleteList(CDeviceChannelList& list);
