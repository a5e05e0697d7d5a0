// Test-only calls of the agent for the end-to-end tests, copied into the build tree's extension
// only, and live only when the Shell runs with SPOTLUMEN_AGENT_TEST=1: a screenshot of the stage
// as the Shell composes it (only the Shell may take one), the overview closed, and where the
// top-bar button of the program's tray icon and the entries of its open menu are (none when
// they are not shown), and how many times the stage has painted a monitor while asked to count
// (for the benchmarks: the count is a JS call per paint, so it runs only when asked for), and a
// screenshot of what the next painted frame showed with where the pointer was in it.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Shell from 'gi://Shell';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import * as PopupMenu from 'resource:///org/gnome/shell/ui/popupMenu.js';

const xml = `<node><interface name="org.spotlumen.AgentTest">
  <method name="Shot"><arg type="s" direction="in"/></method>
  <method name="ShotOfNextFrame"><arg type="s" direction="in"/><arg type="ad" direction="out"/></method>
  <method name="CloseOverview"/>
  <method name="TrayButton"><arg type="ad" direction="out"/></method>
  <method name="TrayMenu"><arg type="a(sbdddd)" direction="out"/></method>
  <method name="CountFrames"><arg type="b" direction="in"/></method>
  <method name="Frames"><arg type="u" direction="out"/></method>
</interface></node>`;

class Hooks {
    constructor() {
        this._frames = 0;
        this._painted = 0;
    }

    stop() {
        this.CountFrames(false);
    }

    // From zero when counting starts.
    CountFrames(on) {
        if (on === (this._painted !== 0)) return;
        if (on) {
            this._frames = 0;
            this._painted = global.stage.connect('after-paint', () => this._frames++);
        } else {
            global.stage.disconnect(this._painted);
            this._painted = 0;
        }
    }

    Frames() {
        return this._frames;
    }

    ShotAsync([file], invocation) {
        this._shoot(file, invocation, null);
    }

    // Waits for the stage's next paint, then takes the screenshot before anything else changes
    // it (input is handled in the next frame, not before an idle of this one), and answers with
    // the pointer's place as of that paint.
    ShotOfNextFrameAsync([file], invocation) {
        const id = global.stage.connect('after-paint', () => {
            global.stage.disconnect(id);
            const [x, y] = global.get_pointer();
            GLib.idle_add(GLib.PRIORITY_HIGH, () => {
                this._shoot(file, invocation, new GLib.Variant('(ad)', [[x, y]]));
                return GLib.SOURCE_REMOVE;
            });
        });
        global.stage.queue_redraw();
    }

    _shoot(file, invocation, answer) {
        const screenshot = new Shell.Screenshot();
        const stream = Gio.File.new_for_path(file).replace(null, false, Gio.FileCreateFlags.NONE, null);
        screenshot.screenshot(false, stream, (source, result) => {
            try {
                screenshot.screenshot_finish(result);
                stream.close(null);
                invocation.return_value(answer);
            } catch (e) {
                invocation.return_dbus_error('org.spotlumen.AgentTest.Error', String(e));
            }
        });
    }

    TrayButton() {
        const button = Main.panel.statusArea['spotlumen'];
        if (!button || !button.is_mapped()) return [];
        const [x, y] = button.get_transformed_position();
        const [w, h] = button.get_transformed_size();
        return [x, y, w, h];
    }

    // Each entry of the open menu: its title, whether it is checked, and where it is.
    TrayMenu() {
        const button = Main.panel.statusArea['spotlumen'];
        if (!button || !button.menu.isOpen) return [];
        return button.menu._getMenuItems().filter(item => item.label).map(item => {
            const [x, y] = item.get_transformed_position();
            const [w, h] = item.get_transformed_size();
            return [item.label.text, item._ornament !== PopupMenu.Ornament.NONE, x, y, w, h];
        });
    }

    CloseOverviewAsync(params, invocation) {
        const close = () => {
            Main.overview.hide();
            invocation.return_value(null);
        };
        if (Main.layoutManager._startingUp) {
            const id = Main.layoutManager.connect('startup-complete', () => {
                Main.layoutManager.disconnect(id);
                close();
            });
        } else {
            close();
        }
    }
}

export function start() {
    if (GLib.getenv('SPOTLUMEN_AGENT_TEST') !== '1') return null;
    const hooks = new Hooks();
    const object = Gio.DBusExportedObject.wrapJSObject(xml, hooks);
    object.export(Gio.DBus.session, '/org/spotlumen/AgentTest');
    return {
        stop: () => {
            object.unexport();
            hooks.stop();
        },
    };
}
