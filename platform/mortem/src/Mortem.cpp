#include "mortem/Mortem.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "disk/Dorvik.h"

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kAltStackBytes = 256 * 1024;
constexpr int kMaxFrames = 64;
// Room after the folder for "crash-<pid>-<seconds>.txt".
constexpr size_t kNameRoom = 64;

// Everything the handler needs, prepared outside it.
char g_folder[4096];
char g_version[128];
char g_buildDate[64];
void* g_altStack = nullptr;
// Set by the first fatal signal and not cleared again: a second one, raised for example while the
// report is being written, skips the report and goes on to end the process.
volatile sig_atomic_t g_inHandler = 0;

// Cuts long text to fit with its terminator: a buffer of 64 keeps at most 63 characters.
void CopyText(char* out, size_t size, const char* text) {
  if (text == nullptr) text = "unknown";
  size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memcpy(out, text, n);
  out[n] = 0;
}

// Async-signal-safe text building into a fixed buffer; `cut` tells that something did not fit.
template <size_t Size>
struct Text {
  char text[Size];
  size_t length = 0;
  bool cut = false;
  Text& Add(const char* s) {
    while (*s && length + 1 < sizeof(text)) text[length++] = *s++;
    cut = cut || *s != 0;
    text[length] = 0;
    return *this;
  }
  Text& Number(unsigned long long value, unsigned base = 10) {
    char digits[32];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0 && n < 32);
    while (n > 0 && length + 1 < sizeof(text)) text[length++] = digits[--n];
    cut = cut || n > 0;
    text[length] = 0;
    return *this;
  }
  void WriteTo(int fd) {
    size_t done = 0;
    while (done < length) {
      ssize_t n = ::write(fd, text + done, length - done);
      if (n <= 0) return;
      done += size_t(n);
    }
  }
};

using Line = Text<512>;
using PathText = Text<sizeof(g_folder) + kNameRoom>;

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "?";
  }
}

void WriteReport(int signal, const siginfo_t* info) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  PathText path;
  path.Add(g_folder).Add("crash-").Number((unsigned long long)getpid()).Add("-").Number((unsigned long long)now.tv_sec)
      .Add(".txt");
  if (path.cut) return;  // a cut path would name another file
  int fd = ::open(path.text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  Line head;
  head.Add("OrlaMica crash report\nversion: ").Add(g_version).Add("\nbuild date: ").Add(g_buildDate)
      .Add("\nsignal: ").Number((unsigned long long)signal).Add(" (").Add(SignalName(signal)).Add(")\naddress: 0x")
      .Number((unsigned long long)(uintptr_t)(info ? info->si_addr : nullptr), 16).Add("\nprocess: ")
      .Number((unsigned long long)getpid()).Add("\nthread: ").Number((unsigned long long)syscall(SYS_gettid))
      .Add("\ntime: ").Number((unsigned long long)now.tv_sec).Add("\nbacktrace:\n");
  head.WriteTo(fd);
  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  backtrace_symbols_fd(frames, count, fd);
  ::fsync(fd);
  ::close(fd);
}

void OnFatalSignal(int signal, siginfo_t* info, void*) {
  if (!g_inHandler) {
    g_inHandler = 1;
    WriteReport(signal, info);
  }
  // The default action again, then the same signal: it is delivered when the handler returns
  // (or, for a fault, when the instruction runs again).
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

}  // namespace

extern "C" int Exception_StartDumpMode(const char* version, const char* buildDate) {
  std::string base = Disk_GetAppDataLocation(true);
  if (base.empty()) return -1;
  std::string folder = base + "OrlaMica/";
  // The whole report path must fit the handler's buffer, or no report is written.
  if (folder.size() >= sizeof(g_folder) || !Disk_CreateDirectory(folder)) return -1;
  CopyText(g_folder, sizeof(g_folder), folder.c_str());
  CopyText(g_version, sizeof(g_version), version);
  CopyText(g_buildDate, sizeof(g_buildDate), buildDate);

  // backtrace() loads its unwinder on first use; do that now, not in the handler.
  void* warm[2];
  backtrace(warm, 2);

  if (g_altStack == nullptr) {
    g_altStack = std::malloc(kAltStackBytes);
    if (g_altStack == nullptr) return -1;
  }
  stack_t stack {};
  stack.ss_sp = g_altStack;
  stack.ss_size = kAltStackBytes;
  if (sigaltstack(&stack, nullptr) != 0) return -1;

  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals)
    if (sigaction(signal, &action, nullptr) != 0) return -1;
  return 0;
}
