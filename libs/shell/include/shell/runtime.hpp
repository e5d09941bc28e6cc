// The asynchronous runtime: a worker pool for tasks, a blocking pool for waits, and the way back
// to the main thread. Every member may be used from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace shell {

class Runtime {
 public:
  static constexpr std::size_t kMinWorkers = 2;
  static constexpr std::size_t kBlockingThreads = 8;

  Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Joins the pools: only for owners that end before the process does (tests, test programs).
  ~Runtime();

  std::size_t worker_count() const;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);
  // Queues `job` on the main thread's event loop; it runs after the current callback, even when
  // called from the main thread itself.
  static void post_main(std::function<void()> job);

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace shell
