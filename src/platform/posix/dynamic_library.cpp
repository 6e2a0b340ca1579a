/*
 * Loads a shared library with dlopen, resolving all its symbols at load and keeping them out of
 * the global namespace, and looks up its symbols by name.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace quillon {
namespace {

class PosixLibrary : public DynamicLibrary {
 public:
  ~PosixLibrary() override { unload(); }
  bool load(const std::string& fileName) override {
    // A second load first closes any library already held.
    unload();
    handle_ = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle_ != nullptr;
  }
  // Without a loaded library, every lookup gives null.
  void* symbol(const char* name) override { return handle_ ? dlsym(handle_, name) : nullptr; }
  void unload() override {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
  }
  bool isLoaded() const override { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

}  // namespace

std::unique_ptr<DynamicLibrary> makeDynamicLibrary() { return std::make_unique<PosixLibrary>(); }

std::string ftdiLibraryFileName() { return "libftd2xx.so"; }

}  // namespace quillon
