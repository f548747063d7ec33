/*
 * Wraps one accepted socket connection in a GIOStream whose input counts the bytes it reads and
 * whose close reports to an owner. metered_stream_new ties the two GObject types together: the
 * outer stream hands out the metered input for reading and the socket's own output for writing.
 * Blocking and non-blocking reads pass the same check before and the same count after, so the
 * state in the input holds for both. The limit does nothing until metered_stream_arm sets it, and
 * metered_stream_reset then marks where the next message starts. The close callback is cleared as
 * it is used, which is how close and finalize share it.
 */
#include "lib/bridge_stream.h"

#include <gio/gio.h>

namespace {

// The socket's input, metered.
struct ZrMeteredInput {
  // The parent instance has to be the first member: GObject uses one pointer for both types.
  GInputStream parent;
  GInputStream* base;  // the socket connection's input stream (a reference)
  guint64 limit;       // 0 until armed
  guint64 count;       // bytes read since the last reset
  // Set once and never cleared, not even by arming or resetting, because bytes were lost from the
  // stream by then.
  gboolean over;       // a read went past the limit: every read fails
};
struct ZrMeteredInputClass {
  GInputStreamClass parent_class;
};

void zr_metered_input_pollable_init(GPollableInputStreamInterface* iface);

// The pollable interface is added so that non-blocking readers are metered too, not just callers
// of the plain read.
G_DEFINE_TYPE_WITH_CODE(ZrMeteredInput, zr_metered_input, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, zr_metered_input_pollable_init))

ZrMeteredInput* as_input(void* object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, zr_metered_input_get_type(), ZrMeteredInput);
}

// Returns true and fills `error` once the limit has been passed. Readers ask this first, so after
// an overrun the socket is not read again.
bool refused(ZrMeteredInput* self, GError** error) {
  if (!self->over) return false;
  g_set_error(error, G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE, "message larger than %" G_GUINT64_FORMAT " bytes",
              self->limit);
  return true;
}

// Passes end of file (0) and errors (-1) through uncounted. Reaching the limit exactly is allowed:
// with limit 10 and count 8, a read of 2 succeeds, while a read of 5 makes 13 and fails. The bytes
// of that read are already in the caller's buffer, but the caller is told only of the error.
gssize metered(ZrMeteredInput* self, gssize got, GError** error) {
  if (got <= 0) return got;
  self->count += static_cast<guint64>(got);
  if (self->limit != 0 && self->count > self->limit) {
    // Must be set before refused() is called, which fills the error only when it is.
    self->over = TRUE;
    refused(self, error);
    return -1;
  }
  return got;
}

gssize input_read(GInputStream* stream, void* buffer, gsize size, GCancellable* cancellable, GError** error) {
  ZrMeteredInput* self = as_input(stream);
  if (refused(self, error)) return -1;
  return metered(self, g_input_stream_read(self->base, buffer, size, cancellable, error), error);
}

// The socket is closed with the connection's stream, not here.
gboolean input_close(GInputStream*, GCancellable*, GError**) { return TRUE; }

gboolean input_can_poll(GPollableInputStream*) { return TRUE; }

gboolean input_is_readable(GPollableInputStream* stream) {
  ZrMeteredInput* self = as_input(stream);
  // After an overrun this answers true, so that a polling reader goes on to read and meets the
  // error instead of waiting for data.
  return self->over || g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(self->base));
}

// A pollable source hands its stream to the callback, so the base's source is wrapped in one that
// names the metered stream. The cancellable is attached to the wrapper alone, which is enough to
// wake it.
GSource* input_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  ZrMeteredInput* self = as_input(stream);
  GSource* base = g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(self->base), nullptr);
  GSource* source = g_pollable_source_new_full(stream, base, cancellable);
  // The wrapper holds its own reference to the child source.
  g_source_unref(base);
  return source;
}

gssize input_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize size, GError** error) {
  ZrMeteredInput* self = as_input(stream);
  if (refused(self, error)) return -1;
  // No cancellable is passed on: GLib's public non-blocking read checks it before calling this
  // function.
  return metered(
      self, g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(self->base), buffer, size, nullptr, error),
      error);
}

void zr_metered_input_finalize(GObject* object) {
  g_clear_object(&as_input(object)->base);
  G_OBJECT_CLASS(zr_metered_input_parent_class)->finalize(object);
}

// Nothing to set: GObject zeroes a new instance, which means unarmed, count 0 and not over.
void zr_metered_input_init(ZrMeteredInput*) {}

void zr_metered_input_class_init(ZrMeteredInputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = zr_metered_input_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = input_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = input_close;
}

void zr_metered_input_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = input_can_poll;
  iface->is_readable = input_is_readable;
  iface->create_source = input_create_source;
  iface->read_nonblocking = input_read_nonblocking;
}

// The connection: the metered input, the socket's own output.
struct ZrMeteredStream {
  GIOStream parent;
  GSocketConnection* connection;  // a reference
  ZrMeteredInput* input;          // a reference
  zr::lib::StreamClosed closed;   // null once told or forgotten
  void* owner;
  guint64 id;
};
struct ZrMeteredStreamClass {
  GIOStreamClass parent_class;
};

G_DEFINE_TYPE(ZrMeteredStream, zr_metered_stream, G_TYPE_IO_STREAM)

ZrMeteredStream* as_stream(void* object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, zr_metered_stream_get_type(), ZrMeteredStream);
}

// The pointer is cleared before the call, so a callback that leads back here, or a later finalize,
// finds null and does not report twice.
void tell_closed(ZrMeteredStream* self) {
  zr::lib::StreamClosed closed = self->closed;
  self->closed = nullptr;
  if (closed != nullptr) closed(self->owner, self->id);
}

GInputStream* stream_input(GIOStream* stream) { return G_INPUT_STREAM(as_stream(stream)->input); }

GOutputStream* stream_output(GIOStream* stream) {
  return g_io_stream_get_output_stream(G_IO_STREAM(as_stream(stream)->connection));
}

gboolean stream_close(GIOStream* stream, GCancellable* cancellable, GError** error) {
  ZrMeteredStream* self = as_stream(stream);
  // The owner is told even when closing fails; the result and error still go to the caller.
  gboolean closed = g_io_stream_close(G_IO_STREAM(self->connection), cancellable, error);
  tell_closed(self);
  return closed;
}

// Closing a socket never blocks: done at once, on the caller's thread (the
// default would close on a worker thread).
void stream_close_async(GIOStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
  // The owner hears of the close before this function returns, but `done` runs later from the main
  // context, as GTask does for a result returned in the same turn.
  GTask* task = g_task_new(stream, cancellable, done, data);
  GError* error = nullptr;
  if (stream_close(stream, cancellable, &error)) {
    g_task_return_boolean(task, TRUE);
  } else {
    // The task takes ownership of the error, so it is not freed here.
    g_task_return_error(task, error);
  }
  g_object_unref(task);
}

gboolean stream_close_finish(GIOStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

// Reports if nothing did so before, and only then drops the references. They are kept until here
// because GIOStream closes an unclosed stream during dispose, which still needs the connection.
void zr_metered_stream_finalize(GObject* object) {
  ZrMeteredStream* self = as_stream(object);
  tell_closed(self);
  g_clear_object(&self->input);
  g_clear_object(&self->connection);
  G_OBJECT_CLASS(zr_metered_stream_parent_class)->finalize(object);
}

void zr_metered_stream_init(ZrMeteredStream*) {}

void zr_metered_stream_class_init(ZrMeteredStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = zr_metered_stream_finalize;
  GIOStreamClass* io = G_IO_STREAM_CLASS(klass);
  io->get_input_stream = stream_input;
  io->get_output_stream = stream_output;
  io->close_fn = stream_close;
  io->close_async = stream_close_async;
  io->close_finish = stream_close_finish;
}

}  // namespace

namespace zr::lib {

// `owner` is kept as a plain pointer without a reference, so it must outlive the stream or call
// metered_stream_forget first.
GIOStream* metered_stream_new(GSocketConnection* connection, StreamClosed closed, void* owner, uint64_t id) {
  ZrMeteredStream* self = as_stream(g_object_new(zr_metered_stream_get_type(), nullptr));
  self->connection = G_SOCKET_CONNECTION(g_object_ref(connection));
  self->input = as_input(g_object_new(zr_metered_input_get_type(), nullptr));
  // The getter only lends the input stream, hence the extra reference that the input's finalize
  // releases.
  self->input->base = G_INPUT_STREAM(g_object_ref(g_io_stream_get_input_stream(G_IO_STREAM(connection))));
  self->closed = closed;
  self->owner = owner;
  self->id = id;
  return G_IO_STREAM(self);
}

void metered_stream_arm(GIOStream* stream, uint64_t limit) {
  ZrMeteredInput* input = as_stream(stream)->input;
  input->limit = limit;
  input->count = 0;
}

void metered_stream_reset(GIOStream* stream) { as_stream(stream)->input->count = 0; }

// Closing and finalizing still work afterwards; they just find no callback.
void metered_stream_forget(GIOStream* stream) { as_stream(stream)->closed = nullptr; }

}  // namespace zr::lib
