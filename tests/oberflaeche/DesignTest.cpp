/*
 * Checks the theme colours: how hex text becomes a colour, which themes the table holds and in
 * what order, what a lookup by key returns, and two fixed status colours. The tests share no
 * fixture.
 */
#include <gtest/gtest.h>

#include "oberflaeche/Design.h"

using vok::Design;

TEST(Design, FarbeAusHexText) {
  struct Fall {
    const char* hex;
    QRgb rgb;
  };
  // Leading and trailing hashes are ignored and three digits are doubled, so "##abc##" gives
  // aabbcc. Five digits read as the number 0x012345; of eight, the top byte is dropped. Nine
  // digits, a sign, a space or a 0x prefix give black.
  const Fall faelle[] = {
      {"#fff", 0xffffff},    {"fff", 0xffffff},      {"#ffe500", 0xffe500},   {"#12345", 0x012345},
      {"xyz", 0x000000},     {"", 0x000000},         {"#", 0x000000},         {"##abc##", 0xaabbcc},
      {"#AbCdEf", 0xabcdef}, {"ff112233", 0x112233}, {"1ff112233", 0x000000}, {"0x123456", 0x000000},
      {"+12345", 0x000000},  {" 123456", 0x000000},  {"#000", 0x000000},      {"12 34", 0x000000},
  };
  for (const auto& f : faelle) {
    const QColor c = Design::farbe(QString::fromLatin1(f.hex));
    EXPECT_EQ(c.rgb() & 0xffffff, f.rgb) << f.hex;
    EXPECT_EQ(c.alpha(), 255) << f.hex;
  }
}

TEST(Design, TabelleUndAuswahl) {
  const auto& alle = Design::alle();
  // Must stop on a mismatch: the loop below indexes the twelve names by the table's size.
  ASSERT_EQ(alle.size(), 12u);
  const char* schluessel[] = {"vok",   "dunkel", "hell", "oled",     "ozean",         "wald",
                              "abend", "rubin",  "sand", "lavendel", "silbermuschel", "kontrast"};
  for (std::size_t i = 0; i < alle.size(); ++i)
    EXPECT_EQ(alle[i].schluessel, QString::fromLatin1(schluessel[i]));

  const auto& k = Design::zu(u"kontrast");
  EXPECT_EQ(k.nameEn, QStringLiteral("High contrast"));
  EXPECT_FALSE(k.hell);
  EXPECT_EQ(k.text2.rgb() & 0xffffff, 0xffe500u);
  EXPECT_EQ(k.flaeche2.rgb() & 0xffffff, 0x111111u);
  const auto& s = Design::zu(u"silbermuschel");
  EXPECT_TRUE(s.hell);
  EXPECT_EQ(s.akzentText.rgb() & 0xffffff, 0xf8f1dfu);
  EXPECT_EQ(s.auswahl.rgb() & 0xffffff, 0xead8a0u);

  // A key that no longer exists selects the first theme.
  EXPECT_EQ(Design::zu(u"nacht").schluessel, QStringLiteral("vok"));
  EXPECT_EQ(Design::zu(u"").schluessel, QStringLiteral("vok"));
}

TEST(Design, FesteFarben) {
  // The tolerance covers rounding to 8 bits: 0.85 becomes 217/255, about 0.851.
  EXPECT_NEAR(vok::Farbe::ok.redF(), 0.2, 0.002);
  EXPECT_NEAR(vok::Farbe::ok.greenF(), 0.85, 0.002);
  EXPECT_NEAR(vok::Farbe::gefahr.redF(), 0.95, 0.002);
  EXPECT_NEAR(vok::Farbe::gefahr.blueF(), 0.35, 0.002);
}
