#include "capture/analog_sdk.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <system_error>
#include <tuple>

#include "capture/json_writer.hpp"
#include "platform.hpp"

#ifndef _WIN32
#ifndef TOVRIN_ANALOG_SDK_FOLDER
#error "TOVRIN_ANALOG_SDK_FOLDER names the folder the SDK installs its library in"
#endif
#endif

namespace capture {

namespace {

constexpr std::string_view kLibraryName = "wooting_analog_sdk";
#ifdef _WIN32
constexpr std::string_view kInstallFolder = "C:\\Program Files\\wooting-analog-sdk";
constexpr std::string_view kInstalledFileName = "wooting_analog_sdk.dll";
#else
constexpr std::string_view kInstallFolder = TOVRIN_ANALOG_SDK_FOLDER;
constexpr std::string_view kInstalledFileName = "libwooting_analog_sdk.so";
#endif

constexpr std::int32_t kSupportedMajorVersion = 0;
constexpr std::int32_t kScanCodeSet1 = 1;
constexpr std::int32_t kKeycodeModeAccepted = 1;
constexpr std::int32_t kNoDevices = -1999;
constexpr std::int32_t kNoPlugins = -1995;
constexpr std::size_t kDeviceListLength = 16;

constexpr std::string_view kMissingVersion = "The Analog SDK is missing its version entry point.";
constexpr std::string_view kMissingFunction = "The Analog SDK is missing an expected function.";
constexpr std::string_view kOneKeyboardOnly =
    "Connect one analog keyboard at a time to keep its measurements separate.";

// The device-info record as the SDK publishes it (its C layout).
struct SdkDeviceInfo {
  std::uint16_t vendor_id;
  std::uint16_t product_id;
  const char* manufacturer_name;
  const char* device_name;
  std::uint64_t device_id;
  std::int32_t device_type;  // a C enum
};

using VersionFn = std::int32_t (*)();
using InitialiseFn = std::int32_t (*)();
using SetKeycodeModeFn = std::int32_t (*)(std::int32_t mode);
using DeviceInfoFn = std::int32_t (*)(SdkDeviceInfo** buffer, std::int32_t length);

struct EntryPoints {
  VersionFn version = nullptr;
  InitialiseFn initialise = nullptr;
  AnalogUninitialiseFn uninitialise = nullptr;
  SetKeycodeModeFn set_keycode_mode = nullptr;
  AnalogReadFullBufferFn read_full_buffer_device = nullptr;
  DeviceInfoFn get_connected_devices_info = nullptr;
};

struct Locations {
  std::mutex mutex;
  AnalogSdkLocations current = default_analog_sdk_locations();
};

Locations& locations() {
  static Locations instance;
  return instance;
}

std::basic_string<WCHAR> wide_path(const std::filesystem::path& p) {
  const std::u16string units = p.u16string();
  return {units.begin(), units.end()};
}

// Loads with the thread's critical-error dialogs suppressed, so a damaged or missing file never
// puts a dialog in front of the player.
HMODULE load_quietly(const std::filesystem::path& p) {
  DWORD previous = 0;
  const bool suppressed = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous) != FALSE;
  const std::basic_string<WCHAR> name = wide_path(p);
  HMODULE module = LoadLibraryExW(name.c_str(), nullptr, 0);
  if (suppressed) SetThreadErrorMode(previous, nullptr);
  return module;
}

template <class Fn>
bool resolve(HMODULE module, const char* name, Fn& entry) {
  entry = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  return entry != nullptr;
}

// Resolved in the order the SDK's entry points are listed; the version is looked up first so a
// library without one is told apart from one that lacks a later call.
std::expected<EntryPoints, AnalogSdkStatus> resolve_entry_points(HMODULE module) {
  EntryPoints e;
  if (!resolve(module, "wooting_analog_version", e.version))
    return std::unexpected(AnalogSdkStatus::failed(std::string(kMissingVersion)));
  if (!resolve(module, "wooting_analog_initialise", e.initialise) ||
      !resolve(module, "wooting_analog_uninitialise", e.uninitialise) ||
      !resolve(module, "wooting_analog_set_keycode_mode", e.set_keycode_mode) ||
      !resolve(module, "wooting_analog_read_full_buffer_device", e.read_full_buffer_device) ||
      !resolve(module, "wooting_analog_get_connected_devices_info", e.get_connected_devices_info))
    return std::unexpected(AnalogSdkStatus::failed(std::string(kMissingFunction)));
  return e;
}

std::vector<AnalogDeviceEntry> read_device_entries(DeviceInfoFn get_connected_devices_info) {
  std::array<SdkDeviceInfo*, kDeviceListLength> buffer{};
  const std::int32_t filled = get_connected_devices_info(buffer.data(), kDeviceListLength);
  const std::size_t n = std::clamp<std::int32_t>(filled, 0, kDeviceListLength);
  std::vector<AnalogDeviceEntry> entries;
  for (std::size_t i = 0; i < n; ++i) {
    const SdkDeviceInfo* info = buffer[i];
    if (info == nullptr) continue;
    entries.push_back({info->device_name ? valid_utf8(info->device_name) : std::string(),
                       info->device_id, info->vendor_id, info->product_id});
  }
  return entries;
}

std::string incompatible_version_text(std::int32_t version) {
  return "The installed Analog SDK reports major version " + std::to_string(version) +
         "; tovrin supports " + std::to_string(kSupportedMajorVersion) + ".";
}

AnalogSdkStatus initialise_failure(std::int32_t rc) {
  if (rc == kNoDevices) return {AnalogSdkStatus::Kind::NoDevice, {}};
  if (rc == kNoPlugins) return {AnalogSdkStatus::Kind::PluginMissing, {}};
  return AnalogSdkStatus::failed(analog_sdk_error_message(rc));
}

bool names_a_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

AnalogSdkLocations default_analog_sdk_locations() {
  return {std::filesystem::path(kLibraryName),
          std::filesystem::path(kInstallFolder) / kInstalledFileName};
}

AnalogSdkLocations analog_sdk_locations() {
  std::lock_guard lock(locations().mutex);
  return locations().current;
}

void set_analog_sdk_locations(AnalogSdkLocations l) {
  std::lock_guard lock(locations().mutex);
  locations().current = std::move(l);
}

AnalogLibrary& AnalogLibrary::operator=(AnalogLibrary&& other) noexcept {
  if (this != &other) {
    reset();
    module_ = std::exchange(other.module_, nullptr);
  }
  return *this;
}

void AnalogLibrary::reset() {
  if (module_ != nullptr) FreeLibrary(static_cast<HMODULE>(std::exchange(module_, nullptr)));
}

AnalogInitialisation& AnalogInitialisation::operator=(AnalogInitialisation&& other) noexcept {
  if (this != &other) {
    reset();
    uninitialise_ = std::exchange(other.uninitialise_, nullptr);
  }
  return *this;
}

void AnalogInitialisation::reset() {
  if (uninitialise_ != nullptr) std::exchange(uninitialise_, nullptr)();
}

std::expected<AnalogSdk, AnalogSdkStatus> load_analog_sdk() {
  const AnalogSdkLocations where = analog_sdk_locations();
  HMODULE module = load_quietly(where.first);
  if (module == nullptr) module = load_quietly(where.second);
  if (module == nullptr) {
    return std::unexpected(AnalogSdkStatus{names_a_file(where.second)
                                               ? AnalogSdkStatus::Kind::RestartRequired
                                               : AnalogSdkStatus::Kind::NotInstalled,
                                           {}});
  }
  // From here on every early return releases what was taken, in reverse order: `initialised`
  // (declared after `library`) goes first.
  AnalogSdk sdk;
  sdk.library = AnalogLibrary(module);

  const auto entry = resolve_entry_points(module);
  if (!entry) return std::unexpected(entry.error());

  const std::int32_t version = entry->version();
  if (version != kSupportedMajorVersion)
    return std::unexpected(AnalogSdkStatus::incompatible(incompatible_version_text(version)));

  const std::int32_t rc = entry->initialise();
  sdk.initialisation = AnalogInitialisation(entry->uninitialise);
  if (rc < 0) return std::unexpected(initialise_failure(rc));
  if (rc == 0) return std::unexpected(AnalogSdkStatus{AnalogSdkStatus::Kind::NoDevice, {}});

  const std::vector<AnalogDeviceEntry> entries =
      read_device_entries(entry->get_connected_devices_info);
  const std::size_t distinct = count_distinct_analog_devices(entries);
  if (distinct >= 2) return std::unexpected(AnalogSdkStatus::failed(std::string(kOneKeyboardOnly)));
  if (entries.empty()) return std::unexpected(AnalogSdkStatus{AnalogSdkStatus::Kind::NoDevice, {}});

  // Several entries of one model are read through device id 0, which the SDK takes as "any".
  sdk.keyboard_name = entries.front().name;
  sdk.device_id = entries.size() == 1 ? entries.front().device_id : 0;

  const std::int32_t mode = entry->set_keycode_mode(kScanCodeSet1);
  if (mode != kKeycodeModeAccepted)
    return std::unexpected(AnalogSdkStatus::failed(analog_sdk_error_message(mode)));

  sdk.devices = distinct;
  sdk.read_full_buffer_device = entry->read_full_buffer_device;
  return sdk;
}

std::expected<void, AnalogReadError> read_analog_buffer(AnalogSdk& sdk, AnalogReadings& readings) {
  readings.clear();
  const std::int32_t r = sdk.read_full_buffer_device(sdk.codes.data(), sdk.values.data(),
                                                     kAnalogBufferLength, sdk.device_id);
  if (r < 0) return std::unexpected(AnalogReadError{analog_sdk_error_message(r), r});
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(r), kAnalogBufferLength);
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto control = control_from_scan_code(sdk.codes[i]))
      readings.emplace_back(*control, sdk.values[i]);
  }
  return {};
}

void unload_analog_sdk(AnalogSdk& sdk) {
  sdk.initialisation.reset();
  sdk.library.reset();
  sdk.read_full_buffer_device = nullptr;
}

std::string analog_sdk_error_message(std::int32_t code) {
  switch (code) {
    case -2000:
      return "The Analog SDK is not initialised.";
    case -1999:
      return "No analog devices are connected.";
    case -1998:
      return "The analog device disconnected.";
    case -1997:
      return "The Analog SDK reported a failure.";
    case -1996:
      return "The Analog SDK rejected an argument.";
    case -1995:
      return "The Analog SDK found no plugins. Check that the SDK installed correctly.";
    case -1994:
      return "The Analog SDK is missing an expected function.";
    case -1993:
      return "The Analog SDK has no mapping for a requested key.";
    case -1992:
      return "The requested Analog SDK feature is unavailable on this platform.";
    case -1991:
      return "The installed Analog SDK has an incompatible major version.";
    case -1990:
      return "The Analog SDK library could not be found.";
    default:
      return "The Analog SDK returned error " + std::to_string(code) + ".";
  }
}

std::size_t count_distinct_analog_devices(const std::vector<AnalogDeviceEntry>& entries) {
  std::vector<std::tuple<std::uint16_t, std::uint16_t, std::string_view>> keys;
  for (const AnalogDeviceEntry& e : entries) keys.emplace_back(e.vendor_id, e.product_id, e.name);
  std::sort(keys.begin(), keys.end());
  return static_cast<std::size_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
}

}  // namespace capture
