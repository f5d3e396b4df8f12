#include "oberflaeche/DienstAdapter.h"

#include <QLocale>
#include <QPointer>

#include "app/Kennung.h"
#include "app/Programm.h"
#include "app/Protokoll.h"
#include "oberflaeche/Arbeitsplatz.h"
#include "oberflaeche/Design.h"

namespace vok {
namespace {
QString q(const std::string& s) {
  return QString::fromStdString(s);
}
}  // namespace

DienstAdapter::DienstAdapter(std::shared_ptr<Dienst> dienst, Arbeitsplatz& arbeitsplatz,
                             UpdateQuelle* updates, QObject* eltern)
    : QObject(eltern), dienst_(std::move(dienst)), arbeitsplatz_(arbeitsplatz), updates_(updates) {
  beobachter_ = dienst_->beobachten([this](Dienst::Feld f) { gemeldet(f); });
  if (updates_) updateBeobachter_ = updates_->beobachten([this] { emit updateChanged(); });
}

DienstAdapter::~DienstAdapter() {
  dienst_->abmelden(beobachter_);
  if (updates_) updates_->abmelden(updateBeobachter_);
}

void DienstAdapter::gemeldet(Dienst::Feld f) {
  switch (f) {
    case Dienst::Feld::id:
      emit idChanged();
      break;
    case Dienst::Feld::passwort:
      emit passwortChanged();
      break;
    case Dienst::Feld::server:
      emit serverChanged();
      break;
    case Dienst::Feld::erlauben:
      emit erlaubenChanged();
      break;
    case Dienst::Feld::anfrage:
      emit anfrageChanged();
      break;
    case Dienst::Feld::sitzungName:
      emit sitzungNameChanged();
      break;
    case Dienst::Feld::chat:
      emit chatChanged();
      break;
    case Dienst::Feld::bildschirmFrei:
      emit bildschirmFreiChanged();
      break;
    case Dienst::Feld::steuerungFrei:
      emit steuerungFreiChanged();
      break;
    case Dienst::Feld::neustartNoetig:
      emit neustartNoetigChanged();
      break;
    case Dienst::Feld::helferSpricht:
      emit helferSprichtChanged();
      break;
    case Dienst::Feld::mikroAn:
      emit mikroAnChanged();
      break;
    case Dienst::Feld::uebertragungen:
      emit uebertragungenChanged();
      break;
    case Dienst::Feld::design:
      emit designChanged();
      break;
    case Dienst::Feld::sprache:
      emit spracheChanged();
      // Sizes and status lines are written in the language.
      emit uebertragungenChanged();
      break;
    case Dienst::Feld::wachHalten:
      break;
  }
}

QString DienstAdapter::programm() const {
  return QString::fromUtf8(Programm::name);
}
QString DienstAdapter::version() const {
  return QString::fromUtf8(Programm::version);
}
QString DienstAdapter::id() const {
  return q(dienst_->id());
}
QString DienstAdapter::idFormatiert() const {
  return q(Kennung::formatiert(dienst_->id()));
}
QString DienstAdapter::passwort() const {
  return q(dienst_->passwort());
}
QString DienstAdapter::server() const {
  return q(dienst_->server());
}
bool DienstAdapter::erlauben() const {
  return dienst_->erlauben();
}
QString DienstAdapter::anfrage() const {
  return q(dienst_->anfrage().value_or(""));
}
double DienstAdapter::anfrageNummer() const {
  return static_cast<double>(dienst_->anfrageNummer());
}
QString DienstAdapter::sitzungName() const {
  return q(dienst_->sitzungName().value_or(""));
}
bool DienstAdapter::sitzungLaeuft() const {
  return dienst_->sitzungName().has_value();
}
bool DienstAdapter::bildschirmFrei() const {
  return dienst_->bildschirmFrei();
}
bool DienstAdapter::steuerungFrei() const {
  return dienst_->steuerungFrei();
}
bool DienstAdapter::neustartNoetig() const {
  return dienst_->neustartNoetig();
}
bool DienstAdapter::helferSpricht() const {
  return dienst_->helferSpricht();
}
bool DienstAdapter::mikroAn() const {
  return dienst_->mikroAn();
}
QString DienstAdapter::design() const {
  return q(dienst_->design());
}
QString DienstAdapter::sprache() const {
  return q(dienst_->sprache());
}

QVariantList DienstAdapter::chat() const {
  QVariantList l;
  for (const auto& z : dienst_->chat())
    l.append(QVariantMap{{"id", q(z.id)}, {"vonHelfer", z.vonHelfer}, {"text", q(z.text)}});
  return l;
}

QString DienstAdapter::groesse(double bytes) const {
  const QLocale ort(dienst_->sprache() == "de" ? QLocale::German : QLocale::English,
                    dienst_->sprache() == "de" ? QLocale::Germany : QLocale::UnitedStates);
  // File style: decimal units (1 kB = 1000 bytes).
  return ort.formattedDataSize(static_cast<qint64>(std::max(0.0, bytes)), 1, QLocale::DataSizeSIFormat);
}

QString DienstAdapter::statusZeile(const Uebertragung& u, const QString& sprache) {
  const bool de = sprache == QStringLiteral("de");
  const QLocale ort(de ? QLocale::German : QLocale::English, de ? QLocale::Germany : QLocale::UnitedStates);
  auto g = [&](std::int64_t n) {
    return ort.formattedDataSize(std::max<std::int64_t>(0, n), 1, QLocale::DataSizeSIFormat);
  };
  if (u.zustand == "laeuft") return g(u.fertig) + QStringLiteral(" / ") + g(u.groesse);
  if (u.zustand == "fertig") {
    const QString wort = u.eingehend ? (de ? QStringLiteral("Empfangen") : QStringLiteral("Received"))
                                     : (de ? QStringLiteral("Gesendet") : QStringLiteral("Sent"));
    return wort + QStringLiteral(" · ") + g(u.groesse);
  }
  if (u.zustand == "abgebrochen") return de ? QStringLiteral("Abgebrochen") : QStringLiteral("Cancelled");
  return de ? QStringLiteral("Fehler bei der Übertragung") : QStringLiteral("Transfer failed");
}

QVariantList DienstAdapter::uebertragungen() const {
  const auto& alle = dienst_->uebertragungen();
  const std::size_t ab = alle.size() > 3 ? alle.size() - 3 : 0;
  QVariantList l;
  for (std::size_t i = ab; i < alle.size(); ++i) {
    const auto& u = alle[i];
    l.append(QVariantMap{
        {"id", q(u.id)},
        {"nr", static_cast<double>(u.nr)},
        {"name", q(u.name)},
        {"eingehend", u.eingehend},
        {"groesse", static_cast<double>(std::max<std::int64_t>(0, u.groesse))},
        {"fertig", static_cast<double>(std::max<std::int64_t>(0, u.fertig))},
        {"zustand", q(u.zustand)},
        {"ziel", q(u.ziel.value_or(""))},
        {"status", statusZeile(u, sprache())},
    });
  }
  return l;
}

QVariantMap DienstAdapter::farben() const {
  const auto& d = Design::zu(design());
  return QVariantMap{
      {"schluessel", d.schluessel}, {"hell", d.hell},   {"hg", d.hg},           {"flaeche", d.flaeche},
      {"flaeche2", d.flaeche2},     {"text", d.text},   {"text2", d.text2},     {"akzent", d.akzent},
      {"akzentText", d.akzentText}, {"linie", d.linie}, {"auswahl", d.auswahl}, {"ok", Farbe::ok},
      {"gefahr", Farbe::gefahr},
  };
}

QVariantList DienstAdapter::designs() const {
  QVariantList l;
  for (const auto& d : Design::alle())
    l.append(QVariantMap{{"schluessel", d.schluessel}, {"name", d.name}, {"nameEn", d.nameEn}});
  return l;
}

QVariantMap DienstAdapter::update() const {
  if (!updates_) return QVariantMap{{"da", false}, {"neuer", false}, {"anzeigen", false}, {"laeuft", false}};
  const auto s = updates_->stand();
  return QVariantMap{{"da", true},
                     {"neuer", s.neuer},
                     {"anzeigen", s.anzeigen || s.laeuft},
                     {"laeuft", s.laeuft},
                     {"fortschritt", s.fortschritt},
                     {"version", q(s.version)},
                     {"hinweisText", q(s.hinweisText)},
                     {"host", q(s.host)}};
}

void DienstAdapter::setzeErlauben(bool an) {
  if (an != dienst_->erlauben()) dienst_->setzeErlauben(an);
}
void DienstAdapter::setzeDesign(const QString& d) {
  if (d != design()) dienst_->setzeDesign(d.toStdString());
}
void DienstAdapter::setzeSprache(const QString& s) {
  if (s != sprache()) dienst_->setzeSprache(s.toStdString());
}

QString DienstAdapter::t(const QString& de, const QString& en) const {
  return dienst_->sprache() == "de" ? de : en;
}

void DienstAdapter::idKopieren() {
  // The nine digits as they are, although the window shows them grouped.
  arbeitsplatz_.kopieren(id());
}

void DienstAdapter::passwortErneuern() {
  dienst_->passwortErneuern();
}

void DienstAdapter::antworten(bool ja, double nummer) {
  if (nummer <= 0) return;
  dienst_->antworten(ja, static_cast<std::uint64_t>(nummer));
}

void DienstAdapter::trennen() {
  dienst_->sitzungBeenden();
}

void DienstAdapter::abbrechen(const QString& id) {
  dienst_->uebertragungAbbrechen(id.toStdString());
}

void DienstAdapter::chatSenden(const QString& text) {
  dienst_->chatSenden(text.toStdString());
}

void DienstAdapter::dateiZeigen(const QString& pfad) {
  if (!pfad.isEmpty()) arbeitsplatz_.zeigen(pfad);
}

void DienstAdapter::protokollZeigen() {
  arbeitsplatz_.zeigen(QString::fromStdString(Protokoll::datei().string()));
}

void DienstAdapter::updatePruefen(bool karteWiederZeigen) {
  if (!updates_) return;
  QPointer<DienstAdapter> selbst(this);
  updates_->pruefen([selbst, karteWiederZeigen] {
    if (!selbst || !selbst->updates_) return;
    if (karteWiederZeigen && selbst->updates_->stand().neuer) selbst->updates_->spaeterLeeren();
  });
}

void DienstAdapter::updateSpaeter() {
  if (updates_) updates_->spaeterSetzen();
}

void DienstAdapter::updateInstallieren() {
  if (!updates_) return;
  updateFehler_.clear();
  emit updateChanged();
  QPointer<DienstAdapter> selbst(this);
  updates_->installieren([selbst](std::string fehler) {
    if (!selbst) return;
    selbst->updateFehler_ = QString::fromStdString(fehler);
    emit selbst->updateChanged();
  });
}

void DienstAdapter::beenden() {
  emit beendenGewuenscht();
}

}  // namespace vok
