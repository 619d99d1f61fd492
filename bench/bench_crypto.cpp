// Crypto throughput beside OpenSSL, measured in one run:
//   - one key derivation (cache bypassed) against a plain loop of OpenSSL's SHA-1 doing the
//     same 262,144 rounds of update(raw) + update(3 counter bytes) and 16 IV snapshots;
//   - AES-128-CBC decryption, ours with AES-NI and with the table cipher, against OpenSSL's
//     EVP decryption with AES-NI and with AES-NI masked off. OpenSSL reads its capability
//     mask when the library loads, so the masked run is a child process started with
//     OPENSSL_ia32cap in its environment.
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "crypt/aes.h"
#include "crypt/cpu_features.h"
#include "crypt/key_derivation.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best of `runs` timings of `work`, in seconds.
double best_time(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int r = 0; r < runs; r++) {
    auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

const uint8_t kSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};

std::vector<uint8_t> raw_of(const std::string& password, bool salted) {
  std::vector<uint8_t> raw;
  for (char c : password) {
    raw.push_back(static_cast<uint8_t>(c));
    raw.push_back(0);
  }
  if (salted) raw.insert(raw.end(), kSalt, kSalt + 8);
  return raw;
}

uint8_t g_sink;

void openssl_derivation(const std::vector<uint8_t>& raw) {
  SHA_CTX context;
  SHA1_Init(&context);
  uint8_t digest[20];
  uint8_t iv[16];
  for (uint32_t i = 0; i < kKeyDerivationRounds; i++) {
    SHA1_Update(&context, raw.data(), raw.size());
    uint8_t counter[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i >> 16)};
    SHA1_Update(&context, counter, 3);
    if (i % 16384 == 0) {
      SHA_CTX copy = context;
      SHA1_Final(digest, &copy);
      iv[i / 16384] = digest[19];
    }
  }
  SHA1_Final(digest, &context);
  g_sink ^= digest[0] ^ iv[15];
}

void bench_derivation() {
  printf("Key derivation (262,144 SHA-1 rounds, cache bypassed), alternating runs, best of 9 each:\n");
  printf("  SHA instructions: %s\n", crypt_sha_hardware() ? "yes" : "no");
  struct Case {
    const char* label;
    std::string password;
    bool salted;
    bool preserve;
  };
  const Case cases[] = {
      {"8 chars + salt, preserve set  ", "Pa55word", true, true},
      {"8 chars + salt, preserve clear", "Pa55word", true, false},
      {"40 chars + salt, preserve set  ", std::string(40, 'w'), true, true},
      {"40 chars + salt, preserve clear", std::string(40, 'w'), true, false},
  };
  CipherState state;
  cipher_state_init(&state);
  for (const Case& c : cases) {
    auto ours = [&] {
      key_cache_reset();
      derive_key(&state, c.password.c_str(), c.salted ? kSalt : nullptr, c.preserve, false);
    };
    std::vector<uint8_t> raw = raw_of(c.password, c.salted);
    // Alternating runs, so that both see the same machine load.
    double t_ours = 1e30, t_ssl = 1e30;
    for (int r = 0; r < 9; r++) {
      t_ours = std::min(t_ours, best_time(1, ours));
      t_ssl = std::min(t_ssl, best_time(1, [&] { openssl_derivation(raw); }));
    }
    crypt_allow_hardware(false);
    double t_plain = best_time(3, ours);
    crypt_allow_hardware(true);
    printf("  %s  ours %7.2f ms   OpenSSL loop %7.2f ms   ratio %.2fx   (ours, plain C: %7.2f ms)\n", c.label,
           t_ours * 1e3, t_ssl * 1e3, t_ours / t_ssl, t_plain * 1e3);
  }
}

constexpr size_t kAesBuffer = 1 << 20;  // fits the L2 cache: measures the cipher, not memory

// One timed unit of CBC decryption work: `passes` decryptions of the buffer, by our cipher
// (with or without AES-NI) or by OpenSSL's EVP interface.
class CbcWork {
 public:
  CbcWork(bool openssl, bool hardware, size_t passes)
      : in_(kAesBuffer), out_(kAesBuffer + 16), passes_(passes), openssl_(openssl), hardware_(hardware) {
    std::mt19937 rng(42);
    for (auto& b : in_) b = static_cast<uint8_t>(rng());
    uint8_t key[16] = {1}, iv[16] = {2};
    aes_init(&state_, key, 1, iv);
    if (openssl_) {
      ctx_ = EVP_CIPHER_CTX_new();
      EVP_DecryptInit_ex(ctx_, EVP_aes_128_cbc(), nullptr, key, iv);
      EVP_CIPHER_CTX_set_padding(ctx_, 0);
    }
  }
  ~CbcWork() {
    if (ctx_) EVP_CIPHER_CTX_free(ctx_);
  }
  CbcWork(const CbcWork&) = delete;
  CbcWork& operator=(const CbcWork&) = delete;

  void run() {
    if (openssl_) {
      for (size_t p = 0; p < passes_; p++) {
        int written = 0;
        EVP_DecryptUpdate(ctx_, out_.data(), &written, in_.data(), static_cast<int>(kAesBuffer));
      }
    } else {
      bool previous = crypt_allow_hardware(hardware_);
      for (size_t p = 0; p < passes_; p++)
        aes_cbc_decrypt(&state_, in_.data(), static_cast<int>(kAesBuffer), out_.data());
      crypt_allow_hardware(previous);
    }
    g_sink ^= out_[7];
  }
  double mbps(double seconds) const { return static_cast<double>(passes_ * kAesBuffer) / seconds / 1e6; }

 private:
  std::vector<uint8_t> in_, out_;
  size_t passes_;
  bool openssl_;
  bool hardware_;
  AesState state_;
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

// Times two workloads in alternation, best of `rounds` each, so that both see the same
// machine load; returns MB/s of each.
std::pair<double, double> side_by_side(CbcWork& a, CbcWork& b, int rounds) {
  double best_a = 1e30, best_b = 1e30;
  for (int r = 0; r < rounds; r++) {
    best_a = std::min(best_a, best_time(1, [&] { a.run(); }));
    best_b = std::min(best_b, best_time(1, [&] { b.run(); }));
  }
  return {a.mbps(best_a), b.mbps(best_b)};
}

// The child's half: our table cipher beside OpenSSL with AES-NI masked off.
void table_side_by_side() {
  CbcWork ours(false, false, 8);
  CbcWork ssl(true, false, 8);
  auto result = side_by_side(ours, ssl, 15);
  printf("%.1f %.1f\n", result.first, result.second);
}

void bench_aes(const char* self) {
  printf("AES-128-CBC decryption, 1 MiB buffer, alternating runs, best of each:\n");
  printf("  AES instructions: %s\n", crypt_aes_hardware() ? "yes" : "no");
  CbcWork ours(false, true, 64);
  CbcWork ssl(true, true, 64);
  auto hw = side_by_side(ours, ssl, 15);
  printf("  ours, AES-NI           %8.0f MB/s\n", hw.first);
  printf("  OpenSSL, AES-NI        %8.0f MB/s   ours / OpenSSL = %.2f\n", hw.second, hw.first / hw.second);

  // OpenSSL reads its capability mask when it loads: the table comparison runs in a child
  // started with AES-NI and carry-less multiply masked off.
  std::string command = std::string("OPENSSL_ia32cap='~0x200000200000000' '") + self + "' --table-child";
  FILE* child = popen(command.c_str(), "r");
  double ours_table = 0, ssl_soft = 0;
  if (!child || fscanf(child, "%lf %lf", &ours_table, &ssl_soft) != 2) ours_table = ssl_soft = 0;
  if (child) pclose(child);
  printf("  ours, table cipher     %8.0f MB/s\n", ours_table);
  printf("  OpenSSL, no AES-NI     %8.0f MB/s   ours / OpenSSL = %.2f\n", ssl_soft,
         ssl_soft > 0 ? ours_table / ssl_soft : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--table-child") == 0) {
    table_side_by_side();
    return 0;
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  bench_derivation();
  bench_aes(self);
  return g_sink == 0x5A && argc > 99 ? 1 : 0;  // keeps the results alive
}
