#include "capture/json_writer.hpp"
#include "updates/updates.hpp"

namespace updates {

std::string UpdateStatus::to_json() const {
  std::string out;
  capture::JsonWriter w(out);
  w.begin_object();
  w.field("available", available);
  w.field("checked", checked);
  w.end_object();
  return out;
}

std::string DownloadProgress::to_json() const {
  std::string out;
  capture::JsonWriter w(out);
  w.begin_object();
  w.field("downloaded", downloaded);
  w.field("total", total);
  w.end_object();
  return out;
}

UpdateStatus Updates::record(std::optional<std::string> version) {
  UpdateStatus recorded{std::move(version), true};
  if (auto locked = status_.lock()) **locked = recorded;
  return recorded;
}

UpdateStatus Updates::status() {
  if (auto locked = status_.lock()) return **locked;
  return UpdateStatus{};
}

}  // namespace updates
