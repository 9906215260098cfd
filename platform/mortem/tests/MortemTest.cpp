#include "mortem/Mortem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "disk/Dorvik.h"
#include "foundation/LoadedLibrary.h"
#include "foundation/Thread.h"

namespace fs = std::filesystem;

namespace {

class MortemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/mortem-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    m_library = Disk_GetSystemLocation(true) + "libMortem.so";
  }
  void TearDown() override { fs::remove_all(m_root); }

  // Runs `crash` in a child that started the dump mode from the library loaded by path;
  // answers the signal that ended the child (0 when it exited).
  int RunChild(void (*crash)()) { return RunChild(crash, m_root); }
  int RunChild(void (*crash)(), const fs::path& dataHome) {
    pid_t child = fork();
    if (child == 0) {
      setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
      CLoadedLibrary mortem(m_library, "Exception_StartDumpMode");
      auto start = mortem.Entry<PFN_Exception_StartDumpMode>();
      if (start == nullptr || start("1.0.1.0", "2014-09-05") != 0) _exit(3);
      crash();
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
      ADD_FAILURE() << "child exited with " << WEXITSTATUS(status);
      return 0;
    }
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

  std::vector<fs::path> Reports() { return Reports(m_root); }
  std::vector<fs::path> Reports(const fs::path& dataHome) {
    std::vector<fs::path> found;
    if (!fs::exists(dataHome / "OrlaMica")) return found;
    for (const auto& entry : fs::directory_iterator(dataHome / "OrlaMica"))
      if (entry.path().filename().string().rfind("crash-", 0) == 0) found.push_back(entry.path());
    return found;
  }

  fs::path m_root;
  std::string m_library;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(MortemTest, FatalSignalsAreReportedAndStillEndTheProcess) {
  struct Case {
    int signal;
    void (*crash)();
    const char* name;
  } cases[] = {
      {SIGSEGV, [] { raise(SIGSEGV); }, "SIGSEGV"},
      {SIGABRT, [] { std::abort(); }, "SIGABRT"},
      {SIGBUS, [] { raise(SIGBUS); }, "SIGBUS"},
  };
  for (const Case& c : cases) {
    // The cases share one folder, so old reports go first; the single report found afterwards
    // belongs to this case.
    for (const fs::path& old : Reports()) fs::remove(old);
    EXPECT_EQ(RunChild(c.crash), c.signal) << c.name;
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u) << c.name;
    std::string text = ReadAll(reports[0]);
    EXPECT_NE(text.find("version: 1.0.1.0\nbuild date: 2014-09-05\n"), std::string::npos) << text;
    EXPECT_NE(text.find("signal: " + std::to_string(c.signal) + " (" + c.name + ")"), std::string::npos) << text;
    size_t trace = text.find("backtrace:\n");
    ASSERT_NE(trace, std::string::npos) << text;
    // The heading is 11 characters long, so this asks for at least two more after it.
    EXPECT_GT(text.size(), trace + 12) << "no frames: " << text;
    struct stat st {};
    ASSERT_EQ(stat(reports[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// A runaway recursion overflows the stack; the report is still written from the alternate
// stack.
volatile bool g_stopRecursion = false;
// Each level takes at least 4096 bytes. The volatile flag and the addition after the call keep the
// compiler from turning the recursion into a loop that uses no stack.
int Recurse(int depth) {
  volatile char pad[4096];
  pad[0] = char(depth);
  if (g_stopRecursion) return pad[0];
  return Recurse(depth + 1) + pad[0];
}

TEST_F(MortemTest, StackOverflowIsReported) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer runtime handles stack overflows itself";
#else
  EXPECT_EQ(RunChild([] { Recurse(0); }), SIGSEGV);
  EXPECT_EQ(Reports().size(), 1u);
#endif
}

// A worker thread of the program has an alternate stack of its own for the report.
TEST_F(MortemTest, StackOverflowOfAWorkerThreadIsReported) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer runtime gives every thread an alternate stack itself";
#else
  EXPECT_EQ(RunChild([] {
              COrlaThread worker([] { Recurse(0); });
              worker.join();
            }),
            SIGSEGV);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_NE(ReadAll(Reports()[0]).find("signal: 11 (SIGSEGV)"), std::string::npos);
#endif
}

// A data folder as long as a path may be: the report lands in it, or nowhere; never at a cut
// path in a folder above.
TEST_F(MortemTest, ALongDataFolderGetsTheReportInItselfAndTouchesNoOtherFile) {
  fs::path home = m_root;
  while (home.string().size() < 3900) home /= std::string(200, 'd');
  fs::create_directories(home);
  // What a cut path would have overwritten: files beside the folders on the way.
  std::vector<fs::path> bystanders;
  for (fs::path p = home; p != m_root; p = p.parent_path()) {
    const fs::path bystander = p.string() + "crash-";
    std::ofstream(bystander) << "keep";
    bystanders.push_back(bystander);
  }
  EXPECT_EQ(RunChild([] { raise(SIGSEGV); }, home), SIGSEGV);
  EXPECT_EQ(Reports(home).size(), 1u);
  for (const fs::path& b : bystanders) EXPECT_EQ(ReadAll(b), "keep") << b;
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(m_root)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, bystanders.size() + 1);

  // Longer than a report path can hold: the mode is refused rather than writing elsewhere.
  pid_t child = fork();
  if (child == 0) {
    std::string tooLong = "/" + std::string(4100, 'x');
    setenv("XDG_DATA_HOME", tooLong.c_str(), 1);
    CLoadedLibrary mortem(m_library, "Exception_StartDumpMode");
    auto start = mortem.Entry<PFN_Exception_StartDumpMode>();
    _exit(start != nullptr && start("1", "2") == -1 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(MortemTest, WithoutADataLocationTheModeIsRefused) {
  pid_t child = fork();
  if (child == 0) {
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    CLoadedLibrary mortem(m_library, "Exception_StartDumpMode");
    auto start = mortem.Entry<PFN_Exception_StartDumpMode>();
    // Only the exit code reaches the parent: 0 requires that the entry point was found and that it
    // answered -1.
    _exit(start != nullptr && start(nullptr, nullptr) == -1 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
