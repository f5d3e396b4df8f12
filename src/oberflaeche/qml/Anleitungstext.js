.pragma library

// Title and steps of the permission guides, for this Linux desktop (X11:
// the display alone decides, a request checks again and names what is
// missing). `de`: German, otherwise English. `p`: the program's name.

function titel(art, de) {
    if (art === "bildschirm")
        return de ? "Bildschirmaufnahme erlauben" : "Allow screen recording"
    return de ? "Bedienungshilfen erlauben" : "Allow accessibility"
}

function schritte(art, de, p) {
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
