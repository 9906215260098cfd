#pragma once

#include <string>

// A library loaded at run time and one entry point looked up in it. Both may be null: a
// missing library or entry is not an error for the holder.
class CLoadedLibrary {
 public:
  CLoadedLibrary() = default;
  // Loads the library at `path` (an absolute path: no search of the library path) and looks up
  // `entryName` when given.
  CLoadedLibrary(const std::string& path, const char* entryName);
  ~CLoadedLibrary() { Free(); }
  CLoadedLibrary(const CLoadedLibrary&) = delete;
  CLoadedLibrary& operator=(const CLoadedLibrary&) = delete;

  // Unloads the library when one is loaded and forgets its handle; the entry point keeps its
  // value. Freeing again does nothing.
  void Free();

  bool IsLoaded() const { return m_module != nullptr; }
  template <class F>
  F Entry() const {
    return reinterpret_cast<F>(m_entry);
  }

  void* m_entry = nullptr;
  void* m_module = nullptr;
};
