// The libcurl functions the program calls, each handing over to libcurl's own, which is loaded
// the first time any of them is called. Linked in, libcurl and the libraries it stands on
// (GnuTLS and p11-kit among them) run their constructors before main: some 20 ms of every start,
// spent before the window can be made. The program's first request (the update check) goes out
// from a worker thread once the window is up.
//
// Thread safety: the library is loaded once, under the function-local static's own guard.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

constexpr const char* kLibrary = "libcurl.so.4";

struct Functions {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

template <typename Function>
bool find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// Null when libcurl cannot be loaded or lacks a function: every call then fails as libcurl's
// own do when they cannot start (a null handle, CURLE_FAILED_INIT, CURLUE_OUT_OF_MEMORY).
const Functions* library() {
  static const Functions* const loaded = []() -> const Functions* {
    // Never closed: libcurl's handles and its global state live as long as the process.
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static Functions functions;
    const bool complete = find(handle, "curl_global_init", functions.global_init) &&
                          find(handle, "curl_easy_init", functions.easy_init) &&
                          find(handle, "curl_easy_setopt", functions.easy_setopt) &&
                          find(handle, "curl_easy_perform", functions.easy_perform) &&
                          find(handle, "curl_easy_getinfo", functions.easy_getinfo) &&
                          find(handle, "curl_easy_cleanup", functions.easy_cleanup) &&
                          find(handle, "curl_easy_strerror", functions.easy_strerror) &&
                          find(handle, "curl_slist_append", functions.slist_append) &&
                          find(handle, "curl_slist_free_all", functions.slist_free_all) &&
                          find(handle, "curl_url", functions.url) &&
                          find(handle, "curl_url_set", functions.url_set) &&
                          find(handle, "curl_url_get", functions.url_get) &&
                          find(handle, "curl_url_cleanup", functions.url_cleanup) &&
                          find(handle, "curl_free", functions.free);
    return complete ? &functions : nullptr;
  }();
  return loaded;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const Functions* curl = library();
  return curl != nullptr ? curl->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const Functions* curl = library();
  return curl != nullptr ? curl->easy_init() : nullptr;
}

// The one argument after the option has the type the option's number range gives, as libcurl
// reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const Functions* curl = library();
  if (curl == nullptr) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = curl->easy_setopt(handle, option, va_arg(arguments, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = curl->easy_setopt(handle, option, va_arg(arguments, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = curl->easy_setopt(handle, option, va_arg(arguments, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = curl->easy_setopt(handle, option, va_arg(arguments, curl_off_t));
  } else {
    result = curl->easy_setopt(handle, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return result;
}

CURLcode curl_easy_perform(CURL* handle) {
  const Functions* curl = library();
  return curl != nullptr ? curl->easy_perform(handle) : CURLE_FAILED_INIT;
}

// Every piece of information is written through the pointer given after it.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const Functions* curl = library();
  if (curl == nullptr) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, info);
  const CURLcode result = curl->easy_getinfo(handle, info, va_arg(arguments, void*));
  va_end(arguments);
  return result;
}

void curl_easy_cleanup(CURL* handle) {
  if (const Functions* curl = library()) curl->easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  const Functions* curl = library();
  return curl != nullptr ? curl->easy_strerror(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const Functions* curl = library();
  return curl != nullptr ? curl->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (const Functions* curl = library()) curl->slist_free_all(list);
}

CURLU* curl_url() {
  const Functions* curl = library();
  return curl != nullptr ? curl->url() : nullptr;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  const Functions* curl = library();
  return curl != nullptr ? curl->url_set(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned int flags) {
  const Functions* curl = library();
  return curl != nullptr ? curl->url_get(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_url_cleanup(CURLU* url) {
  if (const Functions* curl = library()) curl->url_cleanup(url);
}

void curl_free(void* pointer) {
  if (const Functions* curl = library()) curl->free(pointer);
}

}  // extern "C"
