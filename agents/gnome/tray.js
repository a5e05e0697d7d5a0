// The top-bar button that stands for the program's tray icon. GNOME has no tray, so while a
// session is open, and only when no other StatusNotifierWatcher runs, the agent is the watcher and
// the host for the session's own process alone: Qt's tray icon in the program then publishes its
// StatusNotifierItem here, and the button shows that item's icon and its com.canonical.dbusmenu
// menu. A left click calls the item's Activate at the click, a right click opens the menu, and an
// entry chosen is sent back as the menu's "clicked" event: what the icon, the menu and the click
// mean stays in the program. Nothing read from the item is trusted: a reply of the wrong shape
// changes nothing.
import Clutter from 'gi://Clutter';
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import GObject from 'gi://GObject';
import St from 'gi://St';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import * as PanelMenu from 'resource:///org/gnome/shell/ui/panelMenu.js';
import * as PopupMenu from 'resource:///org/gnome/shell/ui/popupMenu.js';

import {imageContent} from './scene.js';

const watcherName = 'org.kde.StatusNotifierWatcher';
const watcherPath = '/StatusNotifierWatcher';
const itemIface = 'org.kde.StatusNotifierItem';
const menuIface = 'com.canonical.dbusmenu';

const watcherInfo = Gio.DBusNodeInfo.new_for_xml(`<node><interface name="${watcherName}">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>`).interfaces[0];

// What is read from the item at most: entries of the menu, the length of a title, an icon's side.
const limits = {entries: 64, title: 200, iconSide: 512};

// A call to the item's connection; its reply unpacked one level, or null.
async function callItem(bus, path, iface, method, args, type) {
    try {
        const reply = await Gio.DBus.session.call(bus, path, iface, method, args,
            type ? new GLib.VariantType(type) : null, Gio.DBusCallFlags.NONE, 2000, null);
        return reply.deepUnpack();
    } catch (e) {
        return null;
    }
}

// The pixels of the icon nearest `side` among the item's (width, height, ARGB in network order).
function iconPicture(pixmaps, side) {
    let best = null;
    for (const entry of Array.isArray(pixmaps) ? pixmaps : []) {
        const [w, h, bytes] = entry;
        if (!(w > 0 && h > 0 && w <= limits.iconSide && h <= limits.iconSide)) continue;
        if (!(bytes instanceof Uint8Array) || bytes.length !== w * h * 4) continue;
        const fits = w >= side;
        if (!best || (fits && (!best.fits || w < best.w)) || (!fits && !best.fits && w > best.w))
            best = {w, h, bytes, fits};
    }
    return best;
}

// A dbusmenu label without its mnemonic marks ("_Quit" -> "Quit", "a__b" -> "a_b").
function plainLabel(label) {
    return String(label).slice(0, limits.title).replace(/__|_/g, m => (m === '__' ? '_' : ''));
}

// The entries of a dbusmenu layout, (id, properties, children), one level deep.
function entriesOf(layout) {
    const entries = [];
    if (!Array.isArray(layout) || layout.length !== 3 || !Array.isArray(layout[2])) return entries;
    for (const child of layout[2].slice(0, limits.entries)) {
        const value = child instanceof GLib.Variant ? child.deepUnpack() : child;
        if (!Array.isArray(value) || value.length !== 3 || typeof value[0] !== 'number') continue;
        const p = {};
        for (const [key, v] of Object.entries(value[1] ?? {}))
            p[key] = v instanceof GLib.Variant ? v.deepUnpack() : v;
        if (p.visible === false) continue;
        const shortcut = Array.isArray(p.shortcut) && Array.isArray(p.shortcut[0]) ? p.shortcut[0] : [];
        entries.push({
            id: value[0],
            separator: p.type === 'separator',
            label: plainLabel(p.label ?? ''),
            enabled: p.enabled !== false,
            toggle: p['toggle-type'] === 'checkmark' || p['toggle-type'] === 'radio' ? p['toggle-type'] : null,
            checked: p['toggle-state'] === 1,
            hint: shortcut.filter(k => typeof k === 'string').join('+').slice(0, limits.title),
        });
    }
    return entries;
}

// The button in the top bar: a left click activates the item, a right click opens its menu.
const TrayButton = GObject.registerClass(
    class TrayButton extends PanelMenu.Button {
        _init(item) {
            super._init(0.5, 'Spotlumen', false);
            this._item = item;
            this._picture = new Clutter.Actor({y_align: Clutter.ActorAlign.CENTER,
                content_gravity: Clutter.ContentGravity.RESIZE_ASPECT});
            this.add_child(this._picture);
        }

        vfunc_event(event) {
            const type = event.type();
            if (type === Clutter.EventType.BUTTON_PRESS && event.get_button() === Clutter.BUTTON_PRIMARY &&
                !this._item.isMenu) {
                const [x, y] = event.get_coords();
                this._item.activate(x, y);
                return Clutter.EVENT_STOP;
            }
            return super.vfunc_event(event);
        }

        setPicture(picture, side) {
            this._picture.set_size(side, side);
            this._picture.content = picture ? imageContent(new GLib.Bytes(picture.bytes), picture.w, picture.h, 'ARGB_8888') : null;
        }
    });

// One registered item: its button, kept in step with the item's icon and menu.
class Item {
    constructor(bus, path) {
        this.bus = bus;
        this.path = path;
        this.isMenu = false;
        this._menuPath = null;
        this._subscriptions = [];
        this._pending = 0;
        this._button = new TrayButton(this);
        this._button.menu.connect('open-state-changed', (menu, open) => {
            if (open && this._menuPath)
                callItem(this.bus, this._menuPath, menuIface, 'AboutToShow', new GLib.Variant('(i)', [0]), '(b)');
        });
        Main.panel.addToStatusArea('spotlumen', this._button, 0, 'right');
        this._vanished = Gio.bus_watch_name_on_connection(Gio.DBus.session, bus, Gio.BusNameWatcherFlags.NONE,
            null, () => this.onVanished?.());
        for (const signal of ['NewIcon', 'NewTitle', 'NewToolTip', 'NewStatus', 'NewMenu'])
            this._subscribe(itemIface, path, signal, () => this._later());
        this._later();
    }

    destroy() {
        for (const id of this._subscriptions) Gio.DBus.session.signal_unsubscribe(id);
        this._subscriptions = [];
        Gio.bus_unwatch_name(this._vanished);
        if (this._pending) GLib.source_remove(this._pending);
        this._pending = 0;
        this._button.destroy();
        this._button = null;
    }

    activate(x, y) {
        callItem(this.bus, this.path, itemIface, 'Activate', new GLib.Variant('(ii)', [Math.round(x), Math.round(y)]));
    }

    _subscribe(iface, path, signal, handler) {
        this._subscriptions.push(Gio.DBus.session.signal_subscribe(this.bus, iface, signal, path, null,
            Gio.DBusSignalFlags.NONE, handler));
    }

    // What changed is read again once, at the next idle moment.
    _later() {
        if (this._pending) return;
        this._pending = GLib.idle_add(GLib.PRIORITY_DEFAULT, () => {
            this._pending = 0;
            this._read().catch(e => log(`spotlumen: the tray item: ${e}\n${e.stack}`));
            return GLib.SOURCE_REMOVE;
        });
    }

    async _read() {
        const reply = await callItem(this.bus, this.path, 'org.freedesktop.DBus.Properties', 'GetAll',
            new GLib.Variant('(s)', [itemIface]), '(a{sv})');
        if (!reply || !this._button) return;
        const p = {};
        for (const [key, v] of Object.entries(reply[0])) p[key] = v.deepUnpack();
        this.isMenu = p.ItemIsMenu === true;
        const side = 16 * St.ThemeContext.get_for_stage(global.stage).scale_factor;
        this._button.setPicture(iconPicture(p.IconPixmap, side), side);
        const tip = Array.isArray(p.ToolTip) && typeof p.ToolTip[2] === 'string' ? p.ToolTip[2] : '';
        this._button.accessible_name = String(tip || p.Title || 'Spotlumen').slice(0, limits.title);
        this._button.visible = p.Status !== 'Passive';
        const menuPath = typeof p.Menu === 'string' && GLib.Variant.is_object_path(p.Menu) ? p.Menu : null;
        if (menuPath !== this._menuPath) {
            this._menuPath = menuPath;
            if (menuPath) {
                for (const signal of ['LayoutUpdated', 'ItemsPropertiesUpdated'])
                    this._subscribe(menuIface, menuPath, signal, () => this._readMenu());
            }
        }
        await this._readMenu();
    }

    async _readMenu() {
        if (!this._menuPath || !this._button) return;
        const reply = await callItem(this.bus, this._menuPath, menuIface, 'GetLayout',
            new GLib.Variant('(iias)', [0, 1, []]), '(u(ia{sv}av))');
        if (!reply || !this._button) return;
        const menu = this._button.menu;
        menu.removeAll();
        for (const entry of entriesOf(reply[1])) {
            if (entry.separator) {
                menu.addMenuItem(new PopupMenu.PopupSeparatorMenuItem());
                continue;
            }
            const item = new PopupMenu.PopupMenuItem(entry.label);
            if (entry.hint) {
                item.add_child(new St.Label({text: entry.hint, x_expand: true, x_align: Clutter.ActorAlign.END,
                    y_align: Clutter.ActorAlign.CENTER, style_class: 'popup-inactive-menu-item'}));
            }
            if (entry.toggle) {
                const mark = entry.toggle === 'radio' ? PopupMenu.Ornament.DOT : PopupMenu.Ornament.CHECK;
                item.setOrnament(entry.checked ? mark : PopupMenu.Ornament.NONE);
            }
            item.setSensitive(entry.enabled);
            item.connect('activate', () => {
                callItem(this.bus, this._menuPath, menuIface, 'Event',
                    new GLib.Variant('(isvu)', [entry.id, 'clicked', new GLib.Variant('i', 0), 0]));
            });
            menu.addMenuItem(item);
        }
    }
}

// The watcher, while the program's session is open; `session` tells the session's owner (its
// unique name) and that owner's process id.
export class Tray {
    constructor(session) {
        this._session = session;
        this._registration = 0;
        this._nameId = 0;
        this._item = null;
        this._itemName = null;
        this._senders = new Map(); // unique name -> whether it is the program's
    }

    // The session opened or ended: the watcher is there while one is open and no other is.
    async ownerChanged() {
        this._stop();
        if (!this._session.ownerPid()) return;
        const other = await callItem('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
            'NameHasOwner', new GLib.Variant('(s)', [watcherName]), '(b)');
        if (other === null || other[0] || !this._session.ownerPid() || this._registration) return;
        try {
            this._registration = Gio.DBus.session.register_object(watcherPath, watcherInfo,
                (...args) => this._method(...args), (...args) => this._property(...args), null);
        } catch (e) {
            log(`spotlumen: no tray: ${e}`);
            return;
        }
        // Answered once the name is ours, so that the program's tray icon finds the watcher.
        await new Promise(resolve => {
            const flags = Gio.BusNameOwnerFlags.ALLOW_REPLACEMENT | Gio.BusNameOwnerFlags.DO_NOT_QUEUE;
            this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, watcherName, flags,
                () => resolve(), () => {
                    // Another host took over (or had the name first): the item goes to it.
                    resolve();
                    if (this._nameId) this._stop();
                });
        });
    }

    destroy() {
        this._stop();
    }

    _stop() {
        this._dropItem();
        if (this._nameId) Gio.bus_unown_name(this._nameId);
        this._nameId = 0;
        if (this._registration) Gio.DBus.session.unregister_object(this._registration);
        this._registration = 0;
        this._senders.clear();
    }

    _dropItem() {
        if (!this._item) return;
        const name = this._itemName;
        this._item.destroy();
        this._item = null;
        this._itemName = null;
        Gio.DBus.session.emit_signal(null, watcherPath, watcherName, 'StatusNotifierItemUnregistered',
            new GLib.Variant('(s)', [name]));
    }

    _property(connection, sender, path, iface, name) {
        if (name === 'RegisteredStatusNotifierItems') return new GLib.Variant('as', this._itemName ? [this._itemName] : []);
        // Only the program is told that a host shows items: another application would put its
        // icon where nothing shows it.
        if (name === 'IsStatusNotifierHostRegistered') return new GLib.Variant('b', this._ownersProcess(sender));
        if (name === 'ProtocolVersion') return new GLib.Variant('i', 0);
        return null;
    }

    // Whether `sender` is a connection of the program's process. Qt asks from each connection
    // of its own before it answers, so this is asked once a connection, and may wait a moment.
    _ownersProcess(sender) {
        if (sender === this._session.owner()) return true;
        if (!this._senders.has(sender)) {
            let pid = 0;
            try {
                pid = Gio.DBus.session.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',
                    'org.freedesktop.DBus', 'GetConnectionUnixProcessID', new GLib.Variant('(s)', [sender]),
                    new GLib.VariantType('(u)'), Gio.DBusCallFlags.NONE, 500, null).deepUnpack()[0];
            } catch (e) {}
            this._senders.set(sender, pid !== 0 && pid === this._session.ownerPid());
        }
        return this._senders.get(sender);
    }

    _method(connection, sender, path, iface, method, params, invocation) {
        if (method === 'RegisterStatusNotifierHost') {
            invocation.return_value(null);
            return;
        }
        if (method !== 'RegisterStatusNotifierItem') {
            invocation.return_dbus_error('org.freedesktop.DBus.Error.UnknownMethod', method);
            return;
        }
        this._register(sender, params.deepUnpack()[0], invocation).catch(e => {
            log(`spotlumen: the tray item: ${e}`);
            invocation.return_dbus_error('org.freedesktop.DBus.Error.Failed', 'not shown');
        });
    }

    async _register(sender, service, invocation) {
        // An item is a bus name with the usual path, or a path on the caller's connection.
        const onPath = service.startsWith('/');
        const bus = onPath ? sender : service;
        const path = onPath ? service : '/StatusNotifierItem';
        if (!GLib.Variant.is_object_path(path) || !Gio.dbus_is_name(bus)) {
            invocation.return_dbus_error('org.freedesktop.DBus.Error.InvalidArgs', 'not an item');
            return;
        }
        const askBus = (method, name) => callItem('org.freedesktop.DBus', '/org/freedesktop/DBus',
            'org.freedesktop.DBus', method, new GLib.Variant('(s)', [name]), method.endsWith('ID') ? '(u)' : '(s)');
        const pid = await askBus('GetConnectionUnixProcessID', bus);
        const unique = await askBus('GetNameOwner', bus);
        if (!this._registration || !pid || !unique || pid[0] !== this._session.ownerPid()) {
            invocation.return_dbus_error('org.spotlumen.Agent.Error.NotOwner', 'this tray shows Spotlumen alone');
            return;
        }
        this._dropItem();
        this._item = new Item(unique[0], path);
        this._item.onVanished = () => this._dropItem();
        this._itemName = onPath ? `${bus}${path}` : bus;
        invocation.return_value(null);
        Gio.DBus.session.emit_signal(null, watcherPath, watcherName, 'StatusNotifierItemRegistered',
            new GLib.Variant('(s)', [this._itemName]));
    }
}
