#!/usr/bin/env python3
# The KWin 6 smoke check, run inside the Debian 13 root against a kwin_wayland with two virtual
# outputs (run-inside.sh starts it): loads the effect, opens a session, draws sprites on both
# outputs and a lens (cut by its mask), checks the composed frames' pixels, presses through fake
# input (reported, reaching the window; taken inside a taken rectangle), hot keys (held, reported,
# refused when another program holds them, let go), and checks that everything drawn goes with the
# client that drew it. Prints one line a check; exits 1 when one fails.
# Usage: smoke.py BED OUT (BED: the test bed's build folder; OUT: where the frames are saved)
import ctypes
import os
import select
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
from PIL import Image

BED, OUT = sys.argv[1], sys.argv[2]
OUTPUTS = [('Virtual-0', 0), ('Virtual-1', 1280)]  # run-inside.sh: two 1280x720 outputs side by side
AGENT = ('org.spotlumen.Agent', '/org/spotlumen/Agent', 'org.spotlumen.Agent1')
RING = (255, 200, 0)

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
glib = ctypes.CDLL('libglib-2.0.so.0')  # dbus-python's main loop, without PyGObject
bus = dbus.SessionBus()
failures = []


def check(ok, what):
    print(('ok   ' if ok else 'FAIL ') + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def pump_until(done, seconds=5.0):
    """Dispatches D-Bus messages until done() or the time is up; returns done()."""
    end = time.monotonic() + seconds
    while not done() and time.monotonic() < end:
        glib.g_main_context_iteration(None, False)
        time.sleep(0.002)
    return done()


def near(a, b, tolerance=12):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


probe = dbus.Interface(bus.get_object('org.spotlumen.FrameProbe', '/FrameProbe'), 'org.spotlumen.FrameProbe')


def frame(name):
    """The next composed frame of the whole layout, saved as OUT/name.png."""
    files = probe.Capture(OUT, timeout=30)
    layout = Image.new('RGB', (1280 * len(OUTPUTS), 720))
    for output, x in OUTPUTS:
        path = os.path.join(OUT, output + '.png')
        if path in files:
            layout.paste(Image.open(path).convert('RGB'), (x, 0))
            os.remove(path)
    layout.save(os.path.join(OUT, name + '.png'))
    return layout


def ring(size=64):
    """A premultiplied BGRA ring of radius 20..30 in a size x size picture."""
    pixels = bytearray()
    for y in range(size):
        for x in range(size):
            d = ((x + 0.5 - size / 2) ** 2 + (y + 0.5 - size / 2) ** 2) ** 0.5
            on = 20 <= d <= 30
            pixels += bytes([0, RING[1], RING[0], 255]) if on else bytes(4)
    return dbus.ByteArray(bytes(pixels))


def sprite(sid, x, y, **more):
    fields = {'id': dbus.UInt32(sid), 'z': dbus.Int32(1), 'x': dbus.Double(x), 'y': dbus.Double(y),
              'image': ring(), 'w': dbus.Int32(64), 'h': dbus.Int32(64), 'ox': dbus.Double(-32),
              'oy': dbus.Double(-32), 'ppl': dbus.Double(1)}
    fields.update(more)
    return dbus.Dictionary(fields, signature='sv')


def update(agent, sprites, removed=()):
    agent.Update(dbus.Array(sprites, signature='a{sv}'), dbus.Array([dbus.UInt32(i) for i in removed], signature='u'))


class Pointer:
    """The fake-input pointer: one device for the whole check, each command acknowledged."""

    def __init__(self):
        self.process = subprocess.Popen([os.path.join(BED, 'fakepointer')], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != 'ready':
            raise RuntimeError('fakepointer: no fake input')

    def __call__(self, *commands):
        for command in commands:
            self.process.stdin.write(command + '\n')
            self.process.stdin.flush()
            if self.process.stdout.readline().strip() != 'done':
                raise RuntimeError('fakepointer: ' + command)

    def click(self, x, y):
        self(f'move {x} {y}', 'press 272', 'release 272')

    def close(self):
        self.process.stdin.close()
        self.process.wait()


class Window:
    """The test bed's application window, and the presses it reports."""

    def __init__(self):
        env = dict(os.environ, QT_QPA_PLATFORM='wayland')
        self.process = subprocess.Popen([os.path.join(BED, 'testwindow')], stdout=subprocess.PIPE, env=env, text=True)
        self.lines = []

    def wait_for(self, predicate, seconds=10.0):
        end = time.monotonic() + seconds
        while not any(predicate(line) for line in self.lines) and time.monotonic() < end:
            ready, _, _ = select.select([self.process.stdout], [], [], max(0.0, end - time.monotonic()))
            if ready:
                line = self.process.stdout.readline()
                if not line:
                    break
                self.lines.append(line.strip())
        return any(predicate(line) for line in self.lines)

    def close(self):
        self.process.kill()
        self.process.wait()


def main():
    effects = dbus.Interface(bus.get_object('org.kde.KWin', '/Effects'), 'org.kde.kwin.Effects')
    compositing = dbus.Interface(bus.get_object('org.kde.KWin', '/Compositor'), dbus.PROPERTIES_IFACE)
    print('compositing:', compositing.Get('org.kde.kwin.Compositing', 'compositingType'), flush=True)
    if not check(bool(effects.loadEffect('spotlumen')), 'KWin 6 loads the effect'):
        return
    agent = dbus.Interface(bus.get_object(*AGENT[:2]), AGENT[2])
    try:
        agent.Open(dbus.UInt32(2))
        check(False, 'a client of another version is refused')
    except dbus.DBusException as e:
        check(e.get_dbus_name() == 'org.spotlumen.Agent.Error.Version', 'a client of another version is refused')
    check(int(agent.Open(dbus.UInt32(1))) == 1, 'Open(1) answers version 1')
    presses = []
    bus.add_signal_receiver(lambda *a: presses.append((int(a[0]), float(a[1]), float(a[2]), bool(a[3]))),
                            signal_name='Pressed', dbus_interface=AGENT[2], path=AGENT[1])

    # KWin gives the seat its pointer with the device's first event: before the window starts,
    # so that the window has its pointer when the first press comes.
    pointer = Pointer()
    pointer('move 5 5')
    window = Window()
    try:
        if not check(window.wait_for(lambda line: line == 'shown'), 'the test window is shown'):
            return
        # "shown" is the window's own word; KWin composes it a moment later, on a loaded machine
        # later still: frames are read until it is in one (a quick look at every fourth pixel).
        end = time.monotonic() + 10
        while True:
            plain = frame('01-window')
            seen = sum(near(plain.getpixel((x, y)), (255, 0, 255)) for x in range(0, 1280, 4) for y in range(0, 720, 4))
            if seen > 60 or time.monotonic() > end:
                break
            time.sleep(0.1)
        magenta = [(x, y) for x in range(1280) for y in range(720) if near(plain.getpixel((x, y)), (255, 0, 255))]
        if not check(len(magenta) > 1000, 'the window is in the frame'):
            return
        wx, wy = min(p[0] for p in magenta), min(p[1] for p in magenta)
        background = plain.getpixel((1680 + 25, 300))

        # A ring on the window's corner, a half-transparent one on the second output, and a 2x
        # lens of the corner's 40x40 neighbourhood: the lens shows the window, never the ring.
        update(agent, [sprite(1, wx, wy), sprite(2, 1680, 300, opacity=dbus.Double(0.5))])
        lens = (40, 440, 80, 80)
        agent.SetLens(dbus.Dictionary({'visible': True, 'z': dbus.Int32(0),
                                       'source': dbus.Array([float(wx - 20), float(wy - 20), 40.0, 40.0], signature='d'),
                                       'target': dbus.Array([float(v) for v in lens], signature='d')}, signature='sv'))
        drawn = frame('02-sprites-and-lens')
        check(near(drawn.getpixel((wx + 25, wy)), RING), 'the ring is drawn on the first output')
        check(near(drawn.getpixel((wx + 3, wy + 3)), (255, 0, 255)), 'the window shows through the ring')
        half = tuple((r + b) / 2 for r, b in zip(RING, background))
        check(near(drawn.getpixel((1680 + 25, 300)), half, 16), 'the half-transparent ring on the second output')
        lx, ly = lens[0], lens[1]
        check(near(drawn.getpixel((lx + 60, ly + 60)), (255, 0, 255)), "the lens shows the window's corner, upright")
        check(not near(drawn.getpixel((lx + 20, ly + 20)), (255, 0, 255)), 'the lens shows what is outside the window')
        check(near(drawn.getpixel((lx + 76, ly + 76)), (255, 0, 255)), 'the lens does not show the ring')
        # A mask that keeps only the columns 40..59 of the lens: the window's magenta stays in them,
        # and right of them the frame beneath shows instead of the magnified window.
        mask = bytearray()
        for y in range(80):
            for x in range(80):
                mask += bytes([0, 0, 0, 255]) if 40 <= x < 60 else bytes(4)
        agent.SetLens(dbus.Dictionary({'mask': dbus.ByteArray(bytes(mask)), 'w': dbus.Int32(80), 'h': dbus.Int32(80)},
                                      signature='sv'))
        cut = frame('02b-lens-masked')
        check(near(cut.getpixel((lx + 50, ly + 60)), (255, 0, 255)), 'the mask keeps the lens where it is opaque')
        check(not near(cut.getpixel((lx + 70, ly + 60)), (255, 0, 255)) and
              near(cut.getpixel((lx + 70, ly + 60)), plain.getpixel((lx + 70, ly + 60))),
              'the mask cuts the lens away where it is transparent')
        agent.SetLens(dbus.Dictionary({'visible': False}, signature='sv'))

        # Keys: Alt+2 held for the client reaches it alone; a key another program holds is refused.
        keys = []
        bus.add_signal_receiver(lambda i: keys.append(int(i)), signal_name='KeyPressed', dbus_interface=AGENT[2],
                                path=AGENT[1])
        check(bool(agent.GrabKey(dbus.UInt32(5), 'Alt+2')), 'Alt+2 is held for the client')
        pointer('key 56 1', 'key 3 1', 'key 3 0', 'key 56 0')
        check(pump_until(lambda: keys) and keys == [5], f'Alt+2 is reported as its key: {keys}')
        accel = dbus.Interface(bus.get_object('org.kde.kglobalaccel', '/kglobalaccel'), 'org.kde.KGlobalAccel')
        other_action = dbus.Array(['spotlumen-smoke-other', 'hold-alt-3', 'Another program', 'Holds Alt+3'],
                                  signature='s')
        accel.doRegister(other_action)
        # Qt's Alt | Key_3; flags: present, not loaded from a saved configuration.
        accel.setShortcut(other_action, dbus.Array([dbus.Int32(0x08000000 | 0x33)], signature='i'), dbus.UInt32(2 | 4))
        check(not bool(agent.GrabKey(dbus.UInt32(6), 'Alt+3')), 'a key another program holds is refused')
        agent.UngrabKey(dbus.UInt32(5))
        keys.clear()
        pointer('key 56 1', 'key 3 1', 'key 3 0', 'key 56 0')
        pump_until(lambda: keys, 0.5)
        check(keys == [], f'an ungrabbed key is no longer reported: {keys}')

        # A press is reported and still reaches the window.
        pointer.click(wx + 200, wy + 150)
        pump_until(lambda: presses)
        check(presses[:1] == [(1, wx + 200.0, wy + 150.0, False)], f'a press is reported, not taken: {presses[:1]}')
        check(window.wait_for(lambda line: line == 'press 1 200 150'), 'the press reaches the window')

        # Inside a taken rectangle the press is the effect's: the window never hears of it.
        presses.clear()
        agent.SetTaking(dbus.Array([float(wx + 100), float(wy + 100), 100.0, 100.0], signature='d'))
        pointer.click(wx + 150, wy + 150)
        pump_until(lambda: presses)
        check(presses[:1] == [(1, wx + 150.0, wy + 150.0, True)], f'a press in a taken rectangle is taken: {presses[:1]}')
        agent.SetTaking(dbus.Array([], signature='d'))
        pointer.click(wx + 300, wy + 50)
        window.wait_for(lambda line: line == 'press 1 300 50')
        check('press 1 150 150' not in window.lines and 'press 1 300 50' in window.lines,
              f'the taken press never reached the window: {window.lines}')

        # Everything a client drew goes with it.
        agent.Close()
        other = subprocess.Popen([sys.executable, '-c', CLIENT], stdout=subprocess.PIPE, text=True)
        said = other.stdout.readline().split()
        check(said[:1] == ['drawn'], 'a second client opens once the first has closed')
        with_other = frame('03-second-client')
        check(near(with_other.getpixel((640 + 25, 100)), RING), "the second client's ring is drawn")
        other.kill()
        other.wait()
        # Once the bus has seen it go, KWin has been told before it hears the next call.
        pump_until(lambda: not bus.name_has_owner(said[-1]))
        gone = frame('04-second-client-killed')
        check(not near(gone.getpixel((640 + 25, 100)), RING), 'its ring is gone once it is killed')
    finally:
        window.close()
        pointer.close()


# A client that draws a ring at (640, 100) and waits to be killed.
CLIENT = '''
import dbus, sys, time
bus = dbus.SessionBus()
agent = dbus.Interface(bus.get_object('org.spotlumen.Agent', '/org/spotlumen/Agent'), 'org.spotlumen.Agent1')
agent.Open(dbus.UInt32(1))
size = 64
pixels = bytearray()
for y in range(size):
    for x in range(size):
        d = ((x + 0.5 - 32) ** 2 + (y + 0.5 - 32) ** 2) ** 0.5
        pixels += bytes([0, 200, 255, 255]) if 20 <= d <= 30 else bytes(4)
agent.Update(dbus.Array([dbus.Dictionary({'id': dbus.UInt32(7), 'x': 640.0, 'y': 100.0, 'image': dbus.ByteArray(bytes(pixels)),
    'w': dbus.Int32(64), 'h': dbus.Int32(64), 'ox': -32.0, 'oy': -32.0, 'ppl': 1.0}, signature='sv')], signature='a{sv}'),
    dbus.Array([], signature='u'))
print('drawn', bus.get_unique_name(), flush=True)
time.sleep(600)
'''

if __name__ == '__main__':
    os.makedirs(OUT, exist_ok=True)
    main()
    print('smoke: %d failed' % len(failures) if failures else 'smoke: all passed', flush=True)
    sys.exit(1 if failures else 0)
