#include "platform/dynamic_library.h"

#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace quillon {
namespace {

std::string systemFolder() {
  char buf[MAX_PATH];
  const UINT n = GetSystemDirectoryA(buf, sizeof buf);
  if (n == 0 || n >= sizeof buf) return {};
  return std::string(buf, n) + "\\";
}

// Only the system folder and the program's own folder are searched, never the current
// folder or PATH: a library of the same name dropped into the folder a user works in
// (a download folder, a network share) must not be loaded into the terminal.
class Win32Library : public DynamicLibrary {
 public:
  ~Win32Library() override { unload(); }
  bool load(const std::string& fileName) override {
    unload();
    const bool hasFolder = fileName.find_first_of("\\/:") != std::string::npos;
    if (hasFolder) {
      handle_ = loadFrom(fileName);
      return handle_ != nullptr;
    }
    for (const std::string& folder : {systemFolder(), programDirectory()}) {
      if (folder.empty()) continue;
      handle_ = loadFrom(folder + fileName);
      if (handle_) return true;
    }
    return false;
  }
  void* symbol(const char* name) override {
    return handle_ ? reinterpret_cast<void*>(GetProcAddress(handle_, name)) : nullptr;
  }
  void unload() override {
    if (handle_) FreeLibrary(handle_);
    handle_ = nullptr;
  }
  bool isLoaded() const override { return handle_ != nullptr; }

 private:
  static HMODULE loadFrom(const std::string& path) {
    // A missing library must not pop up a message box in front of the console.
    const UINT old = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // The library's own dependencies are looked up beside it, not in the current folder.
    HMODULE h = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    SetErrorMode(old);
    return h;
  }

  HMODULE handle_ = nullptr;
};

}  // namespace

std::unique_ptr<DynamicLibrary> makeDynamicLibrary() { return std::make_unique<Win32Library>(); }

std::string ftdiLibraryFileName() { return "FTD2xx.dll"; }

}  // namespace quillon
