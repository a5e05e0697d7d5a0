// Pointer, buttons and keys sent into KWin as a real seat's would be, through its fake-input
// Wayland protocol (org_kde_kwin_fake_input): the test bed's mouse and keyboard.
#pragma once

#include <memory>
#include <string>

struct wl_display;
struct org_kde_kwin_fake_input;

namespace wl {

class FakeInput {
public:
    // Connects to the compositor's Wayland socket `display` in `runtimeDir`; none when it cannot.
    static std::unique_ptr<FakeInput> connect(const std::string& runtimeDir, const std::string& display,
                                              std::string* error);
    ~FakeInput();

    void move(double x, double y);
    // Linux button codes: 272 left, 273 right.
    void press(int button);
    void release(int button);
    void click(double x, double y, int button = 272, int holdMs = 20);
    // Linux key codes: 56 Alt, 2..4 the keys 1..3, 1 Esc.
    void key(int code, bool down);
    void tap(int code);
    void chord(int modifier, int code);
    // Waits until the compositor has handled everything sent so far.
    void sync();

    static constexpr int left = 272, right = 273;
    static constexpr int alt = 56, one = 2, two = 3, three = 4, esc = 1;

private:
    FakeInput() = default;
    wl_display* display_ = nullptr;
    org_kde_kwin_fake_input* input_ = nullptr;
};

}  // namespace wl
