/*
 * Tests the file writers, the folder maker and the raw write loop on real files and pipes. Two
 * tables drive the first two groups: each row prepares a fresh scratch folder, makes one call,
 * then compares the result, the error text and what is on disk. The pipe cases change signal
 * handling for the whole process, so they restore the old handler before they end.
 */
#include "disk/SafeFile.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "orla-safefile-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

// A file that cannot be opened reads as an empty text, so a missing file and an empty one look
// alike here; the folder listing tells them apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  // Answers 0 on failure, which no expected mode in these cases equals.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Names in the folder other than the ones a case made on purpose: leftover temporary files.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted to compare with the rows.
  std::sort(names.begin(), names.end());
  return names;
}

enum class Writer { Atomic, IfAbsent };

struct Case {
  const char* name;
  Writer writer;
  // May be empty, in which case the folder starts with nothing in it.
  std::function<void(const std::string& folder)> before;  // prepares the folder
  std::string target;                                     // relative to the folder
  std::string data;
  bool ok;
  bool created;          // IfAbsent only
  std::string content;   // of the target afterwards, when it is a file
  std::vector<std::string> entries;  // the folder afterwards
};

void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
}  // namespace

TEST(SafeFile, WritersTable) {
  const std::string big(3 << 20, 'b');
  const Case cases[] = {
      {"atomic new file", Writer::Atomic, {}, "f", "hello", true, false, "hello", {"f"}},
      {"atomic replaces", Writer::Atomic, [](const std::string& d) { Put(d + "/f", "old old old"); }, "f", "new",
       true, false, "new", {"f"}},
      {"atomic empty data", Writer::Atomic, [](const std::string& d) { Put(d + "/f", "old"); }, "f", "", true, false,
       "", {"f"}},
      {"atomic large data", Writer::Atomic, {}, "f", big, true, false, big, {"f"}},
      {"atomic missing folder", Writer::Atomic, {}, "no/f", "x", false, false, "", {}},
      {"atomic over a folder", Writer::Atomic, [](const std::string& d) { fs::create_directory(d + "/f"); }, "f", "x",
       false, false, "", {"f"}},
      {"atomic path ends in slash", Writer::Atomic, {}, "f/", "x", false, false, "", {}},
      {"if absent creates", Writer::IfAbsent, {}, "k", "key", true, true, "key", {"k"}},
      {"if absent keeps existing", Writer::IfAbsent, [](const std::string& d) { Put(d + "/k", "first"); }, "k",
       "second", true, false, "first", {"k"}},
      {"if absent over a folder", Writer::IfAbsent, [](const std::string& d) { fs::create_directory(d + "/k"); }, "k",
       "x", false, false, "", {"k"}},
      {"if absent missing folder", Writer::IfAbsent, {}, "no/k", "x", false, false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.before) c.before(dir.path);
    const std::string path = dir.path + "/" + c.target;
    std::string error;
    // Starts as the opposite of what the row expects, so a writer that never sets it fails the
    // check. For failing rows it starts true and must come back false.
    bool created = !c.created;
    const bool ok = c.writer == Writer::Atomic ? Disk_WriteFileAtomic(path, c.data, &error)
                                               : Disk_WriteFileIfAbsent(path, c.data, &created, &error);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_TRUE(error.empty()) << error;
      // Compared inside EXPECT_TRUE so that a mismatch does not print the 3 MiB row.
      EXPECT_TRUE(ReadFile(path) == c.content);
      // Equal texts mean the writer made the file, so its mode must be 0600. In the row that keeps
      // "first" over "second", the file came from Put and has whatever mode the umask gave.
      if (c.content == c.data) {
        EXPECT_EQ(ModeOf(path), 0600u);
      }
      if (c.writer == Writer::IfAbsent) {
        EXPECT_EQ(created, c.created);
      }
    } else {
      EXPECT_NE(error.find(dir.path), std::string::npos) << error;
      if (c.writer == Writer::IfAbsent) {
        EXPECT_FALSE(created);
      }
    }
    // An exact listing also catches a temporary file left behind by a failed write, and a missing
    // parent folder that was created after all.
    EXPECT_EQ(Entries(dir.path), c.entries);
  }
}

TEST(SafeFile, MakeFoldersTable) {
  struct FolderCase {
    const char* name;
    std::function<void(const std::string&)> before;
    std::string target;
    bool ok;
  } cases[] = {
      {"one level", {}, "a", true},
      {"several levels", {}, "a/b/c", true},
      {"trailing slash", {}, "a/b/", true},
      {"double slash", {}, "a//b", true},
      {"exists", [](const std::string& d) { fs::create_directory(d + "/a"); }, "a", true},
      {"a file in the way", [](const std::string& d) { Put(d + "/a", "x"); }, "a/b", false},
      {"the target is a file", [](const std::string& d) { Put(d + "/a", "x"); }, "a", false},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.before) c.before(dir.path);
    std::string error;
    const std::string path = dir.path + "/" + c.target;
    EXPECT_EQ(Disk_MakeFolders(path, &error), c.ok);
    if (c.ok) {
      EXPECT_TRUE(fs::is_directory(path));
      // Without a preparation step the helper itself made "a", so its mode can be checked; a
      // folder made by the row has rights from the umask.
      if (!c.before) {
        EXPECT_EQ(ModeOf(dir.path + "/a"), 0700u);
      }
    } else {
      EXPECT_NE(error.find(dir.path + "/a"), std::string::npos) << error;
    }
  }
  std::string error;
  // Tested outside the table because each row puts the scratch folder before its target, so the
  // path there is never empty.
  EXPECT_FALSE(Disk_MakeFolders("", &error));
  EXPECT_FALSE(error.empty());
}

namespace {
// Empty on purpose: the default action of SIGALRM would end the process, and ignoring the signal
// would not interrupt a blocked write.
void OnAlarm(int) {}
}  // namespace

// A pipe drained slowly by another thread while signals keep interrupting the writer: the
// writes come back short or with EINTR, and every byte still arrives in order.
TEST(SafeFile, WriteAllSurvivesInterruptsAndShortWrites) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string data(1 << 20, '\0');
  // i * 7 alone repeats every 256 bytes; adding i / 251 shifts the pattern, so lost or swapped
  // blocks show. Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 in eight bits.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);

  // The reader thread blocks the signal, so it always lands on the writing thread.
  sigset_t alarmSet;
  sigemptyset(&alarmSet);
  sigaddset(&alarmSet, SIGALRM);
  // A new thread inherits the mask of its creator, so the signal is blocked before the reader
  // starts and unblocked here afterwards.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &alarmSet, nullptr), 0);
  std::string received;
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      // Zero is end of file, which comes once the write end is closed and the pipe is drained.
      if (n <= 0) break;
      received.append(buf, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &alarmSet, nullptr), 0);

  struct sigaction sa{};
  struct sigaction old{};
  sa.sa_handler = OnAlarm;  // no SA_RESTART: a blocked write returns short or with EINTR
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGALRM, &sa, &old), 0);
  // First tick after 2000 microseconds, then one every 2000. Draining 1 MiB in reads of at most
  // 4096 bytes takes at least 256 reads with a 200 microsecond pause each, about 51 ms, so many
  // ticks fall while the writer is blocked.
  itimerval every{{0, 2000}, {0, 2000}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);

  const bool ok = Disk_WriteAll(fds[1], data.data(), data.size());

  // The timer stops before the old handler returns; a tick under the default action would end the
  // process.
  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &old, nullptr);
  ::close(fds[1]);
  // The write end has to be closed before this, or the reader would never see end of file and the
  // join would hang. Joining also makes it sound to read "received" from this thread.
  reader.join();
  ::close(fds[0]);
  EXPECT_TRUE(ok);
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
}

TEST(SafeFile, WriteAllReportsAClosedReader) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // By default a write to a pipe without a reader raises SIGPIPE and ends the process; with the
  // signal ignored, write fails with EPIPE instead.
  struct sigaction ignore{};
  struct sigaction old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  const char text[] = "x";
  EXPECT_FALSE(Disk_WriteAll(fds[1], text, 1));
  // errno is checked before the cleanup calls, which could change it, so Disk_WriteAll has to
  // return with the value of the failed write intact.
  EXPECT_EQ(errno, EPIPE);
  ::sigaction(SIGPIPE, &old, nullptr);
  ::close(fds[1]);
}
