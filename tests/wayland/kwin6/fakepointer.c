/* The KWin test bed's pointer: moves it and presses its buttons through KWin's fake-input Wayland
 * protocol. Reads one command a line on stdin and answers "done" on stdout once the compositor has
 * taken it; a single run keeps one pointer device for the whole test, so that windows see a
 * pointer from the start.
 *   move X Y       the pointer to the layout's X, Y
 *   press BUTTON   a Linux button code: 272 left, 273 right
 *   release BUTTON
 *   key CODE STATE a Linux key code (56 Alt, 3 the key 2), pressed (1) or released (0)
 * Exits 2 when the compositor offers no fake input. */
#include <stdio.h>
#include <string.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input* fake_input;

static void global_added(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                         uint32_t version) {
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0)
        fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, version < 4 ? version : 4);
}

static void global_removed(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global_added, global_removed};

int main(void) {
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "fakepointer: no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!fake_input) {
        fprintf(stderr, "fakepointer: the compositor offers no org_kde_kwin_fake_input\n");
        return 2;
    }
    org_kde_kwin_fake_input_authenticate(fake_input, "spotlumen-testbed", "test input");
    printf("ready\n");
    fflush(stdout);
    char line[128];
    while (fgets(line, sizeof line, stdin)) {
        char command[16];
        double x = 0, y = 0;
        const int n = sscanf(line, "%15s %lf %lf", command, &x, &y);
        if (n == 3 && strcmp(command, "move") == 0) {
            org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_double(x),
                                                            wl_fixed_from_double(y));
        } else if (n == 3 && strcmp(command, "key") == 0) {
            org_kde_kwin_fake_input_keyboard_key(fake_input, (uint32_t)x,
                                                 y != 0 ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        } else if (n == 2 && (strcmp(command, "press") == 0 || strcmp(command, "release") == 0)) {
            const uint32_t state =
                strcmp(command, "press") == 0 ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED;
            org_kde_kwin_fake_input_button(fake_input, (uint32_t)x, state);
        } else {
            fprintf(stderr, "fakepointer: cannot read \"%s\"\n", line);
            return 1;
        }
        wl_display_roundtrip(display);
        printf("done\n");
        fflush(stdout);
    }
    wl_display_disconnect(display);
    return 0;
}
