import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The main window "haupt": header with the relay status, two columns of cards.
// Every control calls the service through `dienst`; the window keeps only
// the view state below.
Window {
    id: haupt
    objectName: "haupt"
    title: dienst.programm
    color: dienst.farben.hg
    width: inhalt.implicitWidth + 36
    height: inhalt.implicitHeight + 36
    minimumWidth: width
    minimumHeight: height

    // View state.
    property string nachricht: ""
    readonly property int spalte: 430
    // The sheets: the guide of one permission ("bildschirm", "steuerung" or
    // "" for none) and the setup tour.
    property string anleitung: ""
    property bool tour: false
    readonly property bool blattOffen: anleitungBlatt.visible || tourBlatt.visible

    function t(de, en) { return dienst.sprache === "de" ? de : en }
    function knopfHatFokus() { return activeFocusItem !== null && activeFocusItem.istKnopf === true }

    // Return allows and Escape declines a pending request, unless a button
    // has the keyboard focus (Return then presses that button) or a sheet is
    // open (its own keys apply).
    Shortcut {
        objectName: "erlaubenTaste"
        sequences: ["Return", "Enter"]
        enabled: dienst.anfrage !== "" && !haupt.knopfHatFokus() && !chatFeld.activeFocus && !haupt.blattOffen
                 && !haupt.textfeldHatFokus()
        onActivated: dienst.antworten(true, dienst.anfrageNummer)
    }
    Shortcut {
        sequence: "Escape"
        enabled: dienst.anfrage !== "" && !haupt.blattOffen
        onActivated: dienst.antworten(false, dienst.anfrageNummer)
    }
    function textfeldHatFokus() { return activeFocusItem !== null && activeFocusItem.echoMode !== undefined }

    // Sheets.
    onAnleitungChanged: anleitung !== "" ? anleitungBlatt.open() : anleitungBlatt.close()
    // For buttons whose own "haupt" property hides the window's id.
    function anleitungZeigen(art) { anleitung = art }
    onTourChanged: tour ? tourBlatt.open() : tourBlatt.close()
    EinzelAnleitung {
        id: anleitungBlatt
        art: haupt.anleitung !== "" ? haupt.anleitung : "bildschirm"
        onSchliessen: haupt.anleitung = ""
    }
    Tour {
        id: tourBlatt
        onFertig: {
            haupt.tour = false
            dienst.tourGesehen = true
        }
    }
    // Each time the window is shown the tour opens by itself, unless both
    // permissions hold and it was finished once.
    Timer {
        id: tourNachZeigen
        interval: 600
        onTriggered: haupt.tour = true
    }
    function gezeigt() {
        if (!(dienst.bildschirmFrei && dienst.steuerungFrei && dienst.tourGesehen)) tourNachZeigen.restart()
    }
    onVisibleChanged: if (visible) gezeigt()
    Component.onCompleted: if (visible) gezeigt()
    Shortcut { sequence: StandardKey.Quit; onActivated: dienst.beenden() }

    // A new request: the window comes forward with its card; when it is not
    // shown, the question opens in a window of its own.
    property Component anfrageFenster: Component { Anfrage {} }
    Connections {
        target: dienst
        function onAnfrageChanged() {
            if (dienst.anfrage === "") return
            if (haupt.visible) {
                if (haupt.visibility === Window.Minimized) haupt.showNormal()
                haupt.raise()
                haupt.requestActivate()
                haupt.alert(0)
            } else {
                const f = haupt.anfrageFenster.createObject(null, { name: dienst.anfrage, nummer: dienst.anfrageNummer })
                f.show()
                f.raise()
                f.requestActivate()
            }
        }
    }

    ColumnLayout {
        id: inhalt
        x: 18
        y: 18
        spacing: 14

        // Header.
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Image {
                source: "qrc:/vok/symbole/programm.svg"
                sourceSize: Qt.size(68, 68)
                Layout.preferredWidth: 34
                Layout.preferredHeight: 34
                Accessible.ignored: true
            }
            ColumnLayout {
                spacing: 1
                Text {
                    text: dienst.programm
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: dienst.farben.text
                }
                Text {
                    text: dienst.version
                    font.pixelSize: 12
                    color: dienst.farben.text2
                }
            }
            Item { Layout.fillWidth: true }
            VokKnopf {
                objectName: "einrichtung"
                text: t("Einrichtung", "Setup")
                symbol: "wand.and.stars"
                tipp: t("Einrichtungs-Tour für die Freigaben erneut starten", "Start the permission setup tour again")
                onClicked: haupt.tour = true
            }
            RowLayout {
                id: relais
                objectName: "relaisStatus"
                spacing: 6
                readonly property bool verbunden: dienst.server === "verbunden"
                Accessible.role: Accessible.StaticText
                Accessible.name: serverText.text
                Rectangle {
                    width: 8
                    height: 8
                    radius: 4
                    color: relais.verbunden ? dienst.farben.ok : dienst.farben.text2
                }
                Text {
                    id: serverText
                    objectName: "serverText"
                    text: relais.verbunden ? t("Übers Internet erreichbar", "Reachable over the internet")
                                           : t("Nur im Heimnetz", "Home network only")
                    font.pixelSize: 12
                    color: dienst.farben.text2
                    HoverHandler { id: relaisZeiger }
                    ToolTip.visible: relaisZeiger.hovered
                    ToolTip.delay: 600
                    ToolTip.text: relais.verbunden ? t("Mit dem VOK-Server verbunden", "Connected to the VOK server")
                                                   : t("VOK-Server nicht erreichbar", "VOK server not reachable")
                }
            }
        }

        RowLayout {
            spacing: 14
            Layout.alignment: Qt.AlignTop

            // Left column.
            ColumnLayout {
                Layout.preferredWidth: haupt.spalte
                Layout.maximumWidth: haupt.spalte
                Layout.alignment: Qt.AlignTop
                spacing: 14

                Karte {
                    objectName: "karteHilfe"
                    titel: t("Hilfe bekommen", "Get help")
                    symbol: "lifepreserver"
                    Text {
                        text: t("Gib dem Helfer diese VOK-ID und das Passwort.", "Give the helper this VOK ID and the password.")
                        font.pixelSize: 13
                        color: dienst.farben.text2
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        spacing: 24
                        ColumnLayout {
                            spacing: 2
                            Text { text: t("VOK-ID", "VOK ID"); font.pixelSize: 11; color: dienst.farben.text2 }
                            Text {
                                objectName: "idText"
                                text: dienst.idFormatiert
                                font.pixelSize: 26
                                font.weight: Font.DemiBold
                                color: dienst.farben.text
                                Accessible.name: t("VOK-ID", "VOK ID") + " " + dienst.idFormatiert
                            }
                        }
                        ColumnLayout {
                            spacing: 2
                            Text { text: t("Passwort", "Password"); font.pixelSize: 11; color: dienst.farben.text2 }
                            Text {
                                objectName: "passwortText"
                                text: dienst.passwort
                                font.pixelSize: 26
                                font.weight: Font.DemiBold
                                font.family: "monospace"
                                color: dienst.farben.text
                                Accessible.name: t("Passwort", "Password") + " " + dienst.passwort
                            }
                        }
                    }
                    RowLayout {
                        spacing: 8
                        VokKnopf {
                            objectName: "idKopieren"
                            text: t("ID kopieren", "Copy ID")
                            tipp: t("VOK-ID in die Zwischenablage kopieren", "Copy the VOK ID to the clipboard")
                            onClicked: dienst.idKopieren()
                        }
                        VokKnopf {
                            objectName: "neuesPasswort"
                            text: t("Neues Passwort", "New password")
                            tipp: t("Ein neues Passwort erzeugen, das alte gilt dann nicht mehr",
                                    "Create a new password, the old one stops working")
                            onClicked: dienst.passwortErneuern()
                        }
                    }
                    Schalter {
                        objectName: "erlaubenSchalter"
                        text: t("Fernzugriff erlauben", "Allow remote access")
                        tipp: t("Aus: Niemand kann sich mit diesem Mac verbinden", "Off: nobody can connect to this Mac")
                        checked: dienst.erlauben
                        onToggled: dienst.erlauben = checked
                    }
                }

                Karte {
                    objectName: "karteFreigaben"
                    titel: t("Freigaben am Mac", "Permissions on this Mac")
                    symbol: "lock.shield"
                    Text {
                        text: t("macOS fragt einmal nach diesen Freigaben. Danach reichen VOK-ID und Passwort.",
                                "macOS asks for these permissions once. After that, VOK ID and password are enough.")
                        font.pixelSize: 13
                        color: dienst.farben.text2
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Repeater {
                        model: [
                            { art: "bildschirm", de: "Bildschirmaufnahme", en: "Screen recording",
                              zweckDe: "Damit der Helfer deinen Bildschirm sieht", zweckEn: "So the helper can see your screen" },
                            { art: "steuerung", de: "Bedienungshilfen", en: "Accessibility",
                              zweckDe: "Damit der Helfer Maus und Tastatur bedienen kann", zweckEn: "So the helper can use mouse and keyboard" }
                        ]
                        delegate: RowLayout {
                            id: freigabe
                            required property var modelData
                            objectName: "freigabe_" + modelData.art
                            readonly property bool frei: modelData.art === "bildschirm" ? dienst.bildschirmFrei : dienst.steuerungFrei
                            readonly property string titel: t(modelData.de, modelData.en)
                            spacing: 10
                            Layout.fillWidth: true
                            Symbol {
                                name: freigabe.frei ? "checkmark.circle.fill" : "exclamationmark.circle"
                                farbe: freigabe.frei ? dienst.farben.ok : dienst.farben.gefahr
                                groesse: 16
                            }
                            ColumnLayout {
                                spacing: 1
                                Layout.fillWidth: true
                                Text { text: freigabe.titel; font.pixelSize: 13; font.weight: Font.Medium; color: dienst.farben.text }
                                Text {
                                    text: t(freigabe.modelData.zweckDe, freigabe.modelData.zweckEn)
                                    font.pixelSize: 11
                                    color: dienst.farben.text2
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                }
                            }
                            VokKnopf {
                                objectName: "einrichten_" + freigabe.modelData.art
                                text: t("Einrichten", "Set up")
                                tipp: t("Kurze Anleitung öffnen und " + freigabe.titel + " einrichten",
                                        "Open a short guide and set up " + freigabe.titel)
                                onClicked: anleitungZeigen(freigabe.modelData.art)
                            }
                            VokKnopf {
                                visible: freigabe.modelData.art === "bildschirm" && !freigabe.frei && dienst.neustartNoetig
                                text: t("Neu starten", "Restart")
                                tipp: t("Freigabe erteilt? macOS erkennt sie erst nach einem Neustart der App.",
                                        "Permission granted? macOS only detects it after the app restarts.")
                                onClicked: dienst.neuStarten()
                            }
                            Text {
                                visible: freigabe.frei
                                text: t("Erteilt", "Granted")
                                font.pixelSize: 12
                                color: dienst.farben.ok
                            }
                            VokKnopf {
                                objectName: "freigeben_" + freigabe.modelData.art
                                visible: !freigabe.frei
                                text: t("Freigeben", "Grant")
                                // On X11 both permissions follow from the display: there is no
                                // setting to open, granting checks again and says what is missing.
                                tipp: dienst.freigabewege.seite
                                      ? t("Einstellung des Systems öffnen: " + freigabe.titel, "Open the system setting: " + freigabe.titel)
                                      : dienst.freigabewege.dialog
                                      ? t("Freigabe-Dialog des Desktops öffnen: " + freigabe.titel, "Open the desktop’s permission dialog: " + freigabe.titel)
                                      : t("Erneut prüfen: " + freigabe.titel, "Check again: " + freigabe.titel)
                                onClicked: dienst.freigeben(freigabe.modelData.art)
                            }
                        }
                    }
                    RowLayout {
                        visible: !(dienst.bildschirmFrei && dienst.steuerungFrei)
                        spacing: 8
                        Layout.fillWidth: true
                        Text {
                            text: t("Schalter eingeschaltet? Dann VOK Remote macOS Client neu starten.",
                                    "Switched on? Then restart VOK Remote macOS Client.")
                            font.pixelSize: 12
                            color: dienst.farben.text2
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        VokKnopf {
                            objectName: "freigabenNeustart"
                            text: t("Neu starten", "Restart")
                            tipp: t("VOK Remote macOS Client beenden und sofort wieder öffnen",
                                    "Quit VOK Remote macOS Client and open it again right away")
                            onClicked: dienst.neuStarten()
                        }
                    }
                }
                UnbeaufsichtigtKarte {}
                CloudKarte {}
            }

            // Right column.
            ColumnLayout {
                Layout.preferredWidth: haupt.spalte
                Layout.maximumWidth: haupt.spalte
                Layout.alignment: Qt.AlignTop
                spacing: 14

                Karte {
                    objectName: "karteAnfrage"
                    visible: dienst.anfrage !== ""
                    titel: t(dienst.anfrage + " möchte sich verbinden", dienst.anfrage + " wants to connect")
                    symbol: "person.wave.2"
                    Text {
                        text: t("Der Helfer sieht deinen Bildschirm und kann ihn steuern. Du kannst jederzeit trennen.",
                                "The helper sees your screen and can control it. You can disconnect at any time.")
                        font.pixelSize: 13
                        color: dienst.farben.text2
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        spacing: 8
                        Item { Layout.fillWidth: true }
                        VokKnopf {
                            objectName: "ablehnen"
                            text: t("Ablehnen", "Decline")
                            tipp: t("Verbindung ablehnen", "Decline the connection")
                            onClicked: dienst.antworten(false, dienst.anfrageNummer)
                        }
                        VokKnopf {
                            objectName: "erlauben"
                            text: t("Erlauben", "Allow")
                            tipp: t("Helfer verbinden lassen", "Let the helper connect")
                            haupt: true
                            onClicked: dienst.antworten(true, dienst.anfrageNummer)
                        }
                    }
                }

                Karte {
                    objectName: "karteSitzung"
                    visible: dienst.sitzungLaeuft
                    titel: t("Verbunden mit " + dienst.sitzungName, "Connected to " + dienst.sitzungName)
                    symbol: "link"
                    RowLayout {
                        visible: dienst.helferSpricht
                        spacing: 6
                        Symbol { name: "speaker.wave.2.fill"; farbe: dienst.farben.akzent; groesse: 14 }
                        Text { text: t("Helfer spricht", "Helper is speaking"); font.pixelSize: 12; color: dienst.farben.text }
                    }
                    ListView {
                        id: chatListe
                        objectName: "chatListe"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 130
                        clip: true
                        spacing: 6
                        model: dienst.chat
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar {}
                        onCountChanged: Qt.callLater(positionViewAtEnd)
                        delegate: Item {
                            required property var modelData
                            width: chatListe.width
                            height: blase.height
                            Rectangle {
                                id: blase
                                readonly property real innen: chatListe.width * 0.8
                                width: Math.min(zeile.implicitWidth, innen - 20) + 20
                                height: zeile.implicitHeight + 12
                                radius: 9
                                color: modelData.vonHelfer ? dienst.farben.flaeche2 : dienst.farben.auswahl
                                x: modelData.vonHelfer ? 0 : chatListe.width - width - 8
                                Text {
                                    id: zeile
                                    objectName: "chatZeile"
                                    x: 10
                                    y: 6
                                    width: Math.min(implicitWidth, blase.innen - 20)
                                    text: modelData.text
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    font.pixelSize: 13
                                    color: dienst.farben.text
                                }
                            }
                        }
                    }
                    RowLayout {
                        spacing: 8
                        Layout.fillWidth: true
                        TextField {
                            id: chatFeld
                            objectName: "chatFeld"
                            Layout.fillWidth: true
                            placeholderText: t("Nachricht an den Helfer…", "Message to the helper…")
                            placeholderTextColor: dienst.farben.text2
                            text: haupt.nachricht
                            onTextEdited: haupt.nachricht = text
                            font.pixelSize: 13
                            color: dienst.farben.text
                            selectionColor: dienst.farben.auswahl
                            selectedTextColor: dienst.farben.text
                            Accessible.name: placeholderText
                            background: Rectangle {
                                implicitHeight: 28
                                radius: 7
                                color: dienst.farben.flaeche2
                                border.width: chatFeld.activeFocus ? 2 : 1
                                border.color: chatFeld.activeFocus ? dienst.farben.akzent : dienst.farben.linie
                            }
                            onAccepted: senden.clicked()
                        }
                        VokKnopf {
                            id: senden
                            objectName: "senden"
                            text: t("Senden", "Send")
                            tipp: t("Nachricht an den Helfer senden", "Send the message to the helper")
                            haupt: true
                            onClicked: {
                                dienst.chatSenden(haupt.nachricht)
                                haupt.nachricht = ""
                            }
                        }
                    }
                    RowLayout {
                        spacing: 8
                        VokKnopf {
                            objectName: "mikro"
                            text: dienst.mikroAn ? t("Mikro aus", "Mic off") : t("Mikro an", "Mic on")
                            symbol: dienst.mikroAn ? "mic.fill" : "mic.slash"
                            haupt: dienst.mikroAn
                            tipp: dienst.mikroAn ? t("Mikrofon ausschalten, der Helfer hört dich nicht mehr",
                                                     "Turn the microphone off, the helper no longer hears you")
                                                 : t("Mikrofon einschalten, damit der Helfer dich hört",
                                                     "Turn the microphone on so the helper can hear you")
                            onClicked: dienst.mikroUmschalten()
                        }
                        VokKnopf {
                            objectName: "dateiSenden"
                            text: t("Datei senden…", "Send file…")
                            symbol: "doc.badge.arrow.up"
                            tipp: t("Eine Datei vom Mac an den Helfer schicken", "Send a file from the Mac to the helper")
                            onClicked: dienst.dateiWaehlen()
                        }
                        VokKnopf {
                            objectName: "trennen"
                            text: t("Trennen", "Disconnect")
                            tipp: t("Verbindung zum Helfer beenden", "End the connection to the helper")
                            gefahr: true
                            onClicked: dienst.trennen()
                        }
                    }
                }

                Karte {
                    objectName: "karteDateien"
                    visible: dienst.uebertragungen.length > 0
                    titel: t("Dateien", "Files")
                    symbol: "arrow.up.arrow.down.circle"
                    Repeater {
                        model: dienst.uebertragungen
                        delegate: RowLayout {
                            id: reihe
                            required property var modelData
                            required property int index
                            objectName: "uebertragung" + index
                            spacing: 10
                            Layout.fillWidth: true
                            Symbol {
                                name: reihe.modelData.eingehend ? "arrow.down.circle" : "arrow.up.circle"
                                farbe: dienst.farben.akzent
                                groesse: 16
                            }
                            ColumnLayout {
                                spacing: 3
                                Layout.fillWidth: true
                                Text {
                                    objectName: "dateiName"
                                    text: reihe.modelData.name
                                    textFormat: Text.PlainText
                                    elide: Text.ElideMiddle
                                    font.pixelSize: 13
                                    color: dienst.farben.text
                                    Layout.fillWidth: true
                                }
                                ProgressBar {
                                    visible: reihe.modelData.zustand === "laeuft"
                                    from: 0
                                    to: Math.max(1, reihe.modelData.groesse)
                                    value: reihe.modelData.fertig
                                    Layout.fillWidth: true
                                    background: Rectangle { implicitHeight: 4; radius: 2; color: dienst.farben.flaeche2 }
                                    contentItem: Item {
                                        implicitHeight: 4
                                        Rectangle {
                                            width: parent.width * (reihe.modelData.fertig / Math.max(1, reihe.modelData.groesse))
                                            height: parent.height
                                            radius: 2
                                            color: dienst.farben.akzent
                                        }
                                    }
                                }
                                Text {
                                    objectName: "dateiStatus"
                                    text: reihe.modelData.status
                                    font.pixelSize: 11
                                    color: dienst.farben.text2
                                }
                            }
                            VokKnopf {
                                objectName: "abbrechen"
                                visible: reihe.modelData.zustand === "laeuft"
                                text: t("Abbrechen", "Cancel")
                                tipp: t("Übertragung abbrechen", "Cancel the transfer")
                                onClicked: dienst.abbrechen(reihe.modelData.id)
                            }
                            VokKnopf {
                                objectName: "zeigen"
                                visible: reihe.modelData.zustand === "fertig" && reihe.modelData.eingehend && reihe.modelData.ziel !== ""
                                text: t("Zeigen", "Show")
                                tipp: t("Datei im Dateimanager zeigen", "Show the file in the file manager")
                                onClicked: dienst.dateiZeigen(reihe.modelData.ziel)
                            }
                        }
                    }
                    Text {
                        text: t("Empfangene Dateien liegen in Downloads › VOK Remote.", "Received files are saved in Downloads › VOK Remote.")
                        font.pixelSize: 12
                        color: dienst.farben.text2
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }

                Karte {
                    objectName: "karteUpdate"
                    visible: dienst.update.anzeigen === true
                    titel: t("Neue Version " + dienst.update.version, "New version " + dienst.update.version)
                    symbol: "arrow.down.circle"
                    Text {
                        visible: text !== ""
                        text: dienst.update.hinweisText || ""
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: dienst.farben.text2
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    ProgressBar {
                        visible: dienst.update.laeuft === true
                        from: 0
                        to: 1
                        value: dienst.update.fortschritt || 0
                        Layout.fillWidth: true
                    }
                    Text {
                        objectName: "updateFehler"
                        visible: dienst.updateFehler !== ""
                        text: dienst.updateFehler
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: dienst.farben.gefahr
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        spacing: 8
                        VokKnopf {
                            objectName: "spaeter"
                            text: t("Später", "Later")
                            tipp: t("Bis zur nächsten Version nicht mehr anzeigen", "Do not show again until the next version")
                            enabled: dienst.update.laeuft !== true
                            onClicked: dienst.updateSpaeter()
                        }
                        VokKnopf {
                            objectName: "jetztAktualisieren"
                            text: t("Jetzt aktualisieren", "Update now")
                            tipp: t("Update von " + dienst.update.host + " laden, Prüfsumme prüfen, installieren und neu starten",
                                    "Download the update from " + dienst.update.host + ", verify the checksum, install and restart")
                            haupt: true
                            enabled: dienst.update.laeuft !== true
                            onClicked: dienst.updateInstallieren()
                        }
                    }
                }

                Karte {
                    objectName: "karteEinstellungen"
                    titel: t("Einstellungen", "Settings")
                    symbol: "gearshape"
                    RowLayout {
                        spacing: 10
                        Layout.fillWidth: true
                        Text { text: t("Design", "Theme"); font.pixelSize: 13; color: dienst.farben.text; Layout.fillWidth: true }
                        ComboBox {
                            id: designWahl
                            objectName: "designWahl"
                            Layout.preferredWidth: 190
                            model: dienst.designs
                            textRole: dienst.sprache === "de" ? "name" : "nameEn"
                            valueRole: "schluessel"
                            // count: the binding runs again once the model is there.
                            currentIndex: count > 0 ? Math.max(0, indexOfValue(dienst.design)) : -1
                            onActivated: dienst.design = currentValue
                            font.pixelSize: 13
                            hoverEnabled: true
                            ToolTip.visible: hovered
                            ToolTip.delay: 600
                            ToolTip.text: t("Farben von VOK Remote macOS Client auswählen", "Choose the colors of VOK Remote macOS Client")
                            Accessible.name: t("Design", "Theme")
                            contentItem: Text {
                                leftPadding: 10
                                text: designWahl.displayText
                                font: designWahl.font
                                color: dienst.farben.text
                                verticalAlignment: Text.AlignVCenter
                                elide: Text.ElideRight
                            }
                            indicator: Text {
                                x: designWahl.width - width - 10
                                anchors.verticalCenter: parent.verticalCenter
                                text: "▾"
                                color: dienst.farben.text2
                                font.pixelSize: 12
                            }
                            background: Rectangle {
                                implicitHeight: 28
                                radius: 7
                                color: dienst.farben.flaeche2
                                border.width: designWahl.visualFocus ? 2 : 1
                                border.color: designWahl.visualFocus ? dienst.farben.text : dienst.farben.linie
                            }
                            delegate: ItemDelegate {
                                required property var modelData
                                required property int index
                                width: designWahl.width
                                highlighted: designWahl.highlightedIndex === index
                                contentItem: Text {
                                    text: dienst.sprache === "de" ? modelData.name : modelData.nameEn
                                    font.pixelSize: 13
                                    color: dienst.farben.text
                                }
                                background: Rectangle { color: highlighted ? dienst.farben.auswahl : dienst.farben.flaeche }
                            }
                            popup.background: Rectangle { color: dienst.farben.flaeche; border.color: dienst.farben.linie; radius: 7 }
                        }
                    }
                    RowLayout {
                        spacing: 10
                        Layout.fillWidth: true
                        Text { text: t("Sprache", "Language"); font.pixelSize: 13; color: dienst.farben.text; Layout.fillWidth: true }
                        Row {
                            id: sprachWahl
                            objectName: "sprachWahl"
                            HoverHandler { id: sprachZeiger }
                            ToolTip.visible: sprachZeiger.hovered
                            ToolTip.delay: 600
                            ToolTip.text: t("Sprache der Oberfläche", "Language of the user interface")
                            Repeater {
                                model: [{ tag: "de", name: "Deutsch" }, { tag: "en", name: "English" }]
                                delegate: VokKnopf {
                                    required property var modelData
                                    objectName: "sprache_" + modelData.tag
                                    width: 95
                                    text: modelData.name
                                    haupt: dienst.sprache === modelData.tag
                                    checkable: false
                                    Accessible.role: Accessible.RadioButton
                                    Accessible.checked: haupt
                                    onClicked: dienst.sprache = modelData.tag
                                }
                            }
                        }
                    }
                    SicherungKnoepfe {}
                    RowLayout {
                        spacing: 8
                        VokKnopf {
                            objectName: "protokoll"
                            text: t("Protokoll anzeigen", "Show log")
                            tipp: t("Sitzungsprotokoll im Dateimanager zeigen", "Show the session log in the file manager")
                            onClicked: dienst.protokollZeigen()
                        }
                        Item { Layout.fillWidth: true }
                        VokKnopf {
                            objectName: "beenden"
                            text: t("Beenden", "Quit")
                            tipp: t("VOK Remote macOS Client beenden", "Quit VOK Remote macOS Client")
                            onClicked: dienst.beenden()
                        }
                    }
                }
            }
        }
    }
}
