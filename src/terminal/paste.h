#pragma once
#include <string>
#include <string_view>

namespace quillon {

// What pasted or dropped text names, if it names one file: the text with a trailing
// line end, surrounding blanks and one pair of surrounding double or single quotes
// taken off (the forms terminals and file managers drop paths in), or the path of a
// local file:// URI with its %XX escapes decoded. "" when the text cannot be a single
// path: empty, several lines, control bytes, a URI of another host, longer than a
// file name may be here.
std::string pastedPath(std::string_view text);

// The pasted text names a file that exists (a regular file, or a link to one). The
// path is taken as UTF-8 when it is, else as the bytes of a narrow name.
bool namesExistingFile(const std::string& path);

// What the terminal or console delivered for pasted keys (KeyRecord::unicode), in UTF-8:
// code points encoded, UTF-16 surrogate pairs joined, bytes that were no UTF-8
// (U+DC80..U+DCFF) given back as they came; a lone surrogate of any other kind is
// U+FFFD.
std::string utf8OfDelivered(std::u32string_view units);

}  // namespace quillon
