#pragma once

// Pinned recorder certificates: one file per recorder address and port in the pin folder,
// holding the SHA-256 fingerprint of the certificate first trusted there.

#include <string>

namespace linkvane::detail {

// File name of the pin for a recorder address and port (the address compared without case).
std::string PinFileName(const std::string& address, int port);

// Reads a pin: true with an empty `pin` when there is none yet.
bool ReadPin(const std::string& path, std::string& pin, std::string& error);

// Writes a pin atomically (the old one or the new one, never a mix), creating the folder (0700)
// and its parents when they are missing.
bool WritePin(const std::string& folder, const std::string& path, const std::string& fingerprint,
              std::string& error);

}  // namespace linkvane::detail
