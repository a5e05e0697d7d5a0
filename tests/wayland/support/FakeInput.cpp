// The fake-input client: one Wayland connection, the protocol's object bound once.
#include "support/FakeInput.h"

#include <wayland-client.h>

#include <cstring>
#include <thread>

#include "fake-input-client.h"

namespace wl {

namespace {

// Drives a compositor's pointer and keyboard over a Wayland connection of its own. connect() opens
// the display, lets the registry listener put the bound object into a local Found, and hands both
// to the FakeInput, whose destructor releases them. Each basic event is one request followed by
// sync(), so it returns after the compositor has handled it; click, tap and chord are built from
// those.
struct Found {
    org_kde_kwin_fake_input* input = nullptr;
};

// Called for each global the compositor announces. The version is capped at 4: an offer of 5 is
// bound at 4, an offer of 2 at 2, since binding above the offer is a protocol error.
void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0) return;
    auto* found = static_cast<Found*>(data);
    found->input = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, version < 4 ? version : 4));
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener{global, globalRemove};

}  // namespace

std::unique_ptr<FakeInput> FakeInput::connect(const std::string& runtimeDir, const std::string& display,
                                              std::string* error) {
    const std::string path = runtimeDir + "/" + display;
    wl_display* d = wl_display_connect(path.c_str());
    if (!d) {
        if (error) *error = "cannot connect to " + path;
        return nullptr;
    }
    Found found;
    wl_registry* registry = wl_display_get_registry(d);
    wl_registry_add_listener(registry, &registryListener, &found);
    // One roundtrip is enough: the globals are announced before it ends. The listener writes into
    // the local found, so the registry goes before this function returns.
    wl_display_roundtrip(d);
    wl_registry_destroy(registry);
    if (!found.input) {
        wl_display_disconnect(d);
        if (error) *error = "the compositor offers no fake input";
        return nullptr;
    }
    std::unique_ptr<FakeInput> input(new FakeInput());
    input->display_ = d;
    input->input_ = found.input;
    org_kde_kwin_fake_input_authenticate(input->input_, "spotlumen tests", "drives the test desktop");
    input->sync();
    return input;
}

FakeInput::~FakeInput() {
    // The object lives on the connection, so it must go before the disconnect.
    if (input_) org_kde_kwin_fake_input_destroy(input_);
    if (display_) wl_display_disconnect(display_);
}

void FakeInput::sync() { wl_display_roundtrip(display_); }

void FakeInput::move(double x, double y) {
    org_kde_kwin_fake_input_pointer_motion_absolute(input_, wl_fixed_from_double(x), wl_fixed_from_double(y));
    sync();
}

void FakeInput::press(int button) {
    org_kde_kwin_fake_input_button(input_, uint32_t(button), 1);
    sync();
}

void FakeInput::release(int button) {
    org_kde_kwin_fake_input_button(input_, uint32_t(button), 0);
    sync();
}

void FakeInput::click(double x, double y, int button, int holdMs) {
    move(x, y);
    press(button);
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    release(button);
}

void FakeInput::key(int code, bool down) {
    org_kde_kwin_fake_input_keyboard_key(input_, uint32_t(code), down ? 1 : 0);
    sync();
}

void FakeInput::tap(int code) {
    key(code, true);
    key(code, false);
}

// chord(56, 2) sends 56 down, 2 down, 2 up, 56 up: the modifier is held around the whole tap.
void FakeInput::chord(int modifier, int code) {
    key(modifier, true);
    tap(code);
    key(modifier, false);
}

}  // namespace wl
