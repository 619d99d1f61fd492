// Helpers shared by the crypt tests.
#pragma once

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "crypt/cpu_features.h"

using Bytes = std::vector<uint8_t>;

inline Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline Bytes random_bytes(std::mt19937& rng, size_t size) {
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Forces the plain C paths for its lifetime.
class ReferenceOnly {
 public:
  ReferenceOnly() : previous_(crypt_allow_hardware(false)) {}
  ~ReferenceOnly() { crypt_allow_hardware(previous_); }

 private:
  bool previous_;
};
