#include "foundation/LoadedLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "disk/Dorvik.h"

namespace {
std::string ModulePath() { return Disk_GetSystemLocation(true) + "foundation_test_module.so"; }
}  // namespace

TEST(LoadedLibrary, LoadsAndFindsTheEntry) {
  CLoadedLibrary lib(ModulePath(), "Orla_TestEntry");
  ASSERT_TRUE(lib.IsLoaded()) << dlerror();
  auto entry = lib.Entry<int (*)()>();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(), 42);
}

TEST(LoadedLibrary, MissingLibraryOrEntryIsNotAnError) {
  CLoadedLibrary missing(Disk_GetSystemLocation(true) + "no-such-library.so", "Orla_TestEntry");
  EXPECT_FALSE(missing.IsLoaded());
  EXPECT_EQ(missing.m_entry, nullptr);
  CLoadedLibrary noEntry(ModulePath(), "No_Such_Entry");
  EXPECT_TRUE(noEntry.IsLoaded());
  EXPECT_EQ(noEntry.m_entry, nullptr);
  // A bare name is never searched for on the library path.
  CLoadedLibrary bare("libm.so.6", nullptr);
  EXPECT_FALSE(bare.IsLoaded());
}

// Freeing twice (the destructor after an explicit free) releases the module once: an extra
// reference held here keeps it loaded, which a second dlclose would have dropped.
TEST(LoadedLibrary, FreeingTwiceReleasesTheModuleOnce) {
  void* own = ::dlopen(ModulePath().c_str(), RTLD_NOW);
  ASSERT_NE(own, nullptr);
  {
    CLoadedLibrary lib(ModulePath(), "Orla_TestEntry");
    ASSERT_TRUE(lib.IsLoaded());
    void* const entry = lib.m_entry;
    lib.Free();
    EXPECT_EQ(lib.m_module, nullptr);
    EXPECT_EQ(lib.m_entry, entry);  // the entry field keeps its value
    lib.Free();
  }
  void* still = ::dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr);
  if (still) ::dlclose(still);
  ::dlclose(own);
}
