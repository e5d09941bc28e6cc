// The options by which a test program points the real program at services of the test's choosing,
// read and applied the same way by every such program:
//   --auth-url, --api-url, --api-key   the account and analysis services (all three or none)
//   --ca-file                          the only authorities the account and analysis requests trust
//   --update-endpoint                  an update manifest's address, repeatable (without one there
//                                      is none, so no check leaves the machine)
//   --update-pubkey                    the update public key, in the build setting's form
//   --update-ca                        the only authorities the update requests trust
// Header only: a program that includes it links the cloud client and the shell. Test support only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/testing.hpp"
#include "shell/config.hpp"
#include "shell/updater.hpp"

namespace tovrin_testing {

struct ServiceOptions {
  cloud::CloudConfig services;
  std::optional<std::filesystem::path> ca_file;
  std::vector<std::string> update_endpoints;
  std::optional<std::string> update_pubkey;
  std::optional<std::filesystem::path> update_ca;

  // Takes argv[i] and its value, moving `i` onto the value, when it is one of these options with
  // a value after it; false leaves `i` alone for the program's own options.
  bool take(int argc, char** argv, int& i) {
    if (i + 1 >= argc) return false;
    const std::string_view option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--auth-url") {
      services.authBaseUrl = value;
    } else if (option == "--api-url") {
      services.apiBaseUrl = value;
    } else if (option == "--api-key") {
      services.apiKey = value;
    } else if (option == "--ca-file") {
      ca_file = std::filesystem::path(value);
    } else if (option == "--update-endpoint") {
      update_endpoints.emplace_back(value);
    } else if (option == "--update-pubkey") {
      update_pubkey = value;
    } else if (option == "--update-ca") {
      update_ca = std::filesystem::path(value);
    } else {
      return false;
    }
    ++i;
    return true;
  }

  // False when some but not all of the three service options were given.
  bool complete() const {
    const int given =
        !services.authBaseUrl.empty() + !services.apiBaseUrl.empty() + !services.apiKey.empty();
    return given == 0 || given == 3;
  }

  // Points the cloud client at the services and authorities given; without them the build's own
  // settings stay.
  void apply_to_cloud() const {
    if (!services.authBaseUrl.empty()) cloud::testing::use_config(services);
    if (ca_file) cloud::testing::use_ca_file(*ca_file);
  }

  // The update endpoints always replace the built-in ones; the key only when given.
  void apply_to(shell::Config& config) const {
    config.updater.endpoints = update_endpoints;
    if (update_pubkey) config.updater.pubkey = *update_pubkey;
  }

  void apply_to(shell::UpdaterOptions& updater) const { updater.ca_file = update_ca; }
};

}  // namespace tovrin_testing
