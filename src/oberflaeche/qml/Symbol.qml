import QtQuick

// A symbol by name, drawn in one colour at a square size.
Image {
    property string name: ""
    property color farbe: dienst.farben.text
    property real groesse: 16
    width: groesse
    height: groesse
    sourceSize: Qt.size(Math.ceil(groesse * Screen.devicePixelRatio), Math.ceil(groesse * Screen.devicePixelRatio))
    source: name === "" ? "" : "image://symbol/" + name + "/" + String(farbe).replace("#", "")
    fillMode: Image.PreserveAspectFit
    smooth: true
    Accessible.ignored: true
}
