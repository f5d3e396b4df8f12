#include "plattform/linux/dienste/SecretSchluesselbund.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "basis/Faden.h"

namespace vok {

namespace {

constexpr const char* dienstName = "de.vokwerk.remote.mac.client";

const SecretSchema schema = {"de.vokwerk.remote.mac.client",
                             SECRET_SCHEMA_DONT_MATCH_NAME,
                             {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                              {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                              {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                             0,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr};

struct ObjektLoeser {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct WertLoeser {
  void operator()(SecretValue* w) const { secret_value_unref(w); }
};
struct TabelleLoeser {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ListeLoeser {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
template <class T>
using Objekt = std::unique_ptr<T, ObjektLoeser>;
using Wert = std::unique_ptr<SecretValue, WertLoeser>;
using Tabelle = std::unique_ptr<GHashTable, TabelleLoeser>;
using Liste = std::unique_ptr<GList, ListeLoeser>;

// Receives the GError of a call and frees it; each ziel() starts afresh.
class Fehler {
 public:
  Fehler() = default;
  Fehler(const Fehler&) = delete;
  Fehler& operator=(const Fehler&) = delete;
  ~Fehler() { g_clear_error(&f_); }
  GError** ziel() {
    g_clear_error(&f_);
    return &f_;
  }
  explicit operator bool() const { return f_ != nullptr; }

 private:
  GError* f_ = nullptr;
};

// Cancels its GCancellable when the deadline passes before the call is done.
class Frist {
 public:
  explicit Frist(std::chrono::milliseconds dauer) : abbruch_(g_cancellable_new()) {
    const auto ende = std::chrono::steady_clock::now() + dauer;
    if (!waechter_.starten("vok.schluessel", [this, ende](std::stop_token) {
          std::unique_lock l(sperre_);
          if (!signal_.wait_until(l, ende, [this] { return fertig_; })) g_cancellable_cancel(abbruch_.get());
        })) {
      // Without a watcher there is no bound, so the call is not made at all.
      g_cancellable_cancel(abbruch_.get());
    }
  }
  ~Frist() {
    {
      std::lock_guard l(sperre_);
      fertig_ = true;
    }
    signal_.notify_one();
    waechter_.warten();
  }
  Frist(const Frist&) = delete;
  Frist& operator=(const Frist&) = delete;

  GCancellable* abbruch() const { return abbruch_.get(); }

 private:
  Objekt<GCancellable> abbruch_;
  std::mutex sperre_;
  std::condition_variable signal_;
  bool fertig_ = false;
  Faden waechter_;
};

// libsecret talks over GLib's shared session-bus connection, which by
// default ends the whole process when the bus goes away. The host must
// survive a restarted session bus, so that default is switched off.
void busUeberleben(GCancellable* abbruch) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, abbruch, nullptr);
  if (bus == nullptr) return;
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_object_unref(bus);
}

class SecretSchluesselbund final : public Schluesselbund {
 public:
  explicit SecretSchluesselbund(std::chrono::milliseconds frist) : frist_(frist) {}

  Lesung nachsehen(std::string_view konto) override {
    std::lock_guard l(sperre_);
    const std::string k(konto);
    Frist frist(frist_);
    busUeberleben(frist.abbruch());
    Fehler fehler;
    Wert wert(secret_password_lookup_binary_sync(&schema, frist.abbruch(), fehler.ziel(), "service",
                                                 dienstName, "account", k.c_str(), nullptr));
    // No item comes back without an error; only a failure sets one.
    Lesung l2;
    l2.erreicht = !fehler;
    if (!wert) return l2;
    gsize laenge = 0;
    const gchar* daten = secret_value_get(wert.get(), &laenge);
    if (daten && g_utf8_validate(daten, static_cast<gssize>(laenge), nullptr))
      l2.wert = std::string(daten, laenge);
    return l2;
  }

  bool schreiben(std::string_view konto, std::optional<std::string_view> wert) override {
    std::lock_guard l(sperre_);
    const std::string k(konto);
    Frist frist(frist_);
    busUeberleben(frist.abbruch());
    Fehler fehler;
    if (!wert || wert->empty()) {
      // "Nothing removed" comes back without an error; only a real failure sets one.
      secret_password_clear_sync(&schema, frist.abbruch(), fehler.ziel(), "service", dienstName, "account",
                                 k.c_str(), nullptr);
      return !fehler;
    }

    Objekt<SecretService> dienst(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, frist.abbruch(), fehler.ziel()));
    if (!dienst) return false;
    Tabelle merkmale(secret_attributes_build(&schema, "service", dienstName, "account", k.c_str(), nullptr));
    Wert neu(secret_value_new(wert->data(), static_cast<gssize>(wert->size()), "text/plain"));

    // Replace every existing item of the account, wherever it lives; only when
    // there is none (or one refused) add a new one to the default collection.
    Liste treffer(
        secret_service_search_sync(dienst.get(), &schema, merkmale.get(),
                                   static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                   frist.abbruch(), fehler.ziel()));
    bool alleErsetzt = treffer != nullptr;
    for (GList* e = treffer.get(); e; e = e->next) {
      if (!secret_item_set_secret_sync(SECRET_ITEM(e->data), neu.get(), frist.abbruch(), fehler.ziel())) {
        alleErsetzt = false;
      }
    }
    if (alleErsetzt) return true;

    const std::string etikett = "VOK Remote macOS Client (" + k + ")";
    return secret_service_store_sync(dienst.get(), &schema, merkmale.get(), SECRET_COLLECTION_DEFAULT,
                                     etikett.c_str(), neu.get(), frist.abbruch(), fehler.ziel());
  }

 private:
  std::chrono::milliseconds frist_;
  std::mutex sperre_;
};

}  // namespace

std::unique_ptr<Schluesselbund> secretSchluesselbund(std::chrono::milliseconds frist) {
  return std::make_unique<SecretSchluesselbund>(frist);
}

}  // namespace vok
