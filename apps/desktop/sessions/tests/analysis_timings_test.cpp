/*
 * Tests loading, appending and writing the history of analysis timings. The load cases write a
 * file into a temporary folder and compare the history that load_analysis_timings answers. An
 * entry that is read but invalid is dropped alone. Malformed text, a bad field, a duplicate key or
 * any bytes after the array give an empty history, and only the last twenty entries stay. The
 * append cases check the answered history, that the file is always rewritten in the pretty form,
 * and that no temporary file stays behind. Further tests pin the shortest text for workloads and
 * the error messages of read_observation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "sessions/analysis_timings.hpp"
#include "test_files.hpp"

namespace sessions {

// Declared in namespace sessions so gtest finds it by argument-dependent lookup when it prints a
// failed comparison.
void PrintTo(const Observation& o, std::ostream* out) {
  *out << "[" << o.workload << ", " << o.ms << "]";
}

namespace {

using namespace sessions::testing;
using namespace std::string_literals;
using nlohmann::json;
using Style = capture::JsonWriter::Style;

// Both workload and ms equal i in each entry: entries(1, 2) gives
// [{"workload":1,"ms":1},{"workload":2,"ms":2}].
std::string entries(int from, int to) {  // [{"workload":from/100,"ms":from}, ...]
  std::string out = "[";
  for (int i = from; i <= to; ++i)
    out += (i > from ? "," : "") + std::string(R"({"workload":)") + std::to_string(i) +
           ",\"ms\":" + std::to_string(i) + "}";
  return out + "]";
}

// The history that entries(from, to) should load as, with workload and ms both equal to i.
std::vector<Observation> observations(int from, int to) {
  std::vector<Observation> out;
  for (int i = from; i <= to; ++i) out.push_back({double(i), std::uint64_t(i)});
  return out;
}

// name becomes the suffix of the test's name through the lambda at the end of the instantiation.
struct LoadCase {
  const char* name;
  std::string text;
  std::vector<Observation> expected;
};

void PrintTo(const LoadCase& c, std::ostream* out) {
  *out << c.name;
}

class TimingsFile : public ::testing::TestWithParam<LoadCase> {};

// The whole vector is compared, so order and count matter as well as the values.
TEST_P(TimingsFile, LoadsValidObservationsOrNothing) {
  TempDir dir;
  write_file(dir.path() / "analysis-timings.json", GetParam().text);
  EXPECT_EQ(load_analysis_timings(dir.path()), GetParam().expected);
}

// 25 entries keep 6 to 25, dropping the five oldest. An entry with ms 0 or a negative workload is
// dropped alone, but a missing ms, a second ms, or an ms with a fraction or exponent empties the
// whole history. 2^64−1 still fits in 64 bits and is read, then dropped as invalid; 2^64 does not
// fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimingsFile,
    ::testing::Values(
        LoadCase{"OneEntry",
                 "[\n  {\n    \"workload\": 0.25,\n    \"ms\": 48210\n  }\n]",
                 {{0.25, 48210}}},
        LoadCase{"TwentyFiveKeepTheLastTwenty", entries(1, 25), observations(6, 25)},
        LoadCase{"InvalidOnesDroppedInOrder",
                 R"([{"workload":1,"ms":1},{"workload":1,"ms":0},{"workload":2,"ms":2},)"
                 R"({"workload":-0.5,"ms":5},{"workload":3,"ms":3}])",
                 {{1, 1}, {2, 2}, {3, 3}}},
        LoadCase{"ElementLackingMs", R"([{"workload":1,"ms":1},{"workload":2}])", {}},
        LoadCase{"AnObject", R"({"workload":1,"ms":1})", {}},
        LoadCase{"PairArrays", "[[0.5,1200],[1,2]]", {{0.5, 1200}, {1, 2}}},
        LoadCase{"ArrayOfThree", "[[0.5,1200,1]]", {}},
        LoadCase{"OtherKeysIgnored", R"([{"ms":7,"note":"x","workload":0.5}])", {{0.5, 7}}},
        LoadCase{"KeyGivenTwice", R"([{"workload":1,"ms":1,"ms":2}])", {}},
        LoadCase{"MsWithFraction", R"([{"workload":1,"ms":1.0}])", {}},
        LoadCase{"MsWithExponent", R"([{"workload":1,"ms":1e3}])", {}},
        LoadCase{"MsNegative", R"([{"workload":1,"ms":-1}])", {}},
        LoadCase{"MsAsText", R"([{"workload":1,"ms":"5"}])", {}},
        LoadCase{"MsBeyond64Bits", R"([{"workload":1,"ms":18446744073709551616}])", {}},
        LoadCase{"MsLargestIsReadThenInvalid", R"([{"workload":1,"ms":18446744073709551615}])", {}},
        LoadCase{"WorkloadAsText", R"([{"workload":"1","ms":5}])", {}},
        LoadCase{"ByteOrderMark", "\xEF\xBB\xBF[{\"workload\":1,\"ms\":1}]", {}},
        LoadCase{"NotUtf8", "[{\"workload\":1,\"ms\":1,\"n\":\"\xFF\"}]", {}},
        LoadCase{"Empty", "", {}},
        // A crash can leave a zero-filled tail: nothing, not even a NUL, may follow the array.
        LoadCase{"NulAfterTheArray", "[{\"workload\":1,\"ms\":1}]\0"s, {}},
        LoadCase{"NulAndTextAfterTheArray", "[{\"workload\":1,\"ms\":1}]\n\0garbage"s, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing file is no error; it loads like an empty history.
TEST(TimingsFile, NoFileIsAnEmptyHistory) {
  TempDir dir;
  EXPECT_TRUE(load_analysis_timings(dir.path()).empty());
}

struct AppendCase {
  const char* name;
  std::string stored;
  Observation added;
  std::vector<Observation> expected;
};

void PrintTo(const AppendCase& c, std::ostream* out) {
  *out << c.name;
}

class AppendTiming : public ::testing::TestWithParam<AppendCase> {};

// names_in lists only the timings file, so a temporary file left by replacing it would fail the
// test.
TEST_P(AppendTiming, AnswersTheHistoryAndAlwaysRewritesTheFile) {
  TempDir dir;
  write_file(dir.path() / "analysis-timings.json", GetParam().stored);
  const auto history =
      append_analysis_timing(dir.path(), GetParam().added.workload, GetParam().added.ms);
  ASSERT_TRUE(history.has_value()) << history.error();
  EXPECT_EQ(*history, GetParam().expected);
  EXPECT_EQ(read_file(dir.path() / "analysis-timings.json"),
            observations_text(GetParam().expected, Style::Pretty));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"analysis-timings.json"});
}

// 390,001 is dropped while 390,000 is kept, so the limit is inclusive. Twenty stored plus one keep
// 2 to 21. A dropped addition still rewrites the stored file without its invalid entry, and an
// unreadable file is replaced by a history of just the new entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppendTiming,
    ::testing::Values(
        AppendCase{"MsZeroDropped", entries(1, 2), {0.5, 0}, observations(1, 2)},
        AppendCase{"MsAboveTheLimitDropped", entries(1, 2), {0.5, 390'001}, observations(1, 2)},
        AppendCase{"NegativeWorkloadDropped", entries(1, 2), {-0.5, 10}, observations(1, 2)},
        AppendCase{"NotFiniteDropped", "[]", {INFINITY, 10}, {}},
        AppendCase{"LimitWithNegativeZeroKept", "[]", {-0.0, 390'000}, {{-0.0, 390'000}}},
        AppendCase{"TwentyPushOutTheOldest", entries(1, 20), {21, 21}, observations(2, 21)},
        AppendCase{"InvalidCallStillCleansAndTrims",
                   R"([{"workload":1,"ms":0},{"workload":2,"ms":2}])",
                   {1, 0},
                   {{2, 2}}},
        AppendCase{"MalformedFileReplaced", "[{", {0.25, 48210}, {{0.25, 48210}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first call creates the missing folders a/b. The second call goes through a regular file, so
// it fails with the system's text after the fixed prefix.
TEST(AppendTiming, CreatesTheFolderAndFailsWithTheSystemsText) {
  TempDir dir;
  const auto folder = dir.path() / "a" / "b";
  ASSERT_TRUE(append_analysis_timing(folder, 0.25, 48210).has_value());
  EXPECT_EQ(read_file(folder / "analysis-timings.json"),
            "[\n  {\n    \"workload\": 0.25,\n    \"ms\": 48210\n  }\n]");

  write_file(dir.path() / "file", "x");
  EXPECT_EQ(append_analysis_timing(dir.path() / "file" / "x", 0.25, 1).error(),
            "Analysis timings could not be saved: Not a directory (os error 20)");
}

// The timings name is a folder here, so writing over it fails, and afterwards the folder holds
// only that name with no temporary file beside it.
TEST(AppendTiming, AFailedWriteLeavesNoTemporaryFile) {
  TempDir dir;
  write_file(dir.path() / "analysis-timings.json" / "keep", "x");
  const auto history = append_analysis_timing(dir.path(), 0.25, 1);
  ASSERT_FALSE(history.has_value());
  EXPECT_TRUE(history.error().starts_with("Analysis timings could not be saved: "));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"analysis-timings.json"});
}

TEST(ObservationsText, EmptyHistoryIsAPairOfBrackets) {
  EXPECT_EQ(observations_text({}, Style::Pretty), "[]");
  EXPECT_EQ(observations_text({}, Style::Compact), "[]");
}

// workload comes before ms in both forms, so keys are not sorted in this output.
TEST(ObservationsText, CompactAnswerKeepsTheKeyOrder) {
  const std::vector<Observation> h = {{0.25, 48210}, {1.0, 2}};
  EXPECT_EQ(observations_text(h, Style::Compact),
            R"([{"workload":0.25,"ms":48210},{"workload":1.0,"ms":2}])");
}

// Each workload is the shortest text that reads back as the same double.
TEST(ObservationsText, WorkloadsAreWrittenShortestAndReadBackBitForBit) {
  // Whole values keep ".0". The plain form holds up to 1e15 and gives way to the exponent at 1e16,
  // while 0.00001 stays plain where 1e-7 takes the exponent. 5e-324 and 1.7976931348623157e308 are
  // the smallest subnormal and the largest finite double.
  const struct {
    double workload;
    const char* text;
  } cases[] = {{0.25, "0.25"},
               {1.0, "1.0"},
               {0.1, "0.1"},
               {0.30000000000000004, "0.30000000000000004"},
               {1e-7, "1e-7"},
               {0.00001, "0.00001"},
               {123456789.0, "123456789.0"},
               {1e15, "1000000000000000.0"},
               {1e16, "1e16"},
               {1e21, "1e21"},
               {1.5e300, "1.5e300"},
               {-0.0, "-0.0"},
               {5e-324, "5e-324"},
               {1.7976931348623157e308, "1.7976931348623157e308"},
               {0.009999999776482582, "0.009999999776482582"}};
  for (const auto& c : cases) {
    const std::vector<Observation> h = {{c.workload, 1}};
    EXPECT_EQ(observations_text(h, Style::Compact),
              std::string(R"([{"workload":)") + c.text + R"(,"ms":1}])");
    // The text read back is the pretty form, so this also covers reading what Pretty writes.
    const auto back = read_analysis_timings(observations_text(h, Style::Pretty));
    ASSERT_TRUE(back.has_value());
    // memcmp compares the bits, so -0.0 must come back as -0.0, which == could not tell apart from
    // 0.0.
    EXPECT_EQ(std::memcmp(&(*back)[0].workload, &c.workload, sizeof(double)), 0) << c.text;
  }
}

// read holds the expected value on success; error is compared only when read is empty.
struct ObservationCase {
  const char* name;
  const char* argument;
  std::optional<Observation> read;
  const char* error;
};

void PrintTo(const ObservationCase& c, std::ostream* out) {
  *out << c.name;
}

class ReadObservation : public ::testing::TestWithParam<ObservationCase> {};

TEST_P(ReadObservation, ReadsTheObjectOrThePairOrNamesWhatIsWrong) {
  const auto o = read_observation(json::parse(GetParam().argument));
  if (GetParam().read)
    EXPECT_EQ(o, *GetParam().read);
  else
    EXPECT_EQ(o.error(), GetParam().error);
}

// -0 is read as ms 0, and a negative workload with ms 0 is still read: read_observation checks
// form, not the validity rules that loading applies.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadObservation,
    ::testing::Values(
        ObservationCase{"Object", R"({"workload":0.5,"ms":1200})", Observation{0.5, 1200}, ""},
        ObservationCase{"Pair", "[0.5,1200]", Observation{0.5, 1200}, ""},
        ObservationCase{"WholeWorkload", R"({"workload":2,"ms":3})", Observation{2, 3}, ""},
        ObservationCase{"NegativeZeroMs", R"({"workload":2,"ms":-0})", Observation{2, 0}, ""},
        ObservationCase{"InvalidButReadable", R"({"workload":-1,"ms":0})", Observation{-1, 0}, ""},
        ObservationCase{"MissingMs", R"({"workload":0.5})", std::nullopt, "missing field `ms`"},
        ObservationCase{"MissingWorkload", R"({"ms":5})", std::nullopt, "missing field `workload`"},
        ObservationCase{"PairTooShort", "[0.5]", std::nullopt,
                        "invalid length 1, expected struct Observation with 2 elements"},
        ObservationCase{"AString", R"("0.5")", std::nullopt,
                        "invalid type: a string, expected struct Observation"},
        ObservationCase{"FractionalMs", R"({"workload":0.5,"ms":1.5})", std::nullopt,
                        "invalid type for `ms`: expected a whole number that is not negative, "
                        "found a number with a fraction or exponent"},
        ObservationCase{"NegativeMs", "[0.5,-3]", std::nullopt,
                        "invalid value for `ms`: -3 is negative"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sessions
