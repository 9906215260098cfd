#pragma once

#include <memory>
#include <string>

#include "recordersim/RecorderSim.h"

// A private folder for the SDK's pinned certificates, removed at the end; each test gets its
// own, so recorders on reused ephemeral ports never meet an old pin.
class CTempPinFolder {
 public:
  CTempPinFolder();
  ~CTempPinFolder();
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// A small simulated recorder on an ephemeral loopback port, already serving.
std::unique_ptr<recordersim::SimRecorder> StartRecorder(int channels = 4, int serial = 0);
