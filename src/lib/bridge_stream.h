// File: lib/bridge_stream.h
//
// The stream of one test-bridge connection, handed to the HTTP server in
// place of the accepted socket's own: the same socket, with two additions.
// What is read is metered, so that a WebSocket message sent in many
// fragments cannot be put together past a limit (the server library bounds
// each frame, never the message they make), and the owner is told once
// when the stream is closed or dropped.
//
// Thread: the window's thread (the GLib main context the bridge runs).
// Closing the stream, also asynchronously, closes the socket on the calling
// thread, so the owner hears of it there.
#pragma once

#include <cstdint>

typedef struct _GIOStream GIOStream;
typedef struct _GSocketConnection GSocketConnection;

namespace zr::lib {

using StreamClosed = void (*)(void* owner, uint64_t id);

// metered_stream_new()
//
// A new stream (one reference, the caller's) over `connection` (the stream
// takes a reference of its own). `closed(owner, id)` runs once, when the
// stream is closed or, unclosed, finalized.
GIOStream* metered_stream_new(GSocketConnection* connection, StreamClosed closed, void* owner, uint64_t id);

// From now on a read that takes the bytes read since the last reset past
// `limit` fails with G_IO_ERROR_MESSAGE_TOO_LARGE, and so does every read
// after it. Arming resets the count.
void metered_stream_arm(GIOStream* stream, uint64_t limit);
void metered_stream_reset(GIOStream* stream);

// The owner is going away: `closed` is no longer called.
void metered_stream_forget(GIOStream* stream);

}  // namespace zr::lib
