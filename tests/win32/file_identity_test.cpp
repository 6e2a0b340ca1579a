#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/temp_folder.h"
#include "platform/file_identity.h"

namespace quillon {
namespace {

using FileIdentityTest = test::TempFolderTest;

// Every name of one file is that file, before and after it exists, whatever the case of
// its letters and the kind of its slashes; another file is not.
TEST_F(FileIdentityTest, EveryNameOfAFileIsThatFile) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_ / "sub");
  const std::string folder = dir_.string();
  const std::string file = folder + "\\Trace.txt";
  EXPECT_TRUE(sameFile(fileIdentity(file), fileIdentity(folder + "/sub/../TRACE.TXT")));
  EXPECT_FALSE(sameFile(fileIdentity(file), fileIdentity(folder + "\\capture.bin")));

  std::ofstream(file) << "x";
  ASSERT_TRUE(CreateHardLinkA((folder + "\\hard.txt").c_str(), file.c_str(), nullptr));
  std::ofstream(folder + "\\other.txt") << "x";
  // Open for writing, as a trace or a capture is while it is looked at.
  std::ofstream open(file, std::ios::app);
  const FileIdentity id = fileIdentity(file);
  EXPECT_TRUE(id.exists);
  EXPECT_TRUE(sameFile(id, fileIdentity(folder + "\\hard.txt")));
  EXPECT_TRUE(sameFile(id, fileIdentity(folder + "/sub/../trace.TXT")));
  EXPECT_FALSE(sameFile(id, fileIdentity(folder + "\\other.txt")));
}

}  // namespace
}  // namespace quillon
