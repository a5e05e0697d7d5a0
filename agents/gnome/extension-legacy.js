// Spotlumen's agent as a GNOME Shell 43/44 extension (legacy imports): enabling it starts the
// agent, disabling it drops everything the program had asked for. The other files are the same
// as for GNOME 45+, their imports rewritten by the build (agents/gnome/variant.cmake).
const Me = imports.misc.extensionUtils.getCurrentExtension();

class SpotlumenExtension {
    enable() {
        this._agent = new Me.imports.agent.Agent();
        // Only in the build tree, for the end-to-end tests: absent from an installed extension.
        if (Me.dir.get_child('testhooks.js').query_exists(null)) this._hooks = Me.imports.testhooks.start();
    }

    disable() {
        this._hooks?.stop();
        this._hooks = null;
        this._agent.destroy();
        this._agent = null;
    }
}

function init() {
    return new SpotlumenExtension();
}
