/*
 * Tests how buildPortList turns the ports a PortSource lists into a PortList. It checks the
 * adapter entry placed first on request, the handshake default of each entry, the count of
 * high-numbered ports, lookup by number and bounds-checked access. It then checks how sortPortList
 * and comparePortEntries order the entries. Each test fills the fake source's vector before
 * building, since listPorts hands back only that vector.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/port_list.h"

namespace quillon {
namespace {

// Only listPorts feeds the tests; devicePath and numberForPath give empty and -1, so no entry can
// come from a path lookup.
struct ListedPorts : PortSource {
  std::vector<PortInfo> ports;
  std::vector<PortInfo> listPorts() override { return ports; }
  std::string devicePath(int) override { return {}; }
  int numberForPath(const std::string&) override { return -1; }
};

PortInfo port(PortKind kind, int number, std::string name = "") {
  // A distinct path per number lets a test tell which PortInfo an entry was built from.
  if (name.empty()) name = "Port (COM" + std::to_string(number) + ")";
  PortInfo p;
  p.kind = kind;
  p.number = number;
  p.path = "/dev/x" + std::to_string(number);
  p.friendlyName = name;
  return p;
}

std::vector<int> numbers(const PortList& list) {
  std::vector<int> n;
  for (const auto& e : list.entries) n.push_back(e.port);
  return n;
}

TEST(PortList, AdapterFirstThenPortsWithTheirHandshakeDefault) {
  ListedPorts source;
  source.ports = {port(PortKind::Serial, 1), port(PortKind::Serial, 10), port(PortKind::Serial, 3), port(PortKind::UsbCdc, 12, "USB Serial Device (COM12)")};
  PortList list = buildPortList(source, true);
  // Five entries: the adapter plus the four listed ports, kept in the order listed.
  ASSERT_EQ(list.entries.size(), 5u);
  const PortEntry& adapter = list.entries[0];
  EXPECT_EQ(adapter.kind, PortKind::Adapter);
  EXPECT_EQ(adapter.port, 4410);
  EXPECT_EQ(adapter.handshake, 0);
  EXPECT_EQ(adapter.name, "ZR 4410-xUSB");
  EXPECT_EQ(list.entries[1].handshake, 1);
  EXPECT_EQ(list.entries[4].kind, PortKind::UsbCdc);
  EXPECT_EQ(list.entries[4].handshake, 0);
  EXPECT_EQ(list.entries[4].name, "USB Serial Device (COM12)");
  EXPECT_EQ(list.entries[4].path, "/dev/x12");
  EXPECT_EQ(list.highPortCount, 2);  // COM10 and COM12, never the adapter
  EXPECT_EQ(list.findPortEntry(4410), 0);
  EXPECT_EQ(list.findPortEntry(12), 4);
  EXPECT_EQ(list.findPortEntry(7), -1);

  // The adapter stays first although 4410 is the largest number; the rest go ascending, so 1, 10,
  // 3, 12 become 1, 3, 10, 12.
  sortPortList(list);
  EXPECT_EQ(numbers(list), (std::vector<int>{4410, 1, 3, 10, 12}));
  // The high ports are the last highPortCount entries.
  for (size_t i = list.entries.size() - list.highPortCount; i < list.entries.size(); ++i)
    EXPECT_GE(list.entries[i].port, 10);
}

TEST(PortList, SortLeavesShortListsAlone) {
  ListedPorts source;
  source.ports = {port(PortKind::Serial, 7)};
  PortList withAdapter = buildPortList(source, true);
  sortPortList(withAdapter);
  EXPECT_EQ(numbers(withAdapter), (std::vector<int>{4410, 7}));

  // Without the adapter, two entries listed as 9, 2 come back as 2, 9.
  source.ports = {port(PortKind::Serial, 9), port(PortKind::UsbCdc, 2)};
  PortList plain = buildPortList(source, false);
  sortPortList(plain);
  EXPECT_EQ(numbers(plain), (std::vector<int>{2, 9}));

  PortList empty = buildPortList(source, false);
  empty.entries.clear();
  sortPortList(empty);
  EXPECT_TRUE(empty.entries.empty());
  // On an empty list, at(0) gives nullptr rather than reading past the end.
  EXPECT_EQ(empty.at(0), nullptr);
}

TEST(PortList, CompareOrdersByPortNumber) {
  PortEntry a{PortKind::Serial, 3, 1, "", "", false, ""}, b{PortKind::Serial, 10, 1, "", "", false, ""};
  EXPECT_LT(comparePortEntries(a, b), 0);
  EXPECT_GT(comparePortEntries(b, a), 0);
  EXPECT_EQ(comparePortEntries(a, a), 0);
}

TEST(PortList, StaysWithinItsLimits) {
  ListedPorts source;
  for (int i = 1; i <= 150; ++i) source.ports.push_back(port(PortKind::Serial, i));
  source.ports[0].friendlyName = std::string(300, 'n') + " (COM1)";
  // With port 2 dropped, the adapter plus ports 1 and 3 to 100 fill the 100 entries that at(99)
  // and at(100) bound.
  source.ports[1].number = 0;  // no usable number: left out
  PortList list = buildPortList(source, true);
  EXPECT_EQ(list.entries.size(), kMaxPortEntries);
  // A 300-character name is cut to 127 characters.
  EXPECT_EQ(list.entries[1].name, std::string(127, 'n'));
  EXPECT_EQ(list.findPortEntry(2), -1);
  // Ports 10 to 100 make 91 high ports, that is 100 - 1 - 8, with the adapter and ports 1 and 3 to
  // 9 left out.
  EXPECT_EQ(list.highPortCount, 100 - 1 - 8);  // COM10..COM100 of the 99 ports kept
  EXPECT_NE(list.at(99), nullptr);
  EXPECT_EQ(list.at(100), nullptr);
  EXPECT_EQ(list.at(-1), nullptr);
}

}  // namespace
}  // namespace quillon
