#pragma once

// The text control interface of the recorder-sim executable (stdin and the optional loopback
// control port), usable in-process too. One command per line; the answer is zero or more data
// lines followed by a last line "ok" or "error: <reason>". Commands are listed by "help" and in
// tools/recorder-sim/README.md. <r> is a recorder index (0-based) or "*" for all.

#include <string>
#include <vector>

#include "recordersim/RecorderSim.h"

namespace recordersim {

class ControlInterpreter {
 public:
  explicit ControlInterpreter(std::vector<SimRecorder*> recorders) : m_recorders(std::move(recorders)) {}

  // Runs one command line. `shutdown` is set when the command asks the process to stop.
  std::string Execute(const std::string& line, bool* shutdown = nullptr);

  static constexpr size_t kMaxLine = 1024;

 private:
  std::vector<SimRecorder*> m_recorders;
};

}  // namespace recordersim
