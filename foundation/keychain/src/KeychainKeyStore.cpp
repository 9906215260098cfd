#include "foundation/KeychainKeyStore.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Starts the job and waits for its answer in a local event loop, at most `boundMs`. False when
// the store did not answer in time.
bool RunJob(QKeychain::Job& job, int boundMs) {
  job.setAutoDelete(false);
  bool finished = false;
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
  job.start();
  if (!finished) {
    bound.start(boundMs);
    loop.exec();
  }
  return finished;
}

KeyStoreStatus NoAnswer(int boundMs, std::string& error) {
  error = "the system key store did not answer within " + std::to_string(boundMs) + " ms";
  return KeyStoreStatus::Unreachable;
}

KeyStoreStatus StatusOf(const QKeychain::Job& job, std::string& error) {
  switch (job.error()) {
    case QKeychain::NoError:
      return KeyStoreStatus::Ok;
    case QKeychain::EntryNotFound:
      return KeyStoreStatus::NotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
      error = "no system key store: " + job.errorString().toStdString();
      return KeyStoreStatus::Unreachable;
    case QKeychain::OtherError:
      // What the Secret Service backends answer when no service runs on the session bus.
      error = "the system key store is out of reach: " + job.errorString().toStdString();
      return KeyStoreStatus::Unreachable;
    default:
      error = "the system key store refused the key: " + job.errorString().toStdString();
      return KeyStoreStatus::Failed;
  }
}

// The session bus as D-Bus names it in DBUS_SESSION_BUS_ADDRESS: the first "unix:path=" or
// "unix:abstract=" entry. False when there is none of these (another transport is left to
// the D-Bus library).
bool UnixBusAddress(std::string_view address, sockaddr_un& out, socklen_t& length) {
  const size_t colon = address.find(':');
  if (address.substr(0, colon) != "unix") return false;
  std::string_view rest = address.substr(colon + 1);
  rest = rest.substr(0, rest.find(';'));
  for (std::string_view part = rest; !part.empty();) {
    const size_t comma = part.find(',');
    const std::string_view item = part.substr(0, comma);
    part = comma == std::string_view::npos ? std::string_view() : part.substr(comma + 1);
    const bool abstract = item.rfind("abstract=", 0) == 0;
    if (!abstract && item.rfind("path=", 0) != 0) continue;
    const std::string_view path = item.substr(item.find('=') + 1);
    const size_t offset = abstract ? 1 : 0;
    if (path.empty() || path.size() + offset >= sizeof out.sun_path) return false;
    out = sockaddr_un{};
    out.sun_family = AF_UNIX;
    std::memcpy(out.sun_path + offset, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return true;
  }
  return false;
}

// Waits for `socket` to be ready for `events` until `deadline`.
bool WaitFor(int socket, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{socket, events, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready > 0) return (fd.revents & events) != 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// The first line of a D-Bus login: a zero byte, then the EXTERNAL method with the user id in
// hexadecimal digits of its decimal text.
std::string AuthRequest() {
  const std::string uid = std::to_string(::getuid());
  std::string request(1, '\0');
  request += "AUTH EXTERNAL ";
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : uid) {
    request += kHex[static_cast<unsigned char>(c) >> 4];
    request += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  request += "\r\n";
  return request;
}

// Whether the session bus answers the first step of a D-Bus login within `boundMs`. The D-Bus
// library connects with blocking calls and no limit of its own, so a bus that takes the
// connection and then stays silent would hold the caller without end; this probe finds that
// out first. A bus on another transport than a Unix socket is not probed (true).
bool SessionBusAnswers(int boundMs, std::string& error) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    error = "no session bus for the system key store";
    return false;
  }
  sockaddr_un target{};
  socklen_t length = 0;
  if (!UnixBusAddress(address, target, length)) return true;
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0) {
    error = "the session bus cannot be reached";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  bool answered = false;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&target), length) == 0 ||
      (errno == EINPROGRESS && WaitFor(socket, POLLOUT, deadline))) {
    const std::string request = AuthRequest();
    const ssize_t n = static_cast<ssize_t>(request.size());
    if (::send(socket, request.data(), request.size(), MSG_NOSIGNAL) == n &&
        WaitFor(socket, POLLIN, deadline)) {
      char reply[128];
      answered = ::recv(socket, reply, sizeof reply, 0) > 0;
    }
  }
  ::close(socket);
  if (!answered) {
    error = "the session bus did not answer within " + std::to_string(boundMs) + " ms";
  }
  return answered;
}

bool HaveApplication(std::string& error) {
  if (QCoreApplication::instance() != nullptr) return true;
  error = "no application object for the system key store";
  return false;
}

}  // namespace

CKeychainKeyStore::CKeychainKeyStore(std::string service, std::string key, int boundMs)
    : m_service(std::move(service)), m_key(std::move(key)), m_boundMs(boundMs) {}

bool CKeychainKeyStore::BusAnswers(std::string& error) {
  if (m_busChecked == 0) {
    m_busChecked = SessionBusAnswers(m_boundMs, m_busError) ? 1 : -1;
  }
  if (m_busChecked < 0) error = m_busError;
  return m_busChecked > 0;
}

KeyStoreStatus CKeychainKeyStore::ReadKey(CipherKey& key, std::string& error) {
  if (!HaveApplication(error) || !BusAnswers(error)) return KeyStoreStatus::Unreachable;
  QKeychain::ReadPasswordJob job(QString::fromStdString(m_service));
  job.setKey(QString::fromStdString(m_key));
  if (!RunJob(job, m_boundMs)) return NoAnswer(m_boundMs, error);
  const KeyStoreStatus status = StatusOf(job, error);
  if (status != KeyStoreStatus::Ok) return status;
  QByteArray data = job.binaryData();
  if (static_cast<size_t>(data.size()) != key.size()) {
    error = "the key in the system key store has the wrong size (" + std::to_string(data.size()) +
            " bytes, 32 expected)";
    data.fill('\0');
    return KeyStoreStatus::Failed;
  }
  std::memcpy(key.data(), data.constData(), key.size());
  data.fill('\0');
  return KeyStoreStatus::Ok;
}

KeyStoreStatus CKeychainKeyStore::WriteKey(const CipherKey& key, std::string& error) {
  if (!HaveApplication(error) || !BusAnswers(error)) return KeyStoreStatus::Unreachable;
  QKeychain::WritePasswordJob job(QString::fromStdString(m_service));
  job.setKey(QString::fromStdString(m_key));
  QByteArray data(reinterpret_cast<const char*>(key.data()), static_cast<qsizetype>(key.size()));
  job.setBinaryData(data);
  data.fill('\0');
  if (!RunJob(job, m_boundMs)) return NoAnswer(m_boundMs, error);
  return StatusOf(job, error);
}
