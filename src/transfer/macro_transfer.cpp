#include "transfer/macro_transfer.h"

#include <climits>

#include "transfer/files.h"

namespace quillon {

namespace {

constexpr uint16_t kLf = 10;
constexpr uint16_t kCr = 13;

// The text is 16-bit when it carries the mark, or when a "#" with a zero byte after it
// shows up in a short scan that steps over the byte after every other "#".
bool isWideText(const std::vector<uint8_t>& b, size_t& start) {
  start = 0;
  if (b[0] == 0xFF && b[1] == 0xFE) {
    start = 2;
    return true;
  }
  size_t i = 0;
  for (size_t visits = 0; visits < b.size() / 2 && i + 1 < b.size(); ++visits) {
    if (b[i] != '#') {
      ++i;
    } else if (b[i + 1] == 0) {
      return true;
    } else {
      i += 2;
    }
  }
  return false;
}

// Appends the characters c[first..last] of one kept line to the output.
void appendPiece(std::vector<uint8_t>& out, const std::vector<uint16_t>& c, size_t first, size_t last,
                 bool wideText, bool wideLine, int makeAsciiLine) {
  if (!wideText) {
    for (size_t k = first; k <= last; ++k) out.push_back(static_cast<uint8_t>(c[k]));
    return;
  }
  if (wideLine || makeAsciiLine == 0) {
    for (size_t k = first; k <= last; ++k) {
      out.push_back(static_cast<uint8_t>(c[k] & 0xFF));
      out.push_back(static_cast<uint8_t>(c[k] >> 8));
    }
    return;
  }
  // An odd line gets a blank so that the 16-bit lines after it stay on even offsets.
  bool pad = (last - first + 1) % 2 == 1;
  for (size_t k = first; k <= last; ++k) {
    if (pad && (c[k] == kCr || c[k] == kLf)) {
      out.push_back(' ');
      pad = false;
    }
    out.push_back(static_cast<uint8_t>(c[k] & 0xFF));
  }
}

void print(TransferServices& s, const std::string& text) { s.console.write(text); }

// Characters that would end the card path or the command line early.
bool usableOnCard(const std::string& cardName) {
  if (cardName.empty()) return false;
  for (const char ch : cardName) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127 || c == '<' || c == '>') return false;
  }
  return true;
}

std::string openingText(const std::string& folder, const std::string& cardPath, const std::string& size) {
  return "#FDC<" + folder + ">\n#FWO<" + cardPath + ">0\n#FWD" + size + ",";
}

}  // namespace

bool isMacroFileName(const std::string& name) {
  return hasExtension(name, ".QMC") || hasExtension(name, ".QMM") || hasExtension(name, ".QMS");
}

size_t stripMacroText(std::vector<uint8_t>& buffer, int makeAsciiLine) {
  if (buffer.size() < 2) return buffer.size();
  size_t start = 0;
  const bool wideText = isWideText(buffer, start);
  // The text as characters; a trailing odd byte of a 16-bit text is no character.
  std::vector<uint16_t> c;
  if (wideText) {
    c.resize((buffer.size() - start) / 2);
    for (size_t k = 0; k < c.size(); ++k)
      c[k] = static_cast<uint16_t>(buffer[start + 2 * k] | (buffer[start + 2 * k + 1] << 8));
  } else {
    c.assign(buffer.begin(), buffer.end());
  }

  std::vector<uint8_t> out;
  out.reserve(buffer.size());
  const size_t n = c.size();
  bool open = false;
  bool wideLine = false;
  size_t lineStart = 0;
  for (size_t k = 0; k < n; ++k) {
    if (c[k] == '/' && k + 3 < n && c[k + 1] == '*' && c[k + 2] == '*') {
      if (open) {
        c[k] = kCr;
        c[k + 1] = kLf;
        appendPiece(out, c, lineStart, k + 1, wideText, wideLine, makeAsciiLine);
        open = false;
      }
      // The comment runs to its line's end; that LF opens nothing and is dropped.
      size_t j = k + 3;
      while (j < n && c[j] != kLf) ++j;
      k = j;
      continue;
    }
    if (c[k] == '#' && !open) {
      open = true;
      wideLine = false;
      lineStart = k;
    }
    if (wideText && open && c[k] > 0xFF) wideLine = true;
    if (c[k] == kLf && open) {
      appendPiece(out, c, lineStart, k, wideText, wideLine, makeAsciiLine);
      open = false;
    }
  }
  // A last command without a line end is still a command.
  if (open) appendPiece(out, c, lineStart, n - 1, wideText, wideLine, makeAsciiLine);

  buffer = std::move(out);
  return buffer.size();
}

int sendMacroToCard(TransferServices& s, std::string& name) {
  // The card takes the file under its own name with the compiled extension.
  const std::string fileName = name;
  const size_t separator = name.find_last_of("\\/");
  const size_t fileStart = separator == std::string::npos ? 0 : separator + 1;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot >= fileStart) name.erase(dot);
  name += ".qmc";
  const std::string cardName = name.substr(fileStart);
  const std::string folder = kCardMacroFolder;
  const std::string cardPath = folder + "/" + cardName;
  // The opening must fit one data frame whatever the file's size; a line break or a
  // bracket in the name would end a command early and run the rest of the name.
  const size_t longestOpening = openingText(folder, cardPath, std::to_string(INT_MAX)).size();
  if (longestOpening > kCardCommandMax || !usableOnCard(cardName)) {
    print(s, "\nfile name not usable on the SD card: " + cardName);
    return 0;
  }

  std::vector<uint8_t> buffer;
  // The byte count travels as a decimal int in the opening command.
  if (readWholeFile(fileName, INT_MAX, buffer) != FileRead::Done) {
    print(s, "cannot open file " + fileName);
    return 0;
  }
  const size_t originalSize = buffer.size();
  if (!hasExtension(fileName, ".QMC")) stripMacroText(buffer, s.state.makeAsciiLine);
  const std::string size = std::to_string(buffer.size());

  print(s, "Create file on SDcard: <" + cardPath + ">\n");
  if (buffer.size() < originalSize)
    print(s, "remove spaces+comments (orgsize " + std::to_string(originalSize) + ") -> ");
  print(s, "send " + size + " bytes:     ");
  // Without the open card file the module would run the macro's lines as they arrive.
  if (!sendText(s, openingText(folder, cardPath, size))) {
    print(s, "\nTimeout?");
    return 0;
  }
  static constexpr uint8_t kNothing = 0;
  // A partly written macro is not started; sendBlock has said why it stopped.
  if (!s.protocol.sendBlock(buffer.empty() ? &kNothing : buffer.data(), static_cast<uint32_t>(buffer.size()))) {
    s.protocol.note("macro not sent whole: " + fileName + ", " + size + " bytes");
    return 0;
  }
  if (!sendText(s, "\n#FWC\n#MRN<" + cardPath + ">\n")) {
    print(s, "\nTimeout?");
    return 0;
  }
  print(s, "\nStart macro <" + cardPath + ">");
  s.protocol.note("macro sent: " + fileName + " as " + cardPath + ", " + size + " bytes");
  return 1;
}

}  // namespace quillon
