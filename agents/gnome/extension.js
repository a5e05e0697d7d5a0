// Spotlumen's agent as a GNOME Shell 45+ extension (ES modules): enabling it starts the agent,
// disabling it drops everything the program had asked for.
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

import {Agent} from './agent.js';

export default class SpotlumenExtension extends Extension {
    enable() {
        this._agent = new Agent();
        // Only in the build tree, for the end-to-end tests: absent from an installed extension.
        import('./testhooks.js').then(hooks => {
            if (this._agent) this._hooks = hooks.start();
        }).catch(() => {});
    }

    disable() {
        this._hooks?.stop();
        this._hooks = null;
        this._agent.destroy();
        this._agent = null;
    }
}
