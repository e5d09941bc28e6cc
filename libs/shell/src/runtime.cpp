/*
 * Runs tasks off the main thread on two asio thread pools: one sized to the machine's hardware
 * threads for ordinary work, and one of kBlockingThreads for work that may block. It also hands
 * jobs to the GLib main loop as one-shot idle callbacks. The destructor joins both pools, so it
 * waits for what was posted to them.
 */
#include "shell/runtime.hpp"

#include <glib.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <memory>
#include <thread>

#include "thread_handover.hpp"

namespace shell {

struct Runtime::Pools {
  asio::thread_pool workers;
  asio::thread_pool blocking;

  Pools(std::size_t worker_count, std::size_t blocking_count)
      : workers(worker_count), blocking(blocking_count) {}
};

namespace {
std::size_t workers_for_machine() {
  // hardware_concurrency may report 0 when it cannot tell; the max then gives kMinWorkers.
  return std::max<std::size_t>(Runtime::kMinWorkers, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime() : pools_(std::make_unique<Pools>(workers_for_machine(), kBlockingThreads)) {}

Runtime::~Runtime() {
  pools_->workers.join();
  pools_->blocking.join();
}

std::size_t Runtime::worker_count() const {
  return workers_for_machine();
}

void Runtime::spawn(std::function<void()> task) {
  asio::post(pools_->workers, std::move(task));
}

void Runtime::spawn_blocking(std::function<void()> task) {
  asio::post(pools_->blocking, std::move(task));
}

void Runtime::post_main(std::function<void()> job) {
  using Job = std::function<void()>;
  // GLib owns the job until the source is removed, which releases it.
  auto boxed = std::make_unique<Job>(std::move(job));
  handover::hand_over(boxed.get());
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        handover::take_over(data);
        (*static_cast<Job*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed.release(),
      [](gpointer data) {
        handover::take_over(data);
        // This temporary deletes the job when GLib drops the source, which happens after the job
        // ran once.
        std::unique_ptr<Job>(static_cast<Job*>(data));
      });
}

}  // namespace shell
