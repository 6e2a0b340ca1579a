#include "terminal/paste.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon {
namespace {

TEST(PastedPath, TheFormsTerminalsAndFileManagersPasteIn) {
  const struct {
    const char* text;
    const char* path;
  } cases[] = {
      {"/tmp/a.txt", "/tmp/a.txt"},
      {"/tmp/a.txt\r", "/tmp/a.txt"},                       // copied with its line end
      {"/tmp/a.txt\r\n", "/tmp/a.txt"},
      {"/tmp/a.txt\n", "/tmp/a.txt"},
      {"'/tmp/x y.txt' ", "/tmp/x y.txt"},                  // GNOME/VTE drop
      {"  \"C:\\data\\x y.bin\"  ", "C:\\data\\x y.bin"},   // Windows console drop
      {"file:///tmp/x%20y.txt", "/tmp/x y.txt"},            // URI
      {"FILE:///tmp/%C3%A4.txt\r", "/tmp/\xC3\xA4.txt"},
      {"file://localhost/tmp/a.txt", "/tmp/a.txt"},
      {"file:///C:/data/x%20y.bin", "C:\\data\\x y.bin"},         // a Windows drive
      {"'file:///tmp/a.txt'", "/tmp/a.txt"},
      {"\"it's.txt\"", "it's.txt"},
      {"don't", "don't"},                                   // one quote is part of the text
      {"'a\"", "'a\""},                                     // quotes that do not pair
      // Not a single path.
      {"", ""},
      {"\r", ""},
      {"  ", ""},
      {"''", ""},
      {"/tmp/a\r/tmp/b", ""},                               // two lines
      {"/tmp/a\r\r", ""},                                   // a line end beyond the one
      {"print\thello", ""},                                 // a control byte inside
      {"file://server/share/a.txt", ""},                    // another host
      {"file:///tmp/a%2", ""},                              // a cut escape
      {"file:///tmp/a%zz", ""},
      {"file:///tmp/a%0A", ""},                             // an escaped line end
      {"file://", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pastedPath(c.text), c.path) << '"' << c.text << '"';
}

TEST(PastedPath, LongerThanAFileNameMayBeIsNone) {
  EXPECT_EQ(pastedPath(std::string(255, 'a')), std::string(255, 'a'));
  EXPECT_EQ(pastedPath(std::string(256, 'a')), "");
}

// The name looked for is the text as the terminal or console delivered it: code points
// from a Linux terminal, UTF-16 units from the Windows console, bytes that were no UTF-8
// given back unchanged.
TEST(PastedPath, DeliveredTextBecomesTheUtf8TheFileSystemHolds) {
  const struct {
    const char* what;
    std::u32string delivered;
    std::string utf8;
  } cases[] = {
      {"ASCII", U"/tmp/a b", "/tmp/a b"},
      {"letters of two and three bytes", U"/Müller/€", "/M\xc3\xbcller/\xe2\x82\xac"},
      {"a code point beyond U+FFFF", U"x\U0001F642", "x\xf0\x9f\x99\x82"},
      {"the same as two UTF-16 halves", {U'x', 0xD83D, 0xDE42}, "x\xf0\x9f\x99\x82"},
      {"a byte that was no UTF-8", {U'M', 0xDCFC, U'l'}, "M\xfcl"},
      {"a lone surrogate", {0xD83D, U'a'}, "\xef\xbf\xbd" "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8OfDelivered(c.delivered), c.utf8) << c.what;
}

}  // namespace
}  // namespace quillon
