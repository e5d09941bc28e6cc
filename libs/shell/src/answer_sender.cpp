#include "answer_sender.hpp"

#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "answer_delivery.hpp"

namespace shell {

namespace {

using Done = std::function<void(SentAnswer)>;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// A sealed memory file holding `body` and the NUL the parser needs after it; -1 on failure.
int sealed_copy(std::string_view body) {
  const int fd = memfd_create("tovrin-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (!write_all(fd, body) || !write_all(fd, std::string_view("", 1)) ||
      !delivery::seal_region(fd)) {
    close(fd);
    return -1;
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

// One answer on its way: the memory file is filled on a worker thread, since writing 100 MB
// takes long enough to be seen in the window; the rest happens on the main thread.
struct Sending {
  WebKitWebView* view;  // a reference of our own
  std::string id;
  std::shared_ptr<const std::string> body;
  Done done;
};

void fill_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  g_task_return_int(task, sealed_copy(*static_cast<Sending*>(data)->body));
}

void on_filled(GObject*, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Sending> sending(static_cast<Sending*>(data));
  const int fd = static_cast<int>(g_task_propagate_int(G_TASK(result), nullptr));
  if (fd < 0) {
    g_object_unref(sending->view);
    sending->done({SentAnswer::Kind::NotDelivered, "no memory file could hold the answer"});
    return;
  }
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
  g_task_run_in_thread(task, fill_in_thread);
  g_object_unref(task);
}

}  // namespace shell
