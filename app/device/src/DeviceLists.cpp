#include "device/DeviceLists.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <limits>
#include <mutex>
#include <openssl/crypto.h>
#include <pugixml.hpp>

#include "disk/Dorvik.h"
#include "disk/Quillet.h"
#include "disk/SafeFile.h"
#include "disk/XmlDepth.h"
#include "foundation/Trace.h"
#include "interfaces/DeviceOperate.h"

namespace {

// The one lock around every load-change-save of the file, in this process.
std::mutex g_fileLock;
// A bare pointer that nothing here deletes: whoever sets it must keep the cipher alive while list
// calls may use it. It is atomic because it is read without g_fileLock.
std::atomic<CPasswordCipher*> g_cipher{nullptr};
// Guards g_fault alone. It is taken while g_fileLock is held, so code holding it must not go on to
// take g_fileLock.
std::mutex g_faultLock;
std::function<bool(int, const std::string&)> g_fault;

// A hook that answers true makes the given stage fail. It runs with g_faultLock held, so it must
// not call DeviceLists_SetFault, which would wait for the same non-recursive mutex.
bool Faulted(int stage, const std::string& path) {
  std::lock_guard lock(g_faultLock);
  return g_fault && g_fault(stage, path);
}

// These tables feed DeviceLists_GetAttributeNames; the readers and writers below spell the same
// names as literals, so a renamed attribute has to change in both places.
const char* const kDeviceNames[] = {"ID", "ADDRESS", "PORT", "ALIAS", "ACCOUNT", "PASSWORD"};
const char* const kLabelNames[] = {"ID", "ALIAS"};
const char* const kChannelNames[] = {"ID", "DEVICE_ID", "CAMERA_ID", "PREVIOUS_ALIAS"};
// "Comment" of a new file: a Japanese and a Thai word for comment.
constexpr const char* kNewFileComment = "\xE3\x82\xB3\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x88, "
                                        "\xE0\xB8\x84\xE0\xB8\xA7\xE0\xB8\xB2\xE0\xB8\xA1"
                                        "\xE0\xB9\x80\xE0\xB8\xAB\xE0\xB9\x87\xE0\xB8\x99";

// Missing is kept apart from Failed because a list reader treats an absent file as an empty list
// but a broken one as an error.
enum class Load { Ok, Missing, Failed };

// PROFILE > DEVICE or LABEL > CHANNEL: no element of the format lies deeper.
constexpr int kMaxElementDepth = 3;
// 128 devices and labels of 32 channels with the longest names stay far below this; it is
// also the most a settings package may carry for one file.
constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;

bool ParseDocument(std::string_view text, pugi::xml_document& doc, std::string& error) {
  if (text.size() > kMaxFileBytes) {
    error = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
    return false;
  }
  const pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_declaration);
  if (!parsed) {
    error = parsed.description();
    return false;
  }
  if (Xml_NestsDeeperThan(doc, kMaxElementDepth)) {
    doc.reset();
    error = "elements nested deeper than " + std::to_string(kMaxElementDepth) + " levels";
    return false;
  }
  return true;
}

// Reads at most one byte past the cap, so an oversize file costs no more than that.
bool ReadFileCapped(const std::string& path, std::string& out, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "not a regular file";
    return false;
  }
  out.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buffer, size_t(n));
    if (out.size() > kMaxFileBytes) break;
  }
  ::close(fd);
  return true;
}

Load LoadDocument(const std::string& path, pugi::xml_document& doc) {
  if (!File_CheckFileExist(path)) return Load::Missing;
  if (Faulted(DEVICELISTS_STAGE_LOAD, path)) return Load::Failed;
  std::string text, error;
  if (!ReadFileCapped(path, text, error) || !ParseDocument(text, doc, error)) {
    Trace_Format("[DeviceLists] %s is not read: %s\n", path.c_str(), error.c_str());
    return Load::Failed;
  }
  return Load::Ok;
}

// The load of a list reader as its result: 1 loaded, 0 no file (an empty list), -1 unreadable.
int LoadList(const std::string& path, pugi::xml_document& doc) {
  switch (LoadDocument(path, doc)) {
    case Load::Missing:
      return 0;
    case Load::Failed:
      return -1;
    case Load::Ok:
      break;
  }
  return 1;
}

// IDs are 0..INT32_MAX; other texts are no ID.
bool ReadId(const pugi::xml_attribute& attr, int32_t& out) {
  uint32_t value = 0;
  if (!attr || !ConvertToUInt32(attr.value(), value) || value > uint32_t(std::numeric_limits<int32_t>::max())) {
    return false;
  }
  out = static_cast<int32_t>(value);
  return true;
}

// Parsing as 16 bits limits ports to 0..65535. Like ReadId, it leaves `out` alone when the
// attribute is missing or no such number.
bool ReadPort(const pugi::xml_attribute& attr, int32_t& out) {
  uint16_t value = 0;
  if (!attr || !ConvertToUInt16(attr.value(), value)) return false;
  out = value;
  return true;
}

// Unlike ReadId, this accepts negative numbers; channel attributes are read with it, and
// ReadLabelNode checks the position's range itself.
bool ReadInt(const pugi::xml_attribute& attr, int32_t& out) {
  int32_t value = 0;
  if (!attr || !ConvertToInt32(attr.value(), value)) return false;
  out = value;
  return true;
}

// Updates the attribute in place or appends it, so setting a value twice does not produce a
// duplicate attribute.
void SetAttr(pugi::xml_node node, const char* name, const std::string& value) {
  pugi::xml_attribute attr = node.attribute(name);
  if (!attr) attr = node.append_attribute(name);
  attr.set_value(value.c_str());
}

// A probe with an address and a nonzero port is matched by these two alone, and its ID is ignored
// even if it is set. Otherwise the ID decides. For example, a probe with ID 3, an address and port
// 80 does not match the device with ID 3 if that device is listed at port 81, while a probe with
// ID 3 and port 0 does.
bool MatchesDevice(const pugi::xml_node& device, const CDeviceIdentity& probe) {
  if (!probe.m_address.empty() && probe.m_port != 0) {
    const pugi::xml_attribute address = device.attribute("ADDRESS");
    int32_t port = 0;
    return address && ReadPort(device.attribute("PORT"), port) && probe.m_address == address.value() &&
           probe.m_port == port;
  }
  int32_t id = -1;
  return probe.m_id >= 0 && ReadId(device.attribute("ID"), id) && id == probe.m_id;
}

// Returns the first match in file order, or a null node. pugixml lets a null node be searched, so
// a document without PROFILE simply gives no match.
pugi::xml_node FindDevice(const pugi::xml_node& profile, const CDeviceIdentity& probe) {
  for (pugi::xml_node device : profile.children("DEVICE")) {
    if (MatchesDevice(device, probe)) return device;
  }
  return {};
}

// Negative IDs are refused at once, so a label that has no ID yet cannot match a node whose own ID
// is unreadable and stays at -1.
pugi::xml_node FindLabel(const pugi::xml_node& profile, int32_t id) {
  if (id < 0) return {};
  for (pugi::xml_node label : profile.children("LABEL")) {
    int32_t value = -1;
    if (ReadId(label.attribute("ID"), value) && value == id) return label;
  }
  return {};
}

// A stored password opens only under the address, port and account it was stored with.
CPasswordBinding BindingOf(const pugi::xml_node& device) {
  CPasswordBinding binding;
  binding.address = device.attribute("ADDRESS").value();
  ReadPort(device.attribute("PORT"), binding.port);
  binding.account = device.attribute("ACCOUNT").value();
  return binding;
}

CDeviceListsDevice ReadDeviceNode(const pugi::xml_node& node, CPasswordCipher* cipher) {
  CDeviceListsDevice device;
  ReadId(node.attribute("ID"), device.m_identity.m_id);
  device.m_identity.m_address = node.attribute("ADDRESS").value();
  ReadPort(node.attribute("PORT"), device.m_identity.m_port);
  device.m_identity.m_alias = node.attribute("ALIAS").value();
  device.m_account.m_account = node.attribute("ACCOUNT").value();
  const char* stored = node.attribute("PASSWORD").value();
  if (!CPasswordCipher::IsEncrypted(stored)) {
    device.m_account.m_password = stored;  // an older file's plain value
  } else if (cipher == nullptr ||
             cipher->Decrypt(stored, BindingOf(node), device.m_account.m_password) ==
                 CPasswordCipher::DecryptResult::Failed) {
    device.m_account.m_password.clear();
    device.m_account.m_passwordUnreadable = true;  // travels into the device object
    device.m_passwordUnreadable = true;
  }
  return device;
}

// Adds to whatever channels `label` already holds; a caller that reuses a label has to empty it
// first, as DeviceLists_ReadLabel does.
void ReadLabelNode(const pugi::xml_node& node, CLabel& label) {
  ReadId(node.attribute("ID"), label.m_id);
  label.m_alias = node.attribute("ALIAS").value();
  for (pugi::xml_node channel : node.children("CHANNEL")) {
    int32_t position = -1, deviceId = -1, cameraId = -1;
    // An unreadable position stays at -1 and is therefore skipped by the range check below.
    ReadInt(channel.attribute("ID"), position);
    // Positions index 32 cells; a file may carry anything.
    if (position < 0 || position >= Limit_GetMaxLabelChannels()) continue;
    ReadInt(channel.attribute("DEVICE_ID"), deviceId);
    ReadInt(channel.attribute("CAMERA_ID"), cameraId);
    label.AddChannel(GUID_NULL, position, deviceId, "", 0, "", cameraId, "",
                     channel.attribute("PREVIOUS_ALIAS").value());
  }
}

// The reader drops a channel outside the label's cells, so none is ever written.
bool PositionsInRange(const CLabel& label) {
  for (const CLabelChannel* c : label.Channels()) {
    if (c == nullptr || !c->IsValid()) continue;
    if (c->m_position < 0 || c->m_position >= Limit_GetMaxLabelChannels()) return false;
  }
  return true;
}

// Appends without removing what the node holds, so callers that mean to replace the channels call
// RemoveAllChildren first. `appended` may be null; it is set to true on the first written channel
// and never set to false, so the caller initialises it.
void AppendChannels(pugi::xml_node labelNode, const CLabel& label, bool* appended) {
  for (const CLabelChannel* c : label.Channels()) {
    if (c == nullptr || !c->IsValid()) continue;
    pugi::xml_node node = labelNode.append_child("CHANNEL");
    node.append_attribute("ID") = ConvertToString(c->m_position).c_str();
    node.append_attribute("DEVICE_ID") = ConvertToString(c->m_identity.m_id).c_str();
    node.append_attribute("CAMERA_ID") = ConvertToString(c->m_channelIndex).c_str();
    node.append_attribute("PREVIOUS_ALIAS") = c->m_previousAlias.c_str();
    if (appended != nullptr) *appended = true;
  }
}

// Removes the children named `name` that `pred` selects; answers how many.
template <class Pred>
int RemoveChildren(pugi::xml_node parent, const char* name, Pred pred) {
  // Matches are collected first and removed afterwards, because removing the current child would
  // break the iteration over its siblings.
  std::vector<pugi::xml_node> doomed;
  for (pugi::xml_node child : parent.children(name)) {
    if (pred(child)) doomed.push_back(child);
  }
  for (pugi::xml_node& child : doomed) parent.remove_child(child);
  return static_cast<int>(doomed.size());
}

int RemoveAllChildren(pugi::xml_node parent, const char* name) {
  return RemoveChildren(parent, name, [](const pugi::xml_node&) { return true; });
}

// The ID for a new element: the counter, but never one that an element already holds (a
// damaged or imported file may carry a low counter). The counter becomes the ID plus 1.
bool TakeNewId(pugi::xml_node profile, const char* counterName, const char* childName, int32_t& id) {
  uint32_t counter = 0;
  if (!ConvertToUInt32(profile.attribute(counterName).value(), counter)) return false;
  uint64_t next = counter;
  for (pugi::xml_node child : profile.children(childName)) {
    int32_t present = -1;
    if (ReadId(child.attribute("ID"), present)) next = std::max<uint64_t>(next, uint64_t(present) + 1);
  }
  if (next > uint64_t(std::numeric_limits<int32_t>::max())) return false;
  id = static_cast<int32_t>(next);
  profile.attribute(counterName).set_value(ConvertToString(static_cast<uint32_t>(next + 1)).c_str());
  return true;
}

bool EncryptPassword(const std::string& plain, const CPasswordBinding& binding, std::string& stored) {
  CPasswordCipher* cipher = g_cipher.load();
  std::string error;
  if (cipher != nullptr && cipher->Encrypt(plain, binding, stored, &error)) return true;
  Trace_Format("[DeviceLists] a password cannot be stored: %s\n",
               cipher == nullptr ? "no password cipher" : error.c_str());
  return false;
}

// Older files hold plain or unbound ("enc1:") passwords; no write leaves one behind. An
// unbound value that does not open stays as it is, unread like before.
bool EncryptPlainPasswords(pugi::xml_node profile) {
  CPasswordCipher* cipher = g_cipher.load();
  for (pugi::xml_node device : profile.children("DEVICE")) {
    pugi::xml_attribute password = device.attribute("PASSWORD");
    if (!password || !CPasswordCipher::IsUnbound(password.value())) continue;
    std::string plain;
    if (CPasswordCipher::IsEncrypted(password.value()) &&
        (cipher == nullptr || cipher->Decrypt(password.value(), plain) != CPasswordCipher::DecryptResult::Decrypted)) {
      continue;
    }
    if (!CPasswordCipher::IsEncrypted(password.value())) plain = password.value();
    std::string stored;
    const bool sealed = EncryptPassword(plain, BindingOf(device), stored);
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!sealed) return false;
    password.set_value(stored.c_str());
  }
  return true;
}

// pugixml may hand over its output in several pieces, so write appends to the text collected so
// far.
struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// Replaces the file with the document: a 0600 temporary file beside it, flushed to disk, then
// renamed over it. A crash at any moment leaves the old file or the new one.
bool SaveDocument(const std::string& path, pugi::xml_document& doc) {
  // The file is written as UTF-8 whatever an older declaration said.
  pugi::xml_node decl = doc.first_child();
  if (decl.type() != pugi::node_declaration) decl = doc.prepend_child(pugi::node_declaration);
  SetAttr(decl, "version", "1.0");
  SetAttr(decl, "encoding", "UTF-8");
  StringWriter writer;
  // One element a line, without indentation: the size stays linear in the elements.
  doc.save(writer, "", pugi::format_default, pugi::encoding_utf8);
  if (Faulted(DEVICELISTS_STAGE_SAVE, path)) return false;
  if (writer.text.size() > kMaxFileBytes) {  // it could not be read again
    Trace_Format("[DeviceLists] not saved: %s would be larger than %zu bytes\n", path.c_str(), kMaxFileBytes);
    return false;
  }
  std::string error;
  if (!Disk_WriteFileAtomic(path, writer.text, &error)) {
    Trace_Format("[DeviceLists] cannot save %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

// Caller holds g_fileLock.
bool CreateFileLocked(const std::string& path) {
  if (File_CheckFileExist(path)) return false;
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node profile = doc.append_child("PROFILE");
  profile.append_attribute("NextDeviceID") = "0";
  profile.append_attribute("NextLabelID") = "0";
  profile.append_attribute("Comment") = kNewFileComment;
  return SaveDocument(path, doc);
}

// Obtains the cipher's key before the file lock is taken: the system key store may run a
// local event loop, which must not run while the lock is held. While it has no key, it is
// shown the stored passwords, so no new key is made beside values it cannot open.
void PrepareCipher(const std::string& path) {
  CPasswordCipher* cipher = g_cipher.load();
  if (cipher == nullptr || cipher->CanEncrypt()) return;
  std::vector<std::string> stored;
  {
    std::lock_guard lock(g_fileLock);
    pugi::xml_document doc;
    const Load loaded = LoadDocument(path, doc);
    // A missing file does not stop here: the list of stored passwords stays empty and the key is
    // still requested, which the first device added to a new file needs.
    if (loaded == Load::Failed) return;  // nothing is read or written then
    for (pugi::xml_node device : doc.child("PROFILE").children("DEVICE")) {
      if (pugi::xml_attribute password = device.attribute("PASSWORD")) stored.emplace_back(password.value());
    }
  }
  // Called after the inner block has released the lock. The outcome is not checked here; without a
  // key, encryption fails later and encrypted passwords are reported as unreadable.
  cipher->LoadKey(nullptr, &stored);
}

// The common frame of both writers: create the file when missing, load it, clean PROFILE,
// run the operation on the document, then save. Nothing is saved when the operation fails.
template <class Op>
int WriteFile(const std::string& path, const char* counterName, Op&& op) {
  PrepareCipher(path);
  std::lock_guard lock(g_fileLock);
  if (!File_CheckFileExist(path)) CreateFileLocked(path);
  if (!File_CheckFileExist(path)) return 0;
  pugi::xml_document doc;
  if (LoadDocument(path, doc) != Load::Ok) return -1;
  pugi::xml_node profile = doc.child("PROFILE");
  if (!profile) return -1;
  profile.remove_attribute("Comment");
  // TakeNewId needs a readable counter. Starting at 0 is enough, because it skips past the IDs
  // already present.
  if (!profile.attribute(counterName)) profile.append_attribute(counterName) = "0";
  if (!op(profile)) return 0;
  // Covers the whole file and not just the edited element, so even a label edit gives 0 if an
  // older plain password cannot be encrypted.
  if (!EncryptPlainPasswords(profile)) return 0;
  return SaveDocument(path, doc) ? 1 : 0;
}

}  // namespace

CDeviceListsDevice& CDeviceListsDevice::operator=(const CDeviceListsDevice& other) {
  if (this == &other) return *this;
  std::string& password = m_account.m_password;
  if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
  m_identity = other.m_identity;
  m_account = other.m_account;
  m_passwordUnreadable = other.m_passwordUnreadable;
  return *this;
}

CDeviceListsDevice::~CDeviceListsDevice() {
  std::string& password = m_account.m_password;
  if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
}

void DeviceLists_SetPasswordCipher(CPasswordCipher* cipher) { g_cipher.store(cipher); }

CPasswordCipher* DeviceLists_GetPasswordCipher() { return g_cipher.load(); }

void DeviceLists_SetFault(std::function<bool(int stage, const std::string& path)> fault) {
  std::lock_guard lock(g_faultLock);
  g_fault = std::move(fault);
}

// Returns the number of names; an unknown kind gives an empty list and 0.
int DeviceLists_GetAttributeNames(int kind, std::vector<std::string>& names) {
  names.clear();
  switch (kind) {
    case DEVICELISTS_KIND_DEVICE:
      names.assign(std::begin(kDeviceNames), std::end(kDeviceNames));
      break;
    case DEVICELISTS_KIND_LABEL:
      names.assign(std::begin(kLabelNames), std::end(kLabelNames));
      break;
    case DEVICELISTS_KIND_CHANNEL:
      names.assign(std::begin(kChannelNames), std::end(kChannelNames));
      break;
    default:
      break;
  }
  return static_cast<int>(names.size());
}

bool DeviceLists_CreateFile(const std::string& path) {
  std::lock_guard lock(g_fileLock);
  return CreateFileLocked(path);
}

bool DeviceLists_ReplaceFile(const std::string& path, std::string_view text, std::string* error) {
  pugi::xml_document doc;
  std::string why;
  if (!ParseDocument(text, doc, why)) {
    if (error) *error = "not a device list: " + why;
    return false;
  }
  if (!doc.child("PROFILE")) {
    if (error) *error = "not a device list: no PROFILE root";
    return false;
  }
  std::lock_guard lock(g_fileLock);
  if (Faulted(DEVICELISTS_STAGE_SAVE, path)) why = "the device list could not be saved";
  if (!why.empty() || !Disk_WriteFileAtomic(path, text, &why)) {
    if (error) *error = why;
    return false;
  }
  return true;
}

// Returns the number of devices, 0 also when there is no file, and -1 when it cannot be read.
// `devices` is emptied first, so a failure leaves no old entries.
int DeviceLists_ReadDevices(const std::string& path, std::vector<CDeviceListsDevice>& devices) {
  devices.clear();
  PrepareCipher(path);
  CPasswordCipher* cipher = g_cipher.load();
  std::lock_guard lock(g_fileLock);
  pugi::xml_document doc;
  if (const int loaded = LoadList(path, doc); loaded <= 0) return loaded;
  for (pugi::xml_node node : doc.child("PROFILE").children("DEVICE")) devices.push_back(ReadDeviceNode(node, cipher));
  return static_cast<int>(devices.size());
}

// `out` is reset on each path, so after a false result it holds a default device and not the
// previous one.
bool DeviceLists_ReadDevice(const std::string& path, const CDeviceIdentity* probe, CDeviceListsDevice& out) {
  if (probe == nullptr) {
    out = CDeviceListsDevice();
    return false;
  }
  const CDeviceIdentity match = *probe;  // the probe may be part of `out`
  out = CDeviceListsDevice();
  PrepareCipher(path);
  CPasswordCipher* cipher = g_cipher.load();
  std::lock_guard lock(g_fileLock);
  pugi::xml_document doc;
  if (LoadDocument(path, doc) != Load::Ok) return false;
  const pugi::xml_node node = FindDevice(doc.child("PROFILE"), match);
  if (!node) return false;
  out = ReadDeviceNode(node, cipher);
  return true;
}

// Needs no PrepareCipher, because matching looks at address, port and ID and does not open a
// password.
bool DeviceLists_HasDevice(const std::string& path, const CDeviceIdentity* probe) {
  if (probe == nullptr) return false;
  std::lock_guard lock(g_fileLock);
  pugi::xml_document doc;
  if (LoadDocument(path, doc) != Load::Ok) return false;
  return static_cast<bool>(FindDevice(doc.child("PROFILE"), *probe));
}

// Returns its result the same way as DeviceLists_ReadDevices: a count, 0 without a file, or -1.
int DeviceLists_ReadLabels(const std::string& path, std::vector<std::unique_ptr<CLabel>>& labels) {
  labels.clear();
  std::lock_guard lock(g_fileLock);
  pugi::xml_document doc;
  if (const int loaded = LoadList(path, doc); loaded <= 0) return loaded;
  for (pugi::xml_node node : doc.child("PROFILE").children("LABEL")) {
    auto label = std::make_unique<CLabel>();
    ReadLabelNode(node, *label);
    labels.push_back(std::move(label));
  }
  return static_cast<int>(labels.size());
}

bool DeviceLists_ReadLabel(const std::string& path, const CLabel* probe, CLabel& out) {
  const int32_t id = probe != nullptr ? probe->m_id : -1;  // the probe may be `out` itself
  out.m_id = -1;
  out.m_alias.clear();
  out.RemoveAllChannels();
  if (probe == nullptr) return false;
  std::lock_guard lock(g_fileLock);
  pugi::xml_document doc;
  if (LoadDocument(path, doc) != Load::Ok) return false;
  const pugi::xml_node node = FindLabel(doc.child("PROFILE"), id);
  if (!node) return false;
  ReadLabelNode(node, out);
  return true;
}

int DeviceLists_WriteDevice(const std::string& path, const CDeviceListsDevice* device, int op,
                            CDeviceListsDevice* out) {
  if (device == nullptr && op != OPERATE_DELETE_ALL) return 0;
  int32_t newId = -1;
  const int result = WriteFile(path, "NextDeviceID", [&](pugi::xml_node profile) {
    switch (op) {
      case OPERATE_ADD: {
        for (pugi::xml_node node : profile.children("DEVICE")) {
          const pugi::xml_attribute address = node.attribute("ADDRESS");
          int32_t port = 0;
          if (address && ReadPort(node.attribute("PORT"), port) && device->m_identity.m_address == address.value() &&
              device->m_identity.m_port == port) {
            return false;  // that address and port are listed already
          }
        }
        std::string password;
        const CPasswordBinding binding{device->m_identity.m_address, device->m_identity.m_port,
                                       device->m_account.m_account};
        if (!EncryptPassword(device->m_account.m_password, binding, password)) return false;
        if (!TakeNewId(profile, "NextDeviceID", "DEVICE", newId)) return false;
        pugi::xml_node node = profile.append_child("DEVICE");
        node.append_attribute("ID") = ConvertToString(newId).c_str();
        node.append_attribute("ADDRESS") = device->m_identity.m_address.c_str();
        node.append_attribute("PORT") = ConvertToString(device->m_identity.m_port).c_str();
        node.append_attribute("ALIAS") = device->m_identity.m_alias.c_str();
        node.append_attribute("ACCOUNT") = device->m_account.m_account.c_str();
        node.append_attribute("PASSWORD") = password.c_str();
        return true;
      }
      case OPERATE_MODIFY: {
        pugi::xml_node node = FindDevice(profile, device->m_identity);
        if (!node) return false;
        SetAttr(node, "ALIAS", device->m_identity.m_alias);
        SetAttr(node, "ACCOUNT", device->m_account.m_account);
        if (!device->m_passwordUnreadable) {
          std::string password;
          // Bound to the element's own address and port, which a modification keeps.
          if (!EncryptPassword(device->m_account.m_password, BindingOf(node), password)) return false;
          SetAttr(node, "PASSWORD", password);
        }
        return true;
      }
      case OPERATE_DELETE: {
        pugi::xml_node node = FindDevice(profile, device->m_identity);
        return node && profile.remove_child(node);
      }
      case OPERATE_DELETE_ALL:
        return RemoveAllChildren(profile, "DEVICE") > 0;
      default:
        return false;
    }
  });
  if (result == 1 && out != nullptr && device != nullptr) {
    *out = *device;
    if (op == OPERATE_ADD) out->m_identity.m_id = newId;
  }
  return result;
}

int DeviceLists_WriteLabel(const std::string& path, CLabel* label, int op) {
  if (label == nullptr && op != OPERATE_DELETE_ALL) return 0;
  // The delete operations are exempt from the position check, as they write no channels and accept
  // a negative position as a way to select by device and camera.
  const bool writesChannels =
      op == OPERATE_ADD || op == OPERATE_MODIFY || op == OPERATE_CHANNEL_ADD || op == OPERATE_CHANNEL_REPLACE;
  if (writesChannels && !PositionsInRange(*label)) {
    Trace_Format("[DeviceLists] label %d holds a channel outside positions 0..%d; not written\n", label->m_id,
                 Limit_GetMaxLabelChannels() - 1);
    return 0;
  }
  int32_t newId = -1;
  const int result = WriteFile(path, "NextLabelID", [&](pugi::xml_node profile) {
    if (op == OPERATE_ADD) {
      if (!TakeNewId(profile, "NextLabelID", "LABEL", newId)) return false;
      pugi::xml_node node = profile.append_child("LABEL");
      node.append_attribute("ID") = ConvertToString(newId).c_str();
      node.append_attribute("ALIAS") = label->m_alias.c_str();
      AppendChannels(node, *label, nullptr);
      return true;
    }
    // Has to come before the lookup below, because `label` may be null for this operation.
    if (op == OPERATE_DELETE_ALL) return RemoveAllChildren(profile, "LABEL") > 0;

    pugi::xml_node node = FindLabel(profile, label->m_id);
    if (!node) return false;
    switch (op) {
      case OPERATE_MODIFY:
        SetAttr(node, "ID", ConvertToString(label->m_id));
        SetAttr(node, "ALIAS", label->m_alias);
        RemoveAllChildren(node, "CHANNEL");
        AppendChannels(node, *label, nullptr);
        return true;
      case OPERATE_DELETE:
        return profile.remove_child(node);
      case OPERATE_CHANNEL_ADD: {
        bool appended = false;
        AppendChannels(node, *label, &appended);
        // A label without valid channels appends nothing and answers false, so the file is not
        // rewritten.
        return appended;
      }
      case OPERATE_CHANNEL_REPLACE: {
        bool appended = false;
        const int removed = RemoveAllChildren(node, "CHANNEL");
        AppendChannels(node, *label, &appended);
        // Replacing with an empty label counts as a change if channels were removed; it fails when
        // there was nothing to remove and nothing to add.
        return removed > 0 || appended;
      }
      case OPERATE_CHANNEL_DELETE: {
        int removed = 0;
        for (const CLabelChannel* c : label->Channels()) {
          if (c == nullptr || !c->IsValid()) continue;
          removed += RemoveChildren(node, "CHANNEL", [c](const pugi::xml_node& child) {
            int32_t position = -1, deviceId = -1, cameraId = -1;
            // A channel with a position is matched by that position alone: position 4 removes the
            // CHANNEL with ID 4 whatever camera it shows. With position -1, device 2 and camera 1,
            // it removes each cell of the label that shows that pair.
            if (c->m_position >= 0) return ReadInt(child.attribute("ID"), position) && position == c->m_position;
            return ReadInt(child.attribute("DEVICE_ID"), deviceId) && deviceId == c->m_identity.m_id &&
                   ReadInt(child.attribute("CAMERA_ID"), cameraId) && cameraId == c->m_channelIndex;
          });
        }
        return removed > 0;
      }
      case OPERATE_CHANNEL_DELETE_ALL:
        return RemoveAllChildren(node, "CHANNEL") > 0;
      default:
        return false;
    }
  });
  // The label gets its ID after the save has succeeded, so a failed add leaves it unchanged.
  if (result == 1 && op == OPERATE_ADD) label->m_id = newId;
  return result;
}

// Drops label channels whose device is no longer listed. Unlike WriteFile it does not create a
// missing file, and it saves only when a label changed. The cipher is prepared because a save also
// encrypts leftover plain passwords.
void DeviceLists_PruneLabelChannels(const std::string& path) {
  PrepareCipher(path);
  std::lock_guard lock(g_fileLock);
  pugi::xml_document doc;
  if (LoadDocument(path, doc) != Load::Ok) return;
  pugi::xml_node profile = doc.child("PROFILE");
  if (!profile || !profile.child("LABEL")) return;

  std::vector<int32_t> deviceIds;
  for (pugi::xml_node device : profile.children("DEVICE")) {
    int32_t id = -1;
    if (ReadId(device.attribute("ID"), id)) deviceIds.push_back(id);
  }
  bool changed = false;
  for (pugi::xml_node node : profile.children("LABEL")) {
    CLabel label;
    ReadLabelNode(node, label);
    // A true answer is taken to mean that channels were dropped; other labels keep their nodes
    // exactly as loaded.
    if (!label.KeepChannelsOfDevices(deviceIds)) continue;
    // Rewritten as a modification would: its ID and name, then its remaining channels.
    if (label.m_id >= 0) SetAttr(node, "ID", ConvertToString(label.m_id));
    RemoveAllChildren(node, "CHANNEL");
    AppendChannels(node, label, nullptr);
    changed = true;
  }
  if (!changed) return;
  profile.remove_attribute("Comment");
  if (!profile.attribute("NextLabelID")) profile.append_attribute("NextLabelID") = "0";
  if (EncryptPlainPasswords(profile)) SaveDocument(path, doc);
}
