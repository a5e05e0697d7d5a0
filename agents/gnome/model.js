// What the agent holds for its one client, built from the protocol's dictionaries with every field
// checked before anything changes (agents/protocol/AgentProtocol.h has the fields and the bounds):
// sprites with their animation tracks, the lens, and the rectangles whose presses are taken. A
// message that fails a check changes nothing and is answered with the reason. Plain data: GLib
// only, so that the checks are the same wherever the Shell runs.
import GLib from 'gi://GLib';

export const Bounds = {
    sprites: 4096,
    imageSide: 8192,
    animations: 8,
    keyframes: 64,
    rects: 64,
    keys: 16,
    coordinate: 1e6,
};

const numberTypes = ['d', 'i', 'u', 'x', 't'];
const numberListTypes = ['ad', 'ai', 'au', 'ax', 'at'];

class Fault extends Error {}

function fail(where, key, why) {
    throw new Fault(`${where}: ${key} ${why}`);
}

// The value of `variant` when it is a number, else undefined.
function numberOf(variant) {
    if (!(variant instanceof GLib.Variant)) return undefined;
    if (!numberTypes.includes(variant.get_type_string())) return undefined;
    return Number(variant.unpack());
}

// Reads the fields of one a{sv} dictionary (already unpacked one level: names to GLib.Variant).
class Reader {
    constructor(map, where) {
        this.map = map;
        this.where = where;
    }

    has(key) {
        return Object.prototype.hasOwnProperty.call(this.map, key);
    }

    real(key, fallback, lo, hi) {
        if (!this.has(key)) return fallback;
        const v = numberOf(this.map[key]);
        if (v === undefined) fail(this.where, key, 'is not a number');
        if (!Number.isFinite(v) || v < lo || v > hi) fail(this.where, key, 'is out of range');
        return v;
    }

    integer(key, fallback, lo, hi) {
        const v = this.real(key, fallback, lo, hi);
        if (this.has(key) && v !== Math.floor(v)) fail(this.where, key, 'is not a whole number');
        return v;
    }

    boolean(key, fallback) {
        if (!this.has(key)) return fallback;
        const v = this.map[key];
        if (!(v instanceof GLib.Variant) || v.get_type_string() !== 'b') fail(this.where, key, 'is not a boolean');
        return v.unpack();
    }

    // A byte array as GLib.Bytes (no copy), or undefined when absent.
    bytes(key) {
        if (!this.has(key)) return undefined;
        const v = this.map[key];
        if (!(v instanceof GLib.Variant) || v.get_type_string() !== 'ay') fail(this.where, key, 'is not a byte array');
        return v.get_data_as_bytes();
    }

    // Numbers from a list of numbers or of variants holding numbers: `count` of them, or any
    // number up to `max` when `count` is 0.
    reals(key, count, max) {
        if (!this.has(key)) return undefined;
        const v = this.map[key];
        if (!(v instanceof GLib.Variant)) fail(this.where, key, 'is not a list of numbers');
        const type = v.get_type_string();
        if (type !== 'av' && !numberListTypes.includes(type)) fail(this.where, key, 'is not a list of numbers');
        const n = v.n_children();
        if ((count && n !== count) || n > max) fail(this.where, key, 'has the wrong length');
        const out = [];
        for (let i = 0; i < n; i++) {
            let item = v.get_child_value(i);
            if (type === 'av') item = item.get_variant();
            const x = numberOf(item);
            if (x === undefined || !Number.isFinite(x)) fail(this.where, key, 'holds something else than numbers');
            out.push(x);
        }
        return out;
    }

    rect(key) {
        const r = this.reals(key, 4, 4);
        if (!r) return undefined;
        const limit = Bounds.coordinate;
        if (r[2] < 0 || r[3] < 0 || Math.abs(r[0]) > limit || Math.abs(r[1]) > limit || r[2] > limit || r[3] > limit)
            fail(this.where, key, 'is not a rectangle');
        return {x: r[0], y: r[1], w: r[2], h: r[3]};
    }
}

// A BGRA picture of w × h from `bytes`.
function checkImage(bytes, w, h, where) {
    if (w <= 0 || h <= 0 || w > Bounds.imageSide || h > Bounds.imageSide)
        throw new Fault(`${where}: image size out of range`);
    if (bytes.get_size() !== w * h * 4) throw new Fault(`${where}: image bytes do not match its size`);
}

// The ease-out curve (cubic Bézier with control points (0, 0) and (0.58, 1)) at `fraction`.
export function easeOut(fraction) {
    if (fraction <= 0) return 0;
    if (fraction >= 1) return 1;
    // x(s) solved for the curve parameter by bisection (its slope is 0 at s = 0), then y(s).
    const bezier = (p1, p2, s) => {
        const u = 1 - s;
        return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
    };
    let lo = 0, hi = 1;
    for (let i = 0; i < 40; i++) {
        const mid = 0.5 * (lo + hi);
        if (bezier(0, 0.58, mid) < fraction) lo = mid;
        else hi = mid;
    }
    return bezier(0, 1, 0.5 * (lo + hi));
}

// One property's animation: values at fractions of the duration, reached through a timing curve.
export class Track {
    // The value at agent time `t` (seconds); undefined before it begins or once it has ended.
    sample(t) {
        if (t < this.begin || t >= this.begin + this.duration) return undefined;
        let f = (t - this.begin) / this.duration;
        if (this.easeOut) f = easeOut(f);
        const {values, times} = this;
        if (f <= times[0]) return values[0];
        for (let i = 1; i < values.length; i++) {
            if (f <= times[i]) {
                const span = times[i] - times[i - 1];
                const u = span > 0 ? (f - times[i - 1]) / span : 1;
                return values[i - 1] + (values[i] - values[i - 1]) * u;
            }
        }
        return values[values.length - 1];
    }

    endedAt(t) {
        return t >= this.begin + this.duration;
    }
}

function readTrack(value, now) {
    if (!(value instanceof GLib.Variant) || value.get_type_string() !== 'a{sv}')
        throw new Fault('animation is not a dictionary');
    const map = value.deepUnpack();
    const r = new Reader(map, 'animation');
    const key = map.key;
    if (!(key instanceof GLib.Variant) || key.get_type_string() !== 's') throw new Fault('animation: key is not a string');
    const name = key.unpack();
    if (name !== 'opacity' && name !== 'scale') throw new Fault('animation: unknown key');
    const values = r.reals('values', 0, Bounds.keyframes);
    const times = r.reals('times', 0, Bounds.keyframes);
    const duration = r.real('dur', 0, 0, 3600);
    const elapsed = r.real('elapsed', 0, -3600, 3600);
    const timing = r.integer('timing', 0, 0, 1);
    if (!values || values.length === 0) throw new Fault('animation: no values');
    if (duration <= 0) throw new Fault('animation: duration not positive');
    if (values.some(v => Math.abs(v) > 1e3)) throw new Fault('animation: value out of range');
    let t;
    if (times && times.length) {
        if (times.length !== values.length) throw new Fault('animation: times do not match values');
        let last = 0;
        for (const f of times) {
            if (f < last || f > 1) throw new Fault('animation: times do not rise from 0 to 1');
            last = f;
        }
        t = times;
    } else {
        const n = values.length;
        t = values.map((_, i) => (n === 1 ? 0 : i / (n - 1)));
    }
    const track = new Track();
    track.key = name;
    track.values = values;
    track.times = t;
    track.duration = duration;
    track.begin = now - elapsed;
    track.easeOut = timing === 1;
    return track;
}

export class Sprite {
    constructor(id) {
        this.id = id;
        this.z = 0;
        this.x = 0;
        this.y = 0;
        this.onPointer = false;
        this.clip = null;
        this.image = null; // GLib.Bytes until the drawing side has taken it
        this.imageW = 0;
        this.imageH = 0;
        this.imageSerial = 0;
        this.ox = 0;
        this.oy = 0;
        this.density = 1;
        this.opacity = 1;
        this.scale = 1;
        this.hidden = false;
        this.tracks = [];
    }

    copy() {
        return Object.assign(new Sprite(this.id), this);
    }

    valueAt(key, model, t) {
        let v = model;
        for (const track of this.tracks) {
            if (track.key !== key) continue;
            const shown = track.sample(t);
            if (shown !== undefined) v = shown;
        }
        return v;
    }

    opacityAt(t) {
        return Math.min(1, Math.max(0, this.valueAt('opacity', this.opacity, t)));
    }

    scaleAt(t) {
        return Math.max(0, this.valueAt('scale', this.scale, t));
    }

    animatingAt(t) {
        return this.tracks.some(track => !track.endedAt(t));
    }
}

// Checks one sprite dictionary and applies it to `s` (a copy: the caller keeps it only when every
// sprite of the message is sound).
function readSprite(map, now, s) {
    const r = new Reader(map, `sprite ${s.id}`);
    const limit = Bounds.coordinate;
    s.z = r.integer('z', s.z, -1e9, 1e9);
    s.x = r.real('x', s.x, -limit, limit);
    s.y = r.real('y', s.y, -limit, limit);
    s.onPointer = r.boolean('pointer', s.onPointer);
    const clip = r.rect('clip');
    if (clip) s.clip = clip;
    s.ox = r.real('ox', s.ox, -limit, limit);
    s.oy = r.real('oy', s.oy, -limit, limit);
    s.density = r.real('ppl', s.density, 0.001, 16);
    s.opacity = r.real('opacity', s.opacity, 0, 1);
    s.scale = r.real('scale', s.scale, 0, 100);
    s.hidden = r.boolean('hidden', s.hidden);
    const image = r.bytes('image');
    const w = r.integer('w', 0, 0, Bounds.imageSide);
    const h = r.integer('h', 0, 0, Bounds.imageSide);
    if (image !== undefined) {
        if (image.get_size() === 0) {
            s.image = null;
            s.imageW = s.imageH = 0;
        } else {
            checkImage(image, w, h, `sprite ${s.id}`);
            s.image = image;
            s.imageW = w;
            s.imageH = h;
        }
    }
    if (Object.prototype.hasOwnProperty.call(map, 'anims')) {
        const anims = map.anims;
        if (!(anims instanceof GLib.Variant) || (anims.get_type_string() !== 'av' && anims.get_type_string() !== 'aa{sv}'))
            throw new Fault(`sprite ${s.id}: anims is not a list`);
        const n = anims.n_children();
        if (n > Bounds.animations) throw new Fault(`sprite ${s.id}: too many animations`);
        const tracks = [];
        for (let i = 0; i < n; i++) {
            let item = anims.get_child_value(i);
            if (anims.get_type_string() === 'av') item = item.get_variant();
            try {
                tracks.push(readTrack(item, now));
            } catch (e) {
                if (e instanceof Fault) throw new Fault(`sprite ${s.id}: ${e.message}`);
                throw e;
            }
        }
        s.tracks = tracks;
    }
}

export class Model {
    constructor() {
        this.sprites = new Map();
        this.lens = emptyLens();
        this.taking = [];
        this.released = false;
        this._serial = 0;
    }

    // Applies one Update (sprites: dictionaries of names to GLib.Variant; removed: ids); the
    // reason of the first fault, with nothing changed, or null.
    update(sprites, removed, now) {
        return guarded(() => {
            if (sprites.length > Bounds.sprites || removed.length > Bounds.sprites) throw new Fault('too many sprites');
            const changed = new Map();
            for (const map of sprites) {
                const id = map.id;
                if (!(id instanceof GLib.Variant) || id.get_type_string() !== 'u' || id.unpack() === 0)
                    throw new Fault('a sprite has no id');
                const key = id.unpack();
                const base = changed.get(key) ?? this.sprites.get(key);
                const s = base ? base.copy() : new Sprite(key);
                readSprite(map, now, s);
                if (Object.prototype.hasOwnProperty.call(map, 'image')) s.imageSerial = ++this._serial;
                changed.set(key, s);
            }
            let grown = 0;
            for (const key of changed.keys()) if (!this.sprites.has(key)) grown++;
            if (this.sprites.size + grown > Bounds.sprites) throw new Fault('too many sprites');
            for (const [key, s] of changed) this.sprites.set(key, s);
            for (const id of removed) this.sprites.delete(id);
            this.released = false;
        });
    }

    setLens(map) {
        return guarded(() => {
            const next = Object.assign({}, this.lens);
            const r = new Reader(map, 'lens');
            next.visible = r.boolean('visible', next.visible);
            next.z = r.integer('z', next.z, -1e9, 1e9);
            const target = r.rect('target');
            const source = r.rect('source');
            const mask = r.bytes('mask');
            const w = r.integer('w', 0, 0, Bounds.imageSide);
            const h = r.integer('h', 0, 0, Bounds.imageSide);
            if (target) next.target = target;
            if (source) next.source = source;
            if (mask !== undefined) {
                if (mask.get_size() === 0) {
                    next.mask = null;
                } else {
                    checkImage(mask, w, h, 'lens');
                    next.mask = mask;
                    next.maskW = w;
                    next.maskH = h;
                }
                next.maskSerial = ++this._serial;
            }
            const empty = rect => !rect || rect.w <= 0 || rect.h <= 0;
            if (next.visible && (empty(next.target) || empty(next.source)))
                throw new Fault('lens: a visible lens needs a target and a source');
            this.lens = next;
        });
    }

    // x, y, w, h quadruples.
    setTaking(rects) {
        return guarded(() => {
            if (rects.length % 4 !== 0 || rects.length > 4 * Bounds.rects) throw new Fault('taking: not a list of rectangles');
            const next = [];
            for (let i = 0; i < rects.length; i += 4) {
                for (let k = 0; k < 4; k++) {
                    if (!Number.isFinite(rects[i + k]) || Math.abs(rects[i + k]) > Bounds.coordinate)
                        throw new Fault('taking: rectangle out of range');
                }
                if (rects[i + 2] <= 0 || rects[i + 3] <= 0) throw new Fault('taking: empty rectangle');
                next.push({x: rects[i], y: rects[i + 1], w: rects[i + 2], h: rects[i + 3]});
            }
            this.taking = next;
        });
    }

    takes(x, y) {
        return this.taking.some(r => x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h);
    }

    // The sprites in drawing order (z, then id).
    ordered() {
        return [...this.sprites.values()].sort((a, b) => (a.z !== b.z ? a.z - b.z : a.id - b.id));
    }

    // After the agent ends freeze by itself: nothing is taken, and every sprite but those on the
    // pointer stays hidden until the next update.
    release() {
        this.taking = [];
        this.released = true;
    }

    clear() {
        this.sprites.clear();
        this.lens = emptyLens();
        this.taking = [];
        this.released = false;
    }
}

function emptyLens() {
    return {visible: false, z: 0, target: null, source: null, mask: null, maskW: 0, maskH: 0, maskSerial: 0};
}

// Runs `change`; a Fault becomes its message, anything else is thrown on.
function guarded(change) {
    try {
        change();
        return null;
    } catch (e) {
        if (e instanceof Fault) return e.message;
        throw e;
    }
}
