#pragma once

// What the sound-server tests and the latency benchmark share: starting and ending the sound
// tools (pulseaudio, pactl, parec), and reading what parec recorded.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" char** environ;

// Starts `argv` with its output to `out` (or /dev/null); -1 when it cannot.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Runs `argv` to its end; its exit code, -1 when it could not run.
inline int RunTool(const std::vector<std::string>& argv) {
  const pid_t pid = Spawn(argv);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void EndChild(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

inline size_t FileSize(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// Milliseconds of a tone of `amplitude` in a recording (mono 16-bit at `rate`), from its energy:
// what was cut off or thrown away is missing from it whatever the server's resampling did to
// the edges.
inline double HeardMs(const std::string& file, int amplitude, int rate) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  double energy = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto v = static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    energy += static_cast<double>(v) * v;
  }
  const double perSample = static_cast<double>(amplitude) * amplitude / 2;
  return energy / perSample * 1000.0 / rate;
}
