// Runs against a real gnome-keyring (see mit-schluesselbund.sh).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <memory>
#include <vector>

#include "plattform/linux/dienste/SecretSchluesselbund.h"

namespace vok {
namespace {

struct Eintrag {
  std::string etikett;
  std::string wert;
};

// What the keyring holds for an account, read past our own code.
std::vector<Eintrag> eintraege(const char* konto) {
  // The table has no free functions and only borrows its strings, so konto has to stay valid until
  // the table is released.
  GHashTable* merkmale = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(merkmale, const_cast<char*>("service"),
                      const_cast<char*>("de.vokwerk.remote.mac.client"));
  g_hash_table_insert(merkmale, const_cast<char*>("account"), const_cast<char*>(konto));
  GError* fehler = nullptr;
  // Without a schema the search goes by the attributes alone. SECRET_SEARCH_ALL is needed to
  // notice duplicates, since the default returns a single match, and LOAD_SECRETS makes the values
  // available on the items.
  GList* liste = secret_service_search_sync(
      nullptr, nullptr, merkmale,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &fehler);
  g_hash_table_unref(merkmale);
  // googletest evaluates the streamed message just when the check fails, so fehler is not
  // dereferenced while it is null.
  EXPECT_EQ(fehler, nullptr) << fehler->message;
  g_clear_error(&fehler);
  std::vector<Eintrag> aus;
  for (GList* e = liste; e; e = e->next) {
    auto* item = SECRET_ITEM(e->data);
    gchar* etikett = secret_item_get_label(item);
    SecretValue* wert = secret_item_get_secret(item);
    gsize n = 0;
    // An item without a loaded secret gives an empty value, with n still 0. Otherwise the string
    // is built from the length, so zero bytes inside a secret would survive.
    const gchar* daten = wert ? secret_value_get(wert, &n) : "";
    aus.push_back({etikett, std::string(daten, n)});
    g_free(etikett);
    if (wert) secret_value_unref(wert);
  }
  // Frees the list together with the reference it holds on each item; label and secret were
  // released separately in the loop.
  g_list_free_full(liste, g_object_unref);
  return aus;
}

// Stores as another tool would: same attributes, no schema of ours.
void fremdSpeichern(const char* konto, std::string_view wert) {
  // The explicit length lets callers store bytes that are not valid UTF-8, as the "kaputt" case
  // does.
  SecretValue* v = secret_value_new(wert.data(), static_cast<gssize>(wert.size()), "text/plain");
  GHashTable* merkmale = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(merkmale, const_cast<char*>("service"),
                      const_cast<char*>("de.vokwerk.remote.mac.client"));
  g_hash_table_insert(merkmale, const_cast<char*>("account"), const_cast<char*>(konto));
  GError* fehler = nullptr;
  EXPECT_TRUE(secret_service_store_sync(nullptr, nullptr, merkmale, SECRET_COLLECTION_DEFAULT, "fremd", v,
                                        nullptr, &fehler))
      << (fehler ? fehler->message : "");
  g_clear_error(&fehler);
  g_hash_table_unref(merkmale);
  secret_value_unref(v);
}

TEST(Schluesselbund, SpeichernErsetzenLoeschen) {
  auto sb = secretSchluesselbund();
  EXPECT_EQ(sb->lesen("festesPasswort"), std::nullopt);

  ASSERT_TRUE(sb->schreiben("festesPasswort", "erstes-Passwort"));
  EXPECT_EQ(sb->lesen("festesPasswort"), "erstes-Passwort");
  // Characters of two and three UTF-8 bytes have to come back unchanged, and the new value has to
  // take the place of the old one.
  ASSERT_TRUE(sb->schreiben("festesPasswort", "zweites P\xC3\xA4sswort \xE2\x82\xAC"));
  EXPECT_EQ(sb->lesen("festesPasswort"), "zweites P\xC3\xA4sswort \xE2\x82\xAC");
  const auto liste = eintraege("festesPasswort");
  ASSERT_EQ(liste.size(), 1u) << "replacing must not add a second item";
  EXPECT_EQ(liste[0].etikett, "VOK Remote macOS Client (festesPasswort)");

  // Accounts are separate items.
  ASSERT_TRUE(sb->schreiben("cloudSchluessel", "abc123"));
  EXPECT_EQ(sb->lesen("cloudSchluessel"), "abc123");
  EXPECT_EQ(sb->lesen("festesPasswort"), "zweites P\xC3\xA4sswort \xE2\x82\xAC");

  ASSERT_TRUE(sb->schreiben("festesPasswort", std::nullopt));
  EXPECT_EQ(sb->lesen("festesPasswort"), std::nullopt);
  EXPECT_TRUE(eintraege("festesPasswort").empty());
  // Deleting one account must leave the other alone, although both share the same service
  // attribute.
  EXPECT_EQ(sb->lesen("cloudSchluessel"), "abc123");
  ASSERT_TRUE(sb->schreiben("cloudSchluessel", ""));
  EXPECT_EQ(sb->lesen("cloudSchluessel"), std::nullopt);

  // Nothing to delete is still success.
  EXPECT_TRUE(sb->schreiben("festesPasswort", std::nullopt));
  EXPECT_TRUE(sb->schreiben("festesPasswort", ""));
}

// Items are found by service and account, whoever stored them. A write therefore has to replace a
// foreign item: a second one beside it would leave it open which value a later read returns.
TEST(Schluesselbund, FremdeEintraegeMitGleichenMerkmalen) {
  auto sb = secretSchluesselbund();
  fremdSpeichern("uebernommen", "von-aussen");
  EXPECT_EQ(sb->lesen("uebernommen"), "von-aussen");
  ASSERT_TRUE(sb->schreiben("uebernommen", "neu"));
  const auto liste = eintraege("uebernommen");
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_EQ(liste[0].wert, "neu");
  EXPECT_TRUE(sb->schreiben("uebernommen", std::nullopt));
  EXPECT_TRUE(eintraege("uebernommen").empty());

  // FF and FE cannot occur in UTF-8, so reading gives no value. The item still has to be
  // deletable, or it would stay in the keyring although our own code cannot read it.
  fremdSpeichern("kaputt", "\xFF\xFE kein UTF-8");
  EXPECT_EQ(sb->lesen("kaputt"), std::nullopt);
  EXPECT_TRUE(sb->schreiben("kaputt", std::nullopt));
}

}  // namespace
}  // namespace vok
