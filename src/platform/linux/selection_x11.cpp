#include "platform/selection.h"

#include <poll.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string_view>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// ICCCM's string types: UTF-8 first; plain STRING is Latin-1 by definition.
std::string latin1_to_utf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (const char c : latin1) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

struct Property {
  Atom type = None;
  std::string bytes;
};

class SelectionReader {
 public:
  SelectionReader(Display* display, Clock::time_point deadline) : display_(display), deadline_(deadline) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, 0);
    // Incremental transfers announce each chunk with a property change on our window.
    XSelectInput(display_, window_, PropertyChangeMask);
    property_ = XInternAtom(display_, "TAVRO_SELECTION", False);
    incr_ = XInternAtom(display_, "INCR", False);
  }
  ~SelectionReader() { XDestroyWindow(display_, window_); }
  SelectionReader(const SelectionReader&) = delete;
  SelectionReader& operator=(const SelectionReader&) = delete;

  // Nothing when the owner refuses this target; fails on the time-out or a broken transfer.
  core::Result<std::optional<std::string>> convert(Atom target) {
    XConvertSelection(display_, XA_PRIMARY, target, property_, window_, CurrentTime);
    XFlush(display_);
    XEvent event{};
    if (!next_event(event, [&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.requestor == window_; })) {
      return core::fail("The selection owner did not answer in time");
    }
    if (event.xselection.property == None) return std::optional<std::string>();
    Property first = take_property();
    if (first.type == incr_) return read_incrementally();
    if (first.type == XA_STRING) return std::optional<std::string>(latin1_to_utf8(first.bytes));
    return std::optional<std::string>(std::move(first.bytes));
  }

 private:
  // Reads and deletes our property; deleting is what asks an incremental owner for more.
  Property take_property() {
    Property out;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window_, property_, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success) {
      out.type = type;
      if (data != nullptr && format == 8) out.bytes.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    return out;
  }

  // ICCCM INCR: the owner writes chunk after chunk into the property, each after we deleted the
  // last; an empty chunk ends the transfer. Owners use it for large selections.
  core::Result<std::optional<std::string>> read_incrementally() {
    std::string text;
    Atom type = None;
    for (;;) {
      XEvent event{};
      const bool chunk = next_event(event, [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
               e.xproperty.state == PropertyNewValue;
      });
      if (!chunk) return core::fail("The selection owner stopped sending before the end");
      Property part = take_property();
      if (part.bytes.empty()) break;
      type = part.type;
      text += part.bytes;
    }
    if (type == XA_STRING) return std::optional<std::string>(latin1_to_utf8(text));
    return std::optional<std::string>(std::move(text));
  }

  // The next event that `wanted` accepts, waiting on the connection until the deadline; other
  // events are dropped (this connection has no other business).
  template <typename Wanted>
  bool next_event(XEvent& event, Wanted wanted) {
    for (;;) {
      while (XPending(display_) > 0) {
        XNextEvent(display_, &event);
        if (wanted(event)) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    }
  }

  Display* display_;
  Clock::time_point deadline_;
  Window window_ = None;
  Atom property_ = None;
  Atom incr_ = None;
};

}  // namespace

core::Result<SelectionText> read_primary_selection(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return core::fail("Cannot open the X display");
  if (XGetSelectionOwner(display.get(), XA_PRIMARY) == None) return SelectionText{};

  SelectionReader reader(display.get(), deadline);
  for (const Atom target : {XInternAtom(display.get(), "UTF8_STRING", False), XA_STRING}) {
    auto text = reader.convert(target);
    if (!text) return core::fail(text.error());
    if (*text) return SelectionText{std::move(*text)};
  }
  return SelectionText{};
}

}  // namespace platform
