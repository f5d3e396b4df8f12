/*
 * Carries the service's state to QML and the user's actions back to the service. A control calls a
 * setter or invokable here, which passes the wish on; the service then reports the changed field
 * to gemeldet(), whose signal makes QML read the getter again. The getters mostly ask the service
 * afresh, while the autostart state and the last update error are kept in this object. Longer jobs
 * (update, fixed password, cloud link) report through callbacks that first check whether the
 * adapter still exists. File dialogs are opened without blocking and do their work in the handler
 * of the chosen file.
 */
#include "oberflaeche/DienstAdapter.h"

#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>

#include "app/Kennung.h"
#include "app/Programm.h"
#include "app/Programmordner.h"
#include "app/Protokoll.h"
#include "cloud/CloudAnzeige.h"
#include "oberflaeche/Arbeitsplatz.h"
#include "oberflaeche/Design.h"
#include "plattform/Autostart.h"
#include "sicherung/Sicherung.h"

namespace vok {
namespace {
// fromStdString reads the bytes as UTF-8, and toStdString() in the setters writes UTF-8 again, so
// umlauts survive both ways.
QString q(const std::string& s) {
  return QString::fromStdString(s);
}
}  // namespace

DienstAdapter::DienstAdapter(std::shared_ptr<Dienst> dienst, Arbeitsplatz& arbeitsplatz,
                             UpdateQuelle* updates, QObject* eltern)
    : QObject(eltern), dienst_(std::move(dienst)), arbeitsplatz_(arbeitsplatz), updates_(updates) {
  // The observers capture the bare `this`. The returned numbers are therefore kept so that the
  // destructor can unsubscribe each of them.
  beobachter_ = dienst_->beobachten([this](Dienst::Feld f) { gemeldet(f); });
  if (updates_) updateBeobachter_ = updates_->beobachten([this] { emit updateChanged(); });
  autostart_ = dienst_->plattform().autostart().aktiv();
  if (dienst_->cloud()) {
    // The cloud view exists only when the service has a cloud module at this point. cloud_ is not
    // set again later, which is what lets cloudDa be a CONSTANT property.
    cloud_ = CloudAnzeige::erstellen(dienst_->cloud());
    cloudBeobachter_ = cloud_->beobachten([this] { emit cloudChanged(); });
  }
}

// Unsubscribing comes first, so that no observer calls into an adapter that is being taken down.
// The service, the update source and the Arbeitsplatz are used through pointers or references; the
// update source must still be alive here. The dialogs were created without a parent, so nothing
// else deletes them when they are still open; a QPointer whose dialog has closed is null, and
// deleting null does nothing.
DienstAdapter::~DienstAdapter() {
  dienst_->abmelden(beobachter_);
  if (updates_) updates_->abmelden(updateBeobachter_);
  if (cloud_) cloud_->abmelden(cloudBeobachter_);
  delete dialog_.data();
  delete dateiDialog_.data();
}

// One signal can refresh several properties, as the NOTIFY entries in the header tell: id also
// covers idFormatiert, sitzungName also sitzungLaeuft, and design also farben. There is no default
// branch, so a new Feld emits nothing until it gets a case here.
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
      emit wachHaltenChanged();
      break;
    case Dienst::Feld::festesPasswort:
      emit festesPasswortChanged();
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
// QML numbers are doubles, so the 64-bit number crosses as one. It stays exact up to 2^53, which
// antworten() relies on when the same number comes back.
double DienstAdapter::anfrageNummer() const {
  return static_cast<double>(dienst_->anfrageNummer());
}
QString DienstAdapter::sitzungName() const {
  return q(dienst_->sitzungName().value_or(""));
}
// Tests whether a name is present, not whether it has text. A session with an empty name counts as
// running, although sitzungName() gives "" both then and without a session.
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

// The whole list is built anew on each read, so a single new line makes QML receive all lines
// again.
QVariantList DienstAdapter::chat() const {
  QVariantList l;
  for (const auto& z : dienst_->chat())
    l.append(QVariantMap{{"id", q(z.id)}, {"vonHelfer", z.vonHelfer}, {"text", q(z.text)}});
  return l;
}

// One decimal in the style of the language: 1500000 gives "1,5 MB" in German and "1.5 MB"
// otherwise. With 0.0 as the first argument of std::max, a NaN from QML also becomes 0 before the
// cast.
QString DienstAdapter::groesse(double bytes) const {
  const QLocale ort(dienst_->sprache() == "de" ? QLocale::German : QLocale::English,
                    dienst_->sprache() == "de" ? QLocale::Germany : QLocale::UnitedStates);
  // File style: decimal units (1 kB = 1000 bytes).
  return ort.formattedDataSize(static_cast<qint64>(std::max(0.0, bytes)), 1, QLocale::DataSizeSIFormat);
}

// Works only from its arguments, so it needs no service. A running transfer with 1500000 of
// 3000000 bytes reads "1,5 MB / 3,0 MB" in German; a finished one shows the word for its direction
// and the full size.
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
  // Any state not handled above ends here, so a newly added state reads as a failure until it gets
  // its own branch.
  return de ? QStringLiteral("Fehler bei der Übertragung") : QStringLiteral("Transfer failed");
}

QVariantList DienstAdapter::uebertragungen() const {
  const auto& alle = dienst_->uebertragungen();
  // With five transfers ab is 2 and the entries 2, 3 and 4 are listed. The size is compared before
  // subtracting because it is unsigned: 2 - 3 would wrap to a huge start index and leave the list
  // empty.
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

// The theme is looked up by key, so with an unknown stored key `schluessel` in the map is that of
// the first theme and differs from design(). The signal colours ok and gefahr are the same in each
// theme.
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

// Without an update source the map holds only these four flags, so QML must check `da` before it
// uses the version, the progress or the texts. Otherwise stand() is copied once, which keeps the
// values of one map consistent with each other. A running update keeps the card shown even when
// `anzeigen` is off in the source.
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

// A value the service already has is not passed on, here and in the setters below. A control that
// writes back what it has just read therefore starts no new round of change signals.
void DienstAdapter::setzeErlauben(bool an) {
  if (an != dienst_->erlauben()) dienst_->setzeErlauben(an);
}
void DienstAdapter::setzeDesign(const QString& d) {
  if (d != design()) dienst_->setzeDesign(d.toStdString());
}
void DienstAdapter::setzeSprache(const QString& s) {
  if (s != sprache()) dienst_->setzeSprache(s.toStdString());
}

// Any language other than "de" gets the English text. A QML binding does not notice the language
// read inside this call; it must read `sprache` itself to be evaluated again after a switch.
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

// `nummer` is the anfrageNummer the window showed with the question. Zero and negative values are
// turned away before the cast, since converting a negative double to an unsigned type is
// undefined.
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

void DienstAdapter::mikroUmschalten() {
  dienst_->mikroUmschalten();
}

// A transfer without a target has "" as its `ziel` in uebertragungen(); such a path is ignored
// here.
void DienstAdapter::dateiZeigen(const QString& pfad) {
  if (!pfad.isEmpty()) arbeitsplatz_.zeigen(pfad);
}

void DienstAdapter::protokollZeigen() {
  arbeitsplatz_.zeigen(QString::fromStdString(Protokoll::datei().string()));
}

void DienstAdapter::updatePruefen(bool karteWiederZeigen) {
  if (!updates_) return;
  // The callback may arrive after the adapter is gone; the QPointer is null then, where a captured
  // `this` would dangle. This needs the callback to run on the Qt thread, so that destruction
  // cannot fall between the check and the use. The other callbacks below follow the same pattern.
  QPointer<DienstAdapter> selbst(this);
  updates_->pruefen([selbst, karteWiederZeigen] {
    if (!selbst || !selbst->updates_) return;
    // spaeterLeeren() waits for the finished check and runs only when it found something newer;
    // otherwise what updateSpaeter() set is left as it is.
    if (karteWiederZeigen && selbst->updates_->stand().neuer) selbst->updates_->spaeterLeeren();
  });
}

void DienstAdapter::updateSpaeter() {
  if (updates_) updates_->spaeterSetzen();
}

void DienstAdapter::updateInstallieren() {
  if (!updates_) return;
  // The old error is cleared and announced before the start, so a second try does not run under
  // the message of the first. The callback then stores its text, and an empty one leaves no error
  // shown.
  updateFehler_.clear();
  emit updateChanged();
  QPointer<DienstAdapter> selbst(this);
  updates_->installieren([selbst](std::string fehler) {
    if (!selbst) return;
    selbst->updateFehler_ = QString::fromStdString(fehler);
    emit selbst->updateChanged();
  });
}

// Ends nothing by itself; whoever is connected to the signal decides how the program quits.
void DienstAdapter::beenden() {
  emit beendenGewuenscht();
}

// --- settings cards ---

bool DienstAdapter::festesPasswortGesetzt() const {
  // Only whether a fixed password is set goes to QML through this property, not its text.
  return !dienst_->festesPasswort().empty();
}
bool DienstAdapter::festesPasswortAendertSich() const {
  return dienst_->festesPasswortAendertSich();
}
bool DienstAdapter::wachHalten() const {
  return dienst_->wachHalten();
}
void DienstAdapter::setzeWachHalten(bool an) {
  if (an != dienst_->wachHalten()) dienst_->setzeWachHalten(an);
}
// Read straight from the settings store, where a missing entry counts as not seen. No Feld reports
// this value, so the setter below has to emit the change signal itself.
bool DienstAdapter::tourGesehen() const {
  return dienst_->speicher().wahrheit("tourGesehen").value_or(false);
}
void DienstAdapter::setzeTourGesehen(bool gesehen) {
  if (gesehen == tourGesehen()) return;
  dienst_->speicher().setzen("tourGesehen", gesehen);
  emit tourGesehenChanged();
}

// The work runs in two steps. A successful start emits festesPasswortChanged so that QML reads
// festesPasswortAendertSich again, and the callback later brings the outcome. When the service
// refuses the start, "belegt" is reported at once.
void DienstAdapter::festesPasswortSpeichern(const QString& text) {
  QPointer<DienstAdapter> selbst(this);
  const bool gestartet =
      dienst_->festesPasswortSetzenStarten(text.toStdString(), [selbst](std::optional<std::string> fehler) {
        if (!selbst) return;
        // The properties are refreshed before the outcome goes out, so a handler of
        // festesPasswortGespeichert already finds bindings with the new state. A callback without
        // an error text becomes "", which means saved.
        emit selbst->festesPasswortChanged();
        emit selbst->festesPasswortGespeichert(QString::fromStdString(fehler.value_or("")));
      });
  if (!gestartet) {
    emit festesPasswortGespeichert(QStringLiteral("belegt"));
    return;
  }
  emit festesPasswortChanged();
}

// Same two steps as saving, with a plain success flag as the outcome. The first change signal goes
// out only when the removal has really started.
void DienstAdapter::festesPasswortEntfernen() {
  QPointer<DienstAdapter> selbst(this);
  const bool gestartet = dienst_->festesPasswortEntfernenStarten([selbst](bool ok) {
    if (!selbst) return;
    emit selbst->festesPasswortChanged();
    emit selbst->festesPasswortEntfernt(ok);
  });
  if (gestartet) emit festesPasswortChanged();
}

void DienstAdapter::autostartSetzen(bool an) {
  // Takes the state the service returns, not the wish in `an`. After the constructor this is the
  // only place that sets autostart_, so a change made outside this program does not show up in it.
  autostart_ = dienst_->autostartSetzen(an);
  // Also when unchanged: a refused change flips the switch back.
  emit autostartChanged();
}

bool DienstAdapter::cloudDa() const {
  return cloud_ != nullptr;
}
bool DienstAdapter::cloudVerknuepft() const {
  // cloud_ is null without a cloud module; this getter and the two below then answer false or an
  // empty text, so QML may bind to them in either case.
  return cloud_ && cloud_->verknuepft();
}
QString DienstAdapter::cloudBasis() const {
  return cloud_ ? q(cloud_->basis()) : QString();
}
QString DienstAdapter::cloudFehler() const {
  return cloud_ ? q(cloud_->fehler()) : QString();
}

// The outcome of this one attempt arrives as cloudVerknuepfung, while the lasting state reaches
// QML separately through the cloud_ observer and cloudChanged. Without a cloud module the call
// ends silently and no signal follows.
void DienstAdapter::cloudVerknuepfen(const QString& adresse, const QString& code) {
  if (!dienst_->cloud()) return;
  QPointer<DienstAdapter> selbst(this);
  dienst_->cloud()->verknuepfenStarten(
      adresse.toStdString(), code.toStdString(), [selbst](CloudModul::Kopplung k) {
        if (selbst) emit selbst->cloudVerknuepfung(k.ok ? QString() : QString::fromStdString(k.code));
      });
}

void DienstAdapter::cloudTrennen() {
  if (!dienst_->cloud()) return;
  QPointer<DienstAdapter> selbst(this);
  dienst_->cloud()->trennenStarten([selbst] {
    if (selbst) emit selbst->cloudGetrennt();
  });
}

namespace {
// The Desktop folder where the user has one, else the home folder.
QString dialogOrdner() {
  // writableLocation only names the path and does not create the folder, so its existence has to
  // be checked.
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  return QDir(desktop).exists() ? desktop : QDir::homePath();
}
}  // namespace

QObject* DienstAdapter::sicherungDialog() const {
  return dialog_.data();
}

QObject* DienstAdapter::dateiDialog() const {
  return dateiDialog_.data();
}

// Returns at once; the files are sent later from the filesSelected handler, and a cancelled dialog
// sends nothing. WA_DeleteOnClose deletes the dialog when it closes, which resets the QPointer and
// so allows the next one. Setting dateiDialog_ before open() keeps a second click from opening
// another.
void DienstAdapter::dateiWaehlen() {
  if (dateiDialog_ || !sitzungLaeuft()) return;
  // Where the desktop has a portal or its own dialog, Qt shows that one.
  auto* d = new QFileDialog(nullptr, t(QStringLiteral("Datei senden"), QStringLiteral("Send file")),
                            QDir::homePath());
  d->setObjectName(QStringLiteral("dateiDialog"));
  d->setAcceptMode(QFileDialog::AcceptOpen);
  d->setFileMode(QFileDialog::ExistingFiles);
  d->setLabelText(QFileDialog::Accept, t(QStringLiteral("Senden"), QStringLiteral("Send")));
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowModality(Qt::ApplicationModal);
  dateiDialog_ = d;
  // With three files chosen and the second refused, the first stays sent and the third is not
  // tried. `this` as the context object drops the connection together with the adapter.
  connect(d, &QFileDialog::filesSelected, this, [this](const QStringList& dateien) {
    // The session may have ended while the dialog was open: then nothing goes.
    for (const QString& datei : dateien)
      if (!dienst_->dateiSenden(datei.toStdString())) break;
  });
  d->open();
}

// Export and import share dialog_, so neither opens while the other's dialog is still there. The
// proposed name carries the current day, which keeps backups of different days apart.
void DienstAdapter::sicherungExportieren() {
  if (dialog_) return;
  const QString name = QStringLiteral("VOK Remote macOS Client Einstellungen ") +
                       QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(".zip");
  auto* d =
      new QFileDialog(nullptr, t(QStringLiteral("Einstellungen sichern"), QStringLiteral("Back up settings")),
                      QDir(dialogOrdner()).filePath(name),
                      t(QStringLiteral("ZIP-Archiv (*.zip)"), QStringLiteral("ZIP archive (*.zip)")));
  d->setObjectName(QStringLiteral("sicherungDialog"));
  d->setAcceptMode(QFileDialog::AcceptSave);
  d->setFileMode(QFileDialog::AnyFile);
  // A name typed without an ending gets one: "backup" is saved as "backup.zip".
  d->setDefaultSuffix(QStringLiteral("zip"));
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowModality(Qt::ApplicationModal);
  dialog_ = d;
  // The archive is written inside this handler, on the Qt thread, and the outcome is emitted
  // afterwards. Cancelling the dialog emits no sicherungErgebnis.
  connect(d, &QFileDialog::fileSelected, this, [this](const QString& datei) {
    const auto r =
        Sicherung::exportieren(dienst_->speicher(), datei.toStdString(), dienst_->plattform().rechnerName());
    emit sicherungErgebnis(r.ok, QString::fromStdString(r.meldung));
  });
  d->open();
}

void DienstAdapter::sicherungImportieren() {
  if (dialog_) return;
  auto* d = new QFileDialog(
      nullptr, t(QStringLiteral("Einstellungen wiederherstellen"), QStringLiteral("Restore settings")),
      dialogOrdner(), t(QStringLiteral("ZIP-Archiv (*.zip)"), QStringLiteral("ZIP archive (*.zip)")));
  d->setObjectName(QStringLiteral("sicherungDialog"));
  d->setAcceptMode(QFileDialog::AcceptOpen);
  d->setFileMode(QFileDialog::ExistingFile);
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowModality(Qt::ApplicationModal);
  dialog_ = d;
  // The outcome is announced before the decision about the restart, so a failed import is reported
  // as well and leaves the program running.
  connect(d, &QFileDialog::fileSelected, this, [this](const QString& datei) {
    const auto r = Sicherung::importieren(dienst_->speicher(), datei.toStdString());
    emit sicherungErgebnis(r.ok, QString::fromStdString(r.meldung));
    if (!r.ok) return;
    // Every part reads the imported values at its start.
    QPointer<DienstAdapter> selbst(this);
    // The handlers of sicherungErgebnis have run by then, and the event loop goes on for 1.2
    // seconds, so the window can still show the message. The timer is dropped if the adapter goes
    // away first.
    QTimer::singleShot(1200, this, [selbst] {
      if (selbst) selbst->dienst_->neuStarten();
    });
  });
  d->open();
}

// The property is CONSTANT, so QML does not read it again; the platform's answer has to stay the
// same while the program runs.
QVariantMap DienstAdapter::freigabewege() const {
  const auto w = dienst_->plattform().freigabewege();
  return QVariantMap{
      {"seite", w.seite}, {"eintraege", w.eintraege}, {"neustart", w.neustart}, {"dialog", w.dialog}};
}

// Any text other than the two names does nothing and gives no signal, so a misspelt name in QML
// goes unnoticed. einstellungenOeffnen() below behaves the same way.
void DienstAdapter::freigeben(const QString& art) {
  if (art == QStringLiteral("bildschirm")) {
    dienst_->bildschirmFreigeben();
  } else if (art == QStringLiteral("steuerung")) {
    dienst_->steuerungFreigeben();
  }
}

void DienstAdapter::einstellungenOeffnen(const QString& art) {
  if (art == QStringLiteral("bildschirm")) {
    dienst_->einstellungenOeffnen(FreigabeArt::bildschirm);
  } else if (art == QStringLiteral("steuerung")) {
    dienst_->einstellungenOeffnen(FreigabeArt::steuerung);
  }
}

void DienstAdapter::steuerungZuruecksetzen() {
  dienst_->steuerungZuruecksetzen();
}

void DienstAdapter::neuStarten() {
  dienst_->neuStarten();
}

// With an empty program path there is nothing to reveal, and the call does nothing.
void DienstAdapter::programmZeigen() {
  const auto& p = Programmordner::laufendes().programm;
  if (!p.empty()) arbeitsplatz_.zeigen(QString::fromStdString(p.string()));
}

}  // namespace vok
