import QtQuick
import QtQuick.Controls.Basic

// A text field in the theme's colours, with a tool tip.
TextField {
    id: feld
    property string tipp: ""
    font.pixelSize: 13
    color: dienst.farben.text
    placeholderTextColor: dienst.farben.text2
    selectionColor: dienst.farben.auswahl
    selectedTextColor: dienst.farben.text
    hoverEnabled: true
    ToolTip.visible: hovered && tipp !== ""
    ToolTip.delay: 600
    ToolTip.text: tipp
    Accessible.name: placeholderText
    Accessible.description: tipp
    background: Rectangle {
        implicitHeight: 28
        radius: 7
        color: dienst.farben.flaeche2
        border.width: feld.activeFocus ? 2 : 1
        border.color: feld.activeFocus ? dienst.farben.akzent : dienst.farben.linie
    }
}
