.pragma library

// Title and steps of the permission guides, for this Linux desktop. X11:
// the display alone decides, a request checks again and names what is
// missing. Wayland with the desktop's dialog (`dialog` true): a request
// opens it, and one answer grants the screen and, with its switch, input.
// `de`: German, otherwise English. `p`: the program's name.

function titel(art, de) {
    if (art === "bildschirm")
        return de ? "Bildschirmaufnahme erlauben" : "Allow screen recording"
    return de ? "Bedienungshilfen erlauben" : "Allow accessibility"
}

function schritte(art, de, p, dialog) {
    if (dialog)
        return dialogSchritte(art, de, p)
    if (art === "bildschirm") {
        return de ? [
            "Unten auf „Erneut prüfen“ klicken. " + p + " prüft dann, ob es den Bildschirm lesen kann, und sagt in einer Meldung, was fehlt.",
            "Heißt es „kein Bildschirm angegeben“: " + p + " aus der Desktop-Sitzung heraus starten, etwa über das Anwendungsmenü, nicht aus einer SSH-Sitzung oder einem Dienst.",
            "Lässt der X-Server " + p + " nicht zu: mit derselben Anmeldung starten wie der Desktop. Ein anderer Benutzer braucht die Erlaubnis des X-Servers (xhost oder XAUTHORITY).",
            "Hat sich etwas geändert, unten auf „" + p + " neu starten“ klicken. Der Haken hier erscheint von selbst, sobald das Bild lesbar ist."
        ] : [
            "Click “Check again” below. " + p + " then checks whether it can read the screen and tells you in a notice what is missing.",
            "If it says “no display is set”: start " + p + " from within the desktop session, for example from the applications menu, not from an SSH session or a service.",
            "If the X server does not let " + p + " in: start it with the same login as the desktop. Another user needs the X server’s permission (xhost or XAUTHORITY).",
            "Once something has changed, click “Restart " + p + "” below. The check mark here appears by itself as soon as the screen can be read."
        ]
    }
    return de ? [
        "Unten auf „Erneut prüfen“ klicken. " + p + " prüft dann, ob der X-Server die Erweiterung XTEST anbietet, über die der Helfer Maus und Tastatur bedient.",
        "XTEST gehört zu jedem üblichen X-Server. Fehlt sie, wurde der Server mit „-extension XTEST“ gestartet (etwa in einem Container); dann ohne diese Option starten.",
        "Sobald der X-Server mit XTEST läuft, erscheint der Haken hier von selbst. Bleibt er aus, steht im Protokoll, was " + p + " gefunden hat."
    ] : [
        "Click “Check again” below. " + p + " then checks whether the X server offers the XTEST extension, through which the helper uses mouse and keyboard.",
        "XTEST comes with every common X server. If it is missing, the server was started with “-extension XTEST” (in a container, for example); then start it without that option.",
        "As soon as the X server runs with XTEST, the check mark here appears by itself. If it stays away, the log says what " + p + " found."
    ]
}

function dialogSchritte(art, de, p) {
    if (art === "bildschirm") {
        return de ? [
            "Unten auf „Freigabe anfragen“ klicken. Der Desktop zeigt seinen eigenen Dialog zum Teilen des Bildschirms.",
            "Im Dialog den Bildschirm wählen und „Teilen“ klicken. Soll der Helfer auch Maus und Tastatur bedienen, vorher den Schalter „Fernsteuerung erlauben“ einschalten.",
            "Der Desktop merkt sich die Freigabe, bis du sie widerrufst; " + p + " fragt dann nicht noch einmal, auch nicht für den unbeaufsichtigten Zugriff. Merkt sich dein Desktop nichts, erscheint der Dialog bei jedem Start von " + p + ".",
            "Der Haken hier erscheint von selbst, sobald die Freigabe erteilt ist. Ein Neustart ist nicht nötig."
        ] : [
            "Click “Ask for permission” below. The desktop shows its own dialog for sharing the screen.",
            "In the dialog choose the screen and click “Share”. If the helper should also use mouse and keyboard, first turn on the “Allow remote interaction” switch.",
            "The desktop remembers the permission until you revoke it; " + p + " then does not ask again, not even for unattended access. If your desktop remembers nothing, the dialog appears every time " + p + " starts.",
            "The check mark here appears by itself as soon as the permission is granted. No restart is needed."
        ]
    }
    return de ? [
        "Unten auf „Freigabe anfragen“ klicken. Der Desktop zeigt seinen eigenen Dialog zum Teilen des Bildschirms.",
        "Im Dialog den Schalter „Fernsteuerung erlauben“ einschalten und „Teilen“ klicken. Ohne diesen Schalter sieht der Helfer den Bildschirm nur an.",
        "Der Haken hier erscheint von selbst. Bleibt er aus, steht im Protokoll, was der Desktop geantwortet hat."
    ] : [
        "Click “Ask for permission” below. The desktop shows its own dialog for sharing the screen.",
        "In the dialog turn on the “Allow remote interaction” switch and click “Share”. Without that switch the helper can only watch the screen.",
        "The check mark here appears by itself. If it stays away, the log says what the desktop answered."
    ]
}
