import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T

// A sheet over the main window: modal, 600 points wide, centred, on the
// theme's surface. Escape closes it; `geschlossen` then tells the owner.
Popup {
    id: blatt
    signal geschlossen()
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 600
    padding: 20
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.45) }
    background: Rectangle {
        radius: 12
        color: dienst.farben.flaeche
        border.width: 1
        border.color: dienst.farben.linie
    }
    onClosed: geschlossen()
}
