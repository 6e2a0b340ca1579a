// The automation leans on two libraries that Linux takes from Debian's packages and the
// Windows build compiles itself from their sources. What a script and a results file
// rely on must hold in both builds alike: these run under wine with the other unit tests.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <pugixml.hpp>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "fakes/temp_folder.h"

namespace quillon {
namespace {

using LuaState = std::unique_ptr<lua_State, decltype(&lua_close)>;

LuaState openLua() {
  LuaState lua(luaL_newstate(), &lua_close);
  luaL_openlibs(lua.get());
  return lua;
}

// Runs chunk and returns what it returns as a string (tostring'ed), or the error text.
std::string run(lua_State* lua, const std::string& chunk) {
  if (luaL_loadbuffer(lua, chunk.data(), chunk.size(), "=test") != LUA_OK ||
      lua_pcall(lua, 0, 1, 0) != LUA_OK) {
    std::string error = std::string("error: ") + lua_tostring(lua, -1);
    lua_pop(lua, 1);
    return error;
  }
  size_t size = 0;
  const char* text = luaL_tolstring(lua, -1, &size);
  std::string result(text, size);
  lua_pop(lua, 2);
  return result;
}

TEST(OutsideLibraries, LuaStringsCarryEveryByteBothWays) {
  auto lua = openLua();
  std::string every;
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
  lua_pushlstring(lua.get(), every.data(), every.size());
  lua_setglobal(lua.get(), "every");
  // Length, plain search across a NUL and 0xFF, and the bytes coming back whole.
  EXPECT_EQ(run(lua.get(), "return #every"), "256");
  EXPECT_EQ(run(lua.get(), "return every:find('\\255', 1, true)"), "256");
  EXPECT_EQ(run(lua.get(), "return every:find('\\0\\1', 1, true)"), "1");
  EXPECT_EQ(run(lua.get(), "local t = {} for i = 0, 255 do t[#t + 1] = string.char(i) end "
                           "return table.concat(t) == every"),
            "true");
  EXPECT_EQ(run(lua.get(), "return every:reverse():reverse()"), every);
}

// Windows' long is 32 bits: a Lua built for old C compilers would take it for its
// integers, and counts of bytes or milliseconds past 2^31 would wrap.
TEST(OutsideLibraries, LuaIntegersAreSixtyFourBitsAndPrintAsSuch) {
  static_assert(sizeof(lua_Integer) == 8);
  auto lua = openLua();
  const struct {
    const char* chunk;
    const char* result;
  } cases[] = {
      {"return math.maxinteger", "9223372036854775807"},
      {"return math.mininteger", "-9223372036854775808"},
      {"return math.maxinteger + 1 == math.mininteger", "true"},
      {"return string.format('%d %x', 1 << 40, -1)", "1099511627776 ffffffffffffffff"},
      {"return 5000000000 // 1000", "5000000"},
      {"return math.type(3000000000)", "integer"},
      {"return 0.1", "0.1"},
      {"return 2^63", "9.2233720368548e+18"},
      {"return tonumber('0x7fffffffffffffff')", "9223372036854775807"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(lua.get(), c.chunk), c.result) << c.chunk;
}

// Debian builds its Lua with the 5.3 compatibility functions; a script written against
// the Linux program must find them in quillon.exe too.
TEST(OutsideLibraries, LuaHasTheStandardLibraryDebianBuilds) {
  auto lua = openLua();
  EXPECT_EQ(run(lua.get(), "return math.pow(2, 10)"), "1024.0");
  EXPECT_EQ(run(lua.get(), "return math.log10(1000)"), "3.0");
}

struct OutsideLibrariesXml : test::TempFolderTest {};

// A JUnit file names tests after files and carries failure texts from the module: markup
// characters must be escaped, other text kept as UTF-8, and the file written byte for
// byte (no CR added by a text-mode write on Windows).
TEST_F(OutsideLibrariesXml, PugixmlEscapesMarkupAndWritesUtf8AsIs) {
  const std::string name = "Grüße <1> & \"2\" \xE2\x9C\x93";
  pugi::xml_document document;
  auto suite = document.append_child("testsuite");
  suite.append_attribute("name") = name.c_str();
  suite.append_child("failure").text() = "sizes differ: 480x272 < 320x240 & more";

  const auto path = (dir_ / "results.xml").string();
  ASSERT_TRUE(document.save_file(path.c_str(), "  ", pugi::format_default, pugi::encoding_utf8));
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // '>' may stay as it is; '<', '&' and the quote may not.
  for (const char* raw : {"<1", "& ", "\"2", "< 320", "& more"})
    EXPECT_EQ(bytes.find(raw), std::string::npos) << raw << " in " << bytes;
  for (const char* kept : {"Grüße &lt;1", "&amp; &quot;2&quot; \xE2\x9C\x93\"", "480x272 &lt; 320x240 &amp; more"})
    EXPECT_NE(bytes.find(kept), std::string::npos) << kept << " not in " << bytes;
  EXPECT_EQ(bytes.find('\r'), std::string::npos);
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\"?>\n", 0), 0U) << bytes;

  pugi::xml_document back;
  ASSERT_TRUE(back.load_file(path.c_str()));
  EXPECT_EQ(std::string(back.child("testsuite").attribute("name").value()), name);
}

}  // namespace
}  // namespace quillon
