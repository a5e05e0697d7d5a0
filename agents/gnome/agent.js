// Spotlumen's agent inside GNOME Shell: the D-Bus object of agents/protocol/AgentProtocol.h on the
// Shell's session bus connection. It checks who calls and what arrives, keeps the model, draws it
// (scene.js), tells the program of the pointer and of every press without taking it, takes the
// presses while frozen (a modal grab), ends freeze on Esc by itself, holds the program's global
// keys and places its windows. It decides nothing: the look, the modes and the timings are the
// program's. One client at a time: the connection that opened the session; when it leaves the
// bus everything it asked for is dropped at once.
import Clutter from 'gi://Clutter';
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Meta from 'gi://Meta';
import Shell from 'gi://Shell';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';

import {Bounds, Model} from './model.js';
import {Scene, now} from './scene.js';
import {Tray} from './tray.js';

const service = 'org.spotlumen.Agent';
const path = '/org/spotlumen/Agent';
const iface = 'org.spotlumen.Agent1';
const version = 1;

const errors = {
    version: 'org.spotlumen.Agent.Error.Version',
    busy: 'org.spotlumen.Agent.Error.Busy',
    notOwner: 'org.spotlumen.Agent.Error.NotOwner',
    invalid: 'org.spotlumen.Agent.Error.Invalid',
};

const interfaceXml = `<node><interface name="${iface}">
  <method name="Open"><arg type="u" direction="in"/><arg type="u" direction="out"/></method>
  <method name="Close"/>
  <method name="Update"><arg type="aa{sv}" direction="in"/><arg type="au" direction="in"/></method>
  <method name="SetTaking"><arg type="ad" direction="in"/></method>
  <method name="SetTracking"><arg type="b" direction="in"/></method>
  <method name="SetTrackingCoarse"><arg type="b" direction="in"/></method>
  <method name="Pointer"><arg type="ad" direction="out"/></method>
  <method name="SetLens"><arg type="a{sv}" direction="in"/></method>
  <method name="GrabKey"><arg type="u" direction="in"/><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
  <method name="UngrabKey"><arg type="u" direction="in"/></method>
  <method name="PlaceWindow"><arg type="d" direction="in"/><arg type="d" direction="in"/><arg type="b" direction="out"/></method>
  <signal name="Pressed"><arg type="u"/><arg type="d"/><arg type="d"/><arg type="b"/></signal>
  <signal name="PointerMoved"><arg type="d"/><arg type="d"/></signal>
  <signal name="KeyPressed"><arg type="u"/></signal>
  <signal name="Released"/>
</interface></node>`;

// Motion reaches the program at most once in this many milliseconds; while it tracks coarsely
// (its drawings on the pointer follow it here, and it wants only rests and monitors), at most once
// in the longer time and at once when the pointer enters another monitor. Each signal costs the
// Shell more than moving the halo does.
const pointerIntervalMs = 16;
const coarseIntervalMs = 100;
// How long a place asked for waits for the window it is meant for, microseconds.
const placeWaitUs = 2000000;

// Mutter's accelerator for a key in Qt's portable text ("Alt+1", "Esc"); null for any other.
export function acceleratorFor(sequence) {
    const parts = sequence.split('+');
    const key = parts.pop();
    const modifiers = {Alt: '<Alt>', Ctrl: '<Control>', Shift: '<Shift>', Meta: '<Super>'};
    let accelerator = '';
    for (const m of parts) {
        if (!modifiers[m] || accelerator.includes(modifiers[m])) return null;
        accelerator += modifiers[m];
    }
    if (key === 'Esc') return `${accelerator}Escape`;
    if (/^[0-9A-Z]$/.test(key)) return accelerator + key.toLowerCase();
    if (/^F([1-9]|1[0-2])$/.test(key)) return accelerator + key;
    return null;
}

// The bus's answer to one of its own methods, or null.
async function askBus(method, args, type) {
    try {
        const reply = await Gio.DBus.session.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
            method, args, new GLib.VariantType(type), Gio.DBusCallFlags.NONE, 2000, null);
        return reply.deepUnpack()[0];
    } catch (e) {
        return null;
    }
}

export class Agent {
    constructor() {
        this._model = new Model();
        this._scene = new Scene(this._model);
        this._owner = null;
        this._ownerPid = 0;
        this._ownerWatch = 0;
        this._keys = new Map(); // the program's id -> {action, sequence}
        this._actions = new Map(); // Mutter's action -> the program's id
        this._tracking = false;
        this._coarse = false;
        this._pointerMonitor = -1; // the monitor of the last place sent
        this._pointerPending = false;
        this._pointerSent = 0;
        this._pointerAt = [0, 0]; // the last motion's place
        this._pointerTimer = 0;
        this._grab = null;
        this._catcher = null;
        this._watch = 0;
        this._idle = global.backend.get_core_idle_monitor();

        this._dbus = Gio.DBusExportedObject.wrapJSObject(interfaceXml, this);
        this._dbus.export(Gio.DBus.session, path);
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, service, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
            null, () => log(`spotlumen: ${service} is taken on the session bus`));
        this._accelerator = global.display.connect('accelerator-activated',
            (display, action) => this._acceleratorActivated(action));
        this._placing = null;
        this._windowCreatedId = global.display.connect('window-created', (display, w) => this._windowCreated(w));
        this._tray = new Tray({owner: () => this._owner, ownerPid: () => this._ownerPid});
        this._armWatch();
    }

    destroy() {
        this._endSession();
        this._tray.destroy();
        if (this._watch) this._idle.remove_watch(this._watch);
        this._watch = 0;
        global.display.disconnect(this._accelerator);
        global.display.disconnect(this._windowCreatedId);
        Gio.bus_unown_name(this._nameId);
        this._dbus.unexport();
        this._scene.destroy();
    }

    // ---- Sessions and the owner check ----------------------------------------------------

    _fromOwner(invocation) {
        if (this._owner && invocation.get_sender() === this._owner) return true;
        invocation.return_dbus_error(errors.notOwner, 'open a session first');
        return false;
    }

    async OpenAsync([clientVersion], invocation) {
        const caller = invocation.get_sender();
        if (clientVersion !== version) {
            invocation.return_dbus_error(errors.version, `this agent speaks version ${version}, not ${clientVersion}`);
            return;
        }
        if (this._owner && this._owner !== caller) {
            // The owner may have gone without the watch having told yet: ask the bus.
            const owner = this._owner;
            if (await askBus('NameHasOwner', new GLib.Variant('(s)', [owner]), '(b)')) {
                invocation.return_dbus_error(errors.busy, 'another client holds the session');
                return;
            }
            if (this._owner === owner) this._endSession();
        }
        if (this._owner !== caller) {
            this._endSession();
            this._owner = caller;
            this._ownerWatch = Gio.bus_watch_name_on_connection(Gio.DBus.session, caller, Gio.BusNameWatcherFlags.NONE,
                null, () => {
                    if (this._owner === caller) this._endSession();
                });
            const pid = await askBus('GetConnectionUnixProcessID', new GLib.Variant('(s)', [caller]), '(u)');
            if (this._owner === caller) this._ownerPid = pid ?? 0;
            // The tray's watcher is there before the answer: the program's tray icon looks for it.
            if (this._owner === caller) await this._tray.ownerChanged();
        }
        invocation.return_value(new GLib.Variant('(u)', [version]));
    }

    CloseAsync(params, invocation) {
        if (!this._fromOwner(invocation)) return;
        this._endSession();
        invocation.return_value(null);
    }

    _endSession() {
        for (const id of [...this._keys.keys()]) this._ungrabKey(id);
        this._setTracking(false);
        this._coarse = false;
        if (this._ownerWatch) Gio.bus_unwatch_name(this._ownerWatch);
        this._ownerWatch = 0;
        const had = this._owner !== null;
        this._owner = null;
        this._ownerPid = 0;
        this._placing = null;
        this._model.clear();
        this._updateGrab();
        this._scene.changed();
        if (had) this._tray.ownerChanged();
    }

    _emit(name, signature, args) {
        if (!this._owner) return;
        const params = signature ? new GLib.Variant(signature, args) : null;
        Gio.DBus.session.emit_signal(this._owner, path, iface, name, params);
    }

    // ---- What to draw ------------------------------------------------------------------------

    UpdateAsync([sprites, removed], invocation) {
        if (!this._fromOwner(invocation)) return;
        const fault = this._model.update(sprites, removed, now());
        if (fault) {
            invocation.return_dbus_error(errors.invalid, fault);
            return;
        }
        this._scene.changed();
        invocation.return_value(null);
    }

    SetLensAsync([lens], invocation) {
        if (!this._fromOwner(invocation)) return;
        const fault = this._model.setLens(lens);
        if (fault) {
            invocation.return_dbus_error(errors.invalid, fault);
            return;
        }
        this._scene.changed();
        invocation.return_value(null);
    }

    SetTakingAsync([rects], invocation) {
        if (!this._fromOwner(invocation)) return;
        const fault = this._model.setTaking(rects);
        if (fault) {
            invocation.return_dbus_error(errors.invalid, fault);
            return;
        }
        this._updateGrab();
        invocation.return_value(null);
    }

    // ---- Freeze: every click taken from the applications while rectangles are taken ---------

    _updateGrab() {
        const take = this._model.taking.length > 0;
        if (take === (this._grab !== null)) return;
        if (take) {
            const catcher = new Clutter.Actor({reactive: true, x: 0, y: 0, width: global.stage.width,
                height: global.stage.height});
            // Clicks are reported from the press watch; here they only stop.
            for (const signal of ['button-press-event', 'button-release-event', 'scroll-event', 'touch-event'])
                catcher.connect(signal, () => Clutter.EVENT_STOP);
            catcher.connect('key-press-event', (actor, event) => {
                // Esc ends freeze here even when the program does not answer.
                if (event.get_key_symbol() === Clutter.KEY_Escape) this._releaseFreeze();
                return Clutter.EVENT_STOP;
            });
            this._scene.root.insert_child_at_index(catcher, 0);
            const grab = Main.pushModal(catcher, {actionMode: Shell.ActionMode.POPUP});
            if ((grab.get_seat_state() & Clutter.GrabState.POINTER) === 0) {
                Main.popModal(grab);
                catcher.destroy();
                log('spotlumen: the pointer could not be taken for freeze');
                return;
            }
            this._grab = grab;
            this._catcher = catcher;
        } else {
            Main.popModal(this._grab);
            this._grab = null;
            this._catcher.destroy();
            this._catcher = null;
        }
    }

    // Esc while frozen: freeze ends here, whatever the program does.
    _releaseFreeze() {
        if (!this._grab) return;
        this._model.release();
        this._updateGrab();
        this._scene.changed();
        this._emit('Released', null, []);
    }

    // ---- The pointer and every press ---------------------------------------------------------

    // Mutter tells its idle monitor of every input event while it handles it, before any grab or
    // window sees it, and runs a user-active watch at once: the event is the current one then.
    // Filters and the stage's signals never see a press that goes to a Wayland window.
    _armWatch() {
        this._watch = this._idle.add_user_active_watch(() => {
            this._watch = 0;
            try {
                this._inputEvent(Clutter.get_current_event());
            } finally {
                this._armWatch();
            }
        });
    }

    _inputEvent(event) {
        if (!event || !this._owner) return;
        const type = event.type();
        if (type === Clutter.EventType.MOTION) {
            const [x, y] = event.get_coords();
            this._scene.setPointer(x, y);
            if (this._tracking) {
                this._pointerPending = true;
                this._pointerAt = [x, y];
                this._flushPointer();
            }
        } else if (type === Clutter.EventType.BUTTON_PRESS || type === Clutter.EventType.TOUCH_BEGIN) {
            const button = type === Clutter.EventType.TOUCH_BEGIN ? 1 : event.get_button();
            if (button < 1 || button > 3) return;
            const [x, y] = event.get_coords();
            const taken = this._grab !== null && this._model.takes(x, y);
            this._emit('Pressed', '(uddb)', [button, x, y, taken]);
        }
    }

    // The index of the monitor at x, y in the Shell's list, -1 for none.
    _monitorAt(x, y) {
        return Main.layoutManager.monitors.findIndex(m => x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height);
    }

    _flushPointer() {
        if (!this._pointerPending || !this._tracking || !this._owner) return;
        const since = (GLib.get_monotonic_time() - this._pointerSent) / 1000;
        const interval = this._coarse ? coarseIntervalMs : pointerIntervalMs;
        const [px, py] = this._pointerAt;
        const crossed = this._coarse && this._monitorAt(px, py) !== this._pointerMonitor;
        if (since < interval && !crossed) {
            if (!this._pointerTimer) {
                this._pointerTimer = GLib.timeout_add(GLib.PRIORITY_DEFAULT, Math.ceil(interval - since), () => {
                    this._pointerTimer = 0;
                    this._flushPointer();
                    return GLib.SOURCE_REMOVE;
                });
            }
            return;
        }
        this._pointerPending = false;
        this._pointerSent = GLib.get_monotonic_time();
        const [x, y] = this._pointerAt;
        this._pointerMonitor = this._monitorAt(x, y);
        if (this._pointerTimer) GLib.source_remove(this._pointerTimer);
        this._pointerTimer = 0;
        this._emit('PointerMoved', '(dd)', [x, y]);
    }

    _setTracking(on) {
        this._tracking = on;
        if (!on) {
            this._pointerMonitor = -1;
            this._pointerPending = false;
            if (this._pointerTimer) GLib.source_remove(this._pointerTimer);
            this._pointerTimer = 0;
        }
    }

    SetTrackingAsync([on], invocation) {
        if (!this._fromOwner(invocation)) return;
        this._setTracking(on);
        if (on) {
            const [x, y] = global.get_pointer();
            this._scene.setPointer(x, y);
        }
        invocation.return_value(null);
    }

    SetTrackingCoarseAsync([on], invocation) {
        if (!this._fromOwner(invocation)) return;
        this._coarse = on;
        invocation.return_value(null);
    }

    PointerAsync(params, invocation) {
        if (!this._fromOwner(invocation)) return;
        const [x, y] = global.get_pointer();
        invocation.return_value(new GLib.Variant('(ad)', [[x, y]]));
    }

    // ---- Keys --------------------------------------------------------------------------------

    GrabKeyAsync([id, sequence], invocation) {
        if (!this._fromOwner(invocation)) return;
        if (sequence.length === 0 || sequence.length > 64) {
            invocation.return_dbus_error(errors.invalid, 'not a key sequence');
            return;
        }
        if (!this._keys.has(id) && this._keys.size >= Bounds.keys) {
            invocation.return_dbus_error(errors.invalid, 'too many keys');
            return;
        }
        invocation.return_value(new GLib.Variant('(b)', [this._grabKey(id, sequence)]));
    }

    _grabKey(id, sequence) {
        const held = this._keys.get(id);
        if (held && held.sequence === sequence) return true;
        const accelerator = acceleratorFor(sequence);
        if (!accelerator) return false;
        const action = global.display.grab_accelerator(accelerator, Meta.KeyBindingFlags.NONE);
        if (!action) return false;
        if (held) this._ungrabKey(id);
        // Also while a menu, the overview or freeze holds the keyboard.
        Main.wm.allowKeybinding(Meta.external_binding_name_for_action(action),
            Shell.ActionMode.NORMAL | Shell.ActionMode.OVERVIEW | Shell.ActionMode.POPUP);
        this._keys.set(id, {action, sequence});
        this._actions.set(action, id);
        return true;
    }

    UngrabKeyAsync([id], invocation) {
        if (!this._fromOwner(invocation)) return;
        this._ungrabKey(id);
        invocation.return_value(null);
    }

    _ungrabKey(id) {
        const held = this._keys.get(id);
        if (!held) return;
        this._keys.delete(id);
        this._actions.delete(held.action);
        Main.wm.allowKeybinding(Meta.external_binding_name_for_action(held.action), Shell.ActionMode.NONE);
        global.display.ungrab_accelerator(held.action);
    }

    _acceleratorActivated(action) {
        const id = this._actions.get(action);
        if (id === undefined) return;
        if (this._keys.get(id).sequence === 'Esc') this._releaseFreeze();
        this._emit('KeyPressed', '(u)', [id]);
    }

    // ---- Windows -----------------------------------------------------------------------------

    PlaceWindowAsync([x, y], invocation) {
        if (!this._fromOwner(invocation)) return;
        if (!Number.isFinite(x) || !Number.isFinite(y) || Math.abs(x) > 1e6 || Math.abs(y) > 1e6) {
            invocation.return_dbus_error(errors.invalid, 'not a place');
            return;
        }
        invocation.return_value(new GLib.Variant('(b)', [this._placeWindow(x, y)]));
    }

    // Moves the owner's newest window so that its top-left is at x, y. A Wayland client asks as
    // soon as its window is configured, which may be before the Shell shows it (and places it
    // itself): a window not shown yet, or the owner's next one within a moment, is moved once shown.
    _placeWindow(x, y) {
        if (!this._ownerPid) return false;
        this._placing = {x: Math.round(x), y: Math.round(y), until: GLib.get_monotonic_time() + placeWaitUs};
        let newest = null;
        for (const w of global.display.list_all_windows()) {
            if (w.get_pid() !== this._ownerPid || w.is_override_redirect()) continue;
            if (!newest || w.get_stable_sequence() > newest.get_stable_sequence()) newest = w;
        }
        if (newest && newest.get_compositor_private()?.visible) {
            this._placing = null;
            newest.move_frame(true, Math.round(x), Math.round(y));
        } else if (newest) {
            this._placeWhenShown(newest);
        }
        return true;
    }

    _windowCreated(window) {
        if (this._placing && window.get_pid() === this._ownerPid && !window.is_override_redirect())
            this._placeWhenShown(window);
    }

    _placeWhenShown(window) {
        const id = window.connect('shown', () => {
            window.disconnect(id);
            const p = this._placing;
            if (!p || GLib.get_monotonic_time() > p.until || window.get_pid() !== this._ownerPid) return;
            this._placing = null;
            window.move_frame(true, p.x, p.y);
        });
    }
}
