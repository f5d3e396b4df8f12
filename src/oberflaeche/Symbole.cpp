/*
 * Turns symbol names into pictures, either an icon for the desktop or an image for QML. One
 * constant table decides which names exist, and both the theme lookup and the resource path depend
 * on it. icon() and requestImage() both draw through gemalt(), which recolours the SVG text and
 * renders it at the wanted size. An unknown name passes through as an empty path, then a null
 * image, not as an error.
 */
#include "oberflaeche/Symbole.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace vok {
namespace {

const QHash<QString, QString>& tabelle() {
  // Built once on first use, which C++ makes thread-safe, and only read afterwards, so image
  // threads need no lock.
  static const QHash<QString, QString> t = {
      {"display", "video-display"},
      {"display.2", "preferences-desktop-remote-desktop"},
      {"wand.and.stars", "tools-wizard"},
      {"lifepreserver", "help-browser"},
      {"lock.shield", "security-high"},
      {"person.wave.2", "system-users"},
      {"link", "insert-link"},
      {"arrow.up.arrow.down.circle", "network-transmit-receive"},
      {"arrow.down.circle", "go-down"},
      {"arrow.up.circle", "go-up"},
      {"gearshape", "preferences-system"},
      {"checkmark.circle.fill", "emblem-ok"},
      {"exclamationmark.circle", "dialog-warning"},
      {"speaker.wave.2.fill", "audio-volume-high"},
      {"mic.fill", "audio-input-microphone"},
      {"mic.slash", "microphone-sensitivity-muted"},
      {"doc.badge.arrow.up", "document-send"},
      {"exclamationmark.shield", "security-low"},
      {"checkmark.shield", "security-high"},
      {"rectangle.slash", "video-display"},
      {"programm", "video-display"},
      {"cloud", "weather-overcast"},
      {"lock.open.display", "changes-allow"},
      {"rectangle.dashed.badge.record", "media-record"},
      {"hand.point.up.left", "input-mouse"},
  };
  return t;
}

}  // namespace

QString Symbole::freedesktopName(const QString& symbol) {
  return tabelle().value(symbol);
}

QString Symbole::svgPfad(const QString& symbol) {
  if (!tabelle().contains(symbol)) return {};
  return QStringLiteral(":/vok/symbole/") + symbol + QStringLiteral(".svg");
}

QImage Symbole::gemalt(const QString& symbol, const QColor& farbe, QSize groesse) {
  QFile f(svgPfad(symbol));
  if (symbol.isEmpty() || !f.open(QIODevice::ReadOnly)) return {};
  QByteArray svg = f.readAll();
  // The colour has to go in before the renderer parses the text. Qt::white becomes "#ffffff";
  // HexRgb drops any alpha.
  svg.replace("currentColor", farbe.name(QColor::HexRgb).toLatin1());
  QSvgRenderer maler(svg);
  if (!maler.isValid()) return {};
  QImage bild(groesse, QImage::Format_ARGB32_Premultiplied);
  bild.fill(Qt::transparent);
  QPainter p(&bild);
  maler.render(&p);
  return bild;
}

QIcon Symbole::icon(const QString& symbol, const QColor& farbe) {
  QIcon ersatz;
  // Null pixmaps add nothing, so an unknown symbol ends as an empty icon.
  for (int s : {16, 22, 24, 32, 48, 64})
    ersatz.addPixmap(QPixmap::fromImage(gemalt(symbol, farbe, QSize(s, s))));
  const auto name = freedesktopName(symbol);
  return name.isEmpty() ? ersatz : QIcon::fromTheme(name, ersatz);
}

QImage SymbolBilder::requestImage(const QString& id, QSize* groesse, const QSize& gewuenscht) {
  // "<name>/<rrggbb>"; the window draws its own symbols so they take the
  // theme's colours on every desktop.
  const auto teile = id.split(u'/');
  const QString symbol = teile.value(0);
  // "link/ff0000" gives "#ff0000" and plain "link" gives "#808080"; an unparsable colour falls
  // back to Qt::gray below.
  const QColor farbe(QStringLiteral("#") + teile.value(1, QStringLiteral("808080")));
  // A request with one side zero or negative, such as 64x0, also gets 32x32.
  const QSize s = gewuenscht.isValid() && !gewuenscht.isEmpty() ? gewuenscht : QSize(32, 32);
  QImage bild = Symbole::gemalt(symbol, farbe.isValid() ? farbe : QColor(Qt::gray), s);
  if (groesse) *groesse = bild.size();
  return bild;
}

}  // namespace vok
