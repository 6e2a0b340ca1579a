#pragma once
#include <memory>
#include <string>

namespace quillon {

// A shared library loaded at run time. At most one library per instance.
class DynamicLibrary {
 public:
  virtual ~DynamicLibrary() = default;
  // Loads the library by file name with the system's normal search. false when it
  // cannot be found or loaded; nothing stays loaded then.
  virtual bool load(const std::string& fileName) = 0;
  // The address of an exported name, nullptr when the library lacks it or none is loaded.
  virtual void* symbol(const char* name) = 0;
  // Releases the library; harmless when none is loaded.
  virtual void unload() = 0;
  virtual bool isLoaded() const = 0;
};

std::unique_ptr<DynamicLibrary> makeDynamicLibrary();

// Pointers to functions of such a library are declared with QUILLON_LIBRARY_CALL (the
// build defines it: WINAPI on Windows, nothing elsewhere); without it a 32-bit Windows
// build would call them with the wrong convention and corrupt its stack.
// File name of FTDI's D2XX library on this platform.
std::string ftdiLibraryFileName();

}  // namespace quillon
