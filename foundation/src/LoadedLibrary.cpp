#include "foundation/LoadedLibrary.h"

#include <dlfcn.h>

CLoadedLibrary::CLoadedLibrary(const std::string& path, const char* entryName) {
  // Only absolute paths: a bare name would search the library path for a stranger's file.
  if (path.empty() || path[0] != '/') return;
  m_module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_module != nullptr && entryName != nullptr) m_entry = ::dlsym(m_module, entryName);
}

void CLoadedLibrary::Free() {
  if (m_module != nullptr) {
    ::dlclose(m_module);
    m_module = nullptr;
  }
}
