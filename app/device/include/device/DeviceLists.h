#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/DeviceRecords.h"
#include "foundation/Label.h"
#include "foundation/PasswordCipher.h"

// The device-list file (DeviceLists.xml): the registered recorders and the labels.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <PROFILE NextDeviceID="2" NextLabelID="1">
//     <DEVICE ID="0" ADDRESS="10.0.0.5" PORT="8000" ALIAS="Yard" ACCOUNT="admin" PASSWORD="enc2:..."/>
//     <LABEL ID="0" ALIAS="Lobby">
//       <CHANNEL ID="0" DEVICE_ID="0" CAMERA_ID="2" PREVIOUS_ALIAS="Door"/>
//     </LABEL>
//   </PROFILE>
//
// Every call loads the file afresh and keeps nothing between calls. One process-wide lock
// serialises every load-change-save (and every read), so device writes from the UI thread and
// label writes from the label operation thread never lose each other's changes; the lock is
// taken innermost, and nothing is called out while it is held. A write replaces the file
// atomically (a 0600 temporary file in the same folder, fsync, rename), so a crash leaves the
// old or the new file, and a failed write leaves the file and the caller's objects unchanged.
//
// PASSWORD values are stored encrypted ("enc2:", CPasswordCipher), bound to the element's
// ADDRESS, PORT and ACCOUNT. A value without a prefix (a plain password) or an "enc1:" value of
// an older file reads as it stands and is stored bound by the next write of the file. A value that does not decrypt reads as an empty password marked
// unreadable, and stays in the file as it is.

// A DEVICE element as read or written: who the recorder is and how to log in. The device
// manager builds its device objects from these.
struct CDeviceListsDevice {
  CDeviceListsDevice() = default;
  CDeviceListsDevice(const CDeviceListsDevice&) = default;
  // The clear password a record held goes with it (OPENSSL_cleanse), when it is overwritten
  // and when it is destroyed; records are copied, never moved, so no moved-from copy is left.
  CDeviceListsDevice& operator=(const CDeviceListsDevice& other);
  ~CDeviceListsDevice();

  CDeviceIdentity m_identity;
  CDeviceAccount m_account;
  // Read: the stored password did not decrypt, so m_account.m_password is empty and must not
  // be used to log in. Written with OPERATE_MODIFY: the stored PASSWORD is kept as it is.
  bool m_passwordUnreadable = false;
};

// The cipher for PASSWORD values, for the whole process (null: none; writes that must encrypt
// a password then fail). The cipher must outlive every call. The functions below obtain its
// key before they take the file lock.
void DeviceLists_SetPasswordCipher(CPasswordCipher* cipher);
CPasswordCipher* DeviceLists_GetPasswordCipher();

// Element kinds of DeviceLists_GetAttributeNames.
enum : int {
  DEVICELISTS_KIND_DEVICE = 1,   // ID ADDRESS PORT ALIAS ACCOUNT PASSWORD
  DEVICELISTS_KIND_LABEL = 2,    // ID ALIAS
  DEVICELISTS_KIND_CHANNEL = 3,  // ID DEVICE_ID CAMERA_ID PREVIOUS_ALIAS
};

// Fills `names` with the attribute names of one element kind in their order; returns how many
// (0 and an empty list for an unknown kind).
int DeviceLists_GetAttributeNames(int kind, std::vector<std::string>& names);

// Creates the file with an empty PROFILE when none exists. True only when it created it.
bool DeviceLists_CreateFile(const std::string& path);

// Replaces the whole file with `text` (an imported file) under the file lock, so no device or
// label write runs between the check and the replace. The text must parse with a PROFILE
// root; otherwise nothing is written. `error` (may be null) says why on failure.
bool DeviceLists_ReplaceFile(const std::string& path, std::string_view text, std::string* error);

// All DEVICE elements in file order. Returns their number; 0 when the file does not exist;
// -1 (and an empty list) when it cannot be read or parsed.
int DeviceLists_ReadDevices(const std::string& path, std::vector<CDeviceListsDevice>& devices);

// The first DEVICE matching the probe: by address and port when the probe has both (exact
// text, port 1..65535), else by ID when the probe's id is 0 or more. `out` is cleared first.
bool DeviceLists_ReadDevice(const std::string& path, const CDeviceIdentity* probe, CDeviceListsDevice& out);
bool DeviceLists_HasDevice(const std::string& path, const CDeviceIdentity* probe);

// All LABEL elements in file order, each with its CHANNEL children (positions outside 0..31 are
// skipped). Returns as DeviceLists_ReadDevices does. The list is emptied first.
int DeviceLists_ReadLabels(const std::string& path, std::vector<std::unique_ptr<CLabel>>& labels);

// The first LABEL whose ID equals the probe's id. `out` is reset first (id -1, empty name, no
// channels; its GUID is kept).
bool DeviceLists_ReadLabel(const std::string& path, const CLabel* probe, CLabel& out);

// Writes one device operation (EM_DeviceOP_OperateCode: OPERATE_ADD, _MODIFY, _DELETE,
// _DELETE_ALL). `device` may be null only for OPERATE_DELETE_ALL. On success `out` (may be
// null) receives a copy of the device, with the new ID after OPERATE_ADD.
// Returns 1 on success; 0 when refused (no match, address and port already listed, unknown
// code, failed save, null device, file missing after the creation attempt); -1 when the file
// cannot be read or parsed.
int DeviceLists_WriteDevice(const std::string& path, const CDeviceListsDevice* device, int op,
                            CDeviceListsDevice* out);

// Writes one label operation (OPERATE_ADD, _MODIFY, _DELETE, _DELETE_ALL, OPERATE_CHANNEL_ADD,
// _CHANNEL_DELETE, _CHANNEL_REPLACE, _CHANNEL_DELETE_ALL), matching the LABEL by the label's id.
// Only channels that name a recorder (CLabelChannel::IsValid) are written. After a successful
// OPERATE_ADD the label's id is the new ID. Results as DeviceLists_WriteDevice.
int DeviceLists_WriteLabel(const std::string& path, CLabel* label, int op);

// Start-up clean-up: removes label channels whose DEVICE_ID names no DEVICE in the file, in one
// write. The labels themselves stay.
void DeviceLists_PruneLabelChannels(const std::string& path);

// Test seam: called before each load and each save of an existing file, with the stage and
// the path; answering true makes that step fail as an unreadable file or a full disk would.
// Null (the default) removes it.
enum : int {
  DEVICELISTS_STAGE_LOAD = 1,
  DEVICELISTS_STAGE_SAVE = 2,
};
void DeviceLists_SetFault(std::function<bool(int stage, const std::string& path)> fault);
