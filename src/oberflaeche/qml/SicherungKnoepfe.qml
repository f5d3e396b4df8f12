import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The backup row: export and import of the settings as a ZIP file through
// the desktop's file dialog, with the last message below.
ColumnLayout {
    id: sicherung
    objectName: "sicherungKnoepfe"
    property string meldung: ""
    property bool ok: true
    spacing: 4
    Layout.fillWidth: true

    function t(de, en) { return dienst.sprache === "de" ? de : en }

    Connections {
        target: dienst
        function onSicherungErgebnis(ok, meldung) {
            sicherung.ok = ok
            sicherung.meldung = meldung
        }
    }

    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        Text {
            text: sicherung.t("Sicherung", "Backup")
            font.pixelSize: 13
            color: dienst.farben.text
            HoverHandler { id: sicherungZeiger }
            ToolTip.visible: sicherungZeiger.hovered
            ToolTip.delay: 600
            ToolTip.text: sicherung.t("Sichern und Wiederherstellen als ZIP-Datei", "Back up and restore as a ZIP file")
        }
        Item { Layout.fillWidth: true }
        VokKnopf {
            objectName: "exportieren"
            text: sicherung.t("Exportieren", "Export")
            tipp: sicherung.t("Alle Einstellungen als ZIP-Datei sichern (ohne Passwörter, die bleiben im Schlüsselbund)",
                              "Save all settings as a ZIP file (without passwords, they stay in the keychain)")
            onClicked: dienst.sicherungExportieren()
        }
        VokKnopf {
            objectName: "importieren"
            text: sicherung.t("Importieren", "Import")
            tipp: sicherung.t("Einstellungen aus einer ZIP einspielen und " + dienst.programm + " neu starten",
                              "Restore settings from a ZIP and restart " + dienst.programm)
            onClicked: dienst.sicherungImportieren()
        }
    }
    Text {
        objectName: "sicherungMeldung"
        visible: sicherung.meldung !== ""
        text: sicherung.meldung
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: sicherung.ok ? dienst.farben.ok : dienst.farben.gefahr
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
