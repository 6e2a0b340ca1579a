#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.h"

namespace quillon {
namespace {

// A path delivered in UTF-8 (a dropped file's name) becomes a name the narrow file
// functions open the same file by: in the ANSI code page where its letters are there,
// else its short name. A text that is no UTF-8 names nothing.
TEST(Win32FileNames, AUtf8PathBecomesANarrowNameThatOpensTheFile) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("quillon-names-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(dir);
  const struct {
    const char* what;
    std::u8string name;
  } cases[] = {
      {"a letter of the ANSI code page", u8"M\u00fcller.bin"},
      {"letters beyond it", u8"\u0416\u0443\u043a \u0444\u0430\u0439\u043b.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir / fs::path(c.name);
    std::ofstream(file, std::ios::binary) << c.what;
    const std::u8string u8 = file.u8string();
    const std::string narrow = fileNameFromUtf8(std::string(u8.begin(), u8.end()));
    ASSERT_FALSE(narrow.empty());
    std::ifstream in(narrow, std::ios::binary);
    ASSERT_TRUE(in.is_open()) << narrow;
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.what);
  }
  EXPECT_EQ(fileNameFromUtf8("C:\\M\xfcller.bin"), "");
  EXPECT_EQ(fileNameFromUtf8(""), "");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace quillon
