/*
 * Gives device tests a fresh pin folder, which the SDK is pointed at on construction, and a
 * simulator that is already started.
 */
#include "TestRecorders.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "linkvane/Linkvane.h"

CTempPinFolder::CTempPinFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orla-device-XXXXXX").string();
  // mkdtemp replaces the X's in place, so afterwards the pattern holds the created folder's real
  // name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  m_path = pattern;
  linkvane::Peer::SetPinFolder(m_path);
}

CTempPinFolder::~CTempPinFolder() {
  // With an error code, a failed removal doesn't throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::unique_ptr<recordersim::SimRecorder> StartRecorder(int channels, int serial) {
  recordersim::RecorderConfig config;
  config.channels = channels;
  config.serial = serial;
  config.mainStream = {160, 96};
  config.subStream = {160, 96};
  auto sim = std::make_unique<recordersim::SimRecorder>(config);
  std::string error;
  // Throwing here means callers never receive a stopped simulator.
  if (!sim->Start(&error)) throw std::runtime_error("recorder simulator did not start: " + error);
  return sim;
}
