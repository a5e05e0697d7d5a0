// The lens's corners: an offscreen effect that multiplies the magnified picture by the alpha of
// the program's mask (its rounded rectangle), so that what lies outside it shows the screen.
import Clutter from 'gi://Clutter';
import GObject from 'gi://GObject';

export const LensMask = GObject.registerClass(
    class LensMask extends Clutter.OffscreenEffect {
        _init(content) {
            super._init();
            this._content = content;
            this._pipeline = null;
        }

        vfunc_paint_target(node, paintContext) {
            // The pipeline is made again whenever the picture's size changes.
            const pipeline = this.get_pipeline();
            const mask = this._content.get_texture();
            if (pipeline && mask && pipeline !== this._pipeline) {
                pipeline.set_layer_texture(1, mask);
                pipeline.set_layer_combine(1, 'RGBA = MODULATE (PREVIOUS, TEXTURE[A])');
                this._pipeline = pipeline;
            }
            super.vfunc_paint_target(node, paintContext);
        }
    });
