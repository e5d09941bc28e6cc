// The stream answers are served from: read the way WebKit reads it (asynchronously, 8 KiB asked
// each time), it gives the body back intact and never more than a piece at once.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "piece_stream.hpp"

namespace {

// Each read asks for 8 KiB, as WebKit does.
constexpr gsize kAsked = 8192;

// `largest` is the biggest byte count a single read returned.
struct Reading {
  std::string bytes;
  gsize largest = 0;
  std::optional<std::string> error;
};

// Lives on read_all's stack. `buffer` is reused for every read, so the state must outlive every
// pending read.
struct ReadState {
  GInputStream* stream;
  GCancellable* cancellable;
  char buffer[kAsked];
  Reading reading;
  bool done = false;
};

void read_next(ReadState* state);

// A result of 0 means end of stream and a negative one means failure; both end the reading, and
// only a failure leaves a message. Otherwise the bytes are appended and the next read is started.
void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<ReadState*>(data);
  GError* error = nullptr;
  const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (got <= 0) {
    if (error != nullptr) state->reading.error = error->message;
    g_clear_error(&error);
    state->done = true;
    return;
  }
  state->reading.bytes.append(state->buffer, static_cast<std::size_t>(got));
  state->reading.largest = std::max(state->reading.largest, static_cast<gsize>(got));
  read_next(state);
}

void read_next(ReadState* state) {
  g_input_stream_read_async(state->stream, state->buffer, kAsked, G_PRIORITY_DEFAULT,
                            state->cancellable, on_read, state);
}

// Reads to the end through the main context, one read at a time.
Reading read_all(GInputStream* stream, GCancellable* cancellable = nullptr) {
  // The loop below blocks until `done`, so no read can finish after this stack state is gone.
  ReadState state{stream, cancellable, {}, {}};
  read_next(&state);
  while (!state.done) g_main_context_iteration(nullptr, TRUE);
  return state.reading;
}

TEST(PieceStream, GivesTheBodyBackAPieceAtATime) {
  const std::size_t piece = shell::kPieceBytes;
  // Sizes around the piece boundary: empty, one byte, one short of a piece, exactly one piece, one
  // over, several pieces plus a remainder, and about a million bytes.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, piece - 1, piece, piece + 1,
                                 3 * piece + 7, std::size_t{1'000'003}}) {
    std::string body(size, '\0');
    // Varied bytes, NULs included, so a lost, repeated or reordered piece changes the result.
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 7 + i / 251);
    GInputStream* stream = shell::piece_stream_new(body);
    const Reading reading = read_all(stream);
    g_object_unref(stream);
    EXPECT_FALSE(reading.error) << size;
    EXPECT_EQ(reading.bytes, body) << size;
    EXPECT_LE(reading.largest, piece) << size;
  }
}

TEST(PieceStream, ACancelledReadFails) {
  GInputStream* stream = shell::piece_stream_new(std::string(10'000, 'x'));
  GCancellable* cancellable = g_cancellable_new();
  // Cancelled before the first read, so that read fails at once and returns no bytes.
  g_cancellable_cancel(cancellable);
  const Reading reading = read_all(stream, cancellable);
  EXPECT_TRUE(reading.error.has_value());
  EXPECT_TRUE(reading.bytes.empty());
  g_object_unref(cancellable);
  g_object_unref(stream);
}

}  // namespace
