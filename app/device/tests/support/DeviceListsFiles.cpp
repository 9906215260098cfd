/*
 * Gives each device-list test a fresh temporary folder and a cipher whose key store lives there,
 * and reads files back as unaltered bytes.
 */
#include "DeviceListsFiles.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "device/DeviceLists.h"

void DeviceListsFilesTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orla-devicelists-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  m_dir = pattern;
  m_path = m_dir + "/DeviceLists.xml";
  m_keys = std::make_unique<CFileKeyStore>(m_dir + "/config");
  m_cipher = std::make_unique<CPasswordCipher>(nullptr, m_keys.get());
  DeviceLists_SetPasswordCipher(m_cipher.get());
}

void DeviceListsFilesTest::TearDown() {
  // The device-list code was handed a raw pointer, so it is cleared here, before the fixture's
  // members go and destroy the cipher.
  DeviceLists_SetPasswordCipher(nullptr);
  DeviceLists_SetFault(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(m_dir, ec);
}

std::string DeviceListsFiles_Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
