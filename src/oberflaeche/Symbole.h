#pragma once
// Symbols by the names the window uses ("lock.shield", "display.2", ...).
// The tray and its menu take the desktop's icon of the mapped freedesktop
// name when the icon theme has one, else the bundled SVG. The window always
// draws the bundled SVGs in its theme's colours, so it looks the same on
// every desktop.
//
// QML asks for "image://symbol/<name>/<rrggbb>"; the provider may be
// called on QML's image threads and only reads constants.

#include <QIcon>
#include <QQuickImageProvider>
#include <QString>

namespace vok {

namespace Symbole {
// Freedesktop icon name for a symbol; empty when the symbol is unknown.
QString freedesktopName(const QString& symbol);
// Resource path of the bundled drawing; empty when there is none.
QString svgPfad(const QString& symbol);
// Bundled drawing in one colour at the given pixel size (null when unknown).
QImage gemalt(const QString& symbol, const QColor& farbe, QSize groesse);
// Theme icon with the bundled drawing as fallback (tray, menus).
QIcon icon(const QString& symbol, const QColor& farbe);
}  // namespace Symbole

class SymbolBilder : public QQuickImageProvider {
 public:
  SymbolBilder() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* groesse, const QSize& gewuenscht) override;
};

}  // namespace vok
