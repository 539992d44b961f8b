/*
 * Defines a GObject input stream that passes reads on to another stream until a fixed number of
 * bytes has been delivered, then reports the end. The constructor function sets the base and the
 * limit right after creation, so they must be in place before the first read. Closing is passed on
 * to the base, whose reference is held until dispose.
 */
#include "desktop/bounded_input_stream.h"

#include <algorithm>

namespace {

struct TobrinBoundedInputStream {
    GInputStream parent;
    GInputStream* base;
    guint64 remaining;
};

struct TobrinBoundedInputStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(TobrinBoundedInputStream, tobrin_bounded_input_stream, G_TYPE_INPUT_STREAM)

TobrinBoundedInputStream* bounded(GInputStream* stream)
{
    return reinterpret_cast<TobrinBoundedInputStream*>(stream);
}

gssize bounded_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error)
{
    auto* self = bounded(stream);
    if (self->remaining == 0 || count == 0)
        return 0;
    // The result cannot exceed `count`, so the cast back to gsize loses nothing.
    auto wanted = static_cast<gsize>(std::min<guint64>(count, self->remaining));
    gssize got = g_input_stream_read(self->base, buffer, wanted, cancellable, error);
    // The bytes actually read are counted, as a read may return fewer than wanted. An error (-1)
    // or an early end of the base (0) leaves the count unchanged.
    if (got > 0)
        self->remaining -= static_cast<guint64>(got);
    return got;
}

gboolean bounded_close(GInputStream* stream, GCancellable* cancellable, GError** error)
{
    auto* self = bounded(stream);
    return self->base ? g_input_stream_close(self->base, cancellable, error) : TRUE;
}

void bounded_dispose(GObject* object)
{
    // GInputStream's dispose closes an open stream, and closing needs the base.
    G_OBJECT_CLASS(tobrin_bounded_input_stream_parent_class)->dispose(object);
    // Clearing also nulls the pointer, so a repeated dispose does not release the base twice.
    g_clear_object(&bounded(G_INPUT_STREAM(object))->base);
}

void tobrin_bounded_input_stream_init(TobrinBoundedInputStream* self)
{
    self->base = nullptr;
    self->remaining = 0;
}

void tobrin_bounded_input_stream_class_init(TobrinBoundedInputStreamClass* klass)
{
    G_OBJECT_CLASS(klass)->dispose = bounded_dispose;
    // Only the blocking calls: GInputStream runs the asynchronous ones on its
    // thread pool through these, as the stream is not pollable.
    klass->parent_class.read_fn = bounded_read;
    klass->parent_class.close_fn = bounded_close;
}

} // namespace

namespace tobrin::desktop {

GInputStream* bounded_input_stream_new(GInputStream* base, std::uint64_t limit)
{
    auto* self = static_cast<TobrinBoundedInputStream*>(g_object_new(tobrin_bounded_input_stream_get_type(), nullptr));
    // The caller keeps its own reference and still has to release it.
    self->base = G_INPUT_STREAM(g_object_ref(base));
    self->remaining = limit;
    return G_INPUT_STREAM(self);
}

} // namespace tobrin::desktop
