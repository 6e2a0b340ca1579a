/*
 * Provides two scoped helpers for the Win32 tests. Win32TempFolder creates a folder under the
 * temporary path with a name not yet in use, and deletes its files and the folder when destroyed.
 * CurrentFolder switches the current folder and restores the previous one when it goes.
 */
#pragma once
#include <windows.h>

#include <string>

namespace quillon::test {

// A fresh folder under the temporary folder, removed with its files at the end.
class Win32TempFolder {
 public:
  Win32TempFolder() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    // Up to 1000 suffixes are tried. If all of them fail, path_ stays empty and the destructor
    // does nothing.
    for (int i = 0; i < 1000 && path_.empty(); ++i) {
      std::string p = std::string(base) + "quillon-test-" + std::to_string(GetCurrentProcessId()) +
                      "-" + std::to_string(i);
      if (CreateDirectoryA(p.c_str(), nullptr)) path_ = p + "\\";
    }
  }
  ~Win32TempFolder() {
    if (path_.empty()) return;
    WIN32_FIND_DATAA f;
    HANDLE h = FindFirstFileA((path_ + "*").c_str(), &f);
    if (h != INVALID_HANDLE_VALUE) {
      // Only files directly in the folder are deleted. The "." and ".." entries fail to delete and
      // are passed over.
      do DeleteFileA((path_ + f.cFileName).c_str());
      while (FindNextFileA(h, &f));
      FindClose(h);
    }
    // The trailing backslash is dropped before the folder is removed.
    RemoveDirectoryA(path_.substr(0, path_.size() - 1).c_str());
  }
  // With a trailing backslash.
  const std::string& path() const { return path_; }
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string p = path_ + name;
    // CREATE_ALWAYS replaces any file of the same name, so a name can be written again.
    HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(h);
    return p;
  }

 private:
  std::string path_;
};

// Runs in another folder for the life of the object.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& folder) {
    // The previous folder is saved so that the destructor can go back to it.
    GetCurrentDirectoryA(MAX_PATH, old_);
    SetCurrentDirectoryA(folder.c_str());
  }
  ~CurrentFolder() { SetCurrentDirectoryA(old_); }

 private:
  char old_[MAX_PATH] = {};
};

}  // namespace quillon::test
