/*
 * A GInputStream subclass that serves a string it owns in slices of at most kPieceBytes, with a
 * read offset that advances on each read. Synchronous reads copy straight from the string.
 * Asynchronous reads run the same copy at once and report through a GTask. finalize deletes the
 * string, and piece_stream_new is where it is set.
 */
#include "piece_stream.hpp"

#include <algorithm>
#include <cstring>

namespace {

struct TovrinPieceStream {
  GInputStream parent;
  // The body is allocated on the heap by piece_stream_new and deleted in finalize. It sits behind
  // a pointer because GLib does not run C++ constructors or destructors on instance structs.
  std::string* body;
  std::size_t offset;
};

struct TovrinPieceStreamClass {
  GInputStreamClass parent;
};

}  // namespace

G_DEFINE_TYPE(TovrinPieceStream, tovrin_piece_stream, G_TYPE_INPUT_STREAM)

namespace {

gssize read_piece(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                  GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  auto* self = reinterpret_cast<TovrinPieceStream*>(stream);
  // Once the offset reaches the end, size is 0, which GIO reads as the end of the stream. For
  // example, a 9000-byte body read 8192 bytes at a time yields 4000, 4000, 1000, then 0.
  const std::size_t size = std::min(
      {static_cast<std::size_t>(count), shell::kPieceBytes, self->body->size() - self->offset});
  std::memcpy(buffer, self->body->data() + self->offset, size);
  self->offset += size;
  return static_cast<gssize>(size);
}

// The bytes are at hand, so a read completes at once; the task hands the result over on the
// next turn of the caller's loop.
void read_piece_async(GInputStream* stream, void* buffer, gsize count, int priority,
                      GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, priority);
  GError* error = nullptr;
  // A cancellation error goes to the task, which takes ownership of it.
  const gssize size = read_piece(stream, buffer, count, cancellable, &error);
  if (size < 0) {
    g_task_return_error(task, error);
  } else {
    g_task_return_int(task, size);
  }
  // The task keeps its own reference until it has delivered the result, so ours can be dropped at
  // once.
  g_object_unref(task);
}

gssize read_piece_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

}  // namespace

static void tovrin_piece_stream_finalize(GObject* object) {
  delete reinterpret_cast<TovrinPieceStream*>(object)->body;
  // The body is freed first, then the parent's finalize is chained.
  G_OBJECT_CLASS(tovrin_piece_stream_parent_class)->finalize(object);
}

static void tovrin_piece_stream_class_init(TovrinPieceStreamClass* type) {
  G_OBJECT_CLASS(type)->finalize = tovrin_piece_stream_finalize;
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(type);
  input->read_fn = read_piece;
  input->read_async = read_piece_async;
  input->read_finish = read_piece_finish;
}

static void tovrin_piece_stream_init(TovrinPieceStream* self) {
  self->body = nullptr;
  self->offset = 0;
}

namespace shell {

GInputStream* piece_stream_new(std::string body) {
  auto* stream =
      reinterpret_cast<TovrinPieceStream*>(g_object_new(tovrin_piece_stream_get_type(), nullptr));
  stream->body = new std::string(std::move(body));
  return G_INPUT_STREAM(stream);
}

}  // namespace shell
