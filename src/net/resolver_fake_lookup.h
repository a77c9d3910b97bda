// A NameLookup that answers from tables instead of asking the network, for
// tests of the resolver and of everything that resolves names. Safe to use
// from the resolver thread while a test fills it in.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dns.h"

namespace cx {

class FakeNameLookup : public NameLookup {
 public:
  void add_name(std::string name, std::vector<uint32_t> addresses) {
    std::lock_guard lock(mutex_);
    names_[std::move(name)] = std::move(addresses);
  }
  void add_address(uint32_t address, std::string name) {
    std::lock_guard lock(mutex_);
    hosts_[address] = std::move(name);
  }

  int forward(std::string_view name, std::vector<uint32_t>& addresses) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::string(name));
    addresses.clear();
    auto it = names_.find(std::string(name));
    if (it == names_.end() || it->second.empty()) return kLookupHostNotFound;
    addresses = it->second;
    return 0;
  }
  int reverse(uint32_t address, std::string& name) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(reverse_call_text(address));
    name.clear();
    auto it = hosts_.find(address);
    if (it == hosts_.end()) return kLookupHostNotFound;
    name = it->second;
    return 0;
  }

  // Every lookup made so far, in order: forward lookups by name, reverse
  // ones as reverse_call_text(address).
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  static std::string reverse_call_text(uint32_t address) {
    return "reverse:" + std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 255) + "." +
           std::to_string(address >> 8 & 255) + "." + std::to_string(address & 255);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<uint32_t>> names_;
  std::map<uint32_t, std::string> hosts_;
  std::vector<std::string> calls_;
};

}  // namespace cx
