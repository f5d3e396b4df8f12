/*
 * Checks the conversion between H.264 units with four-byte length prefixes and an Annex-B stream
 * with start codes. A parameterised table covers VideoKodierer::annexB, including damaged lengths.
 * Two further tests split a stream with annexb::ausStartcodes and send the units back through the
 * length form.
 */
#include "sitzung/AnnexB.h"

#include <gtest/gtest.h>

#include "sitzung/VideoKodierer.h"

namespace vok {
namespace {

const Daten sps = {0x67, 0x42, 0xc0, 0x1e};
const Daten pps = {0x68, 0xce, 0x3c, 0x80};

struct Fall {
  // Also serves as the test's name suffix, so it must be unique and hold just letters, digits or
  // underscores.
  const char* name;
  Daten block;
  bool schluessel;
  std::vector<Daten> saetze;
  std::optional<Daten> erwartet;  // Annex-B stream, or nothing
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Fall;
// without it a failure would print raw bytes.
void PrintTo(const Fall& f, std::ostream* os) {
  *os << f.name;
}

class AnnexBUmsetzung : public testing::TestWithParam<Fall> {};

TEST_P(AnnexBUmsetzung, Strom) {
  const auto& f = GetParam();
  const auto ergebnis = VideoKodierer::annexB(f.block, f.schluessel, f.saetze);
  // Ends the case when one side alone has a value, so both optionals can be dereferenced after the
  // return below.
  ASSERT_EQ(ergebnis.has_value(), f.erwartet.has_value());
  if (!ergebnis) return;
  EXPECT_EQ(ergebnis->first, *f.erwartet);
  EXPECT_EQ(ergebnis->second, f.schluessel);
}

// A bad first length yields nothing, while a later one ends the stream and keeps the units before
// it. Parameter sets go in front for key frames alone, and an empty set gets no start code. In
// RiesigeLaengeOhneUeberlauf the second unit starts at offset 9 with length 4294967295; a 32-bit
// sum would wrap to 8 and pass a check against the size of 10.
INSTANTIATE_TEST_SUITE_P(
    Faelle, AnnexBUmsetzung,
    testing::Values(
        Fall{"ZweiEinheitenDelta",
             {0, 0, 0, 2, 0x41, 0x9a, 0, 0, 0, 1, 0x41},
             false,
             {sps, pps},
             Daten{0, 0, 0, 1, 0x41, 0x9a, 0, 0, 0, 1, 0x41}},
        Fall{"SchluesselMitSaetzenVorn",
             {0, 0, 0, 2, 0x65, 0x88},
             true,
             {sps, pps},
             Daten{0, 0,    0,    1,    0x67, 0x42, 0xc0, 0x1e, 0, 0,    0,
                   1, 0x68, 0xce, 0x3c, 0x80, 0,    0,    0,    1, 0x65, 0x88}},
        Fall{"LeererSatzUebersprungen",
             {0, 0, 0, 1, 0x65},
             true,
             {Daten{}, pps},
             Daten{0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80, 0, 0, 0, 1, 0x65}},
        Fall{"ErsteLaengeNull", {0, 0, 0, 0, 0x65, 0x88}, true, {sps, pps}, std::nullopt},
        Fall{"NullNachEinheitStoppt",
             {0, 0, 0, 1, 0x41, 0, 0, 0, 0, 0, 0, 0, 1, 0x41},
             false,
             {},
             Daten{0, 0, 0, 1, 0x41}},
        Fall{"UeberlangeEinheitStopptNachVoriger",
             {0, 0, 0, 1, 0x41, 0, 0, 0, 9, 0x41, 0x9a},
             false,
             {},
             Daten{0, 0, 0, 1, 0x41}},
        Fall{"ErsteEinheitUeberlang", {0, 0, 0, 3, 0x41, 0x9a}, false, {}, std::nullopt},
        Fall{"RiesigeLaengeOhneUeberlauf",
             {0, 0, 0, 1, 0x41, 0xff, 0xff, 0xff, 0xff, 0x41},
             false,
             {},
             Daten{0, 0, 0, 1, 0x41}},
        Fall{"RestUnterVierBytesIgnoriert", {0, 0, 0, 1, 0x41, 0, 0, 0}, false, {}, Daten{0, 0, 0, 1, 0x41}},
        Fall{"WenigerAlsVierBytes", {0, 0, 1}, false, {}, std::nullopt},
        Fall{"Leer", {}, true, {sps, pps}, std::nullopt}),
    [](const testing::TestParamInfo<Fall>& i) { return std::string(i.param.name); });

// The encoder's Annex-B output is split back into units for hardware
// encoders; start code lengths vary and zero padding must not stick to units.
TEST(AnnexBStartcodes, ZerlegtUndSchneidetNullenAb) {
  // The stray 0xff before the first start code is dropped. Start codes here have two, three and
  // four zeros before the 1, and the last two zeros belong to no unit.
  const Daten strom = {0xff, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 0, 0, 1, 0x65, 0x88, 0, 0};
  const auto e = annexb::ausStartcodes(strom);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(Daten(e[0].begin(), e[0].end()), (Daten{0x67, 0x42}));
  EXPECT_EQ(Daten(e[1].begin(), e[1].end()), (Daten{0x68, 0xce}));
  EXPECT_EQ(Daten(e[2].begin(), e[2].end()), (Daten{0x65, 0x88}));
  EXPECT_TRUE(annexb::ausStartcodes(Daten{0, 0, 1}).empty());
  EXPECT_TRUE(annexb::ausStartcodes(Daten{0x65, 0x88}).empty());
}

TEST(AnnexBStartcodes, RundreiseUeberLaengen) {
  // The zero inside the second unit must survive, since a single zero starts no code. The
  // three-byte start code comes back as four bytes, making 15 bytes from 14.
  const Daten strom = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x65, 0x88, 0x00, 0x03, 0x01};
  Daten block;
  for (const auto e : annexb::ausStartcodes(strom)) annexb::mitLaengeAnhaengen(block, e);
  const auto zurueck = VideoKodierer::annexB(block, false, {});
  ASSERT_TRUE(zurueck);
  EXPECT_EQ(zurueck->first, (Daten{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65, 0x88, 0x00, 0x03, 0x01}));
}

}  // namespace
}  // namespace vok
