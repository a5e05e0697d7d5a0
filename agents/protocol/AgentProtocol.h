// The D-Bus protocol between Spotlumen and its agent inside a Wayland compositor (a KWin effect,
// or a GNOME Shell extension). Only the compositor can see the pointer and its presses, draw above
// every window and read the screen; the agent does just that, and the program decides everything
// else. Shared by the program and the KWin effect: plain constants, no toolkit.
//
// The agent owns `service` on the session bus and serves `path` with `interface`. A client opens a
// session with Open(version); from then on the agent obeys that connection alone, sends its
// signals to it alone, and drops every sprite, the lens, the taken clicks and the keys the moment
// that connection leaves the bus.
//
// Methods (the owner's only, but Open):
//   Open(u version) -> u               the agent's version; refused when the major versions differ
//                                      or another connection holds the session
//   Close()
//   Update(aa{sv} sprites, au removed) sprites made or changed (fields absent keep their value),
//                                      then sprites removed, in one frame
//   SetTaking(ad rects)                x,y,w,h quadruples: presses inside them are taken from the
//                                      applications and reported with taken=true; none: none taken
//   SetTracking(b on)                  PointerMoved while on, at most once a frame
//   SetTrackingCoarse(b on)            while on, PointerMoved at most every 100 ms, and at once when
//                                      the pointer enters another monitor (for a client whose
//                                      drawings on the pointer follow it in the agent and that
//                                      only wants rests and monitors); an agent without it keeps
//                                      to once a frame
//   Pointer() -> ad                    where the pointer is now: x, y
//   SetLens(a{sv} lens)                the magnifier (keys below; absent keep their value)
//   GrabKey(u id, s sequence) -> b     a global shortcut ("Alt+1", "Escape"); false when refused
//   UngrabKey(u id)
//   PlaceWindow(d x, d y) -> b         moves the owner's newest normal window's top-left there
// Signals (to the owner only):
//   Pressed(u button, d x, d y, b taken)   1 left, 3 right, at the press's place
//   PointerMoved(d x, d y)
//   KeyPressed(u id)
//   Released()                         the agent ended freeze by itself (Esc while frozen): its
//                                      taken clicks are given back and every sprite but those
//                                      on the pointer is hidden until the next Update
//
// Coordinates are the compositor's logical ones: origin at the top-left of the layout, y down.
#pragma once

namespace spotlumen::agent {

constexpr const char* service = "org.spotlumen.Agent";
constexpr const char* path = "/org/spotlumen/Agent";
constexpr const char* interface = "org.spotlumen.Agent1";
// Major version: a client and an agent of different majors refuse each other.
constexpr unsigned version = 1;

// Errors the agent answers with.
constexpr const char* errorVersion = "org.spotlumen.Agent.Error.Version";
constexpr const char* errorBusy = "org.spotlumen.Agent.Error.Busy";
constexpr const char* errorNotOwner = "org.spotlumen.Agent.Error.NotOwner";
constexpr const char* errorInvalid = "org.spotlumen.Agent.Error.Invalid";

// Sprite fields (a{sv}).
namespace sprite {
constexpr const char* id = "id";             // u, not 0; required
constexpr const char* z = "z";               // i: higher draws above
constexpr const char* x = "x";               // d: the anchor's place
constexpr const char* y = "y";               // d
constexpr const char* pointer = "pointer";   // b: the anchor follows the pointer, in the frame that draws it
constexpr const char* clip = "clip";         // ad x,y,w,h: drawn only inside (its panel's frame)
constexpr const char* image = "image";       // ay: premultiplied BGRA rows, top first, width*4 bytes each
constexpr const char* width = "w";           // i: the image's pixels
constexpr const char* height = "h";          // i
constexpr const char* left = "ox";           // d: the image's top-left from the anchor, logical
constexpr const char* top = "oy";            // d
constexpr const char* density = "ppl";       // d: image pixels per logical unit
constexpr const char* opacity = "opacity";   // d, 0..1
constexpr const char* scale = "scale";       // d, about the anchor
constexpr const char* hidden = "hidden";     // b
constexpr const char* animations = "anims";  // av of a{sv}: replaces the sprite's animations
}  // namespace sprite

// Animation fields (a{sv}).
namespace animation {
constexpr const char* key = "key";          // s: "opacity" or "scale"
constexpr const char* values = "values";    // ad, at least one
constexpr const char* times = "times";      // ad: fractions of the duration, one a value; empty: even
constexpr const char* duration = "dur";     // d: seconds, > 0
constexpr const char* elapsed = "elapsed";  // d: seconds already run when sent (may be negative: starts later)
constexpr const char* timing = "timing";    // u: 0 linear, 1 ease-out (cubic 0,0 0.58,1)
}  // namespace animation

// Lens fields (a{sv}).
namespace lens {
constexpr const char* visible = "visible";  // b
constexpr const char* z = "z";              // i: among the sprites
constexpr const char* target = "target";    // ad x,y,w,h: where the picture shows
constexpr const char* source = "source";    // ad x,y,w,h: what it shows, magnified into target
constexpr const char* mask = "mask";        // ay: alpha of the picture over target (premultiplied BGRA)
constexpr const char* width = "w";          // i: the mask's pixels
constexpr const char* height = "h";         // i
}  // namespace lens

// Bounds on what one message may carry: an agent refuses more.
constexpr int maxSprites = 4096;
constexpr int maxImageSide = 8192;
constexpr int maxAnimations = 8;
constexpr int maxKeyframes = 64;
constexpr int maxRects = 64;
constexpr int maxKeys = 16;

}  // namespace spotlumen::agent
