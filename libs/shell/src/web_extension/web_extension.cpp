// The shell's web-process extension: it takes a large answer from the shell as a sealed memory
// file, parses it in the page's process and hands the value to the receiver the bridge script
// defined in the main frame; and once the page has let go of such a value, it has the page's
// engine collect it when the shell asks. It defines nothing a page script can reach, and takes
// nothing from the page but that receiver.
//
// Threads: WebKit calls everything here on the web process's main thread, the page's own.
#include <JavaScriptCore/JSBase.h>
#include <dlfcn.h>
#include <gio/gunixfdlist.h>
#include <jsc/jsc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <optional>
#include <string>

#include "answer_delivery.hpp"

namespace {

using namespace shell::delivery;

// The engine's synchronous full collection, which its library exports for debugging but its
// public headers do not declare; looked up when needed, so that an engine without it still
// loads this extension.
constexpr const char* kFullCollectionSymbol = "JSSynchronousGarbageCollectForDebugging";

struct Settings {
  std::string page_prefix;
  std::string receiver;
};

// Set once at initialisation and kept for the process's life.
std::optional<Settings> settings;

void reply(WebKitUserMessage* message, const char* name, const std::string& text) {
  GVariant* parameters = text.empty() ? nullptr : g_variant_new("(s)", text.c_str());
  webkit_user_message_send_reply(message, webkit_user_message_new(name, parameters));
}

// The text mapped read-only for as long as the value is being made from it. The parser reads
// every page, so they are all mapped at once: one call instead of a fault for every few pages.
class Mapping {
 public:
  Mapping(int fd, std::size_t size)
      : size_(size), data_(mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0)) {}
  ~Mapping() {
    if (data_ != MAP_FAILED) munmap(data_, size_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  const char* text() const { return data_ == MAP_FAILED ? nullptr : static_cast<char*>(data_); }

 private:
  std::size_t size_;
  void* data_;
};

// Owns a descriptor taken from the message's list (a duplicate of the list's own).
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string exception_text(JSCContext* context) {
  JSCException* exception = jsc_context_get_exception(context);
  std::string text = exception != nullptr ? jsc_exception_get_message(exception) : "";
  jsc_context_clear_exception(context);
  return text.empty() ? std::string("unknown parse error") : text;
}

// The main frame, when it holds the shell's own page.
WebKitFrame* admitted_main_frame(WebKitWebPage* page) {
  // WebKit 2.50 marks the main-frame accessor deprecated and offers nothing in its place yet; the
  // frame is what a value must go to, and no other.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  const char* uri = frame != nullptr ? webkit_frame_get_uri(frame) : nullptr;
  return uri != nullptr && page_admitted(uri, settings->page_prefix) ? frame : nullptr;
}

// Parses the answer into the main frame's page world and hands it to the receiver.
void deliver(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* descriptors = webkit_user_message_get_fd_list(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(st)")) ||
      descriptors == nullptr || g_unix_fd_list_get_length(descriptors) != 1) {
    reply(message, kNotDelivered, "the message is malformed");
    return;
  }
  const char* id = nullptr;
  guint64 length = 0;
  g_variant_get(parameters, "(&st)", &id, &length);

  WebKitFrame* frame = admitted_main_frame(page);
  if (frame == nullptr) {
    reply(message, kNotDelivered, "the main frame is not the shell's page");
    return;
  }
  const Descriptor fd(g_unix_fd_list_get(descriptors, 0, nullptr));
  if (fd.get() < 0) {
    reply(message, kNotDelivered, "the memory file did not arrive");
    return;
  }
  if (auto refusal = region_refusal(fd.get(), length)) {
    reply(message, kNotDelivered, *refusal);
    return;
  }
  const Mapping mapping(fd.get(), static_cast<std::size_t>(length) + 1);
  if (mapping.text() == nullptr || mapping.text()[length] != '\0') {
    reply(message, kNotDelivered, "the memory file cannot be mapped");
    return;
  }

  JSCContext* context = webkit_frame_get_js_context(frame);
  JSCValue* receiver = jsc_context_get_value(context, settings->receiver.c_str());
  if (receiver == nullptr || !jsc_value_is_function(receiver)) {
    if (receiver != nullptr) g_object_unref(receiver);
    g_object_unref(context);
    reply(message, kNotDelivered, "the page has no receiver");
    return;
  }
  JSCValue* value = jsc_value_new_from_json(context, mapping.text());
  if (value == nullptr) {
    const std::string why = exception_text(context);
    g_object_unref(receiver);
    g_object_unref(context);
    reply(message, kUnreadable, why);
    return;
  }
  JSCValue* taken =
      jsc_value_function_call(receiver, G_TYPE_STRING, id, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  const bool accepted = taken != nullptr && jsc_value_is_boolean(taken) &&
                        jsc_value_to_boolean(taken) &&
                        jsc_context_get_exception(context) == nullptr;
  jsc_context_clear_exception(context);
  if (taken != nullptr) g_object_unref(taken);
  g_object_unref(value);
  g_object_unref(receiver);
  g_object_unref(context);
  if (accepted) {
    reply(message, kDelivered, "");
  } else {
    reply(message, kNotDelivered, "the page is not waiting for that call");
  }
}

// The engine's collection, found once: the engine's own full collection when its library
// exports it, else the public call, which only asks for a collection soon.
using Collection = void (*)(JSContextRef);
Collection full_collection() {
  static const Collection found = [] {
    void* exported = dlsym(RTLD_DEFAULT, kFullCollectionSymbol);
    return exported != nullptr ? reinterpret_cast<Collection>(exported) : &JSGarbageCollect;
  }();
  return found;
}

// The page let go of a capture it no longer shows: a few hundred megabytes of objects, old
// enough that only a full collection frees them. The engine times its full collections by how
// much the last one freed, and the last one, while the page loaded, freed nothing, so it would
// not collect in full again for many minutes while the page only polls; the public call that
// asks for a collection soon (JSGarbageCollect) goes through the same timing, and measured, no
// collection followed it. So the page's engine collects in full now, on the page's thread, which
// costs a few tens of milliseconds once nearly everything in the heap is garbage.
void release(WebKitWebPage* page, WebKitUserMessage* message) {
  WebKitFrame* frame = admitted_main_frame(page);
  if (frame == nullptr) {
    reply(message, kNotDelivered, "the main frame is not the shell's page");
    return;
  }
  // Deprecated for the JSCContext API, which has no counterpart for this.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef context = webkit_frame_get_javascript_global_context(frame);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (context == nullptr) {
    reply(message, kNotDelivered, "the page has no script context");
    return;
  }
  full_collection()(context);
  reply(message, kDelivered, "");
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (std::strcmp(name, kAnswerMessage) == 0) {
    deliver(page, message);
    return TRUE;
  }
  if (std::strcmp(name, kReleaseMessage) == 0) {
    release(page, message);
    return TRUE;
  }
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  // Without the shell's settings the extension stays out of the way, and the shell's answers
  // take the scheme's way.
  if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE(kInitialisationFormat))) {
    return;
  }
  const char* prefix = nullptr;
  const char* receiver = nullptr;
  g_variant_get(data, "(&s&s)", &prefix, &receiver);
  settings = Settings{prefix, receiver};
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
