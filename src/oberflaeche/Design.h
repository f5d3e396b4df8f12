#pragma once
// The twelve colour themes of every window, the two fixed signal colours
// and the hex-text reader they are written in.
//
// The table is built once on first use and never changes; any thread may read it.

#include <QColor>
#include <QString>
#include <QStringView>
#include <vector>

namespace vok {

struct Design {
  QString schluessel;  // stored in the setting "design"
  QString name;        // German display name
  QString nameEn;
  bool hell = false;  // light theme; otherwise dark
  QColor hg, flaeche, flaeche2, text, text2, akzent, akzentText, linie, auswahl;

  // Key, names, light flag and at least nine hex texts in column order
  // (hg, flaeche, flaeche2, text, text2, akzent, akzentText, linie, auswahl).
  Design(QString schluessel, QString name, QString nameEn, bool hell, const std::vector<QString>& farben);

  // "#abc" and "abc" double each digit; anything that does not read as a
  // 32-bit hexadecimal number is black; bits above 23 are dropped.
  static QColor farbe(QStringView hex);

  static const std::vector<Design>& alle();
  // The theme with that key, else the first of the table.
  static const Design& zu(QStringView schluessel);
};

// Fixed colours, independent of the theme.
namespace Farbe {
inline const QColor ok = QColor::fromRgbF(0.2f, 0.85f, 0.45f);
inline const QColor gefahr = QColor::fromRgbF(0.95f, 0.35f, 0.35f);
}  // namespace Farbe

}  // namespace vok
