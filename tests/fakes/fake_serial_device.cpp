/*
 * Plays a serial port in memory: open works only for paths in existing while the line is not lost,
 * settings need an open port, reads drain the input queue, and writes append to written and pass
 * each accepted chunk to onWrite, where a test may answer by delivering bytes.
 */
#include "fakes/fake_serial_device.h"

#include <algorithm>

namespace quillon::test {

bool FakeSerialDevice::open(const std::string& path) {
  openedPaths.push_back(path);
  if (lost || !existing.count(path)) {
    error = "No such file or directory";
    opened = false;
    return false;
  }
  opened = true;
  openedPath = path;
  return true;
}

bool FakeSerialDevice::configure(uint32_t b, bool rtsCts) {
  if (!opened || refuseSettings) return false;
  baud = b;
  flowControl = rtsCts;
  return true;
}

bool FakeSerialDevice::setFlowControl(bool rtsCts) {
  if (!opened || refuseSettings) return false;
  flowControl = rtsCts;
  return true;
}

bool FakeSerialDevice::status(uint32_t& errors, uint32_t& queued) {
  ++statusCalls;
  // onLook runs before the open and lost checks, so a late answer is put on the line even when the
  // call then fails.
  if (onLook) onLook();
  if (!opened || lost) return false;
  errors = pendingErrors;
  // Line errors are reported once and then cleared.
  pendingErrors = 0;
  queued = static_cast<uint32_t>(input.size());
  return true;
}

bool FakeSerialDevice::modemStatus(uint32_t& bits) {
  if (!opened || lost) return false;
  bits = (cts ? kModemCtsOn : 0) | otherLines;
  return true;
}

long FakeSerialDevice::read(uint8_t* buffer, size_t n) {
  ++readCalls;
  if (onLook) onLook();
  if (!opened || lost) return -1;
  size_t k = std::min(n, input.size());
  // With 10 bytes queued, n = 8 and readLimit = 3, the read takes 3; readLimit 0 reads nothing.
  if (readLimit >= 0) k = std::min(k, static_cast<size_t>(readLimit));
  for (size_t i = 0; i < k; ++i) {
    buffer[i] = input.front();
    input.pop_front();
  }
  return static_cast<long>(k);
}

long FakeSerialDevice::write(const uint8_t* buffer, size_t n) {
  if (!opened || lost) return -1;
  size_t k = n;
  if (writeLimit >= 0) k = std::min(n, static_cast<size_t>(writeLimit));
  std::vector<uint8_t> chunk(buffer, buffer + k);
  written.insert(written.end(), chunk.begin(), chunk.end());
  writeSizes.push_back(k);
  // onWrite gets only the accepted part: with writeLimit 2, a 5-byte write passes on and returns
  // 2, leaving 3 for the caller to write again.
  if (onWrite) onWrite(chunk);
  return static_cast<long>(k);
}

}  // namespace quillon::test
