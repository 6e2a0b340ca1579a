#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "transfer/transfer_services.h"

namespace quillon {

// Folder on the module's SD card that macro files are written to.
inline constexpr const char* kCardMacroFolder = "/_temp";
// Longest command text the opening of a card file may take: one 8-bit data frame.
constexpr size_t kCardCommandMax = 255;

// True when the name ends in .QMC, .QMM or .QMS in any letter case: a macro file that
// an omniLC module takes onto its SD card.
bool isMacroFileName(const std::string& name);

// Keeps only the command lines of a macro source text (8-bit, or UTF-16LE with or
// without its FF FE mark): from each line's first "#" to its LF, comments ("/**" to the
// line's end) replaced by CR LF. A last command line without a line end is kept as it
// stands. 16-bit lines are narrowed to one byte a character when makeAsciiLine is not 0
// and they hold nothing above 0xFF (a line of odd length gets a blank before its line
// end). The buffer is shrunk to the kept text; the result is its size. Texts of fewer
// than 2 bytes are left as they are.
size_t stripMacroText(std::vector<uint8_t>& buffer, int makeAsciiLine);

// Writes a macro file into the card folder under its name with the extension .qmc and
// starts it there; source texts go stripped, compiled (.QMC) files unchanged. The name
// is changed in place to the .qmc name. Prints the card path, the stripping, the
// progress and "\nStart macro <folder/name>". 1 when the whole sequence went out and
// was acknowledged. 0, with nothing sent:
//   "\nfile name not usable on the SD card: <name>" when the card name holds a control
//   character, "<" or ">", or would make the opening command longer than one 8-bit
//   frame for some file size (checked before the file is read);
//   "cannot open file <name>" when the file cannot be read whole.
// 0 without starting the macro: "\nTimeout?" when the opening or the closing command
// is not acknowledged; when the data block fails (sendBlock says why).
int sendMacroToCard(TransferServices& s, std::string& name);

}  // namespace quillon
