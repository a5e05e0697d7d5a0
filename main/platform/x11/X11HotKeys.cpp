// Global hot keys on X11: the program's key codes turned into X keycodes through the XKB key
// names of the current keymap, Alt turned into the X modifier that holds it, passive grabs on the
// root for every lock-modifier combination, the root's key presses turned into the registered ids,
// and the keys that other programs hold kept waiting for a change of the keyboard mapping.
#include "platform/x11/X11HotKeys.h"

// xcb's XKB header names a field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <vector>

namespace platform::x11 {

namespace {

// The program's key codes name physical keys; XKB names them by their place on the keyboard, the
// same whatever layout is loaded.
struct KeyName {
    std::uint32_t code;
    const char* xkbName;
};
constexpr KeyName kKeyNames[] = {
    {18, "AE01"}, {19, "AE02"}, {20, "AE03"}, {21, "AE04"}, {23, "AE05"}, {22, "AE06"},
    {26, "AE07"}, {28, "AE08"}, {25, "AE09"}, {29, "AE10"}, {53, "ESC"},
};

// The program's modifier masks beside Alt, whose X modifier is read from the modifier mapping.
constexpr std::uint32_t kAlt = 2048;
struct ModifierBit {
    std::uint32_t ours;
    std::uint16_t x;
};
constexpr ModifierBit kModifierBits[] = {
    {4096, XCB_MOD_MASK_CONTROL},  // Control
    {512, XCB_MOD_MASK_SHIFT},     // Shift
    {256, XCB_MOD_MASK_4},         // Super
};

// `alt` is the X modifier that holds the Alt keys now.
std::optional<std::uint16_t> xModifiers(std::uint32_t ours, std::uint16_t alt) {
    std::uint16_t x = 0;
    if (ours & kAlt) {
        x |= alt;
        ours &= ~kAlt;
    }
    for (const ModifierBit& bit : kModifierBits) {
        if (ours & bit.ours) {
            x |= bit.x;
            ours &= ~bit.ours;
        }
    }
    if (ours) return std::nullopt;  // a modifier this backend cannot grab
    return x;
}

constexpr std::uint16_t kRealModifiers = 0xff;

// The keys' names as a keyboard's caps show them.
struct KeyLabel {
    std::uint32_t code;
    const char* label;
};
constexpr KeyLabel kKeyLabels[] = {
    {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {23, "5"},   {22, "6"},
    {26, "7"}, {28, "8"}, {25, "9"}, {29, "0"}, {53, "Esc"},
};

struct ContextDeleter {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapDeleter {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};

}  // namespace

std::string keyCaption(std::uint32_t keyCode, std::uint32_t modifiers) {
    std::string caption;
    if (modifiers & 256) caption += "Super+";
    if (modifiers & 4096) caption += "Ctrl+";
    if (modifiers & kAlt) caption += "Alt+";
    if (modifiers & 512) caption += "Shift+";
    for (const KeyLabel& k : kKeyLabels)
        if (k.code == keyCode) return caption + k.label;
    return caption + "key " + std::to_string(keyCode);
}

struct X11HotKeys::Impl {
    struct Registration {
        std::uint32_t id;
        std::uint32_t keyCode;
        std::uint32_t ourModifiers;          // as registered (2048 Alt, ...)
        std::uint16_t modifiers;             // X modifier mask, without lock modifiers
        xcb_keycode_t keycode = 0;           // 0: the key is not on this keyboard
        std::vector<std::uint16_t> grabbed;  // the lock combinations grabbed, each ORed with `modifiers`
        bool down = false;                   // pressed and not yet released: auto-repeat is ignored
        bool taken = false;                  // another program holds it: waits for a mapping change
    };

    XcbConnection& conn;
    int filter = 0;
    std::function<void(std::uint32_t)> handler;
    std::map<std::uint64_t, Registration> registrations;
    std::uint64_t nextHandle = 1;
    std::function<void()> takenObserver;

    std::unique_ptr<xkb_context, ContextDeleter> context;
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap;
    std::int32_t device = -1;
    std::uint8_t xkbFirstEvent = 0;
    bool xkb = false;

    std::uint16_t lockMask = 0;
    std::vector<std::uint16_t> lockCombinations{0};
    std::uint16_t altMask = XCB_MOD_MASK_1;

    explicit Impl(XcbConnection& c) : conn(c) {
        std::uint8_t firstError = 0;
        xkb = xkb_x11_setup_xkb_extension(conn.get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkbFirstEvent,
                                          &firstError) == 1;
        if (xkb) {
            context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
            device = xkb_x11_get_core_keyboard_device_id(conn.get());
            xkb = context && device >= 0;
        }
        if (xkb) {
            // Told when the keyboard or its keymap changes (a new layout, a new device).
            const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
            const std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                           XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                           XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
            xcb_xkb_select_events_details_t details{};
            xcb_xkb_select_events_aux(conn.get(), static_cast<xcb_xkb_device_spec_t>(device), events, 0, events,
                                      mapParts, mapParts, &details);
            // A held key repeats as presses only, without releases in between, so a press of a key
            // already down is recognised as a repeat.
            const std::uint32_t repeat = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
            xcb_discard_reply(
                conn.get(),
                xcb_xkb_per_client_flags(conn.get(), XCB_XKB_ID_USE_CORE_KBD, repeat, repeat, 0, 0, 0).sequence);
        }
        loadKeymap();
        filter = conn.addEventFilter([this](const xcb_generic_event_t& e) { return onEvent(e); });
    }

    ~Impl() {
        conn.removeEventFilter(filter);
        for (auto& [handle, r] : registrations) ungrab(r);
        conn.flush();
    }

    // Without XKB there is no keymap, and every key is refused. A keymap that fails to load keeps
    // the one before.
    void loadKeymap() {
        if (xkb) {
            if (xkb_keymap* fresh =
                    xkb_x11_keymap_new_from_device(context.get(), conn.get(), device, XKB_KEYMAP_COMPILE_NO_FLAGS))
                keymap.reset(fresh);
        }
        loadLockModifiers();
    }

    bool keyHasSymbol(xcb_keycode_t key, xkb_keysym_t symbol) const {
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap.get(), key);
        for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
            const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap.get(), key, layout);
            for (xkb_level_index_t level = 0; level < levels; ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int n = xkb_keymap_key_get_syms_by_level(keymap.get(), key, layout, level, &syms);
                if (std::find(syms, syms + n, symbol) != syms + n) return true;
            }
        }
        return false;
    }

    // The lock modifiers are Lock (Caps Lock) and whichever modifiers hold Num Lock and Scroll
    // Lock in the modifier mapping. A grab must be made with each combination of them, or the key
    // stops working while one of the locks is on. Alt is whichever modifier holds an Alt key (or,
    // with no Alt key bound, a Meta key): usually Mod1, but a user's mapping may move it.
    void loadLockModifiers() {
        std::uint16_t mask = XCB_MOD_MASK_LOCK;
        std::uint16_t alt = 0, meta = 0;
        auto mapping = awaitReply(conn.get(), xcb_get_modifier_mapping(conn.get()), xcb_get_modifier_mapping_reply);
        if (mapping && keymap) {
            const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(mapping.get());
            const int perModifier = mapping->keycodes_per_modifier;
            // Rows 3 to 7 are Mod1 to Mod5; Shift, Lock and Control are never lock candidates here.
            for (int row = 3; row < 8; ++row) {
                const auto bit = static_cast<std::uint16_t>(1u << row);
                for (int i = 0; i < perModifier; ++i) {
                    const xcb_keycode_t key = keys[row * perModifier + i];
                    if (!key) continue;
                    if (keyHasSymbol(key, XKB_KEY_Num_Lock) || keyHasSymbol(key, XKB_KEY_Scroll_Lock)) mask |= bit;
                    if (!alt && (keyHasSymbol(key, XKB_KEY_Alt_L) || keyHasSymbol(key, XKB_KEY_Alt_R))) alt = bit;
                    if (!meta && (keyHasSymbol(key, XKB_KEY_Meta_L) || keyHasSymbol(key, XKB_KEY_Meta_R))) meta = bit;
                }
            }
        }
        lockMask = mask;
        altMask = alt ? alt : meta ? meta : std::uint16_t(XCB_MOD_MASK_1);
        lockCombinations.clear();
        // Every subset of the lock mask.
        for (std::uint16_t subset = mask;; subset = static_cast<std::uint16_t>((subset - 1) & mask)) {
            lockCombinations.push_back(subset);
            if (subset == 0) break;
        }
    }

    xcb_keycode_t keycodeFor(std::uint32_t keyCode) const {
        if (!keymap) return 0;
        for (const KeyName& k : kKeyNames) {
            if (k.code != keyCode) continue;
            const xkb_keycode_t key = xkb_keymap_key_by_name(keymap.get(), k.xkbName);
            return key == XKB_KEYCODE_INVALID || key > 255 ? 0 : static_cast<xcb_keycode_t>(key);
        }
        return 0;
    }

    // Grabs the key with every lock combination; on any refusal, releases what it took and
    // answers false.
    bool grab(Registration& r) {
        std::vector<xcb_void_cookie_t> cookies;
        for (std::uint16_t locks : lockCombinations)
            cookies.push_back(xcb_grab_key_checked(conn.get(), 0, conn.root(), r.modifiers | locks, r.keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        bool refused = false;
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            if (checkRequest(conn.get(), cookies[i]))
                refused = true;
            else
                r.grabbed.push_back(r.modifiers | lockCombinations[i]);
        }
        if (refused) {
            ungrab(r);
            conn.flush();
        }
        r.taken = refused;
        return !refused;
    }

    void ungrab(Registration& r) {
        for (std::uint16_t modifiers : r.grabbed) xcb_ungrab_key(conn.get(), r.keycode, conn.root(), modifiers);
        r.grabbed.clear();
        r.down = false;
    }

    // The keymap changed: keys may sit on other keycodes now, and the lock modifiers and Alt may
    // have moved. Registrations whose grabs no longer fit are grabbed again.
    std::vector<TakenKey> taken() const {
        std::vector<TakenKey> keys;
        for (const auto& [handle, r] : registrations)
            if (r.taken) keys.push_back({r.keyCode, r.ourModifiers});
        return keys;
    }

    void tellTaken(const std::vector<TakenKey>& before) {
        if (takenObserver && taken() != before) {
            auto observer = takenObserver;
            observer();
        }
    }

    // The keyboard mapping changed: keys that other programs held are tried again (the change is
    // often the very program that holds them starting or ending, or the user's new layout).
    void refresh() {
        const std::vector<TakenKey> takenBefore = taken();
        const std::vector<std::uint16_t> oldCombinations = lockCombinations;
        loadKeymap();
        for (auto& [handle, r] : registrations) {
            const xcb_keycode_t keycode = keycodeFor(r.keyCode);
            const std::uint16_t modifiers = xModifiers(r.ourModifiers, altMask).value_or(r.modifiers);
            if (keycode == r.keycode && modifiers == r.modifiers && lockCombinations == oldCombinations &&
                !r.grabbed.empty())
                continue;
            ungrab(r);
            r.keycode = keycode;
            r.modifiers = modifiers;
            r.taken = false;
            if (keycode) grab(r);
        }
        conn.flush();
        tellTaken(takenBefore);
    }

    bool onEvent(const xcb_generic_event_t& event) {
        const std::uint8_t type = event.response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
            if (key.root != conn.root()) return false;
            return type == XCB_KEY_PRESS ? onPress(key) : onRelease(key);
        }
        if (type == XCB_MAPPING_NOTIFY) {
            const auto& mapping = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
            if (mapping.request == XCB_MAPPING_KEYBOARD || mapping.request == XCB_MAPPING_MODIFIER) refresh();
            return false;  // others may want it too
        }
        if (xkb && type == xkbFirstEvent) {
            const auto& notify = reinterpret_cast<const xcb_xkb_new_keyboard_notify_event_t&>(event);
            if ((notify.xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || notify.xkbType == XCB_XKB_MAP_NOTIFY) &&
                notify.deviceID == device)
                refresh();
            return false;
        }
        return false;
    }

    bool onPress(const xcb_key_press_event_t& key) {
        const std::uint16_t modifiers = key.state & kRealModifiers & ~lockMask;
        for (auto& [handle, r] : registrations) {
            if (r.grabbed.empty() || r.keycode != key.detail || r.modifiers != modifiers) continue;
            if (r.down) return true;  // auto-repeat of a held key
            r.down = true;
            const std::uint32_t id = r.id;
            // The handler may unregister this very key: nothing of `r` is used after the call.
            if (handler) {
                auto run = handler;
                run(id);
            }
            return true;
        }
        return false;
    }

    bool onRelease(const xcb_key_press_event_t& key) {
        bool ours = false;
        // The modifiers may have been let go first: a release of the key ends its press whatever
        // the modifier state.
        for (auto& [handle, r] : registrations) {
            if (r.keycode != key.detail || !r.down) continue;
            r.down = false;
            ours = true;
        }
        return ours;
    }
};

X11HotKeys::X11HotKeys(XcbConnection& connection) : impl_(std::make_unique<Impl>(connection)) {}

X11HotKeys::~X11HotKeys() = default;

bool X11HotKeys::installHandler(std::function<void(std::uint32_t id)> handler) {
    impl_->handler = std::move(handler);
    return true;
}

std::optional<std::uint64_t> X11HotKeys::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                        std::uint32_t id) {
    const std::optional<std::uint16_t> x = xModifiers(modifiers, impl_->altMask);
    if (!x) return std::nullopt;
    Impl::Registration r{id, keyCode, modifiers, *x};
    r.keycode = impl_->keycodeFor(keyCode);
    if (!r.keycode) return std::nullopt;
    // One combination belongs to one registration: a second one would share its grabs, and
    // releasing either would release both.
    for (const auto& [handle, other] : impl_->registrations)
        if (other.keyCode == keyCode && other.modifiers == r.modifiers) return std::nullopt;
    const std::vector<TakenKey> before = impl_->taken();
    // Refused, it waits for a change of the keyboard mapping.
    impl_->grab(r);
    const std::uint64_t handle = impl_->nextHandle++;
    impl_->registrations.emplace(handle, std::move(r));
    impl_->tellTaken(before);
    return handle;
}

void X11HotKeys::unregisterHotKey(std::uint64_t handle) {
    auto it = impl_->registrations.find(handle);
    if (it == impl_->registrations.end()) return;
    const std::vector<TakenKey> before = impl_->taken();
    impl_->ungrab(it->second);
    impl_->registrations.erase(it);
    // The key is free for any other client once the round trip returns.
    roundTrip(impl_->conn.get());
    impl_->tellTaken(before);
}

std::vector<TakenKey> X11HotKeys::taken() const { return impl_->taken(); }

void X11HotKeys::observeTaken(std::function<void()> observer) { impl_->takenObserver = std::move(observer); }

}  // namespace platform::x11
