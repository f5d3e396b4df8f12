import QtQuick
import QtQuick.Controls.Basic

// An on/off switch in the theme's colours.
Switch {
    id: schalter
    property string tipp: ""
    font.pixelSize: 13
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    ToolTip.visible: hovered && tipp !== ""
    ToolTip.delay: 600
    ToolTip.text: tipp
    Accessible.name: text
    Accessible.description: tipp

    indicator: Rectangle {
        implicitWidth: 36
        implicitHeight: 20
        x: schalter.leftPadding
        y: parent.height / 2 - height / 2
        radius: 10
        color: schalter.checked ? dienst.farben.akzent : dienst.farben.flaeche2
        border.width: schalter.visualFocus ? 2 : 1
        border.color: schalter.visualFocus ? dienst.farben.text : dienst.farben.linie
        Rectangle {
            x: schalter.checked ? parent.width - width - 3 : 3
            y: 3
            width: 14
            height: 14
            radius: 7
            color: schalter.checked ? dienst.farben.akzentText : dienst.farben.text2
        }
    }
    contentItem: Text {
        text: schalter.text
        textFormat: Text.PlainText
        font: schalter.font
        color: dienst.farben.text
        verticalAlignment: Text.AlignVCenter
        leftPadding: schalter.indicator.width + 8
    }
}
