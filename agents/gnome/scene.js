// The agent's drawing: one actor on the stage above everything the Shell shows, out of the input
// region (no actor of it is reactive, so every click goes through to what is below), holding an
// actor per sprite with the program's picture as its content, and the lens: a clone of the
// Shell's user interface group (which holds all but our actors), scaled and clipped to the lens's
// place. Sprites are placed
// and their animations stepped here, once a frame, from the model; sprites on the pointer are
// moved with every motion, before the frame that draws the cursor there.
import Clutter from 'gi://Clutter';
import Cogl from 'gi://Cogl';
import GLib from 'gi://GLib';
import GObject from 'gi://GObject';
import Meta from 'gi://Meta';
import St from 'gi://St';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';

import {LensMask} from './lensmask.js';

// The agent's clock, seconds.
export function now() {
    return GLib.get_monotonic_time() / 1e6;
}

// A Clutter content of the pixels `bytes`, w × h, in one of Cogl's formats (by default the
// program's: BGRA, premultiplied).
export function imageContent(bytes, w, h, formatName = 'BGRA_8888_PRE') {
    const content = St.ImageContent.new_with_preferred_size(w, h);
    const format = Cogl.PixelFormat[formatName];
    // Mutter 46 and later ask for the Cogl context first.
    if (content.set_bytes.length >= 6) {
        const context = global.stage.context.get_backend().get_cogl_context();
        content.set_bytes(context, bytes, format, w, h, w * 4);
    } else {
        content.set_bytes(bytes, format, w, h, w * 4);
    }
    return content;
}

export class Scene {
    constructor(model) {
        this._model = model;
        this._actors = new Map(); // sprite id -> {actor, serial}
        this._pointer = [0, 0];
        this._unredirectOff = false;
        this._root = new Clutter.Actor({name: 'spotlumen', reactive: false});
        global.stage.add_child(this._root);
        // Whatever the Shell puts on the stage later goes below.
        const added = GObject.signal_lookup('child-added', Clutter.Actor) ? 'child-added' : 'actor-added';
        this._stageChild = global.stage.connect(added, (stage, child) => {
            if (child !== this._root) stage.set_child_above_sibling(this._root, null);
        });
        this._lens = null;
        this._mask = null;
        this._maskSerial = -1;
        // The frame clock steps animations while one runs: the stage's, as our root has no size and
        // so is on no monitor, whose frame clock GNOME 45 and later would give it.
        this._timeline = new Clutter.Timeline({actor: global.stage, duration: 1000, repeat_count: -1});
        this._timeline.connect('new-frame', () => this.step());
    }

    destroy() {
        this._timeline.stop();
        this._timeline = null;
        global.stage.disconnect(this._stageChild);
        this._destroyLens();
        this._root.destroy();
        this._actors.clear();
        this._setUnredirect(true);
    }

    // The actor that takes clicks while frozen goes in here, below the sprites.
    get root() {
        return this._root;
    }

    setPointer(x, y) {
        this._pointer = [x, y];
        const t = now();
        for (const s of this._model.sprites.values()) {
            if (s.onPointer) this._place(s, t);
        }
    }

    // The model changed: sprites made, changed or gone, the lens, the order.
    changed() {
        const m = this._model;
        for (const [id, entry] of this._actors) {
            if (!m.sprites.has(id)) {
                entry.actor.destroy();
                this._actors.delete(id);
            }
        }
        for (const s of m.sprites.values()) {
            let entry = this._actors.get(s.id);
            if (!entry) {
                entry = {actor: new Clutter.Actor({reactive: false}), serial: -1};
                this._root.add_child(entry.actor);
                this._actors.set(s.id, entry);
            }
            if (entry.serial !== s.imageSerial) {
                entry.serial = s.imageSerial;
                entry.actor.set_content(s.image ? imageContent(s.image, s.imageW, s.imageH) : null);
                // The pixels live in the content now.
                s.image = null;
            }
        }
        this._updateLens();
        this._order();
        this.step();
    }

    _order() {
        const m = this._model;
        const lensActor = this._lens?.box;
        let index = this._root.get_n_children();
        const order = [];
        let lensPlaced = !lensActor;
        for (const s of m.ordered()) {
            if (!lensPlaced && s.z > m.lens.z) {
                order.push(lensActor);
                lensPlaced = true;
            }
            order.push(this._actors.get(s.id).actor);
        }
        if (!lensPlaced) order.push(lensActor);
        // Children not drawn by the model (the click catcher) stay below.
        index -= order.length;
        for (const actor of order) this._root.set_child_at_index(actor, index++);
    }

    // One frame: every sprite placed and its animations stepped; the frame clock keeps running
    // while an animation does.
    step() {
        const t = now();
        let animating = false;
        for (const s of this._model.sprites.values()) {
            this._place(s, t);
            if (!s.hidden && s.animatingAt(t)) animating = true;
        }
        if (animating && !this._timeline.is_playing()) this._timeline.start();
        else if (!animating && this._timeline.is_playing()) this._timeline.stop();
        this._setUnredirect(!this._drawsAnything());
    }

    _drawsAnything() {
        if (this._model.lens.visible) return true;
        for (const entry of this._actors.values()) {
            if (entry.actor.visible) return true;
        }
        return false;
    }

    // A full-screen window may be shown straight from its buffer, past the compositor; not while
    // something of ours is drawn over it.
    _setUnredirect(allowed) {
        if (allowed === !this._unredirectOff) return;
        this._unredirectOff = !allowed;
        const compositor = global.compositor;
        if (allowed) {
            if (compositor?.enable_unredirect) compositor.enable_unredirect();
            else Meta.enable_unredirect_for_display(global.display);
        } else if (compositor?.disable_unredirect) {
            compositor.disable_unredirect();
        } else {
            Meta.disable_unredirect_for_display(global.display);
        }
    }

    _place(s, t) {
        const entry = this._actors.get(s.id);
        if (!entry) return;
        const actor = entry.actor;
        const m = this._model;
        const opacity = s.opacityAt(t), scale = s.scaleAt(t);
        const shown = !s.hidden && s.imageW > 0 && entry.serial === s.imageSerial && actor.content &&
            !(m.released && !s.onPointer) && opacity > 0 && scale > 0;
        actor.visible = shown;
        if (!shown) return;
        const [ax, ay] = s.onPointer ? this._pointer : [s.x, s.y];
        const w = s.imageW / s.density, h = s.imageH / s.density;
        const left = ax + s.ox * scale, top = ay + s.oy * scale;
        actor.set_size(w, h);
        actor.set_pivot_point(0, 0);
        actor.set_scale(scale, scale);
        actor.set_position(left, top);
        actor.opacity = Math.round(opacity * 255);
        // The clip, in the actor's own units before its scale, cut to the actor: a clip is the
        // actor's paint volume, and one larger than the picture (a panel's frame is the whole
        // screen) would repaint all of every monitor at each move.
        const c = s.clip;
        const x0 = c ? Math.max(0, (c.x - left) / scale) : 0, y0 = c ? Math.max(0, (c.y - top) / scale) : 0;
        const x1 = c ? Math.min(w, (c.x + c.w - left) / scale) : w, y1 = c ? Math.min(h, (c.y + c.h - top) / scale) : h;
        if (x0 > 0 || y0 > 0 || x1 < w || y1 < h)
            actor.set_clip(x0, y0, Math.max(0, x1 - x0), Math.max(0, y1 - y0));
        else if (actor.has_clip)
            actor.remove_clip();
    }

    _updateLens() {
        const lens = this._model.lens;
        if (!lens.visible || this._model.released) {
            this._destroyLens();
            return;
        }
        if (!this._lens) {
            const box = new Clutter.Actor({reactive: false, clip_to_allocation: true});
            // The lens shows the Shell's whole picture (windows, top bar, menus), which is
            // everything on the stage but our own actors: no overlay and no lens in the lens.
            const sources = [Main.uiGroup];
            const clones = sources.map(source => {
                const clone = new Clutter.Clone({source, reactive: false});
                box.add_child(clone);
                return {clone, source};
            });
            this._root.add_child(box);
            this._lens = {box, clones, maskSerial: -1, mask: null};
        }
        const {box, clones} = this._lens;
        const {target, source} = lens;
        box.set_position(target.x, target.y);
        box.set_size(target.w, target.h);
        const kx = target.w / source.w, ky = target.h / source.h;
        for (const {clone, source: actor} of clones) {
            const [x, y] = actor.get_transformed_position();
            clone.set_pivot_point(0, 0);
            clone.set_scale(kx, ky);
            clone.set_position((x - source.x) * kx, (y - source.y) * ky);
        }
        if (this._lens.maskSerial !== lens.maskSerial) {
            this._lens.maskSerial = lens.maskSerial;
            box.remove_effect_by_name('spotlumen-mask');
            // The mask comes once; the lens may be shown many times.
            if (this._maskSerial !== lens.maskSerial) {
                this._maskSerial = lens.maskSerial;
                this._mask = lens.mask ? imageContent(lens.mask, lens.maskW, lens.maskH) : null;
                lens.mask = null;
            }
            if (this._mask) box.add_effect_with_name('spotlumen-mask', new LensMask(this._mask));
        }
    }

    _destroyLens() {
        if (!this._lens) return;
        this._lens.box.destroy();
        this._lens = null;
    }
}
