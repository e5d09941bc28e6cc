#include "kernel_objects.hpp"

#include <map>

namespace win32::detail {
namespace {

// Multiples of 4 like Windows handles, never reused in a process.
constexpr UINT_PTR kFirstHandle = 0x1000;
constexpr UINT_PTR kHandleStep = 4;

struct Table {
  std::map<HANDLE, KernelObject> objects;
  UINT_PTR next = kFirstHandle;
};

Table& table() {
  static Table instance;
  return instance;
}

}  // namespace

HANDLE add_object(const Lock&, KernelObject object) {
  Table& all = table();
  auto handle = reinterpret_cast<HANDLE>(all.next);
  all.next += kHandleStep;
  all.objects.emplace(handle, std::move(object));
  return handle;
}

KernelObject* find_object(const Lock&, HANDLE handle) {
  auto& objects = table().objects;
  auto it = objects.find(handle);
  return it == objects.end() ? nullptr : &it->second;
}

bool close_object(const Lock&, HANDLE handle) {
  return table().objects.erase(handle) > 0;
}

void close_all_objects(const Lock&) {
  table().objects.clear();
}

}  // namespace win32::detail
