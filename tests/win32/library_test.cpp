#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "link/ftdi.h"
#include "platform/dynamic_library.h"
#include "platform/platform.h"
#include "win32_fixtures.h"

namespace quillon {
namespace {

using test::CurrentFolder;
using test::Win32TempFolder;

std::string testFolder() { return programDirectory(); }

bool copyTo(const std::string& from, const std::string& to) {
  return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

// The stand-in library lies beside the tests, where the search of the program's folder
// finds it; all 75 names bind and the adapter's serial number is found exactly.
TEST(Win32Library, BindsTheStandInFromTheProgramFolder) {
  std::unique_ptr<DynamicLibrary> lib = makeDynamicLibrary();
  FtdiBinding ftdi(*lib, ftdiLibraryFileName());
  ASSERT_EQ(ftdi.loadFtdiLibrary(), 1) << "FTD2xx.dll beside " << testFolder();
  EXPECT_EQ(ftdi.findFtdiSerial(kAdapterSerial), 1);
  EXPECT_EQ(ftdi.findFtdiSerial("ZR4410-"), 0);
  ftdi.unloadFtdiLibrary();
  EXPECT_FALSE(lib->isLoaded());
  ftdi.unloadFtdiLibrary();
}

TEST(Win32Library, LibraryLackingOneNameIsNotAvailable) {
  std::unique_ptr<DynamicLibrary> lib = makeDynamicLibrary();
  FtdiBinding ftdi(*lib, testFolder() + "FTD2xx_partial.dll");
  EXPECT_EQ(ftdi.loadFtdiLibrary(), 0);
  EXPECT_EQ(ftdi.missingName(), "FT_W32_WaitCommEvent");
  EXPECT_FALSE(lib->isLoaded());
  EXPECT_EQ(ftdi.findFtdiSerial(kAdapterSerial), 0);
}

TEST(Win32Library, MissingLibraryLoadsNothing) {
  std::unique_ptr<DynamicLibrary> lib = makeDynamicLibrary();
  FtdiBinding ftdi(*lib, "QuillonNoSuchLibrary.dll");
  EXPECT_EQ(ftdi.loadFtdiLibrary(), 0);
  EXPECT_FALSE(lib->isLoaded());
  EXPECT_EQ(lib->symbol("FT_Open"), nullptr);
}

// A library of the name asked for, lying only in the current folder, is never loaded:
// the folder a user works in is not trusted. By its full path it loads.
TEST(Win32Library, CurrentFolderIsNotSearched) {
  Win32TempFolder dir;
  ASSERT_TRUE(copyTo(testFolder() + "FTD2xx.dll", dir.path() + "QuillonCwdOnly.dll"));
  {
    CurrentFolder here(dir.path());
    std::unique_ptr<DynamicLibrary> lib = makeDynamicLibrary();
    EXPECT_FALSE(lib->load("QuillonCwdOnly.dll"));
    EXPECT_TRUE(lib->load(dir.path() + "QuillonCwdOnly.dll"));
    EXPECT_NE(lib->symbol("FT_OpenEx"), nullptr);
    lib->unload();
  }
}

}  // namespace
}  // namespace quillon
