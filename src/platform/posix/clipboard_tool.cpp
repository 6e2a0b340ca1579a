#include "platform/posix/clipboard_tool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/posix_io.h"

namespace quillon {
namespace {

// Writes all of data to fd; false on a write error.
bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = posix::retryOnEintr([&] { return ::write(fd, data, size); });
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
}

}  // namespace

std::string findProgram(const std::string& name, const char* path) {
  if (!path) return "";
  const std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

std::vector<std::string> clipboardCommand(const char* waylandDisplay, const char* x11Display,
                                          const char* path) {
  if (waylandDisplay && *waylandDisplay) {
    const std::string tool = findProgram("wl-copy", path);
    if (!tool.empty()) return {tool, "--type", "image/bmp"};
  }
  if (x11Display && *x11Display) {
    const std::string tool = findProgram("xclip", path);
    if (!tool.empty()) return {tool, "-selection", "clipboard", "-t", "image/bmp", "-i"};
  }
  return {};
}

std::vector<uint8_t> bmpFileFromDib(const uint8_t* block, size_t size) {
  if (!block || size < 40 || size > 0x7FFFFFFFu) return {};
  auto u32 = [block](size_t at) {
    return static_cast<uint32_t>(block[at]) | static_cast<uint32_t>(block[at + 1]) << 8 |
           static_cast<uint32_t>(block[at + 2]) << 16 | static_cast<uint32_t>(block[at + 3]) << 24;
  };
  const uint32_t infoSize = u32(0);
  const uint32_t depth = static_cast<uint32_t>(block[14]) | static_cast<uint32_t>(block[15]) << 8;
  const uint32_t compression = u32(16), coloursUsed = u32(32);
  // The colour table lies between the information header and the pixel rows.
  uint64_t table = 0;
  if (depth <= 8) table = 4ull * (coloursUsed ? coloursUsed : 1ull << depth);
  else if (compression == 3 && infoSize == 40) table = 12;  // three colour masks
  const uint64_t offBits = 14ull + infoSize + table;
  if (infoSize < 40 || offBits > 14ull + size) return {};
  std::vector<uint8_t> file(14 + size);
  file[0] = 'B';
  file[1] = 'M';
  put32(file, 2, static_cast<uint32_t>(size + 14));
  put32(file, 10, static_cast<uint32_t>(offBits));
  std::memcpy(file.data() + 14, block, size);
  return file;
}

bool ToolClipboard::putDib(const uint8_t* block, size_t size) {
  const std::vector<std::string> command =
      clipboardCommand(::getenv("WAYLAND_DISPLAY"), ::getenv("DISPLAY"), ::getenv("PATH"));
  if (command.empty()) return false;
  const std::vector<uint8_t> file = bmpFileFromDib(block, size);
  if (file.empty()) return false;

  // The picture goes to the tool through a file nobody else can reach (unlinked at
  // once), so the tool reads it at its own pace and the terminal never waits on a pipe.
  char name[] = "/tmp/quillon-clip-XXXXXX";
  posix::UniqueFd fd(::mkostemp(name, O_CLOEXEC));
  if (!fd.valid()) return false;
  ::unlink(name);
  if (!writeAll(fd.get(), file.data(), file.size()) || ::lseek(fd.get(), 0, SEEK_SET) != 0)
    return false;

  std::vector<char*> argv;
  std::vector<std::string> args = command;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Started twice removed and in a session of its own: the tool stays to serve the
  // clipboard after the terminal has moved on, and leaves no child to wait for.
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    ::dup2(fd.get(), 0);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  fd.reset();
  int status = 0;
  posix::retryOnEintr([&] { return ::waitpid(child, &status, 0); });
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace quillon
