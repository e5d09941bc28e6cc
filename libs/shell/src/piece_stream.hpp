// The stream a scheme response is read from, over a body it owns.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <string>

namespace shell {

// WebKit reads a scheme's response 8 KiB at a time and sends each read to the page's process
// as one message. A message of more than 4 KiB goes through a shared-memory region of its own
// (created, mapped, copied, unmapped on both sides), which costs more than the bytes do; a
// message within it is written to the socket as it is. So no read returns more than this.
inline constexpr std::size_t kPieceBytes = 4000;

// A new stream that hands out `body` at most `kPieceBytes` a read, without a thread.
GInputStream* piece_stream_new(std::string body);

}  // namespace shell
