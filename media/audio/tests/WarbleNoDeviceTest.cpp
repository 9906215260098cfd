#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <vector>

#include "warble/Warble.h"

// No audio server at all: building the output fails with the graph-building code, no crash.
TEST(WarbleNoDevice, PlayAnswersTheGraphBuildingCode) {
  int result = -1;
  IWarbler* w = CreateWarbler(0, &result);
  ASSERT_NE(w, nullptr);
  std::vector<uint8_t> pcm(320, 0);
  for (int i = 0; i < 2; ++i) {
    int extra = 0;
    const int rc = w->Play(1, 16, 8000, pcm.data(), 320, &extra);
    // No output device: rendering the pin is the step that fails.
    EXPECT_EQ(rc, WARBLE_ERROR_RENDER_PIN) << std::hex << rc;
    EXPECT_EQ(extra, WARBLE_DEVICE_NO_OUTPUT);
  }
  w->Release();
}

int main(int argc, char** argv) {
  // Point the client at a server that does not exist, before Qt Multimedia looks for one.
  setenv("PULSE_SERVER", "unix:/nonexistent/orla-no-pulse", 1);
  unsetenv("XDG_RUNTIME_DIR");
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
