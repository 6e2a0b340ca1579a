#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/temp_folder.h"
#include "platform/file_identity.h"

namespace quillon {
namespace {

using FileIdentityTest = test::TempFolderTest;

// Every name of one file is that file, before and after it exists; another file is not.
TEST_F(FileIdentityTest, EveryNameOfAFileIsThatFile) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_ / "sub");
  const std::string file = (dir_ / "trace.txt").string();
  // Not there yet: the same path however it is spelt.
  EXPECT_TRUE(sameFile(fileIdentity(file), fileIdentity((dir_ / "sub" / ".." / "trace.txt").string())));
  EXPECT_TRUE(sameFile(fileIdentity(file), fileIdentity((dir_ / "." / "trace.txt").string())));
  EXPECT_FALSE(sameFile(fileIdentity(file), fileIdentity((dir_ / "capture.bin").string())));
  // A folder reached through a link, for a file that is not there yet.
  fs::create_directory_symlink(dir_ / "sub", dir_ / "linked");
  EXPECT_TRUE(sameFile(fileIdentity((dir_ / "sub" / "new.bin").string()),
                       fileIdentity((dir_ / "linked" / "new.bin").string())));

  std::ofstream(file) << "x";
  fs::create_hard_link(file, dir_ / "hard.txt");
  fs::create_symlink(file, dir_ / "soft.txt");
  std::ofstream((dir_ / "other.txt").string()) << "x";
  const FileIdentity id = fileIdentity(file);
  EXPECT_TRUE(id.exists);
  EXPECT_TRUE(sameFile(id, fileIdentity((dir_ / "hard.txt").string())));
  EXPECT_TRUE(sameFile(id, fileIdentity((dir_ / "soft.txt").string())));
  EXPECT_TRUE(sameFile(id, fileIdentity((dir_ / "sub" / ".." / "trace.txt").string())));
  EXPECT_FALSE(sameFile(id, fileIdentity((dir_ / "other.txt").string())));
  // A relative name from the folder it is relative to.
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const bool relativeSame = sameFile(id, fileIdentity("trace.txt"));
  const bool relativeNewSame = sameFile(fileIdentity("none.txt"), fileIdentity((dir_ / "none.txt").string()));
  fs::current_path(before);
  EXPECT_TRUE(relativeSame);
  EXPECT_TRUE(relativeNewSame);
}

}  // namespace
}  // namespace quillon
