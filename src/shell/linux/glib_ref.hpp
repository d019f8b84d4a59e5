// One owned GLib reference (an object, a boxed value, an error, a string) that is released exactly
// once: when its holder goes, is reset or is assigned another. Every early return then releases
// what the function took, and a moved-from holder releases nothing, so no reference is dropped
// twice. A reference that a GTK or WebKit call takes over (its "transfer full" arguments) leaves
// the holder through release().
#pragma once

#include <glib-object.h>

#include <cstddef>
#include <utility>

namespace tamsel::shell {

// `Release` is the function that drops one reference of a T (g_object_unref, g_bytes_unref, ...).
template <typename T, auto Release>
class GlibRef {
public:
    GlibRef() noexcept = default;
    GlibRef(std::nullptr_t) noexcept {}  // so `return nullptr;` gives an empty holder
    // Takes over one reference the caller owns; nullptr holds nothing.
    explicit GlibRef(T* owned) noexcept : held_(owned) {}

    GlibRef(const GlibRef&) = delete;
    GlibRef& operator=(const GlibRef&) = delete;

    GlibRef(GlibRef&& other) noexcept : held_(other.release()) {}
    GlibRef& operator=(GlibRef&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    ~GlibRef() { reset(); }

    T* get() const noexcept { return held_; }
    T* operator->() const noexcept { return held_; }
    explicit operator bool() const noexcept { return held_ != nullptr; }
    friend bool operator==(const GlibRef& ref, std::nullptr_t) noexcept {
        return ref.held_ == nullptr;
    }

    // Gives the reference away without releasing it; the holder is empty afterwards.
    [[nodiscard]] T* release() noexcept { return std::exchange(held_, nullptr); }

    // Releases the reference held (if any) and takes over `owned` instead.
    void reset(T* owned = nullptr) noexcept {
        if (T* old = std::exchange(held_, owned); old != nullptr) Release(old);
    }

    // For a call that hands a new reference back through a `T**` argument (a GError** above
    // all): releases what is held and lets the call fill the holder.
    T** out() noexcept {
        reset();
        return &held_;
    }

private:
    T* held_ = nullptr;
};

template <typename T>
using GObjectRef = GlibRef<T, g_object_unref>;
using GErrorRef = GlibRef<GError, g_error_free>;
using GCharRef = GlibRef<gchar, g_free>;  // a string GLib allocated
using GBytesRef = GlibRef<GBytes, g_bytes_unref>;
using GSourceRef = GlibRef<GSource, g_source_unref>;

}  // namespace tamsel::shell
