/*
 * Separates network-port pins from the settings file's pin map and shows them alongside the local
 * platform's ports as one port source. takeNetworkPins moves every pin whose text looks like a
 * port URL into a NetworkPort and erases it from the map, so only device-path pins are left for
 * the caller. NetworkPortSource holds those ports by value and the local source by reference. Each
 * lookup checks the network ports first and only falls back to the local source when none applies.
 */
#include "link/network_ports.h"

#include <algorithm>
#include <cctype>

#include "link/network_device.h"

namespace quillon {

std::vector<NetworkPort> takeNetworkPins(std::map<int, std::string>& pins) {
  std::vector<NetworkPort> ports;
  // The iterator advances either by ++it or by the iterator that erase returns, so removing
  // entries during the walk stays valid.
  for (auto it = pins.begin(); it != pins.end();) {
    if (!looksLikePortUrl(it->second)) {
      ++it;
      continue;
    }
    const std::string& text = it->second;
    const size_t space = text.find_first_of(" \t");
    NetworkPort p{it->first, text.substr(0, space), ""};
    if (space != std::string::npos) {
      // Skips the whole run of blanks, so "url   Chamber" gives "Chamber"; trailing blanks alone
      // leave the name "".
      const size_t from = text.find_first_not_of(" \t", space);
      if (from != std::string::npos) p.name = text.substr(from);
    }
    ports.push_back(std::move(p));
    it = pins.erase(it);
  }
  return ports;
}

std::vector<PortInfo> NetworkPortSource::listPorts() {
  std::vector<PortInfo> list = local_.listPorts();
  // A number pinned to a network port is that port, as it is for the open.
  std::erase_if(list, [this](const PortInfo& p) {
    return std::any_of(ports_.begin(), ports_.end(), [&](const NetworkPort& n) { return n.number == p.number; });
  });
  for (const NetworkPort& n : ports_) {
    PortInfo p;
    p.kind = PortKind::Serial;
    p.kindCertain = true;
    p.number = n.number;
    p.path = n.url;
    p.friendlyName = (n.name.empty() ? std::string("Network port") : n.name) + " (" + n.url + ") (COM" +
                     std::to_string(n.number) + ")";
    list.push_back(std::move(p));
  }
  // Orders by the kind enum, then by number; being stable, it keeps the source's order among
  // entries with equal keys.
  std::stable_sort(list.begin(), list.end(), [](const PortInfo& a, const PortInfo& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.number < b.number;
  });
  return list;
}

std::string NetworkPortSource::devicePath(int number) {
  for (const NetworkPort& n : ports_)
    if (n.number == number) return n.url;
  return local_.devicePath(number);
}

int NetworkPortSource::numberForPath(const std::string& path) {
  // A URL that no network port matches gives -1 and is not passed to the local source; the
  // comparison ignores case.
  if (!looksLikePortUrl(path)) return local_.numberForPath(path);
  const auto same = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  for (const NetworkPort& n : ports_)
    if (same(n.url, path)) return n.number;
  return -1;
}

}  // namespace quillon
