// A session bus that takes the connection and then never answers: the key store gives up
// within its bound instead of holding up the start of the program.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "foundation/KeychainKeyStore.h"

namespace {

// Accepts every connection and reads whatever comes, never writing a byte back.
class SilentBus {
 public:
  explicit SilentBus(const std::string& path) {
    m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_socket, 4);
    // The socket is already bound and listening here, so a client can connect as soon as the
    // constructor returns.
    m_thread = std::thread([this] {
      while (!m_stop) {
        const int client = ::accept(m_socket, nullptr, nullptr);
        if (client < 0) break;
        m_clients.push_back(client);
      }
    });
  }
  ~SilentBus() {
    // Set before the shutdown wakes the blocked accept, so the loop ends whichever way accept
    // returns.
    m_stop = true;
    ::shutdown(m_socket, SHUT_RDWR);
    ::close(m_socket);
    m_thread.join();
    // Only after the join is the list free of the accepting thread, which fills it without a lock.
    for (int client : m_clients) ::close(client);
  }

 private:
  int m_socket = -1;
  std::atomic<bool> m_stop{false};
  // Kept open until the end: closing a client early would give the probe an end of stream instead
  // of silence.
  std::vector<int> m_clients;
  std::thread m_thread;
};

}  // namespace

TEST(KeychainKeyStore, ABusThatNeverAnswersIsOutOfReachWithinTheBound) {
  std::string pattern = (std::filesystem::temp_directory_path() / "orla-silent-bus-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so from here on pattern is the name of the new
  // folder.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string busPath = pattern + "/bus";
  SilentBus bus(busPath);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + busPath).c_str(), 1);
  int argc = 1;
  char name[] = "keychain_bound_tests";
  char* argv[] = {name, nullptr};
  // ReadKey checks for an application object first; without one it would return Unreachable before
  // touching the bus, and the test would prove nothing.
  QCoreApplication app(argc, argv);

  CKeychainKeyStore store("OrlaMicaTest", "BoundKey", 500);
  CipherKey key{};
  std::string error;
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(store.ReadKey(key, error), KeyStoreStatus::Unreachable) << error;
  std::printf("silent bus: answered after %lld ms: %s\n", static_cast<long long>(timer.elapsed()), error.c_str());
  // Ten times the 500 ms bound, which leaves room for a slow machine.
  EXPECT_LT(timer.elapsed(), 5000);
  std::error_code ec;
  std::filesystem::remove_all(pattern, ec);
}
