#include "answer_sender.hpp"

#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <expected>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "answer_delivery.hpp"
#include "thread_handover.hpp"

namespace shell {

namespace {

using Done = std::function<void(SentAnswer)>;

// A large copy into a fresh memory file spends most of its time in the kernel handing out
// pages, which it does for several threads side by side: the text goes in through a shared
// mapping, a slice per thread (one per core, eight at most: for 100 MB eight took about 34 ms
// against 44 ms for four), each slice checked for a NUL while it is being copied. Memory files
// have no size limit, so a page written through the mapping can only fail to come as any other
// memory of the process would.
constexpr std::size_t kCopyThreads = 8;
constexpr std::size_t kPage = 4096;

// Copies `text` to `to` and says whether it held no NUL.
bool copy_without_nul(std::string_view text, char* to) {
  constexpr std::size_t kPiece = 256 * 1024;  // checked while it is still in the cache
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    const std::size_t length = std::min(kPiece, text.size() - at);
    if (std::memchr(text.data() + at, '\0', length) != nullptr) return false;
    std::memcpy(to + at, text.data() + at, length);
  }
  return true;
}

// A sealed memory file holding `body` and the NUL the parser needs after it, or why there is
// none.
std::expected<int, std::string> sealed_copy(std::string_view body) {
  const int fd = memfd_create("tovrin-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::unexpected(std::string("no memory file could be made"));
  const std::size_t size = body.size() + 1;  // the file's growth fills the last byte with NUL
  void* mapped = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
    mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (mapped == MAP_FAILED) {
    close(fd);
    return std::unexpected(std::string("no memory file could hold the answer"));
  }
  auto* to = static_cast<char*>(mapped);
  const std::size_t threads =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kCopyThreads);
  const std::size_t slice = std::max(kPage, (body.size() / threads + kPage - 1) / kPage * kPage);
  std::atomic<bool> clean = true;
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(threads);
    for (std::size_t at = slice; at < body.size(); at += slice) {
      const auto copy_slice = [&, at] {
        if (!copy_without_nul(body.substr(at, slice), to + at)) clean = false;
      };
      try {
        helpers.emplace_back(copy_slice);
      } catch (const std::system_error&) {
        copy_slice();  // no thread to spare: this one copies the slice too
      }
    }
    if (!copy_without_nul(body.substr(0, slice), to)) clean = false;
  }
  // The seals take only a file that no one can still write through a mapping.
  munmap(mapped, size);
  if (!clean) {
    close(fd);
    return std::unexpected(std::string("the answer holds a NUL byte"));
  }
  if (!delivery::seal_region(fd)) {
    close(fd);
    return std::unexpected(std::string("the memory file could not be sealed"));
  }
  return fd;
}

std::string reply_text(WebKitUserMessage* reply) {
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) return {};
  const char* text = nullptr;
  g_variant_get(parameters, "(&s)", &text);
  return text;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Done> done(static_cast<Done*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (reply == nullptr) {
    // Among others WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE: the extension was not loaded.
    std::string why = error != nullptr ? error->message : "no reply";
    g_clear_error(&error);
    (*done)({SentAnswer::Kind::NotDelivered, std::move(why)});
    return;
  }
  const std::string_view name = webkit_user_message_get_name(reply);
  SentAnswer sent{SentAnswer::Kind::NotDelivered, reply_text(reply)};
  if (name == delivery::kDelivered) sent.kind = SentAnswer::Kind::Delivered;
  if (name == delivery::kUnreadable) sent.kind = SentAnswer::Kind::Unreadable;
  g_object_unref(reply);
  (*done)(std::move(sent));
}

}  // namespace

namespace {

// One answer on its way: the memory file is filled on worker threads, since writing 100 MB
// takes long enough to be seen in the window; the rest happens on the main thread. GTask hands
// it to its pool thread and back, and each side marks the hand-over for ThreadSanitizer.
struct Sending {
  WebKitWebView* view;  // a reference of our own
  std::string id;
  std::shared_ptr<const std::string> body;
  Done done;
  std::expected<int, std::string> filled = std::unexpected(std::string());  // by the worker
};

void fill_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  handover::take_over(data);
  auto* sending = static_cast<Sending*>(data);
  sending->filled = sealed_copy(*sending->body);
  handover::hand_over(data);
  g_task_return_boolean(task, TRUE);
}

void on_filled(GObject*, GAsyncResult*, gpointer data) {
  handover::take_over(data);
  const std::unique_ptr<Sending> sending(static_cast<Sending*>(data));
  if (!sending->filled) {
    g_object_unref(sending->view);
    sending->done({SentAnswer::Kind::NotDelivered, std::move(sending->filled.error())});
    return;
  }
  const int fd = *sending->filled;
  GUnixFDList* descriptors = g_unix_fd_list_new_from_array(&fd, 1);  // owns fd from here
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      delivery::kAnswerMessage,
      g_variant_new("(st)", sending->id.c_str(), static_cast<guint64>(sending->body->size())),
      descriptors);
  g_object_unref(descriptors);
  webkit_web_view_send_message_to_page(sending->view, message, nullptr, on_reply,
                                       std::make_unique<Done>(std::move(sending->done)).release());
  g_object_unref(sending->view);
}

}  // namespace

void send_answer_to_page(WebKitWebView* view, std::string_view call_id,
                         std::shared_ptr<const std::string> body,
                         std::function<void(SentAnswer)> done) {
  g_object_ref(view);
  auto sending = std::make_unique<Sending>(
      Sending{view, std::string(call_id), std::move(body), std::move(done)});
  Sending* raw = sending.get();
  // The task's callback owns `sending` and runs once, on this (the main) thread.
  GTask* task = g_task_new(nullptr, nullptr, on_filled, sending.release());
  g_task_set_task_data(task, raw, nullptr);
  handover::hand_over(raw);
  g_task_run_in_thread(task, fill_in_thread);
  g_object_unref(task);
}

}  // namespace shell
