// Reading one application's accessibility tree over the AT-SPI D-Bus protocol.
#include <atspi/atspi-constants.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/desktop_context.h"
#include "platform/linux/atspi_bus.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Well-known AT-SPI names: the registry's root object lists one child per application, and the
// null path stands for "no object" wherever a reply must name one.
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
// A hung application must not hold a capture frame for long: every reading has this budget,
// shared by all of its calls.
constexpr auto kReadingBudget = 1500ms;
// Upper bound on a single D-Bus call: call() uses the smaller of this and what is left of the
// reading's budget, so with 1200 ms left a call may take 500 ms, and with 200 ms left only 200 ms.
constexpr auto kLongestCall = 500ms;
// Trees are walked by hand only when an application lacks the Collection interface.
constexpr int kMostNodesWalked = 1500;

// Deleter for VariantPtr, dropping the one reference that a GLib call returned.
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// An accessible object as AT-SPI addresses it: the unique bus name of the application's connection
// plus the object path on it; equality compares both.
struct Ref {
  std::string bus;
  std::string path;
  bool operator==(const Ref&) const = default;
};

// Null and "" both become nullopt, so every caller treats an empty string the same as an absent
// one.
std::optional<std::string> nonempty(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  return std::string(text);
}

// Every D-Bus query of one read_accessible call goes through this class, and all of them share the
// single deadline fixed at construction. Each method turns a failed or timed-out call into an
// empty result (nullopt, an empty vector, false or no bits), so callers carry on with whatever
// they already have.
class Reader {
 public:
  // The budget starts counting when the Reader is built, not at its first call.
  explicit Reader(GDBusConnection* bus) : bus_(bus), deadline_(Clock::now() + kReadingBudget) {}

  // The error is discarded, so a null result covers every failure: no reply, a D-Bus error, or a
  // reply not of reply_type. NO_AUTO_START keeps a name without an owner from being activated by
  // the call.
  VariantPtr call(const Ref& object, const char* interface, const char* method, GVariant* args,
                  const char* reply_type) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) {
      // args is consumed by the call it was made for; when that call is skipped, sinking and then
      // unreffing frees a floating value from g_variant_new.
      if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
      return nullptr;
    }
    const int timeout = static_cast<int>(std::min<long long>(left, kLongestCall.count()));
    return VariantPtr(g_dbus_connection_call_sync(bus_, object.bus.c_str(), object.path.c_str(), interface, method,
                                                  args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  timeout, nullptr, nullptr));
  }

  // The strings are borrowed (&s&o) from the array and copied into each Ref before the iterator
  // moves on; entries at the null path are dropped.
  std::vector<Ref> refs(GVariant* array) {
    std::vector<Ref> result;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(&iter, "(&s&o)", &bus, &path)) {
      if (std::string_view(path) != kNullPath) result.push_back({bus, path});
    }
    return result;
  }

  std::vector<Ref> children(const Ref& object) {
    auto reply = call(object, kAccessible, "GetChildren", nullptr, "(a(so))");
    if (!reply) return {};
    VariantPtr array(g_variant_get_child_value(reply.get(), 0));
    return refs(array.get());
  }

  // AT-SPI sends a state set as 32-bit words, word 0 for states 0–31 and word 1 for 32–63, so bit
  // n of the result is state n; any further words are ignored.
  std::bitset<64> state(const Ref& object) {
    std::bitset<64> bits;
    auto reply = call(object, kAccessible, "GetState", nullptr, "(au)");
    if (!reply) return bits;
    VariantPtr array(g_variant_get_child_value(reply.get(), 0));
    const gsize count = g_variant_n_children(array.get());
    for (gsize i = 0; i < count && i < 2; ++i) {
      VariantPtr word(g_variant_get_child_value(array.get(), i));
      const std::uint64_t value = g_variant_get_uint32(word.get());
      // For example, word 1 holding 0x1 is shifted by 32 and sets bit 32.
      bits |= std::bitset<64>(value << (32 * i));
    }
    return bits;
  }

  // Properties.Get answers (v): child 0 is the variant, and g_variant_get_variant unwraps the
  // value inside it.
  VariantPtr property(const Ref& object, const char* interface, const char* name) {
    auto reply = call(object, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), "(v)");
    if (!reply) return nullptr;
    VariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
    return VariantPtr(g_variant_get_variant(boxed.get()));
  }

  // A value that is not a string, like an empty one, gives nullopt.
  std::optional<std::string> text_property(const Ref& object, const char* name) {
    auto value = property(object, kAccessible, name);
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
    return nonempty(g_variant_get_string(value.get(), nullptr));
  }

  // A parent at the null path or the registry root counts as none, which ends any upward walk.
  std::optional<Ref> parent(const Ref& object) {
    auto value = property(object, kAccessible, "Parent");
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(so)"))) return std::nullopt;
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    g_variant_get(value.get(), "(&s&o)", &bus, &path);
    if (std::string_view(path) == kNullPath || std::string_view(path) == kRootPath) return std::nullopt;
    return Ref{bus, path};
  }

  std::optional<std::string> string_result(const Ref& object, const char* interface, const char* method) {
    auto reply = call(object, interface, method, nullptr, "(s)");
    if (!reply) return std::nullopt;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return nonempty(text);
  }

  // True only when the exact interface name is in the object's list; a failed call gives false.
  bool implements(const Ref& object, std::string_view interface) {
    auto reply = call(object, kAccessible, "GetInterfaces", nullptr, "(as)");
    if (!reply) return false;
    VariantPtr names(g_variant_get_child_value(reply.get(), 0));
    GVariantIter iter;
    g_variant_iter_init(&iter, names.get());
    const gchar* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name)) {
      if (interface == name) return true;
    }
    return false;
  }

  // Asks the daemon of this same connection which process owns the given unique bus name.
  std::optional<std::int32_t> pid_of(const std::string& bus_name) {
    auto reply = call(Ref{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), "(u)");
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return static_cast<std::int32_t>(pid);
  }

  // The first objects below `scope` in the given states (and, when given, of the given role).
  std::optional<std::vector<Ref>> matches(const Ref& scope, std::initializer_list<AtspiStateType> states,
                                          std::optional<AtspiRole> role, int count) {
    // State n sets bit n%32 of word n/32, so state 32 sets bit 0 of word 1; roles use four words
    // the same way, so a role numbered 100 would set bit 4 of word 3.
    std::int32_t state_words[2] = {0, 0};
    for (auto s : states) state_words[s / 32] |= static_cast<std::int32_t>(1u << (s % 32));
    std::int32_t role_words[4] = {0, 0, 0, 0};
    if (role) role_words[*role / 32] |= static_cast<std::int32_t>(1u << (*role % 32));
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    GVariantBuilder interfaces;
    g_variant_builder_init(&interfaces, G_VARIANT_TYPE("as"));
    // Rule fields in order: states and their match type, attributes (left empty) and theirs, roles
    // and theirs, interfaces (left empty) and theirs, then invert = FALSE. MATCH_ALL asks for
    // every listed state; the single role uses MATCH_ANY.
    GVariant* rule = g_variant_new(
        "(@aii@a{ss}i@aii@asib)",
        g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, state_words, 2, sizeof(std::int32_t)),
        ATSPI_Collection_MATCH_ALL, g_variant_builder_end(&attributes), ATSPI_Collection_MATCH_ALL,
        g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, role_words, 4, sizeof(std::int32_t)),
        role ? ATSPI_Collection_MATCH_ANY : ATSPI_Collection_MATCH_ALL, g_variant_builder_end(&interfaces),
        ATSPI_Collection_MATCH_ALL, FALSE);
    // After the rule come the canonical sort order, the largest number of results, and TRUE to
    // search nested objects too. A failed call, such as one to an application without Collection,
    // gives nullopt, which differs from an empty list of matches.
    auto reply = call(scope, "org.a11y.atspi.Collection", "GetMatches",
                      g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule,
                                    static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), count, TRUE),
                      "(a(so))");
    if (!reply) return std::nullopt;
    VariantPtr array(g_variant_get_child_value(reply.get(), 0));
    return refs(array.get());
  }

  // An empty match list from Collection means nothing is focused and ends here; only a failed
  // query falls through to the walk below.
  std::optional<Ref> focused_below(const Ref& window) {
    if (auto found = matches(window, {ATSPI_STATE_FOCUSED}, std::nullopt, 1)) {
      if (found->empty()) return std::nullopt;
      return found->front();
    }
    // Without Collection: depth first through what is showing.
    std::vector<Ref> pending{window};
    // Each node popped costs a GetState and a GetChildren call, so the walk stops at
    // kMostNodesWalked nodes or, in effect, when the shared deadline has run out.
    for (int walked = 0; !pending.empty() && walked < kMostNodesWalked; ++walked) {
      Ref node = std::move(pending.back());
      pending.pop_back();
      const auto bits = state(node);
      // The window itself is never returned, and it is descended even when it is not SHOWING.
      if (node != window && bits.test(ATSPI_STATE_FOCUSED)) return node;
      // A node that is not showing is skipped together with everything below it.
      if (node != window && !bits.test(ATSPI_STATE_SHOWING)) continue;
      auto below = children(node);
      // Children are pushed in reverse so the first child is popped next, giving a depth-first
      // walk in child order.
      pending.insert(pending.end(), below.rbegin(), below.rend());
    }
    return std::nullopt;
  }

  // Joins the text of each selection with newlines, skipping selections whose call fails, whose
  // range is empty or reversed, or whose text is empty; nullopt when nothing is left.
  std::optional<std::string> selected_text(const Ref& element) {
    auto count = call(element, "org.a11y.atspi.Text", "GetNSelections", nullptr, "(i)");
    if (!count) return std::nullopt;
    gint32 selections = 0;
    g_variant_get(count.get(), "(i)", &selections);
    std::string joined;
    for (gint32 i = 0; i < selections; ++i) {
      auto range = call(element, "org.a11y.atspi.Text", "GetSelection", g_variant_new("(i)", i), "(ii)");
      if (!range) continue;
      gint32 start = 0, end = 0;
      g_variant_get(range.get(), "(ii)", &start, &end);
      if (end <= start) continue;
      auto text = call(element, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", start, end), "(s)");
      if (!text) continue;
      const gchar* piece = nullptr;
      g_variant_get(text.get(), "(&s)", &piece);
      if (piece == nullptr || *piece == '\0') continue;
      if (!joined.empty()) joined += '\n';
      joined += piece;
    }
    if (joined.empty()) return std::nullopt;
    return joined;
  }

  // Chromium names the page's address `URI` (its `DocURL` is empty); Firefox `DocURL`.
  std::optional<std::string> document_attribute(const Ref& document) {
    // URI is tried before DocURL, and the first non-empty value wins.
    auto reply = call(document, "org.a11y.atspi.Document", "GetAttributes", nullptr, "(a{ss})");
    if (!reply) return std::nullopt;
    VariantPtr attributes(g_variant_get_child_value(reply.get(), 0));
    for (const char* key : {"URI", "DocURL"}) {
      const gchar* value = nullptr;
      if (g_variant_lookup(attributes.get(), key, "&s", &value) && value != nullptr && *value != '\0') return value;
    }
    return std::nullopt;
  }

  // The page the window shows: a browser keeps a document per tab (Firefox) or per frame, and only
  // the visible tab's is SHOWING; the outermost comes first in canonical order.
  std::optional<std::string> showing_document_url(const Ref& window) {
    // Up to four showing web documents are asked in canonical order until one of them yields an
    // address.
    auto documents = matches(window, {ATSPI_STATE_SHOWING}, ATSPI_ROLE_DOCUMENT_WEB, 4);
    if (!documents) return std::nullopt;
    for (const Ref& document : *documents) {
      if (auto url = document_attribute(document)) return url;
    }
    return std::nullopt;
  }

  // The nearest document at or above `element`, up to the window.
  std::optional<std::string> document_url_from(const Ref& element, const Ref& window) {
    // Checks the element itself first, then climbs at most 64 levels, stopping after the window or
    // when parent() reports none.
    std::optional<Ref> at = element;
    for (int depth = 0; at && depth < 64; ++depth) {
      if (implements(*at, "org.a11y.atspi.Document")) {
        if (auto url = document_attribute(*at)) return url;
      }
      if (*at == window) break;
      at = parent(*at);
    }
    return std::nullopt;
  }

  // Chromium leaves its tree empty (a frame's children are the null object) until some client
  // asks an object of it for its attributes; name, role, state or text calls do not wake it. Once
  // woken it stays so for the life of the process.
  bool wake(const Ref& app) { return call(app, kAccessible, "GetAttributes", nullptr, "(a{ss})") != nullptr; }

  // True only while more than `margin` remains before the deadline.
  bool time_left(std::chrono::milliseconds margin) const { return Clock::now() + margin < deadline_; }

 private:
  GDBusConnection* bus_;
  Clock::time_point deadline_;
};

// Bus names are unique per connection and never reused, so a name's process never changes, and
// an application woken once (see Reader::wake) stays awake.
struct KnownApps {
  // Guards both containers; it is held only around lookups and inserts, never across a D-Bus call.
  std::mutex mutex;
  std::map<std::string, std::int32_t> pids;
  std::set<std::string> woken;
};

// A function-local static: one instance per process, initialized once even under concurrent first
// calls.
KnownApps& known_apps() {
  static KnownApps known;
  return known;
}

// The lock is released during the D-Bus query, so two threads may both ask for the same name;
// emplace then keeps the value stored first.
std::optional<std::int32_t> cached_pid(Reader& reader, const std::string& bus_name) {
  KnownApps& known = known_apps();
  {
    std::lock_guard lock(known.mutex);
    if (auto it = known.pids.find(bus_name); it != known.pids.end()) return it->second;
  }
  auto pid = reader.pid_of(bus_name);
  if (!pid) return std::nullopt;
  std::lock_guard lock(known.mutex);
  // Past 512 entries the map is emptied as a whole rather than trimmed.
  if (known.pids.size() > 512) known.pids.clear();
  known.pids.emplace(bus_name, *pid);
  return pid;
}

// True when this call woke the application, whose tree then takes a moment to appear.
bool woke_now(Reader& reader, const Ref& app) {
  // wake() runs without the lock, so two readings may both wake the same application; insert's
  // second flag lets only one of them report that it did.
  KnownApps& known = known_apps();
  {
    std::lock_guard lock(known.mutex);
    if (known.woken.contains(app.bus)) return false;
  }
  if (!reader.wake(app)) return false;  // asked again at the next reading
  std::lock_guard lock(known.mutex);
  if (known.woken.size() > 512) known.woken.clear();
  return known.woken.insert(app.bus).second;
}

// Returns the first registered application whose bus name belongs to pid; each name not yet cached
// costs one query.
std::optional<Ref> application_of(Reader& reader, std::int32_t pid) {
  for (const Ref& app : reader.children(Ref{kRegistry, kRootPath})) {
    if (cached_pid(reader, app.bus) == pid) return app;
  }
  return std::nullopt;
}

// An ACTIVE window wins; otherwise the first window whose Name equals the hint, and with no hint
// nothing is returned.
std::optional<Ref> focused_window(Reader& reader, const Ref& app, const std::optional<std::string>& hint) {
  auto windows = reader.children(app);
  for (const Ref& window : windows) {
    if (reader.state(window).test(ATSPI_STATE_ACTIVE)) return window;
  }
  if (!hint) return std::nullopt;
  for (const Ref& window : windows) {
    if (reader.text_property(window, "Name") == hint) return window;
  }
  return std::nullopt;
}

// A tree just woken appears within 4–20 ms, and the first look can still miss the document.
std::optional<std::string> document_after_waking(Reader& reader, const Ref& window) {
  // Up to ten looks 30 ms apart, each begun only while more than kLongestCall remains, so the wait
  // is at most 300 ms of sleep plus the calls.
  for (int attempt = 0; attempt < 10 && reader.time_left(kLongestCall); ++attempt) {
    std::this_thread::sleep_for(30ms);
    if (auto url = reader.showing_document_url(window)) return url;
  }
  return std::nullopt;
}

}  // namespace

// A missing bus is an error, logged once per process; a pid that is zero or negative, or an
// application or window not found, gives a successful but empty reading.
core::Result<AccessibleReading> read_accessible(std::int32_t pid, const std::optional<std::string>& window_hint) {
  auto bus = atspi::connection();
  if (!bus) {
    atspi::note_unavailable(bus.error());
    return core::fail(bus.error());
  }
  AccessibleReading reading;
  if (pid <= 0) return reading;
  Reader reader(bus->get());
  auto app = application_of(reader, pid);
  if (!app) return reading;
  const bool just_woken = woke_now(reader, *app);
  auto window = focused_window(reader, *app, window_hint);
  if (!window) return reading;
  reading.window_title = reader.text_property(*window, "Name");
  // The address comes first from the showing document, then, right after a wake, from repeated
  // looks, and last from the focused element's ancestors.
  reading.document_url = reader.showing_document_url(*window);
  if (!reading.document_url && just_woken) reading.document_url = document_after_waking(reader, *window);
  auto element = reader.focused_below(*window);
  if (element) {
    reading.selected_text = reader.selected_text(*element);
    // focused_element holds the element's role name, with its Description as the fallback.
    reading.focused_element = reader.string_result(*element, kAccessible, "GetRoleName");
    if (!reading.focused_element) reading.focused_element = reader.text_property(*element, "Description");
    if (!reading.document_url) reading.document_url = reader.document_url_from(*element, *window);
  }
  return reading;
}

}  // namespace platform
