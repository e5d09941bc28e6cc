// Runs a fuzz target without libFuzzer (GCC has none): every file of the seed corpus given on
// the command line, then a fixed number of deterministic mutations of each, so the suite
// exercises the target briefly and the same way every time. scripts/fuzz runs the real fuzzer.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using namespace std::string_view_literals;

constexpr int kMutationsPerSeed = 1'000;
constexpr std::size_t kMaxInput = 4'096;

// Bytes that change what a JSON reader sees; a NUL among them, since a crash can leave a
// zero-filled tail behind a file's text.
constexpr std::array<std::string_view, 25> kTokens = {
    "{",       "}",         "[",
    "]",       "\"",        ",",
    ":",       "0",         "-",
    "1e400",   ".",         "\\u00",
    "\\ud800", "\n",        "\r\n",
    " ",       "\xFF",      "\xEF\xBB\xBF",
    "null",    "true",      "18446744073709551616",
    "\"ms\":", "\"game\":", "\"kind\":",
    "\0"sv};

// xorshift64*: small, and the same sequence on every machine.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 2685821657736338717ull;
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
};

std::string mutate(std::string s, const std::vector<std::string>& seeds, Random& r) {
  const int steps = 1 + static_cast<int>(r.below(3));
  for (int i = 0; i < steps; ++i) {
    const std::size_t at = r.below(s.size() + 1);
    switch (r.below(6)) {
      case 0:  // flip a bit
        if (!s.empty()) s[r.below(s.size())] ^= static_cast<char>(1u << r.below(8));
        break;
      case 1:  // insert a token
        s.insert(at, kTokens[r.below(kTokens.size())]);
        break;
      case 2:  // delete a range
        s.erase(at, r.below(8) + 1);
        break;
      case 3:  // duplicate a range
        if (!s.empty()) s.insert(at, s.substr(r.below(s.size()), r.below(16) + 1));
        break;
      case 4:  // cut the end off
        s.resize(at);
        break;
      default: {  // splice in a piece of another seed
        const std::string& other = seeds[r.below(seeds.size())];
        if (!other.empty()) s.insert(at, other.substr(r.below(other.size()), r.below(32) + 1));
      }
    }
  }
  if (s.size() > kMaxInput) s.resize(kMaxInput);
  return s;
}

void run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> seeds;
  for (int i = 1; i < argc; ++i) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(argv[i])) {
      for (const auto& e : std::filesystem::directory_iterator(argv[i]))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
    } else {
      files.emplace_back(argv[i]);
    }
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "no seed inputs given\n");
    return 2;
  }
  std::size_t runs = 0;
  for (const auto& seed : seeds) {
    run(seed);
    ++runs;
  }
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    Random r{0x9E3779B97F4A7C15ull * (i + 1)};
    for (int m = 0; m < kMutationsPerSeed; ++m) {
      run(mutate(seeds[i], seeds, r));
      ++runs;
    }
  }
  std::printf("%zu seeds, %zu inputs run\n", seeds.size(), runs);
  return 0;
}
