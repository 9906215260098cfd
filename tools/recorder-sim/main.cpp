// recorder-sim: serves simulated recorders on loopback ports until told to stop.
// Options and the control commands are described in README.md and by --help.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <asio.hpp>

#include "recordersim/Control.h"
#include "recordersim/RecorderSim.h"

using namespace recordersim;

namespace {

// Turns command-line options into one base configuration, then builds a set of recorders that
// share one media library and starts each on its own port. Text commands reach a single
// ControlInterpreter by two paths, stdin and an optional loopback TCP port, and both are driven by
// one asio loop on the main thread, so two commands never run at once. Options must be parsed
// before the library and recorders are built, because both receive copies of the settings. The
// loop ends on SIGINT, SIGTERM or a shutdown command, after which the recorders are stopped one by
// one.
const char* kUsage =
    "usage: recorder-sim [options]\n"
    "  --recorders N        recorders to serve (1..64, default 1)\n"
    "  --channels N         channels per recorder (1..64, default 4)\n"
    "  --base-port P        recorder i listens on P+i; 0 = ephemeral ports (default), printed at start\n"
    "  --address A          address to listen on (default 127.0.0.1; anything else is on you)\n"
    "  --account A          login account (default admin)\n"
    "  --password P         login password (default admin; never printed)\n"
    "  --password-file F    read the password from the first line of a file instead\n"
    "  --main WxH           main stream size, profile 0 (default 1920x1080)\n"
    "  --sub WxH            sub stream size, profile 1 (default 640x360)\n"
    "  --encoding E         fast (ultrafast loops, the default) or camera (main profile, no B\n"
    "                       frames, about 4 Mb/s at 1080p and 0.5 Mb/s at 360p, like cameras send)\n"
    "  --fps N              frames per second (default 25)\n"
    "  --gop N              frames per key frame interval (default 25)\n"
    "  --loop-frames N      frames per pre-encoded loop (default 50)\n"
    "  --encoders N         encoder threads (default: half the cores, at most 8)\n"
    "  --audio MASK         channels with audio, hex bit mask (default all)\n"
    "  --ptz MASK           channels with PTZ, hex bit mask (default all)\n"
    "  --audio-block MS     audio block length 20..40 ms (default 20)\n"
    "  --events MS          a scheduled device event every MS ms (default 0 = only on command)\n"
    "  --record-days N      recorded history in days (default 3)\n"
    "  --playback-speed X   recorded seconds played per second (default 1)\n"
    "  --type T, --version V  model and firmware texts\n"
    "  --seed N             seed of the recorded history (default 1; recorder i uses N+i)\n"
    "  --prepare            encode every loop before listening (slow start, smooth first seconds)\n"
    "  --control-port P     also take control commands on 127.0.0.1:P (0 = ephemeral, printed)\n"
    "  --identity-folder D  keep recorder i's certificate and key in D/recorder-<i>.pem (made when\n"
    "                       missing), so clients that trusted it do so again at the next start\n"
    "  --help               this text\n"
    "Control commands are read from stdin (and the control port); type \"help\" for the list.\n";

bool ParseSize(const char* text, StreamSize& out) {
  int w = 0, h = 0;
  char tail = 0;
  // The trailing %c is there to catch leftovers: "320x180" converts two items and passes,
  // "320x180p" converts three and "320x" only one, so both are refused. Only the form is checked
  // here, not whether the size can be encoded.
  if (std::sscanf(text, "%dx%d%c", &w, &h, &tail) != 2) return false;
  out = {w, h};
  return true;
}

// Accepts the text only when strtol consumed all of it: "12a" stops at the a and fails. Empty text
// needs its own test, since strtol leaves end on the terminator there too. On failure out keeps
// its old value.
bool ParseLong(const char* text, long min, long max, long& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno || !*text || *end || v < min || v > max) return false;
  out = v;
  return true;
}

bool ParseMask(const char* text, uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  // Base 16 takes the digits with or without a 0x prefix, so "5" and "0x5" both select channels 0
  // and 2. A value wider than 64 bits sets errno and is refused.
  const unsigned long long v = std::strtoull(text, &end, 16);
  if (errno || !*text || *end) return false;
  out = v;
  return true;
}

// One control connection: reads lines (bounded), answers each.
class ControlSession : public std::enable_shared_from_this<ControlSession> {
 public:
  // The buffer limit is one byte above kMaxLine to leave room for the newline. The interpreter is
  // held by reference and must outlive the session.
  ControlSession(asio::ip::tcp::socket socket, ControlInterpreter& control, std::function<void()> stop)
      : m_socket(std::move(socket)), m_buffer(ControlInterpreter::kMaxLine + 1), m_control(control),
        m_stop(std::move(stop)) {}
  // Handles one command at a time: the next read is armed only after the reply has been written,
  // so replies keep the order of the commands. The handler's shared pointer is what keeps the
  // session alive; when a handler returns without starting another operation, the session is
  // destroyed and its socket closes.
  void Read() {
    asio::async_read_until(m_socket, m_buffer, '\n', [self = shared_from_this()](const asio::error_code& ec, size_t) {
      if (ec) return;  // closed, or a line longer than allowed
      std::istream in(&self->m_buffer);
      std::string line;
      // Takes just one line. A read may have brought in several, and the rest stay in the buffer,
      // where the next Read finds them first.
      std::getline(in, line);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      bool shutdown = false;
      // async_write does not copy the text, so the completion handler shares ownership of it until
      // the write is over.
      auto reply = std::make_shared<std::string>(self->m_control.Execute(line, &shutdown));
      asio::async_write(self->m_socket, asio::buffer(*reply), [self, reply, shutdown](const asio::error_code& e, size_t) {
        // Stopping waits for the write to complete, so the client can still receive the answer to
        // its shutdown command. A failed write does not cancel the stop.
        if (shutdown) self->m_stop();
        if (!e) self->Read();
      });
    });
  }

 private:
  asio::ip::tcp::socket m_socket;
  asio::streambuf m_buffer;
  ControlInterpreter& m_control;
  std::function<void()> m_stop;
};

}  // namespace

// Exits with 2 for unusable options, password file or identity folder, with 1 when encoding, a
// recorder or the control port fails, and with 0 after a normal stop.
int main(int argc, char** argv) {
  RecorderConfig base;
  MediaSettings media;
  // hardware_concurrency may answer 0 when the count is unknown; the clamp turns that into one
  // worker. Twelve cores give 6, and 32 give 8.
  media.workers = std::clamp(static_cast<int>(std::thread::hardware_concurrency() / 2), 1, 8);
  // A control port of -1 means none was asked for, because 0 already stands for an ephemeral one.
  long recorders = 1, basePort = 0, controlPort = -1, seed = 1;
  bool prepare = false;
  std::string identityFolder;

  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    // Advances the loop's own index, so the value is not then read as an option. Call it once per
    // option.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "recorder-sim: %s needs a value\n", opt.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    auto number = [&](long min, long max) {
      long v = 0;
      const char* text = value();
      if (!ParseLong(text, min, max, v)) {
        std::fprintf(stderr, "recorder-sim: %s wants a number in %ld..%ld, not \"%s\"\n", opt.c_str(), min, max, text);
        std::exit(2);
      }
      return v;
    };
    if (opt == "--help" || opt == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (opt == "--recorders") {
      recorders = number(1, 64);
    } else if (opt == "--channels") {
      base.channels = static_cast<int>(number(1, 64));
    } else if (opt == "--base-port") {
      basePort = number(0, 65535);
    } else if (opt == "--address") {
      base.address = value();
    } else if (opt == "--account") {
      base.account = value();
    } else if (opt == "--password") {
      base.password = value();
    } else if (opt == "--password-file") {
      const char* path = value();
      FILE* f = std::fopen(path, "r");
      char line[1100] = {0};
      if (!f || !std::fgets(line, sizeof line, f)) {
        std::fprintf(stderr, "recorder-sim: cannot read the password file %s\n", path);
        if (f) std::fclose(f);
        return 2;
      }
      std::fclose(f);
      base.password = line;
      // Strips only line endings; spaces at the end of the line remain part of the password.
      while (!base.password.empty() && (base.password.back() == '\n' || base.password.back() == '\r')) {
        base.password.pop_back();
      }
    } else if (opt == "--main" || opt == "--sub") {
      const char* text = value();
      if (!ParseSize(text, opt == "--main" ? base.mainStream : base.subStream)) {
        std::fprintf(stderr, "recorder-sim: %s wants WIDTHxHEIGHT, not \"%s\"\n", opt.c_str(), text);
        return 2;
      }
    } else if (opt == "--encoding") {
      const char* text = value();
      if (!VideoEncoding_Parse(text, base.encoding)) {
        std::fprintf(stderr, "recorder-sim: --encoding wants fast or camera, not \"%s\"\n", text);
        return 2;
      }
    } else if (opt == "--fps") {
      media.fps = static_cast<int>(number(1, 60));
    } else if (opt == "--gop") {
      media.gopFrames = static_cast<int>(number(1, 600));
    } else if (opt == "--loop-frames") {
      media.loopFrames = static_cast<int>(number(1, 3000));
    } else if (opt == "--encoders") {
      media.workers = static_cast<int>(number(1, 16));
    } else if (opt == "--audio" || opt == "--ptz") {
      const char* text = value();
      if (!ParseMask(text, opt == "--audio" ? base.audioMask : base.ptzMask)) {
        std::fprintf(stderr, "recorder-sim: %s wants a hex mask, not \"%s\"\n", opt.c_str(), text);
        return 2;
      }
    } else if (opt == "--audio-block") {
      base.audioBlockMs = static_cast<int>(number(20, 40));
    } else if (opt == "--events") {
      base.eventIntervalMs = static_cast<int>(number(0, 86400000));
    } else if (opt == "--record-days") {
      base.recordDays = static_cast<int>(number(0, 60));
    } else if (opt == "--playback-speed") {
      const char* text = value();
      char* end = nullptr;
      base.playbackSpeed = std::strtod(text, &end);
      // The range test is written as a negation so that "nan", which strtod accepts, is refused
      // too. Empty text yields 0 and fails the lower bound.
      if (*end || !(base.playbackSpeed >= 0.1 && base.playbackSpeed <= 10000)) {
        std::fprintf(stderr, "recorder-sim: --playback-speed wants 0.1..10000\n");
        return 2;
      }
    } else if (opt == "--type") {
      base.type = value();
    } else if (opt == "--version") {
      base.version = value();
    } else if (opt == "--seed") {
      seed = number(0, 1000000000);
    } else if (opt == "--prepare") {
      prepare = true;
    } else if (opt == "--control-port") {
      controlPort = number(0, 65535);
    } else if (opt == "--identity-folder") {
      identityFolder = value();
    } else {
      std::fprintf(stderr, "recorder-sim: unknown option %s (try --help)\n", opt.c_str());
      return 2;
    }
  }
  // Creates only the last path component, readable by the owner alone. A folder left by an earlier
  // run is accepted, which lets its identities be used again.
  if (!identityFolder.empty() && ::mkdir(identityFolder.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "recorder-sim: cannot make the identity folder %s: %s\n", identityFolder.c_str(),
                 std::strerror(errno));
    return 2;
  }
  // The last recorder listens on basePort + recorders - 1: from 65530, six recorders end at 65535
  // and fit, seven do not.
  if (basePort > 0 && basePort + recorders - 1 > 65535) {
    std::fprintf(stderr, "recorder-sim: ports beyond 65535\n");
    return 2;
  }

  auto library = std::make_shared<MediaLibrary>(media);
  std::vector<std::unique_ptr<SimRecorder>> sims;
  for (long i = 0; i < recorders; ++i) {
    RecorderConfig cfg = base;
    cfg.port = static_cast<uint16_t>(basePort ? basePort + i : 0);
    cfg.serial = static_cast<int>(i);
    // Each recorder gets its own seed, so their histories can differ while a rerun with the same
    // --seed repeats the seeds.
    cfg.seed = static_cast<uint32_t>(seed + i);
    cfg.serverName = "recorder-sim-" + std::to_string(i);
    if (!identityFolder.empty()) cfg.identityFile = identityFolder + "/recorder-" + std::to_string(i) + ".pem";
    sims.push_back(std::make_unique<SimRecorder>(cfg, library));
  }
  if (prepare) {
    // Recorders of one process share their loops: preparing the first prepares all.
    std::fprintf(stderr, "recorder-sim: encoding loops...\n");
    for (int profile : {0, 1}) {
      std::string error;
      if (!sims.front()->PrepareMedia(profile, &error)) {
        std::fprintf(stderr, "recorder-sim: %s\n", error.c_str());
        return 1;
      }
    }
  }
  for (size_t i = 0; i < sims.size(); ++i) {
    std::string error;
    if (!sims[i]->Start(&error)) {
      std::fprintf(stderr, "recorder-sim: recorder %zu: %s\n", i, error.c_str());
      return 1;
    }
    const RecorderConfig& c = sims[i]->Config();
    std::printf("recorder %zu listening on %s:%u channels=%d account=%s fingerprint=%s\n", i, c.address.c_str(),
                sims[i]->Port(), c.channels, c.account.c_str(), sims[i]->CertificateFingerprint().c_str());
  }

  std::vector<SimRecorder*> raw;
  // Plain pointers without ownership; sims is declared earlier and therefore outlives the
  // interpreter.
  for (auto& s : sims) raw.push_back(s.get());
  ControlInterpreter control(raw);

  asio::io_context io;
  auto stop = [&io] { io.stop(); };
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code&, int) { stop(); });

  asio::ip::tcp::acceptor acceptor(io);
  // Re-arms itself after each connection. The handlers refer to this function object by reference,
  // so it has to stay in scope while the loop runs.
  std::function<void()> accept = [&] {
    acceptor.async_accept([&](const asio::error_code& ec, asio::ip::tcp::socket socket) {
      if (!ec) std::make_shared<ControlSession>(std::move(socket), control, stop)->Read();
      if (acceptor.is_open()) accept();
    });
  };
  if (controlPort >= 0) {
    asio::error_code ec;
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<uint16_t>(controlPort));
    acceptor.open(endpoint.protocol(), ec);
    // Each step runs only if the one before succeeded, so ec still holds the first failure when it
    // is reported.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(8, ec);
    if (ec) {
      std::fprintf(stderr, "recorder-sim: control port %ld: %s\n", controlPort, ec.message().c_str());
      return 1;
    }
    std::printf("control on 127.0.0.1:%u\n", acceptor.local_endpoint().port());
    accept();
  }
  // Stdout is block buffered when it is a pipe, so without this a script waiting for the printed
  // ports might see nothing.
  std::fflush(stdout);

  // Commands from stdin; at its end the simulator keeps running until a signal or "shutdown".
  asio::posix::stream_descriptor input(io);
  asio::streambuf inputBuffer(ControlInterpreter::kMaxLine + 1);
  std::function<void()> readInput = [&] {
    asio::async_read_until(input, inputBuffer, '\n', [&](const asio::error_code& ec, size_t) {
      // End of input or an overlong line ends only the reading of stdin; the recorders keep
      // serving.
      if (ec) return;
      std::istream in(&inputBuffer);
      std::string line;
      std::getline(in, line);
      bool shutdown = false;
      std::fputs(control.Execute(line, &shutdown).c_str(), stdout);
      std::fflush(stdout);
      if (shutdown) {
        stop();
        return;
      }
      readInput();
    });
  };
  {
    asio::error_code ec;
    // The descriptor object closes what it owns, so it is given a duplicate and the process keeps
    // its real stdin.
    const int fd = ::dup(STDIN_FILENO);
    if (fd >= 0) input.assign(fd, ec);
    if (fd >= 0 && !ec) {
      readInput();
    } else {
      // A failed assign did not take ownership, so the duplicate is closed here.
      if (fd >= 0) ::close(fd);
      // A regular file cannot be watched: run its commands now.
      std::string line;
      bool shutdown = false;
      while (!shutdown && std::getline(std::cin, line)) std::fputs(control.Execute(line, &shutdown).c_str(), stdout);
      std::fflush(stdout);
      // The loop has not run yet, so there is nothing to stop; the recorders are stopped by their
      // destructors.
      if (shutdown) return 0;
    }
  }

  // The pending signal wait keeps this call from returning even when stdin has ended and no
  // control port is open.
  io.run();
  for (auto& s : sims) s->Stop();
  return 0;
}
