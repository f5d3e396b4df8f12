/*
 * Turns rows of hex colour texts into ready colour sets and finds one of them by its key. farbe()
 * reads a single text, the constructor runs it over a row and spreads the results over the nine
 * colour members, and alle() keeps the finished rows in one table. zu() searches that table from
 * the top and falls back to its first row, so the order of the rows matters.
 */
#include "oberflaeche/Design.h"

namespace vok {

Design::Design(QString s, QString n, QString nEn, bool h, const std::vector<QString>& f)
    : schluessel(std::move(s)), name(std::move(n)), nameEn(std::move(nEn)), hell(h) {
  // The order here is the column order of the table rows; swapping two entries swaps those colours
  // in each theme. The loop ends at the shorter side: texts past the ninth are ignored, and
  // members without a text stay invalid QColors.
  QColor* ziele[] = {&hg, &flaeche, &flaeche2, &text, &text2, &akzent, &akzentText, &linie, &auswahl};
  for (std::size_t i = 0; i < std::size(ziele) && i < f.size(); ++i) *ziele[i] = farbe(f[i]);
}

QColor Design::farbe(QStringView hex) {
  while (hex.startsWith(u'#')) hex = hex.mid(1);
  while (hex.endsWith(u'#')) hex.chop(1);
  QString t = hex.toString();
  // Three digits are written out to six: "0af" becomes "00aaff". Other lengths are read as they
  // stand, so "ff" is 0x0000ff, a full blue.
  if (t.size() == 3) t = QString(t[0]) + t[0] + t[1] + t[1] + t[2] + t[2];
  bool ok = false;
  // toUInt accepts a leading "0x", signs and spaces; the colour text does not.
  bool sauber = !t.isEmpty();
  for (QChar c : t)
    sauber = sauber && ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'));
  std::uint32_t wert = sauber ? t.toUInt(&ok, 16) : 0;
  // toUInt also fails on values above 32 bits, so "123456789" ends as black, while "80123456" fits
  // and loses its top byte below, giving 0x123456.
  if (!ok) wert = 0;
  return QColor::fromRgb(static_cast<int>((wert >> 16) & 0xff), static_cast<int>((wert >> 8) & 0xff),
                         static_cast<int>(wert & 0xff));
}

const std::vector<Design>& Design::alle() {
  static const std::vector<Design> tabelle = {
      {"vok",
       "VOK",
       "VOK",
       false,
       {"#070d16", "#0c1624", "#12203a", "#e6f3ff", "#8fa7c2", "#18c8ff", "#04121c", "#1b2d47", "#0f3554"}},
      {"dunkel",
       "Dunkel",
       "Dark",
       false,
       {"#151618", "#1d1f22", "#26292d", "#ececec", "#9a9ea5", "#5aa9ff", "#08121e", "#30343a", "#2b3a4f"}},
      {"hell",
       "Hell",
       "Light",
       true,
       {"#eef2f7", "#ffffff", "#f3f6fa", "#16202c", "#5d6b7c", "#0a72d6", "#ffffff", "#dde3ea", "#dcebfb"}},
      {"oled",
       "OLED-Schwarz",
       "OLED black",
       false,
       {"#000", "#000", "#0d0d0d", "#f2f2f2", "#8a8a8a", "#18c8ff", "#000", "#1c1c1c", "#0b2533"}},
      {"ozean",
       "Ozean",
       "Ocean",
       false,
       {"#06191d", "#0a242a", "#0f3139", "#ddf6f4", "#86b3b0", "#2fe0c4", "#03201b", "#164149", "#0f4a4b"}},
      {"wald",
       "Wald",
       "Forest",
       false,
       {"#0d1510", "#131f17", "#1a2a1f", "#e5f1e6", "#93ab97", "#6fdc7d", "#0b1d0e", "#25392b", "#21422a"}},
      {"abend",
       "Abendrot",
       "Sunset",
       false,
       {"#170f1c", "#21152a", "#2c1c37", "#f6e9f2", "#b39bb0", "#ff8a3d", "#1e0d02", "#3a2747", "#46284a"}},
      {"rubin",
       "Rubin",
       "Ruby",
       false,
       {"#140a0d", "#1e0f14", "#2a151c", "#f7e7ea", "#b8949b", "#ff4d6d", "#22030a", "#3a1d26", "#4a1a27"}},
      {"sand",
       "Sand",
       "Sand",
       true,
       {"#f3ede2", "#fbf7f0", "#f1e9dc", "#2b241a", "#7a6b55", "#b5651d", "#fff", "#e2d6c3", "#f0dcc0"}},
      {"lavendel",
       "Lavendel",
       "Lavender",
       true,
       {"#f1eef9", "#ffffff", "#f6f3fd", "#231d33", "#6c6487", "#7b4fe0", "#fff", "#e3ddf3", "#e8defc"}},
      {"silbermuschel",
       "Silbermuschel",
       "Silver shell",
       true,
       {"#e6d9b4", "#f8f1df", "#efe3c4", "#1f3d2a", "#5e6a4c", "#2f5d3a", "#f8f1df", "#d6c48f", "#ead8a0"}},
      {"kontrast",
       "Hoher Kontrast",
       "High contrast",
       false,
       {"#000", "#000", "#111", "#fff", "#ffe500", "#ffe500", "#000", "#fff", "#333"}},
  };
  return tabelle;
}

// The match is exact, case included: "Hell" finds nothing and yields the first row, "vok". The
// reference points into the static table, so callers may keep it.
const Design& Design::zu(QStringView schluessel) {
  for (const auto& d : alle())
    if (d.schluessel == schluessel) return d;
  return alle().front();
}

}  // namespace vok
