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

// The pasted text names a file that exists (a regular file, or a link to one).
bool namesExistingFile(const std::string& path);

}  // namespace quillon
