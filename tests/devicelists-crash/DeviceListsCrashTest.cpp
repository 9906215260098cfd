// A child process rewrites the device-list file in a loop and is killed with SIGKILL at a
// random moment, a hundred times. After every kill the file must parse and hold the last
// version the child finished or the one it was writing: never a part of one.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>

#include "device/DeviceLists.h"
#include "interfaces/DeviceOperate.h"

namespace {

constexpr int kDevices = 20;
constexpr int kLabels = 10;
constexpr int kChannelsPerLabel = 3;
constexpr int kRounds = 100;

std::string Password(int device) { return "pw-" + std::to_string(device); }

// Generation of a text "gen-<n>", or -1.
long GenerationOf(const std::string& alias) {
  if (alias.rfind("gen-", 0) != 0) return -1;
  return std::stol(alias.substr(4));
}

// The child's loop: every write carries its generation in one alias and reports it when done.
[[noreturn]] void RewriteForever(const std::string& path, long generation, int reportFd) {
  for (;; ++generation) {
    const std::string alias = "gen-" + std::to_string(generation);
    int result;
    if (generation % 2 == 0) {
      CLabel label(static_cast<int32_t>((generation / 2) % kLabels), alias);
      for (int c = 0; c < kChannelsPerLabel; ++c) label.AddChannel(GUID_NULL, c, c, "", 0, "", c, "", "prev");
      result = DeviceLists_WriteLabel(path, &label, OPERATE_MODIFY);
    } else {
      const int index = static_cast<int>((generation / 2) % kDevices);
      CDeviceListsDevice device;
      device.m_identity = CDeviceIdentity("10.0.0." + std::to_string(index), 8000, alias, -1);
      device.m_account = CDeviceAccount("admin", Password(index));
      result = DeviceLists_WriteDevice(path, &device, OPERATE_MODIFY, nullptr);
    }
    if (result != 1) _exit(3);
    if (write(reportFd, &generation, sizeof generation) != static_cast<ssize_t>(sizeof generation)) _exit(4);
  }
}

// Kills the child when a check fails before the kill.
struct ChildGuard {
  pid_t pid = -1;
  ~ChildGuard() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

class DeviceListsCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "orla-crash-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    m_path = m_dir + "/DeviceLists.xml";
    m_keys = std::make_unique<CFileKeyStore>(m_dir + "/config");
    m_cipher = std::make_unique<CPasswordCipher>(nullptr, m_keys.get());
    ASSERT_TRUE(m_cipher->LoadKey());
    DeviceLists_SetPasswordCipher(m_cipher.get());
  }
  void TearDown() override {
    DeviceLists_SetPasswordCipher(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }

  // The whole content is there; answers the file's generation (the highest in any alias).
  long CheckComplete(int round) {
    std::vector<CDeviceListsDevice> devices;
    EXPECT_EQ(DeviceLists_ReadDevices(m_path, devices), kDevices) << "round " << round;
    std::vector<std::unique_ptr<CLabel>> labels;
    EXPECT_EQ(DeviceLists_ReadLabels(m_path, labels), kLabels) << "round " << round;
    long generation = -1;
    for (size_t i = 0; i < devices.size(); ++i) {
      EXPECT_EQ(devices[i].m_identity.m_id, static_cast<int>(i));
      EXPECT_EQ(devices[i].m_identity.m_address, "10.0.0." + std::to_string(i));
      EXPECT_EQ(devices[i].m_account.m_password, Password(static_cast<int>(i))) << "round " << round;
      EXPECT_FALSE(devices[i].m_passwordUnreadable);
      generation = std::max(generation, GenerationOf(devices[i].m_identity.m_alias));
    }
    for (const auto& label : labels) {
      EXPECT_EQ(label->GetChannelCount(), kChannelsPerLabel) << "round " << round;
      generation = std::max(generation, GenerationOf(label->m_alias));
    }
    struct stat st{};
    EXPECT_EQ(stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    return generation;
  }

  std::string m_dir, m_path;
  std::unique_ptr<CFileKeyStore> m_keys;
  std::unique_ptr<CPasswordCipher> m_cipher;
};

}  // namespace

TEST_F(DeviceListsCrash, AKilledWriterLeavesTheOldOrTheNewFile) {
  for (int d = 0; d < kDevices; ++d) {
    CDeviceListsDevice device;
    device.m_identity = CDeviceIdentity("10.0.0." + std::to_string(d), 8000, "start", -1);
    device.m_account = CDeviceAccount("admin", Password(d));
    ASSERT_EQ(DeviceLists_WriteDevice(m_path, &device, OPERATE_ADD, nullptr), 1);
  }
  for (int l = 0; l < kLabels; ++l) {
    CLabel label(-1, "start");
    for (int c = 0; c < kChannelsPerLabel; ++c) label.AddChannel(GUID_NULL, c, c, "", 0, "", c, "", "");
    ASSERT_EQ(DeviceLists_WriteLabel(m_path, &label, OPERATE_ADD), 1);
  }
  ASSERT_EQ(CheckComplete(-1), -1);

  std::mt19937 random(20261218);
  std::uniform_int_distribution<int> delayMicroseconds(0, 6000);
  long generation = 0;
  for (int round = 0; round < kRounds; ++round) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    ChildGuard child;
    child.pid = fork();
    ASSERT_GE(child.pid, 0);
    if (child.pid == 0) {
      close(pipeFds[0]);
      RewriteForever(m_path, generation, pipeFds[1]);
    }
    close(pipeFds[1]);

    // Let the child finish one rewrite, then kill it at a random moment.
    pollfd first{pipeFds[0], POLLIN, 0};
    ASSERT_EQ(poll(&first, 1, 30000), 1) << "round " << round;
    usleep(static_cast<useconds_t>(delayMicroseconds(random)));
    ASSERT_EQ(kill(child.pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    child.pid = -1;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer failed, status " << status;

    long finished = -1, value = 0;
    ssize_t n;
    while ((n = read(pipeFds[0], &value, sizeof value)) == static_cast<ssize_t>(sizeof value)) finished = value;
    close(pipeFds[0]);
    ASSERT_GE(finished, generation);

    const long inFile = CheckComplete(round);
    // The last finished version, or the one under way when the kill came.
    EXPECT_TRUE(inFile == finished || inFile == finished + 1)
        << "round " << round << ": finished " << finished << ", file holds " << inFile;
    if (HasFailure()) return;
    generation = inFile + 1;
  }
}
