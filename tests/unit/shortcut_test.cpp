#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_module.h"
#include "fakes/temp_folder.h"
#include "transfer/send_file.h"
#include "transfer/shortcut.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// A shell link built byte by byte after the published format: the 76-byte header,
// an optional ID list, and a LinkInfo whose local base path names the target.
struct LnkSpec {
  bool idList = true;
  size_t idListSize = 0x3A;
  bool hasLinkInfo = true;
  uint32_t linkInfoFlags = 1;  // VolumeIDAndLocalBasePath
  std::string path = "C:\\test\\a.txt";
  bool terminated = true;
};

Bytes buildLnk(const LnkSpec& spec) {
  Bytes b(76, 0);
  put32(b, 0, 76);
  const uint8_t clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  std::copy(std::begin(clsid), std::end(clsid), b.begin() + 4);
  b[20] = static_cast<uint8_t>((spec.idList ? 0x01 : 0) | (spec.hasLinkInfo ? 0x02 : 0) | 0x80);
  if (spec.idList) {
    b.resize(b.size() + 2);
    put16(b, 76, static_cast<uint32_t>(spec.idListSize));
    for (size_t i = 0; i < spec.idListSize; ++i) b.push_back(static_cast<uint8_t>(0xA0 + i));
  }
  // LinkInfo: size, header size 0x1C, flags, VolumeID offset, LocalBasePath offset,
  // network offset, suffix offset; then a small VolumeID, then the path.
  const size_t info = b.size();
  b.resize(info + 0x1C, 0);
  const uint32_t volume = 0x1C, volumeSize = 0x10;
  const uint32_t pathOffset = volume + volumeSize;
  put32(b, info + 4, 0x1C);
  put32(b, info + 8, spec.linkInfoFlags);
  put32(b, info + 12, volume);
  put32(b, info + 16, pathOffset);
  b.resize(info + pathOffset, 0x33);
  b.insert(b.end(), spec.path.begin(), spec.path.end());
  if (spec.terminated) b.push_back(0);
  put32(b, info, static_cast<uint32_t>(b.size() - info));
  return b;
}

std::optional<std::string> target(const Bytes& b) { return shortcutTarget(b.data(), b.size()); }

TEST(Shortcut, BuiltLinks) {
  LnkSpec plain;
  EXPECT_EQ(target(buildLnk(plain)), "C:\\test\\a.txt");
  LnkSpec noIdList;
  noIdList.idList = false;
  EXPECT_EQ(target(buildLnk(noIdList)), "C:\\test\\a.txt");
  LnkSpec bigIdList;
  bigIdList.idListSize = 0xFFFF;
  EXPECT_EQ(target(buildLnk(bigIdList)), "C:\\test\\a.txt");

  LnkSpec noInfo;
  noInfo.hasLinkInfo = false;  // the bytes are there, but the flags say they are not LinkInfo
  EXPECT_EQ(target(buildLnk(noInfo)), std::nullopt);
  LnkSpec networkOnly;
  networkOnly.linkInfoFlags = 2;
  EXPECT_EQ(target(buildLnk(networkOnly)), std::nullopt);
  LnkSpec emptyPath;
  emptyPath.path = "";
  EXPECT_EQ(target(buildLnk(emptyPath)), std::nullopt);

  LnkSpec longPath;
  longPath.path = std::string(300, 'p');
  EXPECT_EQ(target(buildLnk(longPath)), std::string(255, 'p'));
}

TEST(Shortcut, NotAShortcut) {
  Bytes b = buildLnk({});
  Bytes wrongSize = b;
  wrongSize[0] = 0x4D;
  EXPECT_EQ(target(wrongSize), std::nullopt);
  Bytes wrongClsid = b;
  wrongClsid[19] = 0x47;
  EXPECT_EQ(target(wrongClsid), std::nullopt);
  const std::string text = "just some text that is long enough to fill a header of seventy-six bytes";
  EXPECT_EQ(target(Bytes(text.begin(), text.end())), std::nullopt);
  EXPECT_EQ(shortcutTarget(nullptr, 0), std::nullopt);
}

// Every cut of a good shortcut ends before its path's closing zero: none is taken for
// a shortcut, and none is read past its end.
TEST(Shortcut, EveryTruncationIsSafe) {
  LnkSpec spec;
  const Bytes whole = buildLnk(spec);
  for (size_t n = 0; n < whole.size(); ++n) {
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
    cut.shrink_to_fit();  // lets the address sanitizer see a read past the end
    const auto t = target(cut);
    EXPECT_EQ(t, std::nullopt) << n;
  }
  LnkSpec unterminated;
  unterminated.terminated = false;
  EXPECT_EQ(target(buildLnk(unterminated)), std::nullopt);
}

// Shortcut files written by Windows.
TEST(Shortcut, RealWindowsFiles) {
  const std::filesystem::path dir = std::filesystem::path(QUILLON_FIXTURES_DIR) / "lnk";
  struct Case {
    const char* file;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {"microsoft_example.lnk", "C:\\test\\a.txt"},
      {"sample.lnk", "C:\\Users\\Jonathan\\AppData\\Roaming\\.minecraft"},
      {"sample7.lnk", std::nullopt},       // no LinkInfo
      {"network_info.lnk", std::nullopt},  // LinkInfo with a network location only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::ifstream f(dir / c.file, std::ios::binary);
    ASSERT_TRUE(f) << "fixture missing";
    const Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(target(b), c.target);
    std::string name = (dir / c.file).string();
    const std::string before = name;
    EXPECT_EQ(resolveShortcut(name), c.target.has_value());
    EXPECT_EQ(name, c.target.value_or(before));
  }
}

TEST(Shortcut, UnreadableFileKeepsTheName) {
  std::string name = "no such folder/x.lnk";
  EXPECT_FALSE(resolveShortcut(name));
  EXPECT_EQ(name, "no such folder/x.lnk");
}

// The file senders follow a shortcut to its target and name the target in the heading;
// a .lnk that is not a usable shortcut is sent as it is.
class ShortcutSend : public test::TempFolderTest {
 protected:
};

TEST_F(ShortcutSend, FollowsALinkToAnExistingTarget) {
  const Bytes content{'t', 'a', 'r', 'g', 'e', 't'};
  const std::string targetPath = write("target.bin", content);
  for (bool idList : {true, false}) {
    SCOPED_TRACE(idList);
    LnkSpec spec;
    spec.idList = idList;
    spec.path = targetPath;
    std::string name = write("Target.LNK", buildLnk(spec));
    test::ModuleRig rig;
    EXPECT_EQ(sendFile(rig.services, name), 1);
    EXPECT_EQ(name, targetPath);
    EXPECT_EQ(rig.module.data, content);
    EXPECT_EQ(rig.console.out.rfind("send " + targetPath + " with 6 bytes:     ", 0), 0u);
  }
}

TEST_F(ShortcutSend, UnusableLinksAreSentThemselves) {
  LnkSpec spec;
  spec.path = (dir_ / "target.bin").string();
  const Bytes good = buildLnk(spec);
  LnkSpec networkOnly = spec;
  networkOnly.linkInfoFlags = 2;
  const Bytes cases[] = {Bytes(good.begin(), good.begin() + 100), Bytes{'n', 'o', 't'}, buildLnk(networkOnly)};
  for (const Bytes& lnk : cases) {
    std::string name = write("x.lnk", lnk);
    const std::string lnkName = name;
    test::ModuleRig rig;
    EXPECT_EQ(sendFile(rig.services, name), 1);
    EXPECT_EQ(name, lnkName);
    EXPECT_EQ(rig.module.data, lnk);
  }
  // A shortcut whose target is missing: the target's name is reported.
  write("target.lnk", good);
  std::string name = (dir_ / "target.lnk").string();
  test::ModuleRig rig;
  EXPECT_EQ(sendFile(rig.services, name), 0);
  EXPECT_EQ(rig.console.out, "cannot open file " + spec.path);
}

}  // namespace
}  // namespace quillon
