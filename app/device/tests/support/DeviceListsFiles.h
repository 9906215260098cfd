#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/KeyStore.h"
#include "foundation/PasswordCipher.h"

// A private folder with a device-list path and a file key store whose cipher the device-list
// code uses for the test; everything is removed and reset afterwards.
class DeviceListsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string m_dir;
  std::string m_path;  // m_dir + "/DeviceLists.xml"
  std::unique_ptr<CFileKeyStore> m_keys;
  std::unique_ptr<CPasswordCipher> m_cipher;
};

// The whole file as bytes.
std::string DeviceListsFiles_Slurp(const std::string& path);
