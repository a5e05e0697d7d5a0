// The top-bar button that stands for the program's tray icon (GNOME has no tray): see below.
export class Tray {
    constructor(ownerPid) {
        this._ownerPid = ownerPid;
    }

    ownerChanged() {}

    destroy() {}
}
