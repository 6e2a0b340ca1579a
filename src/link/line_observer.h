#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillon {

// Watches the link: every byte that goes over the line either way, and what happened
// to the line (opened, rate changed, a wait that ran out, ...). It only looks; the
// link sends and reads the same whether one watches or not.
class LineObserver {
 public:
  virtual ~LineObserver() = default;
  virtual void sent(const uint8_t* bytes, size_t n) = 0;
  virtual void received(const uint8_t* bytes, size_t n) = 0;
  virtual void event(std::string_view text) = 0;
};

}  // namespace quillon
