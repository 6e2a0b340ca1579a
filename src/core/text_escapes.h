#pragma once
// Bytes typed as text: the escapes of the command line's --type and --expect, of the
// send line and of scripts, so that a module's binary commands can be written by hand.
#include <string>
#include <string_view>

namespace quillon {

// Text with the escapes \r \n \t \\ and \xHH made bytes. false with the reason in
// error for an escape that is none of these.
bool unescapeText(std::string_view text, std::string& bytes, std::string& error);

}  // namespace quillon
