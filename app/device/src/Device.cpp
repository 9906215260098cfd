#include "device/Device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "device/DeviceLists.h"
#include "device/DeviceThreads.h"
#include "foundation/PasswordCipher.h"
#include "foundation/Trace.h"
#include "linkvane/Linkvane.h"
#include <openssl/crypto.h>

namespace {

// A password copy made for one attempt goes as soon as the attempt no longer needs it.
void WipeSecret(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

CPasswordBinding BindingOf(const CDeviceIdentity& identity, const CDeviceAccount& account) {
  return CPasswordBinding{identity.m_address, identity.m_port, account.m_account};
}

uint32_t TickDiff(uint32_t a, uint32_t b) { return a >= b ? a - b : b - a; }

// Two hex digits per byte joined by colons, so the bytes 0, 26, 43 become "00:1A:2B". At most 99
// bytes are used; an empty address gives an empty text.
std::string FormatMac(const linkvane::Memory& mac) {
  std::string text;
  const int length = mac.Length() > 99 ? 99 : mac.Length();
  for (int i = 0; i < length; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(mac[i]));
    if (i > 0) text += ':';
    text += byte;
  }
  return text;
}

}  // namespace

std::string DeviceConnect_Reason(const std::string& message) {
  struct Rule {
    const char* found;
    const char* reason;
  };
  static const Rule kRules[] = {
      {"wrong account or password", "Wrong account or password"},
      {"certificate has changed", "The recorder's identity changed: it is not the recorder first trusted at this address"},
      {"offered no certificate", "The recorder's identity could not be checked: it offered no certificate"},
      {"login refused", "The recorder refused the login"},
      {"protocol version", "The recorder speaks another protocol version"},
      {"no data folder", "No folder to keep the recorders' identities in"},
      {"timed out", "The recorder is unreachable"},
      {"cannot connect", "The recorder is unreachable"},
      {"cannot resolve", "The recorder's address cannot be resolved"},
      {"TLS handshake failed", "The recorder is unreachable"},
      {"closed the connection", "The recorder is unreachable"},
  };
  for (const Rule& rule : kRules) {
    if (message.find(rule.found) != std::string::npos) return rule.reason;
  }
  return message.empty() ? std::string("The connection failed") : "The connection failed: " + message;
}

// Context of one connection attempt. It serves both as the signal that the SDK has finished with
// the peer and as the tag telling OnPeerLost which attempt a loss belongs to.
struct CDevice::PeerWatch : linkvane::IdleSignal {
  PeerWatch(CDevice* d, uint64_t c) : device(d), connection(c) {}
  CDevice* device;
  uint64_t connection;
};

CDevice::CDevice() { ResetState(nullptr); }

CDevice::CDevice(const CDevice& other)
    : m_identity(other.m_identity),
      m_product(other.m_product),
      m_account(other.m_account),
      m_passwordSealed(other.m_passwordSealed) {
  ResetState(nullptr);
}

CDevice::CDevice(const std::string& address, int port, int id, const GUID* guid)
    : m_identity(address, port, id) {
  ResetState(guid);
}

CDevice::CDevice(const std::string& address, int port, const std::string& alias, const std::string& account,
                 const std::string& password, int id)
    : m_identity(address, port, alias, id), m_account(account, password) {
  ResetState(nullptr);
  SealPassword();
}

CDevice::CDevice(const CDeviceIdentity& identity, const CDeviceAccount& account)
    : m_identity(identity), m_account(account) {
  if (m_identity.m_alias.empty()) m_identity.m_alias = m_identity.m_address;
  ResetState(nullptr);
  SealPassword();
}

void CDevice::SealPassword() {
  m_passwordSealed = false;
  std::string& kept = m_account.m_password;
  CPasswordCipher* cipher = DeviceLists_GetPasswordCipher();
  // Without a key the password stays as given, as the device list keeps it then too.
  if (kept.empty() || cipher == nullptr || !cipher->CanEncrypt()) return;
  const CPasswordBinding binding = BindingOf(m_identity, m_account);
  std::string plain;
  if (kept.starts_with(CPasswordCipher::kBoundPrefix) &&
      cipher->Decrypt(kept, binding, plain) == CPasswordCipher::DecryptResult::Decrypted) {
    WipeSecret(plain);
    m_passwordSealed = true;
    return;
  }
  std::string stored;
  if (!cipher->Encrypt(kept, binding, stored)) return;
  WipeSecret(kept);
  kept = std::move(stored);
  m_passwordSealed = true;
}

bool CDevice::OpenPassword(std::string& plain) const {
  WipeSecret(plain);
  if (!m_passwordSealed) {
    plain = m_account.m_password;
    return true;
  }
  CPasswordCipher* cipher = DeviceLists_GetPasswordCipher();
  if (cipher != nullptr && cipher->Decrypt(m_account.m_password, BindingOf(m_identity, m_account), plain) ==
                               CPasswordCipher::DecryptResult::Decrypted) {
    return true;
  }
  WipeSecret(plain);
  return false;
}

CDevice::~CDevice() {
  Close(CLOSE_USER);
  // The close called off any attempt in progress: its thread ends at once.
  if (m_connectThread.joinable()) m_connectThread.join();
  {
    CAdvSyncObjectLocker lock(&m_mutex);
    CollectAbandonedAttemptLocked();
  }
  m_streams.reset();
  m_operateCallbacks.RemoveAll();
  m_statusCallbacks.RemoveAll();
  m_streamStatusCallbacks.RemoveAll();
  m_streamCallbacks.RemoveAll();
  if (m_closeThread.joinable()) m_closeThread.join();
  // The manager frees a device only after its handlers returned; a device freed elsewhere
  // (never registered, or a test) still must not go while an SDK handler uses it.
  for (auto& idle : m_releases) {
    if (!idle->WaitFor(std::chrono::milliseconds(m_runtime->timing.teardownBoundMs))) {
      Trace_Write("[CDevice] SDK handlers did not return in time; waiting on");
      while (!idle->WaitFor(std::chrono::seconds(1))) {
      }
    }
  }
}

void CDevice::ResetState(const GUID* guid) {
  m_guid = guid ? *guid : Guid_NewRandom();
  m_lastCloseReason = 0;
  m_peer.reset();
  m_connected = 0;
  m_handlers = nullptr;
  m_activeHandlers = nullptr;
  m_operateCallbacks.RemoveAll();
  m_statusCallbacks.RemoveAll();
  m_streamStatusCallbacks.RemoveAll();
  m_streamCallbacks.RemoveAll();
  m_retryGap = 0;
  m_retryTick = 0;
  m_connecting = 0;
  m_connectStart = 0;
}

// A null runtime keeps the one already in place.
void CDevice::Attach(CDeviceManager* manager, const CDeviceRuntime* runtime) {
  m_manager = manager;
  if (runtime) m_runtime = runtime;
}

void CDevice::SetStreams(std::unique_ptr<IDeviceStreams> streams) {
  std::unique_ptr<IDeviceStreams> replaced;
  {
    CAdvSyncObjectLocker lock(&m_mutex);
    replaced = std::move(m_streams);
    m_streams = std::move(streams);
  }
  // Freed outside the mutex: the streams' own live thread takes it while it ends.
}

// Only the pointer is kept, so the table must outlive its use. A connection already made keeps the
// handlers it was given; the new ones count from the next Connect.
void CDevice::SetPeerEventHandlers(const CPeerEventHandlers* handlers) {
  CAdvSyncObjectLocker lock(&m_mutex);
  m_handlers = handlers;
}

bool CDevice::Connect() {
  std::string address, alias, account, password;
  int port;
  const CPeerEventHandlers* handlers;
  {
    CAdvSyncObjectLocker lock(&m_mutex);
    if (!m_account.CanLogIn() || !OpenPassword(password)) {
      if (!m_loginWithheldTraced) {
        Trace_Format("[CDevice] %s:%d: the stored password cannot be read; no login until it is entered again\n",
                     m_identity.m_address.c_str(), m_identity.m_port);
        m_loginWithheldTraced = true;
      }
      ReportConnectReasonLocked("The stored password cannot be read: enter it again");
      return false;
    }
    address = m_identity.m_address;
    port = m_identity.m_port;
    alias = m_identity.m_alias;
    account = m_account.m_account;
    handlers = m_handlers;
  }
  const bool connected = ConnectEx(address, port, alias, account, password, handlers);
  WipeSecret(password);
  return connected;
}

bool CDevice::ConnectEx(const std::string& address, int port, const std::string& alias, const std::string& account,
                        const std::string& password, const CPeerEventHandlers* handlers) {
  CAdvSyncObjectLocker lock(&m_mutex);
  if (m_connected) return false;

  if (m_connectThread.joinable() && m_attemptAbandoned) {
    // A called-off attempt ends on its own; the next one starts once it has.
    if (m_connectDone->Wait(m_runtime->timing.connectPollMs) == CClockEvents::kTimeout) return false;
    CollectAbandonedAttemptLocked();
  }

  if (!m_connectThread.joinable()) {
    m_connectArgs = ConnectArgs{address, port, account, password, ++m_connectionCount};
    // The attempt begins now; it counts as connecting until one succeeds.
    m_connectStart = m_runtime->clock->GetTickCount();
    m_connecting = 1;
    m_connectDone = std::make_unique<CClockEvents>(*m_runtime->clock, std::initializer_list<bool>{true});
    try {
      // Made here rather than on the thread, so that a close can shut the attempt down.
      m_pendingPeer = std::make_unique<linkvane::Peer>();
      m_pendingIdle = std::make_unique<PeerWatch>(this, m_connectArgs.connection);
      void* context = static_cast<linkvane::IdleSignal*>(m_pendingIdle.get());
      m_pendingPeer->SetFinalHandler(context, &linkvane::IdleSignal::Notify);
      // Listening before the login, so a loss between the login and the collection is seen.
      m_pendingPeer->DisConnectionOccurred.Add(context, &CDevice::OnPeerLost);
      m_connectThread = m_runtime->startThread([this] {
        const int code = ConnectThreadProc(this);
        m_connectExitCode = code;
        m_connectDone->Set(0);
      });
    } catch (const std::exception&) {  // no thread (system_error) or no memory
      m_connectDone.reset();
      ReleasePendingPeerLocked();  // its final handler still comes
      WipeSecret(m_connectArgs.password);
      Close(CLOSE_LOST);
      ReportConnectionStatus(address, port, alias, DEVICE_STATUS_CONNECT_FAILED);
      ReportConnectReasonLocked("The connection could not be started");
      return false;
    }
  }

  if (m_connectDone->Wait(m_runtime->timing.connectPollMs) == CClockEvents::kTimeout) return false;
  m_connectThread.join();
  m_connectDone.reset();
  WipeSecret(m_connectArgs.password);
  AdoptPendingPeerLocked();

  if (m_connectExitCode != 1 || !m_peer) {
    Close(CLOSE_LOST);
    ReportConnectionStatus(address, port, alias, DEVICE_STATUS_CONNECT_FAILED);
    ReportConnectReasonLocked(DeviceConnect_Reason(m_connectFailure));
    return false;
  }

  // From here on a loss of this connection is forwarded; one raised before, while nobody
  // listened, makes this a failed attempt instead of a device shown connected for ever.
  bool lostBefore;
  {
    std::lock_guard lossLock(m_lossLock);
    lostBefore = m_lostConnection >= m_connectArgs.connection;
    m_liveConnection = lostBefore ? 0 : m_connectArgs.connection;
    m_lossHandler = handlers != nullptr && !lostBefore ? handlers->disconnection : nullptr;
  }
  if (lostBefore) {
    Trace_Format("[CDevice] %s:%d: the connection was lost before it was taken over\n", address.c_str(), port);
    Close(CLOSE_LOST);
    ReportConnectionStatus(address, port, alias, DEVICE_STATUS_CONNECT_FAILED);
    ReportConnectReasonLocked("The recorder is unreachable");
    return false;
  }

  linkvane::Peer& peer = *m_peer;
  // The account kept stays in its stored form unless this connection used another one.
  std::string kept;
  const bool sameAccount = address == m_identity.m_address && port == m_identity.m_port &&
                           account == m_account.m_account && OpenPassword(kept) && kept == password;
  WipeSecret(kept);
  m_identity.m_address = address;
  m_identity.m_port = port;
  m_identity.m_alias = alias.empty() ? address : alias;
  m_identity.m_mac = FormatMac(peer.MAC());
  m_identity.m_uuid.clear();
  bool supported = false;
  if (peer.IsSupportedDeviceUUID(supported) && supported) m_identity.m_uuid = peer.DeviceUUID().ToNative();
  m_product.m_kind = "NVR";
  m_product.m_vendor = "TARVEX";
  m_product.m_model = peer.Type().ToNative();
  m_product.m_firmware = peer.Version().ToNative();
  if (!sameAccount) {
    m_account.m_account = account;
    WipeSecret(m_account.m_password);
    m_account.m_password = password;
    SealPassword();
  }

  DeviceChannel_DeleteList(m_channels);
  linkvane::ChannelCollection& channels = peer.Channels();
  for (int i = 0; i < channels.Count(); ++i) {
    m_channels.push_back(new CDeviceChannel(channels[i].Index(), channels[i].Name().ToNative()));
  }

  if (handlers) {
    if (handlers->error) peer.ErrorOccurred.Add(this, handlers->error);
    if (handlers->videoLoss) peer.VideoLossChanged.Add(this, handlers->videoLoss);
    if (handlers->videoMotion) peer.VideoMotionChanged.Add(this, handlers->videoMotion);
    if (handlers->recordStatus) peer.RecordStatusChanged.Add(this, handlers->recordStatus);
    if (handlers->logList) peer.LogListOccurred.Add(this, handlers->logList);
  }
  m_activeHandlers = handlers;

  const bool resume = m_lastCloseReason != 0;
  m_lastCloseReason = 0;
  m_connected = 1;
  m_retryGap = 0;
  m_retryTick = 0;
  m_connectReason.clear();

  ReportConnectionStatus(m_identity.m_address, m_identity.m_port, m_identity.m_alias, DEVICE_STATUS_CONNECTED);
  // In the same hold of the mutex as the connection itself, so no close can come between.
  if (m_streams) m_streams->OnConnected(*this, peer, resume);
  RefreshAllPresetsLocked();
  return true;
}

void CDevice::OnPeerLost(void* context, const linkvane::DisConnectionEventArgs& args) {
  // The context was registered as an IdleSignal pointer, so it has to be cast back to that type
  // before going down to PeerWatch.
  auto* watch = static_cast<PeerWatch*>(static_cast<linkvane::IdleSignal*>(context));
  CDevice* device = watch->device;
  void (*forward)(void*, const linkvane::DisConnectionEventArgs&) = nullptr;
  {
    std::lock_guard lock(device->m_lossLock);
    // The maximum keeps a late event of an older connection from lowering the mark: with 5
    // recorded, a loss of 4 leaves 5.
    device->m_lostConnection = std::max(device->m_lostConnection, watch->connection);
    if (device->m_liveConnection == watch->connection) forward = device->m_lossHandler;
  }
  // Called after the loss lock is released, so the handler can use functions that take it, such as
  // GetLostConnection. It receives the device as context, like the other handlers.
  if (forward != nullptr) forward(device, args);
}

uint64_t CDevice::GetLostConnection() {
  std::lock_guard lock(m_lossLock);
  return m_lostConnection;
}

int CDevice::ConnectThreadProc(CDevice* device) {
  if (device == nullptr) return 0;
  linkvane::Peer::Startup();
  return device->ConnectPeer();
}

int CDevice::ConnectPeer() {
  // The pending Peer and its signal were made when the attempt began; a close meanwhile only
  // shuts the Peer down (Abort), it never replaces or frees it while this runs.
  linkvane::Peer& peer = *m_pendingPeer;
  m_connectFailure.clear();
  const uint32_t start = m_connectStart;
  const linkvane::PeerResult result = peer.Connect(m_connectArgs.address, m_connectArgs.port, m_connectArgs.account,
                                                  m_connectArgs.password, linkvane::String(), true);
  if (!result) {
    m_connectFailure = result.Message().ToNative();
    const uint32_t elapsed = TickDiff(m_runtime->clock->GetTickCount(), start);
    Trace_Format("[Peer::Connect] [%s : %d] [ERROR] ... %s [%.1f second(s)]\n", m_connectArgs.address.c_str(),
                 m_connectArgs.port, result.Message().c_str(), elapsed / 1000.0);
    return 0;
  }
  m_connecting = 0;
  m_connectStart = 0;
  return 1;
}

// Needs the mutex held and the connect thread joined. With nothing pending the current peer stays;
// otherwise the old one is released before being replaced.
void CDevice::AdoptPendingPeerLocked() {
  if (!m_pendingPeer) return;
  ReleasePeerLocked();
  m_peer = std::move(m_pendingPeer);
  m_peerIdle = std::move(m_pendingIdle);
}

void CDevice::AbandonAttemptLocked() {
  if (!m_connectThread.joinable()) return;
  m_attemptAbandoned = true;
  // Abort waits for nothing, so it is called under the mutex; the attempt's Connect fails at
  // once and its thread ends.
  if (m_pendingPeer) m_pendingPeer->Abort();
}

bool CDevice::CollectAbandonedAttemptLocked() {
  if (!m_connectThread.joinable() || !m_attemptAbandoned) return true;
  if (!m_connectDone->IsSet(0)) return false;
  m_connectThread.join();
  m_connectDone.reset();
  WipeSecret(m_connectArgs.password);
  ReleasePendingPeerLocked();
  m_attemptAbandoned = false;
  return true;
}

void CDevice::ReleasePendingPeerLocked() {
  m_pendingPeer.reset();
  std::erase_if(m_releases, [](const std::unique_ptr<PeerWatch>& idle) { return idle->IsSet(); });
  if (m_pendingIdle) m_releases.push_back(std::move(m_pendingIdle));
}

void CDevice::ReleasePeerLocked() {
  if (!m_peer) return;
  // The peer goes before its signal is filed, since it still holds that signal as the context of
  // its final handler. The signal then moves to m_releases instead of being freed.
  m_peer.reset();
  // Signals whose handlers returned are done with; a recorder that stays offline would
  // otherwise leave one behind per connection attempt for as long as the program runs.
  std::erase_if(m_releases, [](const std::unique_ptr<PeerWatch>& idle) { return idle->IsSet(); });
  if (m_peerIdle) m_releases.push_back(std::move(m_peerIdle));
}

// May include signals already set, because they are swept only when another peer is released.
size_t CDevice::GetPendingReleaseCount() {
  CAdvSyncObjectLocker lock(&m_mutex);
  return m_releases.size();
}

void CDevice::Close(int reason) {
  bool wasConnected;
  {
    CAdvSyncObjectLocker lock(&m_mutex);
    m_lastCloseReason = reason;
    // The connection ends here, before the wait below: nothing made for it from now on takes
    // effect (the worker compares the connection number), and its events stop reaching the
    // listeners even while a call in flight still holds the Peer.
    wasConnected = m_peer != nullptr && m_connected;
    {
      std::lock_guard lossLock(m_lossLock);
      m_liveConnection = 0;
      m_lossHandler = nullptr;
    }
    m_connected = 0;
    {
      // The next connection's recorder tells its own losses.
      std::lock_guard sinksLock(m_streamCallbacks);
      m_lostVideo = 0;
    }
    UnsubscribeLocked();
    // The session ends now: a call in flight on it fails at once instead of keeping it (and
    // the recorder's session) until its time-out.
    if (m_peer) m_peer->Abort();
    // An attempt in progress is called off, never waited for; whoever collects its thread
    // (the next attempt, the termination of a removed device) releases its Peer.
    AbandonAttemptLocked();
    if (m_streams) m_streams->OnClose(*this, reason);
  }
  m_runtime->Pause("close.gap", this);
  CDeviceReportInfo info;
  {
    CAdvSyncObjectLocker lock(&m_mutex);
    CollectAbandonedAttemptLocked();
    ReleasePeerLocked();
    m_connected = 0;
    m_activeHandlers = nullptr;
    if (reason == CLOSE_USER) m_handlers = nullptr;
    DeviceChannel_DeleteList(m_channels);
    m_presets.clear();
    info = GetReportInfo();
  }
  if (wasConnected) ReportConnectionStatus(info.address, info.port, info.alias, DEVICE_STATUS_DISCONNECTED);
}

void CDevice::UnsubscribeLocked() {
  const CPeerEventHandlers* handlers = m_activeHandlers;
  m_activeHandlers = nullptr;
  if (!m_peer || handlers == nullptr) return;
  linkvane::Peer& peer = *m_peer;
  peer.ErrorOccurred.Remove(this, handlers->error);
  peer.VideoLossChanged.Remove(this, handlers->videoLoss);
  peer.VideoMotionChanged.Remove(this, handlers->videoMotion);
  peer.RecordStatusChanged.Remove(this, handlers->recordStatus);
  peer.LogListOccurred.Remove(this, handlers->logList);
}

int CDevice::CloseThreadProc(CDevice* device) {
  if (device == nullptr) return 0;
  linkvane::Peer::Startup();
  device->Close(CLOSE_USER);
  // The attempt the close called off ends at once; its Peer goes here rather than a
  // termination cycle later. Nothing else collects a removed device's attempt meanwhile.
  CClockEvents* ended = nullptr;
  {
    CAdvSyncObjectLocker lock(&device->m_mutex);
    if (!device->CollectAbandonedAttemptLocked()) ended = device->m_connectDone.get();
  }
  if (ended != nullptr) {
    const linkvane::PeerTimeouts bound;
    ended->Wait(static_cast<uint32_t>((bound.connect + bound.request).count()));
    CAdvSyncObjectLocker lock(&device->m_mutex);
    device->CollectAbandonedAttemptLocked();
  }
  return 1;
}

// A nonzero number must match the live connection: a loss of 4 handled after connection 5 is up
// returns false and changes nothing. Zero skips the test and always closes.
bool CDevice::HandleConnectionLost(uint64_t connection) {
  if (connection != 0) {
    CAdvSyncObjectLocker lock(&m_mutex);
    std::lock_guard lossLock(m_lossLock);
    if (!m_connected || m_liveConnection != connection) return false;
  }
  Close(CLOSE_LOST);
  const CDeviceReportInfo info = GetReportInfo();
  std::lock_guard lock(m_operateCallbacks);
  for (IDeviceOperateCallback* listener : m_operateCallbacks.Items()) {
    if (listener == nullptr) continue;
    listener->OnDeviceConnectionOperate(CONNECT_STATE_DISCONNECTED, &info.guid, info.address.c_str(), info.port,
                                        info.alias.c_str());
    // Sent once with channel -1 and no name instead of once per channel, because Close has already
    // deleted the channel list.
    listener->OnDeviceChannelOperate(OPERATE_CHANNEL_DELETE, &info.guid, info.address.c_str(), info.port,
                                     info.alias.c_str(), -1, nullptr);
  }
  return true;
}

// Repeated calls are harmless: a close thread that is running or was already collected counts as
// started. If no thread can be created the event is dropped, so a later call can try again.
bool CDevice::StartCloseThread() {
  if (m_closeThread.joinable() || m_closeFinished) return true;
  m_closeDone = std::make_unique<CClockEvents>(*m_runtime->clock, std::initializer_list<bool>{true});
  try {
    m_closeThread = m_runtime->startThread([this] {
      m_closeExitPending = CloseThreadProc(this);
      m_closeDone->Set(0);
    });
  } catch (const std::system_error&) {
    m_closeDone.reset();
    return false;
  }
  return true;
}

// Zero polls. A timeout leaves the thread running for another call; once it has been joined,
// further calls answer true at once. False also means that it was never started.
bool CDevice::WaitCloseThread(uint32_t ms) {
  if (!m_closeThread.joinable()) return m_closeFinished;
  if (m_closeDone->Wait(ms) == CClockEvents::kTimeout) return false;
  m_closeThread.join();
  m_closeDone.reset();
  m_closeExitCode = m_closeExitPending;
  m_closeFinished = true;
  return true;
}

bool CDevice::HandlersReturned() {
  if (m_pins.load() > 0) return false;
  CAdvSyncObjectLocker lock(&m_mutex);
  // A called-off attempt's thread still uses the device until it ends.
  if (!CollectAbandonedAttemptLocked() || m_connectThread.joinable()) return false;
  for (auto& idle : m_releases) {
    if (!idle->IsSet()) return false;
  }
  return m_streams == nullptr || m_streams->HandlersReturned();
}

GUID CDevice::GetGUID(GUID* out) const {
  if (out) *out = m_guid;
  return m_guid;
}

// Asks the connected peer rather than m_channels, which holds the names copied at connection time.
// A channel out of range or a missing connection gives an empty name.
std::string CDevice::GetChannelName(int channel) {
  CAdvSyncObjectLocker lock(&m_mutex);
  if (channel < 0 || !m_peer || !m_connected) return std::string();
  linkvane::ChannelCollection& channels = m_peer->Channels();
  if (channel >= channels.Count()) return std::string();
  return channels[channel].Name().ToNative();
}

// -1 means not connected, as opposed to 0 for a recorder without channels.
int CDevice::GetChannelCount() {
  CAdvSyncObjectLocker lock(&m_mutex);
  if (!m_peer || !m_connected) return -1;
  return m_peer->Channels().Count();
}

// The mutex is needed because ConnectEx and Close delete the entries of the source list under it.
CDeviceChannelList CDevice::CopyChannels() {
  CAdvSyncObjectLocker lock(&m_mutex);
  CDeviceChannelList copy;
  DeviceChannel_CopyList(copy, m_channels);
  return copy;
}

int CDevice::GetLastCloseReason() {
  CAdvSyncObjectLocker lock(&m_mutex);
  return m_lastCloseReason;
}

bool CDevice::IsSameDevice(const std::string& address, int port, const std::string& account,
                           const std::string& password) const {
  if (m_identity.m_address.empty() || m_identity.m_port == 0 || m_account.m_account.empty() ||
      m_account.m_password.empty()) {
    return false;
  }
  if (m_identity.m_address != address || m_identity.m_port != port || m_account.m_account != account) return false;
  std::string kept;
  const bool same = OpenPassword(kept) && kept == password;
  WipeSecret(kept);
  return same;
}

void CDevice::ClearInfo() {
  CAdvSyncObjectLocker lock(&m_mutex);
  m_identity = CDeviceIdentity();
  m_product = CDeviceProductInfo();
  m_account = CDeviceAccount();
  m_passwordSealed = false;
}

CDevice& CDevice::CopyInfo(const CDevice& source) {
  if (&source == this) return *this;
  CAdvSyncObjectLocker lock(&m_mutex);
  m_identity = source.m_identity;
  m_product = source.m_product;
  m_account = source.m_account;
  m_passwordSealed = source.m_passwordSealed;
  m_guid = source.m_guid;
  return *this;
}

// A snapshot for reports, taken before a listener list is locked so that the two locks are not
// nested the wrong way round.
CDeviceReportInfo CDevice::GetReportInfo() {
  CAdvSyncObjectLocker lock(&m_mutex);
  return CDeviceReportInfo{m_guid, m_identity.m_address, m_identity.m_port, m_identity.m_alias};
}

void CDevice::SetAliasAndAccount(const std::string& alias, const CDeviceAccount& account) {
  CAdvSyncObjectLocker lock(&m_mutex);
  // An attempt still logging in with the account before is never taken over.
  AbandonAttemptLocked();
  m_identity.m_alias = alias;
  m_account = account;
  SealPassword();
  m_loginWithheldTraced = false;
  m_connectReason.clear();  // the changed account's attempts report afresh
}

// Address, port and alias are passed in because a failed attempt reports values that were never
// stored in m_identity. The list is walked from its end; with three entries the index runs 2, 1,
// 0, and an empty list skips the loop.
void CDevice::ReportConnectionStatus(const std::string& address, int port, const std::string& alias, int status) {
  std::lock_guard lock(m_statusCallbacks);
  const auto& items = m_statusCallbacks.Items();
  for (size_t i = items.size(); i-- > 0;) {
    if (items[i] != nullptr) items[i]->OnDeviceConnectionStatus(&m_guid, address.c_str(), port, alias.c_str(), status);
  }
}

void CDevice::ReportConnectReasonLocked(const std::string& reason) {
  // Once when a reason first appears or changes, not once per attempt.
  if (reason == m_connectReason) return;
  m_connectReason = reason;
  ReportError(reason);
}

std::string CDevice::GetConnectReason() {
  CAdvSyncObjectLocker lock(&m_mutex);
  return m_connected ? std::string() : m_connectReason;
}

void CDevice::ReportError(const std::string& message) {
  const CDeviceReportInfo info = GetReportInfo();
  std::lock_guard lock(m_statusCallbacks);
  const auto& items = m_statusCallbacks.Items();
  for (size_t i = items.size(); i-- > 0;) {
    if (items[i] != nullptr) {
      items[i]->OnDeviceError(&info.guid, info.address.c_str(), info.port, info.alias.c_str(), message.c_str());
    }
  }
}

void CDevice::OnErrorOccurred(const std::string& message) {
  // A closed device's Peer may outlive the close in a call in flight; its events are not ours.
  if (!IsConnected()) return;
  ReportError(message);
}

void CDevice::ReportChannelEvent(int channel, int code) {
  if (!IsConnected()) return;
  // The name needs the device mutex, which is never taken under a report list's lock.
  const std::string name = GetChannelName(channel);
  const CDeviceReportInfo info = GetReportInfo();
  std::lock_guard lock(m_statusCallbacks);
  const auto& items = m_statusCallbacks.Items();
  for (size_t i = items.size(); i-- > 0;) {
    if (items[i] != nullptr) {
      items[i]->OnDeviceChannelEvent(&info.guid, info.address.c_str(), info.port, info.alias.c_str(), channel,
                                     name.c_str(), code);
    }
  }
}

// Each channel is reported separately, the active ones before the inactive ones.
void CDevice::OnChannelEvents(const std::vector<int>& active, int activeCode, const std::vector<int>& inactive,
                              int inactiveCode) {
  for (int channel : active) ReportChannelEvent(channel, activeCode);
  for (int channel : inactive) ReportChannelEvent(channel, inactiveCode);
}

void CDevice::OnVideoLossChanged(const std::vector<int>& lost, const std::vector<int>& restored) {
  if (IsConnected()) {
    // The viewers of those channels say so in their cells. The state changes before anyone is
    // told, so a sink added once a listener heard of the loss hears of it too.
    const GUID guid = GetGUID();
    std::lock_guard lock(m_streamCallbacks);
    for (int channel : lost) {
      if (channel >= 0 && channel < 64) m_lostVideo |= uint64_t{1} << channel;
    }
    for (int channel : restored) {
      if (channel >= 0 && channel < 64) m_lostVideo &= ~(uint64_t{1} << channel);
    }
    const auto& sinks = m_streamCallbacks.Items();
    for (size_t i = sinks.size(); i-- > 0;) {
      if (sinks[i] == nullptr) continue;
      for (int channel : lost) sinks[i]->OnChannelVideoLoss(&guid, channel, true);
      for (int channel : restored) sinks[i]->OnChannelVideoLoss(&guid, channel, false);
    }
  }
  OnChannelEvents(lost, DEVICE_STATUS_VIDEO_LOSS, restored, DEVICE_STATUS_VIDEO_RESTORED);
}

void CDevice::AddStreamCallbacks(IDeviceStreamStatusCallback* status, IDeviceOP_Stream_StreamCallback* sink) {
  m_streamStatusCallbacks.Add(status);
  if (sink == nullptr) return;
  const GUID guid = GetGUID();
  std::lock_guard lock(m_streamCallbacks);
  m_streamCallbacks.Add(sink);
  // A pane opened while a channel is without video says so at once, not at the next change.
  for (int channel = 0; channel < 64; ++channel) {
    if ((m_lostVideo >> channel) & 1) sink->OnChannelVideoLoss(&guid, channel, true);
  }
}

void CDevice::OnRecordStatusChanged(int channel) { ReportChannelEvent(channel, DEVICE_STATUS_RECORD_CHANGED); }
