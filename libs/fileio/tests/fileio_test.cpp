/*
 * Exercises fileio with gtest, each test inside its own TempDir. It covers whole-file reads with
 * bounds, spare room and files that are not regular; positioned reads from several threads; the
 * permissions, completeness and leftovers of replace_file; faults injected at each replace step;
 * and writing in place. The fault cases share the process-wide hook, so it is reset to null right
 * after the replace under test, before any assertion.
 */
#include "fileio/fileio.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tovrin_testing/temp_dir.hpp"

namespace fileio {
namespace {

namespace fs = std::filesystem;
using tovrin_testing::read_file;
using tovrin_testing::TempDir;

// Sorted, so comparisons do not depend on the order the folder lists its entries.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Large enough for every file these tests read.
constexpr std::size_t kBound = 1 << 20;

TEST(ReadWholeFile, ReadsTheBytesAsTheyAreAndReservesTheSpareRoom) {
  TempDir dir;
  // Six bytes, including a NUL, CR LF and 0xFF; the explicit length keeps the NUL.
  const std::string bytes("{}\0\r\n\xFF", 6);
  ASSERT_TRUE(replace_file(dir.path() / "f", bytes).has_value());
  const auto read = read_whole_file(dir.path() / "f", kBound, 64);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, bytes);
  // Capacity must cover the content plus the spare 64.
  EXPECT_GE(read->capacity(), bytes.size() + 64);

  // An empty file reads as an empty string.
  ASSERT_TRUE(replace_file(dir.path() / "empty", "").has_value());
  EXPECT_EQ(read_whole_file(dir.path() / "empty", kBound).value(), "");
}

// A file's stated length never decides what is asked of memory: a file past the bound is
// refused before anything is read, whatever it claims, and one at the bound reads whole.
TEST(ReadWholeFile, AFileLargerThanItsBoundIsNotRead) {
  TempDir dir;
  struct Case {
    std::uint64_t length;
    std::size_t limit;
    bool reads;
  };
#ifdef _WIN32
  constexpr std::uint64_t kClaimed = std::uint64_t(1) << 28;  // Wine may write the zeros out
#else
  constexpr std::uint64_t kClaimed = std::uint64_t(1) << 40;  // a sparse terabyte
#endif
  // The cases are a huge claimed length, one byte past the bound, exactly the bound, and zero with
  // a zero bound.
  const Case cases[] = {
      {kClaimed, 16 * 1024 * 1024, false},
      {4097, 4096, false},
      {4096, 4096, true},
      {0, 0, true},
  };
  for (const Case& c : cases) {
    const fs::path file = dir.path() / ("f" + std::to_string(c.length));
    { std::ofstream(file, std::ios::binary).flush(); }
    std::error_code ec;
    fs::resize_file(file, c.length, ec);
    if (ec) GTEST_SKIP() << "this file system holds no sparse file: " << ec.message();
    // The trace is attached before any assertion so a failure names its length.
    const auto read = read_whole_file(file, c.limit);
    SCOPED_TRACE(c.length);
    if (c.reads) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(read->size(), c.length);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), too_large_text(c.limit));
    }
  }
  // Each line checks one branch of the unit choice.
  EXPECT_EQ(too_large_text(16 * 1024 * 1024),
            "it is larger than 16 MiB, the most tovrin reads from such a file");
  EXPECT_EQ(too_large_text(64 * 1024),
            "it is larger than 64 KiB, the most tovrin reads from such a file");
  EXPECT_EQ(too_large_text(1000),
            "it is larger than 1000 bytes, the most tovrin reads from such a file");
}

// Reads at offsets, from several threads at once, each finding the bytes where they are.
TEST(ReadableFile, ReadsAtAnOffsetFromSeveralThreads) {
  TempDir dir;
  std::string bytes(1 << 20, '\0');
  // The byte depends on its position in a way that does not repeat every few bytes, so a read from
  // the wrong offset does not match.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  ASSERT_TRUE(replace_file(dir.path() / "f", bytes).has_value());
  const auto file = ReadableFile::open(dir.path() / "f");
  ASSERT_TRUE(file.has_value()) << file.error();
  constexpr std::size_t kThreads = 4;
  std::vector<std::string> got(kThreads);
  {
    // jthread joins when the block ends, so every part is complete before the parts are joined
    // below.
    std::vector<std::jthread> readers;
    for (std::size_t t = 0; t < kThreads; ++t) {
      readers.emplace_back([&, t] {
        std::string& into = got[t];
        // Each thread reads one quarter, 262144 bytes, starting at t times that.
        into.resize(bytes.size() / kThreads);
        std::size_t at = 0;
        while (at < into.size()) {
          const auto n = file->read_at(into.data() + at, into.size() - at, t * into.size() + at);
          // An error or a 0 stops the loop and leaves a short part, which makes the comparison
          // below fail.
          if (!n || *n == 0) break;
          at += *n;
        }
        into.resize(at);
      });
    }
  }
  std::string joined;
  for (const auto& part : got) joined += part;
  EXPECT_EQ(joined, bytes);
  char past[8];
  // A read at the end or past it gives 0; a read starting three bytes before the end gives 3.
  EXPECT_EQ(file->read_at(past, sizeof past, bytes.size()).value(), 0u);
  EXPECT_EQ(file->read_at(past, sizeof past, bytes.size() + 100).value(), 0u);
  EXPECT_EQ(file->read_at(past, sizeof past, bytes.size() - 3).value(), 3u);
}

TEST(ReadWholeFile, AMissingFileOrAFolderGivesTheSystemsText) {
  TempDir dir;
  const auto missing = read_whole_file(dir.path() / "missing", kBound);
  ASSERT_FALSE(missing.has_value());
#ifdef _WIN32
  // Only the error number is checked here.
  EXPECT_TRUE(missing.error().ends_with("(os error 2)")) << missing.error();
#else
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // A folder opens, but it is refused with EISDIR's text.
  EXPECT_EQ(read_whole_file(dir.path(), kBound).error(), "Is a directory (os error 21)");
#endif
}

#ifndef _WIN32
// A named pipe waits for a writer when opened for reading the usual way; the reader must answer
// at once instead. Should it wait after all, the pipe is opened for writing from here after a
// few seconds, which lets it go on and the test fail instead of hanging.
TEST(ReadWholeFile, ANamedPipeIsNotARegularFileAndNeverWaitsForAWriter) {
  TempDir dir;
  const fs::path pipe = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] { return read_whole_file(pipe, kBound); });
  const bool answered = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!answered) {
    // A nonblocking open for writing does not wait for a reader; it is closed at once, which only
    // lets a waiting reader go on.
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  const auto result = read.get();
  EXPECT_TRUE(answered);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kNotARegularFile);
}

TEST(ReplaceFile, TheFileIsReadableAsTheSystemDefaultsOrByItsOwnerAlone) {
  TempDir dir;
  // The umask can only be read by setting it, so it is put straight back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_TRUE(replace_file(dir.path() / "shared", "x").has_value());
  ASSERT_TRUE(replace_file(dir.path() / "private", "x", Readers::OwnerOnly).has_value());
  struct stat shared, owner_only;
  ASSERT_EQ(::stat((dir.path() / "shared").c_str(), &shared), 0);
  ASSERT_EQ(::stat((dir.path() / "private").c_str(), &owner_only), 0);
  // The shared mode is 0666 less the umask; a umask of 022 gives 0644.
  EXPECT_EQ(shared.st_mode & 0777, 0666 & ~mask);
  EXPECT_EQ(owner_only.st_mode & 0777, 0600u);
}

TEST(ReplaceFile, ReplacesAPipeInThePlaceOfTheFile) {
  TempDir dir;
  // A named pipe at the target; replacing renames over it without opening it.
  ASSERT_EQ(::mkfifo((dir.path() / "f").c_str(), 0600), 0);
  ASSERT_TRUE(replace_file(dir.path() / "f", "new").has_value());
  EXPECT_EQ(read_whole_file(dir.path() / "f", kBound).value(), "new");
}
#endif

TEST(ReplaceFile, ReplacesTheWholeFileAndLeavesNothingElse) {
  TempDir dir;
  ASSERT_TRUE(replace_file(dir.path() / "f", "a longer old text").has_value());
  // A leftover of a crash under the name older builds used is no obstacle and stays alone.
  ASSERT_TRUE(replace_file(dir.path() / "f.tmp", "half a fi").has_value());
  ASSERT_TRUE(replace_file(dir.path() / "f", "new").has_value());
  EXPECT_EQ(read_file(dir.path() / "f"), "new");
  // Temporaries carry 16 random digits, so they never collide with f.tmp, and neither file is
  // touched.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"f", "f.tmp"}));
}

// Two programs saving the same file at once: each save succeeds and the file is always one of
// the texts, whole.
TEST(ReplaceFile, SavesAtTheSameTimeEachSucceedWhole) {
  TempDir dir;
  const fs::path file = dir.path() / "f";
  // Two texts of different lengths and letters, so a mixed or torn result would show.
  const std::string texts[] = {std::string(10'000, 'a'), std::string(20'000, 'b')};
  std::atomic<int> failures{0};
  std::vector<std::thread> savers;
  for (const auto& text : texts) {
    savers.emplace_back([&, text] {
      for (int i = 0; i < 100; ++i)
        if (!replace_file(file, text)) ++failures;
    });
  }
  for (auto& t : savers) t.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string left = read_file(file);
  EXPECT_TRUE(left == texts[0] || left == texts[1]);
  // Neither thread leaves a temporary behind.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});
}

struct FaultCase {
  const char* name;
  ReplaceStep step;
  bool replaced;  // whether the new text is in place despite the failure
};

class ReplaceFileFault : public ::testing::TestWithParam<FaultCase> {};

// The hook is a plain function pointer, so its lambda cannot capture the step; the step is read
// from here instead.
std::atomic<ReplaceStep> g_failing_step{ReplaceStep::Write};

TEST_P(ReplaceFileFault, EveryFailureIsReportedAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path file = dir.path() / "f";
  ASSERT_TRUE(replace_file(file, "old").has_value());
  g_failing_step = GetParam().step;
  // The chosen step fails with 28, and the result is compared through os_error_text(28).
  set_replace_fault_hook([](ReplaceStep step) { return step == g_failing_step.load() ? 28 : 0; });
  const auto replaced = replace_file(file, "new");
  // Reset before the assertions, so an early return cannot leave faults switched on for later
  // tests.
  set_replace_fault_hook(nullptr);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error(), os_error_text(28));
  // Only SyncFolder runs after the move, so only its case finds "new" in place.
  EXPECT_EQ(read_file(file), GetParam().replaced ? "new" : "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});
}

INSTANTIATE_TEST_SUITE_P(Steps, ReplaceFileFault,
                         ::testing::Values(FaultCase{"CreateTemporary",
                                                     ReplaceStep::CreateTemporary, false},
                                           FaultCase{"Write", ReplaceStep::Write, false},
                                           FaultCase{"Sync", ReplaceStep::Sync, false},
                                           FaultCase{"Rename", ReplaceStep::Rename, false},
                                           FaultCase{"SyncFolder", ReplaceStep::SyncFolder, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplaceFile, AFolderInThePlaceOfTheFileFailsAndLeavesNoTemporaryFile) {
  TempDir dir;
  // A folder that is not empty stands at the target, so the move must fail and the folder and its
  // contents must survive.
  fs::create_directories(dir.path() / "f" / "keep");
  const auto replaced = replace_file(dir.path() / "f", "new");
  ASSERT_FALSE(replaced.has_value());
  // Only the os error form is checked, since the error differs between systems.
  EXPECT_TRUE(replaced.error().find("(os error ") != std::string::npos) << replaced.error();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});
  EXPECT_TRUE(fs::is_directory(dir.path() / "f" / "keep"));
}

TEST(WriteFileInPlace, CreatesOrEmptiesTheFile) {
  TempDir dir;
  ASSERT_TRUE(write_file_in_place(dir.path() / "f", "a longer old text").has_value());
  ASSERT_TRUE(write_file_in_place(dir.path() / "f", "new").has_value());
  EXPECT_EQ(read_file(dir.path() / "f"), "new");
  // A missing folder makes the open fail.
  EXPECT_FALSE(write_file_in_place(dir.path() / "missing" / "f", "x").has_value());
}

}  // namespace
}  // namespace fileio
