// The shell's side of a large answer's way to the page: through a sealed memory file to the
// shell's web-process extension, instead of piece by piece as a scheme response.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace shell {

// An answer this long or longer goes to the extension; a shorter one costs less as a scheme
// response than a memory file and a message each way.
inline constexpr std::size_t kLargeAnswerBytes = 256 * 1024;

struct SentAnswer {
  enum class Kind {
    Delivered,     // the page's receiver holds the parsed value
    Unreadable,    // the text is not JSON; `text` is the parser's message
    NotDelivered,  // nothing reached the page (no extension, page gone, refused, a NUL in the
                   // text): `text` says why
  };
  Kind kind;
  std::string text;
};

// Hands `body`, the answer of the call `call_id`, to the page shown in `view`. `done` runs once,
// on the main thread, after this returns. Called on the main thread.
void send_answer_to_page(WebKitWebView* view, std::string_view call_id,
                         std::shared_ptr<const std::string> body,
                         std::function<void(SentAnswer)> done);

}  // namespace shell
