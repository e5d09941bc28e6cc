// The analog SDK binding against the stand-in library: every load outcome, the reads and the
// release of everything a failed load took.
#include <gtest/gtest.h>

#include <functional>

#include "analog_stand_in.hpp"
#include "tovrin_windows.h"
#ifndef _WIN32
#include "win32/testing.hpp"
#endif

namespace capture {
namespace {

using namespace capture::testing;
using tovrin::testing::program_file;
using Kind = AnalogSdkStatus::Kind;

// A build of the SDK that the "no device-list entry point" case loads; it is listed in kSdkFiles,
// so every failed load is also checked for having released it.
const std::filesystem::path kWithoutDeviceList = program_file(TOVRIN_ANALOG_WITHOUT_DEVICE_LIST);

// Copies each UTF-16 code unit of the path into a WCHAR string, the form the wide-character
// library calls below take.
std::basic_string<WCHAR> wide(const std::filesystem::path& p) {
  const std::u16string units = p.u16string();
  return {units.begin(), units.end()};
}

#ifdef _WIN32
// Only Windows needs this file, because elsewhere without_version makes the missing entry point by
// failing the simulated GetProcAddress.
const std::filesystem::path kWithoutVersion = program_file(TOVRIN_ANALOG_WITHOUT_VERSION);
// Every SDK file the loader may have opened.
const std::filesystem::path kSdkFiles[] = {kStandInPath, kWithoutDeviceList, kWithoutVersion};

// True when the library at `path` is not loaded. Only the loader opens the SDK DLLs (the test
// links the control DLL they forward to), so it shows whether the binding released it.
bool library_released(const std::filesystem::path& path) {
  // GetModuleHandleW finds only a module that is already loaded and takes no reference of its own,
  // so the check cannot keep the library loaded.
  return GetModuleHandleW(wide(path).c_str()) == nullptr;
}

// The next load meets an SDK that lacks its version entry point.
void without_version(SdkPlaces& places) {
  places.first_is(kWithoutVersion);
}

// A second location that holds the stand-in SDK.
void stand_in_at_second(SdkPlaces& places) {
  std::filesystem::copy_file(kStandInPath, places.second());
}

// The library search that a bare name goes through finds the stand-in's folder, as it would
// find an installed SDK's; undone when the test ends.
class StandInOnSearchPath {
 public:
  StandInOnSearchPath() { SetDllDirectoryW(wide(kStandInPath.parent_path()).c_str()); }
  ~StandInOnSearchPath() { SetDllDirectoryW(nullptr); }
};
#else
// No separate version-less file here, since without_version arms a simulated GetProcAddress
// failure instead.
const std::filesystem::path kSdkFiles[] = {kStandInPath, kWithoutDeviceList};

// True when nobody but this check holds the library at `path`: after loading and releasing it
// once, a second release is refused.
bool library_released(const std::filesystem::path& path) {
  // Takes its own reference. If this load fails, the library counts as not released.
  const HMODULE module = LoadLibraryExW(wide(path).c_str(), nullptr, 0);
  if (module == nullptr) return false;
  FreeLibrary(module);
  // Worked case: when the binding still holds one reference, the count goes 2 after loading and 1
  // after the first FreeLibrary, so the second FreeLibrary succeeds and this returns false. Only
  // when the count reaches 0 at the first free does the second one fail with ERROR_INVALID_HANDLE.
  return !FreeLibrary(module) && GetLastError() == ERROR_INVALID_HANDLE;
}

void without_version(SdkPlaces&) {
  // The loader's GetProcAddress call fails with ERROR_PROC_NOT_FOUND, which the binding reports as
  // the missing version entry point.
  win32::testing::fail_next("GetProcAddress", 1, ERROR_PROC_NOT_FOUND);
}

void stand_in_at_second(SdkPlaces& places) {
  // A symlink rather than a copy; it still sits at the second location under the SDK's file name.
  std::filesystem::create_symlink(kStandInPath, places.second());
}

// The test links the stand-in under the SDK's own file name, so the system's search finds it
// as it would find an installed SDK.
struct StandInOnSearchPath {};
#endif

class AnalogSdkTest : public ::testing::Test {
 protected:
  AnalogSdkTest() {
    StandIn::reset();
    // places_ was already built by calling nowhere(); this replaces only the first location and
    // leaves second() empty.
    places_.first_is(kStandInPath);
  }
  ~AnalogSdkTest() override { StandIn::reset(); }

  // Aborts on failure instead of using ASSERT, because an ASSERT cannot return from a function
  // that returns a value. ADD_FAILURE first records the kind, as an integer, and the message.
  AnalogSdk load() {
    auto sdk = load_analog_sdk();
    if (!sdk) {
      ADD_FAILURE() << "the load failed: " << static_cast<int>(sdk.error().kind) << " "
                    << sdk.error().message;
      std::abort();
    }
    return std::move(*sdk);
  }

#ifndef _WIN32
  // Declared before places_, so it is constructed first and destroyed last.
  win32::testing::SimScope scope_;
#endif
  SdkPlaces places_;
};

TEST_F(AnalogSdkTest, EveryFailedLoadGivesItsStatusAndLeavesNothingLoaded) {
  struct Case {
    const char* what;
    std::function<void(SdkPlaces&)> setup;
    AnalogSdkStatus expected;
    // The same count is expected for both initialise and uninitialise, so every initialise must
    // have been undone.
    std::int64_t initialisations;  // calls of initialise, each to be undone
  };
  const TovrinStandInDevice wooting{kWootingVendor, kWooting60HeProduct, "Wooting 60HE", 1};
  // Same vendor, but a different product and name, so count_distinct_analog_devices counts it
  // apart from `wooting`.
  const TovrinStandInDevice other{kWootingVendor, 0x1312, "Wooting 80HE", 2};
  const Case cases[] = {
      {"no library anywhere", [](SdkPlaces& p) { p.nowhere(); }, {Kind::NotInstalled, {}}, 0},
      {"a file that cannot be loaded",
       [](SdkPlaces& p) { p.unloadable(); },
       {Kind::RestartRequired, {}},
       0},
      {"a folder at the second location",
       [](SdkPlaces& p) {
         p.nowhere();
         // A directory at the second location gives NotInstalled, like no file at all, while an
         // unloadable file gives RestartRequired.
         std::filesystem::create_directory(p.second());
       },
       {Kind::NotInstalled, {}},
       0},
      {"no version entry point", without_version,
       AnalogSdkStatus::failed("The Analog SDK is missing its version entry point."), 0},
      {"no device-list entry point", [](SdkPlaces& p) { p.first_is(kWithoutDeviceList); },
       AnalogSdkStatus::failed("The Analog SDK is missing an expected function."), 0},
      {"major version 1", [](SdkPlaces&) { tovrin_analog_stand_in_set_version(1); },
       AnalogSdkStatus::incompatible(
           "The installed Analog SDK reports major version 1; tovrin supports 0."),
       0},
      {"major version -1", [](SdkPlaces&) { tovrin_analog_stand_in_set_version(-1); },
       AnalogSdkStatus::incompatible(
           "The installed Analog SDK reports major version -1; tovrin supports 0."),
       0},
      {"initialise finds no device",
       [](SdkPlaces&) { tovrin_analog_stand_in_set_initialise_result(-1999); },
       {Kind::NoDevice, {}},
       1},
      {"initialise counts 0 devices",
       [](SdkPlaces&) { tovrin_analog_stand_in_set_initialise_result(0); },
       {Kind::NoDevice, {}},
       1},
      {"initialise finds no plugin",
       [](SdkPlaces&) { tovrin_analog_stand_in_set_initialise_result(-1995); },
       {Kind::PluginMissing, {}},
       1},
      {"initialise fails", [](SdkPlaces&) { tovrin_analog_stand_in_set_initialise_result(-1997); },
       AnalogSdkStatus::failed("The Analog SDK reported a failure."), 1},
      {"initialise gives an unknown code",
       [](SdkPlaces&) { tovrin_analog_stand_in_set_initialise_result(-5); },
       AnalogSdkStatus::failed("The Analog SDK returned error -5."), 1},
      {"a device count but no entries",
       [](SdkPlaces&) { tovrin_analog_stand_in_set_initialise_result(1); },
       {Kind::NoDevice, {}},
       1},
      {"a negative entry count",
       [&](SdkPlaces&) {
         StandIn::keyboard();
         // Initialise succeeds with one device, so the expected single initialise must still be
         // undone when the device list then returns a negative code.
         tovrin_analog_stand_in_set_device_list_result(-1997);
       },
       {Kind::NoDevice, {}},
       1},
      {"two different keyboards",
       [&](SdkPlaces&) {
         tovrin_analog_stand_in_set_initialise_result(2);
         // The initialise count matches the two entries; they differ in product and name, so the
         // load refuses them.
         StandIn::devices({wooting, other});
       },
       AnalogSdkStatus::failed(
           "Connect one analog keyboard at a time to keep its measurements separate."),
       1},
      {"the key-code mode refused",
       [](SdkPlaces&) {
         StandIn::keyboard();
         // The key-code mode call is the step after a good device list, so one initialise has to
         // be undone here too.
         tovrin_analog_stand_in_set_keycode_mode_result(-1992);
       },
       AnalogSdkStatus::failed("The requested Analog SDK feature is unavailable on this platform."),
       1},
      {"the key-code mode answers 0",
       [](SdkPlaces&) {
         StandIn::keyboard();
         // An answer of 0 is not accepted; it falls back to the generic numbered sentence.
         tovrin_analog_stand_in_set_keycode_mode_result(0);
       },
       AnalogSdkStatus::failed("The Analog SDK returned error 0."), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn::reset();
    places_.first_is(kStandInPath);
    std::filesystem::remove_all(places_.second());
    c.setup(places_);
    auto sdk = load_analog_sdk();
#ifndef _WIN32
    // Clears any simulated failure the load did not use up, so library_released's own
    // LoadLibraryExW and FreeLibrary calls run undisturbed.
    win32::testing::clear_failures();
#endif
    ASSERT_FALSE(sdk.has_value());
    EXPECT_EQ(sdk.error(), c.expected);
    EXPECT_EQ(StandIn::calls("wooting_analog_initialise"), c.initialisations);
    EXPECT_EQ(StandIn::calls("wooting_analog_uninitialise"), c.initialisations);
    EXPECT_FALSE(tovrin_analog_stand_in_initialised());
    // Every SDK file is checked, whichever of them the loader opened.
    for (const auto& file : kSdkFiles) EXPECT_TRUE(library_released(file)) << file;
  }
}

TEST_F(AnalogSdkTest, OneKeyboardLoadsInScanCodeModeAndReadsItsOwnId) {
  StandIn::keyboard();
  AnalogSdk sdk = load();
  EXPECT_EQ(sdk.keyboard_name, "Wooting 60HE");
  EXPECT_EQ(sdk.devices, 1u);
  EXPECT_EQ(sdk.device_id, kWootingDeviceId);
  EXPECT_EQ(tovrin_analog_stand_in_last_device_list_length(), 16);
  EXPECT_TRUE(tovrin_analog_stand_in_last_device_list_was_clear());
  EXPECT_EQ(tovrin_analog_stand_in_last_keycode_mode(), 1);
  EXPECT_TRUE(tovrin_analog_stand_in_initialised());
  // The loader got the very library this test controls.
  EXPECT_EQ(StandIn::loads(), 1);

  AnalogReadings readings;
  ASSERT_TRUE(read_analog_buffer(sdk, readings).has_value());
  EXPECT_EQ(tovrin_analog_stand_in_last_read_device(), kWootingDeviceId);
  // 32 pairs per read; UsesOnlyTheFirst32Pairs relies on this limit.
  EXPECT_EQ(tovrin_analog_stand_in_last_read_length(), 32);

  unload_analog_sdk(sdk);
  EXPECT_EQ(StandIn::calls("wooting_analog_uninitialise"), 1);
  EXPECT_FALSE(tovrin_analog_stand_in_initialised());
  EXPECT_TRUE(library_released(kStandInPath));
  // After the first unload, the uninitialise count stays at 1.
  unload_analog_sdk(sdk);  // nothing left to release
  EXPECT_EQ(StandIn::calls("wooting_analog_uninitialise"), 1);
}

TEST_F(AnalogSdkTest, TheSecondLocationServesWhenTheFirstFails) {
  StandIn::keyboard();
  // The first location now names a missing file, so only the copy or link at second() can be
  // loaded.
  places_.nowhere();
  stand_in_at_second(places_);
  AnalogSdk sdk = load();
  EXPECT_EQ(sdk.keyboard_name, "Wooting 60HE");
  EXPECT_EQ(StandIn::loads(), 1);
}

TEST_F(AnalogSdkTest, ReleasingTheSdkUnloadsIt) {
  StandIn::keyboard();
  { AnalogSdk sdk = load(); }
  EXPECT_EQ(StandIn::calls("wooting_analog_uninitialise"), 1);
  EXPECT_TRUE(library_released(kStandInPath));
}

TEST_F(AnalogSdkTest, TheFirstEntryNamesTheKeyboard) {
  struct Case {
    const char* what;
    std::vector<TovrinStandInDevice> devices;
    std::string name;
    std::uint64_t device_id;
  };
  const Case cases[] = {
      // A second keyboard of the same model counts once and is read through "any device".
      {"two identical keyboards",
       {{kWootingVendor, kWooting60HeProduct, "Wooting 60HE", 7},
        {kWootingVendor, kWooting60HeProduct, "Wooting 60HE", 8}},
       "Wooting 60HE",
       0},
      {"a null name", {{kWootingVendor, kWooting60HeProduct, nullptr, 7}}, "", 7},
      {"invalid UTF-8",
       {{kWootingVendor, kWooting60HeProduct, "Board \xFF!", 7}},
       "Board \xEF\xBF\xBD!",
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn::reset();
    // Initialise reports as many devices as the list holds, so any difference in the outcome comes
    // from the entries themselves.
    tovrin_analog_stand_in_set_initialise_result(static_cast<std::int32_t>(c.devices.size()));
    StandIn::devices(c.devices);
    AnalogSdk sdk = load();
    EXPECT_EQ(sdk.keyboard_name, c.name);
    EXPECT_EQ(sdk.devices, 1u);
    EXPECT_EQ(sdk.device_id, c.device_id);
    AnalogReadings readings;
    ASSERT_TRUE(read_analog_buffer(sdk, readings).has_value());
    EXPECT_EQ(tovrin_analog_stand_in_last_read_device(), c.device_id);
  }
}

TEST_F(AnalogSdkTest, ByDefaultTheLibraryIsFoundByItsName) {
  [[maybe_unused]] const StandInOnSearchPath search;
  set_analog_sdk_locations(default_analog_sdk_locations());
  StandIn::keyboard();
  AnalogSdk sdk = load();
  EXPECT_EQ(sdk.keyboard_name, "Wooting 60HE");
}

TEST_F(AnalogSdkTest, TheThreadsErrorModeIsRestored) {
  DWORD before = 0;
  // SetThreadErrorMode returns the previous mode in `before`; the test first sets a known mode.
  ASSERT_TRUE(SetThreadErrorMode(SEM_NOOPENFILEERRORBOX, &before));
  places_.nowhere();
  (void)load_analog_sdk();
  DWORD after = 0;
  ASSERT_TRUE(SetThreadErrorMode(before, &after));
  // Setting `before` back both restores the thread's original mode and returns the mode the failed
  // load left behind, which must be the one set above.
  EXPECT_EQ(after, static_cast<DWORD>(SEM_NOOPENFILEERRORBOX));
}

class AnalogReadTest : public AnalogSdkTest {
 protected:
  AnalogSdk keyboard_sdk() {
    StandIn::keyboard();
    return load();
  }

  AnalogSdk sdk_ = keyboard_sdk();
  AnalogReadings readings_{{Control::D, 0.5f}};  // left over from an earlier read
};

TEST_F(AnalogReadTest, KeepsWasdInBufferOrderAndPassesValuesAsRead) {
  // Scan codes 0x11, 0x1E, 0x1F and 0x20 are W, A, S and D. D comes first because it comes first
  // in the buffer. The pair for "1" is dropped, and 1.3 and -0.2 pass unclamped.
  StandIn::buffer({{0x20, 1.3f}, {0x02, 0.9f}, {0x11, -0.2f}, {0x1E, 0.0f}, {0x1F, 0.25f}});
  ASSERT_TRUE(read_analog_buffer(sdk_, readings_).has_value());
  const AnalogReadings expected{
      {Control::D, 1.3f}, {Control::W, -0.2f}, {Control::A, 0.0f}, {Control::S, 0.25f}};
  EXPECT_EQ(readings_, expected);
}

TEST_F(AnalogReadTest, UsesOnlyTheFirst32Pairs) {
  std::vector<std::pair<std::uint16_t, float>> pairs(40, {0x02, 0.5f});  // the "1" key
  pairs[31] = {0x11, 0.75f};
  pairs[32] = {0x1E, 0.5f};
  pairs[39] = {0x1F, 0.5f};
  StandIn::buffer(pairs);
  ASSERT_TRUE(read_analog_buffer(sdk_, readings_).has_value());
  // Only pairs 0 to 31 are used. Index 31 gives W, while A at index 32 and S at index 39 fall past
  // the limit.
  EXPECT_EQ(readings_, (AnalogReadings{{Control::W, 0.75f}}));
}

TEST_F(AnalogReadTest, ForeignCodesOnlyGiveAnEmptyReading) {
  StandIn::buffer({{0x02, 0.5f}, {0x39, 1.0f}, {0x111, 0.3f}});
  ASSERT_TRUE(read_analog_buffer(sdk_, readings_).has_value());
  // No WASD code at all still replaces the leftover D reading with an empty one.
  EXPECT_TRUE(readings_.empty());
}

TEST_F(AnalogReadTest, AFailedReadGivesTheCodesSentenceAndNoReadings) {
  struct Case {
    std::int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {-1998, "The analog device disconnected."},
      {-7, "The Analog SDK returned error -7."},
  };
  StandIn::buffer({{0x11, 0.5f}});
  for (const Case& c : cases) {
    // Arms a single failing read with this code; readings_ is refilled next so the test can show
    // that a failure clears it.
    tovrin_analog_stand_in_fail_reads(c.code, 1);
    readings_ = {{Control::D, 0.5f}};
    const auto read = read_analog_buffer(sdk_, readings_);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().code, c.code);
    EXPECT_EQ(read.error().text, c.text);
    EXPECT_TRUE(readings_.empty());
  }
  // The armed failures are used up, so this read succeeds and yields the one W pair.
  ASSERT_TRUE(read_analog_buffer(sdk_, readings_).has_value());
  EXPECT_EQ(readings_.size(), 1u);
}

TEST(AnalogSdkMessages, EveryResultCodeHasItsSentence) {
  // The known codes from -2000 to -1990 each have their own sentence. -5, -2001 and 3 fall back to
  // the numbered sentence.
  const std::pair<std::int32_t, const char*> cases[] = {
      {-2000, "The Analog SDK is not initialised."},
      {-1999, "No analog devices are connected."},
      {-1998, "The analog device disconnected."},
      {-1997, "The Analog SDK reported a failure."},
      {-1996, "The Analog SDK rejected an argument."},
      {-1995, "The Analog SDK found no plugins. Check that the SDK installed correctly."},
      {-1994, "The Analog SDK is missing an expected function."},
      {-1993, "The Analog SDK has no mapping for a requested key."},
      {-1992, "The requested Analog SDK feature is unavailable on this platform."},
      {-1991, "The installed Analog SDK has an incompatible major version."},
      {-1990, "The Analog SDK library could not be found."},
      {-5, "The Analog SDK returned error -5."},
      {-2001, "The Analog SDK returned error -2001."},
      {3, "The Analog SDK returned error 3."},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(analog_sdk_error_message(code), text) << code;
}

TEST(AnalogDeviceCount, CountsVendorProductAndNameTogether) {
  const AnalogDeviceEntry a{"Wooting 60HE", 1, kWootingVendor, kWooting60HeProduct};
  AnalogDeviceEntry renamed = a;
  renamed.name = "Wooting 60HE+";
  AnalogDeviceEntry other_product = a;
  other_product.product_id = 0x1312;
  AnalogDeviceEntry same_but_id = a;
  same_but_id.device_id = 2;
  EXPECT_EQ(count_distinct_analog_devices({}), 0u);
  // Entries that differ only in device_id count once.
  EXPECT_EQ(count_distinct_analog_devices({a, same_but_id}), 1u);
  EXPECT_EQ(count_distinct_analog_devices({a, renamed}), 2u);
  // a and same_but_id count as one and other_product as another, which gives 2.
  EXPECT_EQ(count_distinct_analog_devices({a, other_product, same_but_id}), 2u);
}

}  // namespace
}  // namespace capture
