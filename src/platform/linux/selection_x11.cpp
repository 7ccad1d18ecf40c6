// Xlib's Status macro is needed by XRes.h and taken away by x11_properties.h: both X headers first.
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include "platform/linux/x11_properties.h"
#include "platform/selection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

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

// Drops what lies past `limit`, moving the cut back over continuation bytes so no UTF-8
// character is split (at most three: the longest character has four bytes).
void cut_utf8(std::string& bytes, std::size_t limit) {
  if (bytes.size() <= limit) return;
  std::size_t end = limit;
  while (end > 0 && limit - end < 3 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
  bytes.resize(end);
}

// The X client that created a resource, as the server knows it (its resource-id base); 0 when
// the server cannot say. Window ids alone do not tell: GTK and Qt own selections with a hidden
// window of their own, never with the window the user sees.
XID client_of(Display* display, XID resource) {
  XResClientIdSpec query{resource, XRES_CLIENT_ID_XID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  if (XResQueryClientIds(display, 1, &query, &count, &ids) != Success) return 0;
  XID client = 0;
  for (long i = 0; i < count; ++i) {
    const auto& [owner, length, value] = ids[i];
    if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_XID) client = owner.client;
  }
  XResClientIdsDestroy(count, ids);
  return client;
}

// Without the X-Resource extension nothing proves the owner is the frontmost program: the
// selection then counts as someone else's.
bool same_client(Display* display, Window a, Window b) {
  int event_base = 0, error_base = 0;
  if (!XResQueryExtension(display, &event_base, &error_base)) return false;
  const XID client = client_of(display, a);
  return client != 0 && client == client_of(display, b);
}

struct Property {
  Atom type = None;
  std::string bytes;
  bool more = false;  // the property holds more than was read
};

struct Transfer {
  Atom type = None;
  std::string bytes;
  bool cut = false;
};

class SelectionReader {
 public:
  SelectionReader(Display* display, Clock::time_point deadline) : display_(display), deadline_(deadline) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, 0);
    // Incremental transfers announce each chunk with a property change on our window.
    XSelectInput(display_, window_, PropertyChangeMask);
    property_ = x11::atom(display_, "TAVRO_SELECTION");
    incr_ = x11::atom(display_, "INCR");
  }
  ~SelectionReader() { XDestroyWindow(display_, window_); }
  SelectionReader(const SelectionReader&) = delete;
  SelectionReader& operator=(const SelectionReader&) = delete;

  // Nothing when the owner refuses this target; fails on the time-out or a broken transfer.
  core::Result<std::optional<Transfer>> convert(Atom target) {
    XConvertSelection(display_, XA_PRIMARY, target, property_, window_, CurrentTime);
    XFlush(display_);
    XEvent event{};
    if (!next_event(event, [&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.requestor == window_; })) {
      return core::fail("The selection owner did not answer in time");
    }
    if (event.xselection.property == None) return std::optional<Transfer>();
    // One byte beyond the limit tells a selection of exactly the limit from a longer one.
    Property first = take_property(kSelectionByteLimit + 1);
    if (first.type == incr_) return read_incrementally();
    Transfer whole{first.type, std::move(first.bytes), first.more};
    return std::optional<Transfer>(std::move(whole));
  }

 private:
  // Reads at most `limit` bytes (rounded up to whole 32-bit units, Xlib's measure) and deletes
  // the property when it was read to the end; deleting is what asks an incremental owner for more.
  Property take_property(std::size_t limit) {
    Property out;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const long units = static_cast<long>((limit + 3) / 4);
    if (XGetWindowProperty(display_, window_, property_, 0, units, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success) {
      out.type = type;
      out.more = after > 0;
      if (data != nullptr && format == 8) out.bytes.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    return out;
  }

  // ICCCM INCR: the owner writes chunk after chunk into the property, each after we deleted the
  // last; an empty chunk ends the transfer. Owners use it for large selections. Past the limit we
  // stop asking: the owner gives up on its own once we are gone.
  core::Result<std::optional<Transfer>> read_incrementally() {
    Transfer transfer;
    for (;;) {
      XEvent event{};
      const bool chunk = next_event(event, [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
               e.xproperty.state == PropertyNewValue;
      });
      if (!chunk) return core::fail("The selection owner stopped sending before the end");
      Property part = take_property(kSelectionByteLimit + 1 - transfer.bytes.size());
      if (part.bytes.empty()) break;
      transfer.type = part.type;
      transfer.bytes += part.bytes;
      if (part.more || transfer.bytes.size() > kSelectionByteLimit) {
        transfer.cut = true;
        break;
      }
    }
    return std::optional<Transfer>(std::move(transfer));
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

SelectionText owned_by(SelectionOwner owner) {
  SelectionText out;
  out.owner = owner;
  return out;
}

SelectionText as_text(Transfer transfer) {
  SelectionText out = owned_by(SelectionOwner::FrontmostClient);
  out.cut = transfer.cut || transfer.bytes.size() > kSelectionByteLimit;
  if (transfer.type == XA_STRING) {
    // One byte per character: any cut is on a character boundary.
    transfer.bytes.resize(std::min(transfer.bytes.size(), kSelectionByteLimit));
    out.text = latin1_to_utf8(transfer.bytes);
  } else {
    cut_utf8(transfer.bytes, kSelectionByteLimit);
    out.text = std::move(transfer.bytes);
  }
  return out;
}

}  // namespace

core::Result<SelectionText> read_frontmost_selection(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto display = x11::open_display();
  if (!display) return core::fail("Cannot open the X display");
  Display* d = display.get();
  const Window owner = XGetSelectionOwner(d, XA_PRIMARY);
  if (owner == None) return SelectionText{};
  const Window front = x11::active_window(d);
  if (front == None || !same_client(d, owner, front)) return owned_by(SelectionOwner::OtherClient);

  SelectionReader reader(d, deadline);
  for (const Atom target : {x11::atom(d, "UTF8_STRING"), XA_STRING}) {
    auto transfer = reader.convert(target);
    if (!transfer) return core::fail(transfer.error());
    if (!*transfer) continue;
    // Another program may have taken the selection while we asked: its text is not ours to read.
    if (XGetSelectionOwner(d, XA_PRIMARY) != owner) return owned_by(SelectionOwner::OtherClient);
    return as_text(std::move(**transfer));
  }
  return owned_by(SelectionOwner::FrontmostClient);
}

}  // namespace platform
