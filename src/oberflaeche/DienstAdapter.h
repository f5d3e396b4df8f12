#pragma once
// The service as Qt properties, signals and invokables for the QML window
// and the tray menu. Keeps no state of its own beyond what it mirrors:
// every read goes to the service, every control calls one of its operations.
//
// Main (Qt) thread only, like the service's published fields. Text that
// came from a helper (names, chat lines, file names) is handed over as
// plain strings; the QML shows it with Text.PlainText.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

#include "app/Dienst.h"
#include "oberflaeche/UpdateQuelle.h"

namespace vok {

class Arbeitsplatz;
class CloudAnzeige;

class DienstAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString programm READ programm CONSTANT)
  Q_PROPERTY(QString version READ version CONSTANT)
  Q_PROPERTY(QString id READ id NOTIFY idChanged)
  Q_PROPERTY(QString idFormatiert READ idFormatiert NOTIFY idChanged)
  Q_PROPERTY(QString passwort READ passwort NOTIFY passwortChanged)
  Q_PROPERTY(QString server READ server NOTIFY serverChanged)
  Q_PROPERTY(bool erlauben READ erlauben WRITE setzeErlauben NOTIFY erlaubenChanged)
  Q_PROPERTY(QString anfrage READ anfrage NOTIFY anfrageChanged)
  Q_PROPERTY(double anfrageNummer READ anfrageNummer NOTIFY anfrageChanged)
  Q_PROPERTY(QString sitzungName READ sitzungName NOTIFY sitzungNameChanged)
  Q_PROPERTY(bool sitzungLaeuft READ sitzungLaeuft NOTIFY sitzungNameChanged)
  Q_PROPERTY(QVariantList chat READ chat NOTIFY chatChanged)
  Q_PROPERTY(bool bildschirmFrei READ bildschirmFrei NOTIFY bildschirmFreiChanged)
  Q_PROPERTY(bool steuerungFrei READ steuerungFrei NOTIFY steuerungFreiChanged)
  Q_PROPERTY(bool neustartNoetig READ neustartNoetig NOTIFY neustartNoetigChanged)
  Q_PROPERTY(bool helferSpricht READ helferSpricht NOTIFY helferSprichtChanged)
  Q_PROPERTY(bool mikroAn READ mikroAn NOTIFY mikroAnChanged)
  Q_PROPERTY(QVariantList uebertragungen READ uebertragungen NOTIFY uebertragungenChanged)
  Q_PROPERTY(QString design READ design WRITE setzeDesign NOTIFY designChanged)
  Q_PROPERTY(QString sprache READ sprache WRITE setzeSprache NOTIFY spracheChanged)
  Q_PROPERTY(QVariantMap farben READ farben NOTIFY designChanged)
  Q_PROPERTY(QVariantList designs READ designs CONSTANT)
  Q_PROPERTY(QVariantMap update READ update NOTIFY updateChanged)
  Q_PROPERTY(QString updateFehler READ updateFehler NOTIFY updateChanged)
  // Settings cards.
  Q_PROPERTY(bool festesPasswortGesetzt READ festesPasswortGesetzt NOTIFY festesPasswortChanged)
  Q_PROPERTY(bool festesPasswortAendertSich READ festesPasswortAendertSich NOTIFY festesPasswortChanged)
  Q_PROPERTY(bool wachHalten READ wachHalten WRITE setzeWachHalten NOTIFY wachHaltenChanged)
  Q_PROPERTY(bool autostart READ autostart NOTIFY autostartChanged)
  Q_PROPERTY(bool cloudDa READ cloudDa CONSTANT)
  Q_PROPERTY(bool cloudVerknuepft READ cloudVerknuepft NOTIFY cloudChanged)
  Q_PROPERTY(QString cloudBasis READ cloudBasis NOTIFY cloudChanged)
  Q_PROPERTY(QString cloudFehler READ cloudFehler NOTIFY cloudChanged)
  // Permissions: how this desktop grants them (seite, eintraege, neustart).
  Q_PROPERTY(QVariantMap freigabewege READ freigabewege CONSTANT)
  Q_PROPERTY(bool tourGesehen READ tourGesehen WRITE setzeTourGesehen NOTIFY tourGesehenChanged)

 public:
  DienstAdapter(std::shared_ptr<Dienst> dienst, Arbeitsplatz& arbeitsplatz, UpdateQuelle* updates,
                QObject* eltern = nullptr);
  ~DienstAdapter() override;

  QString programm() const;
  QString version() const;
  QString id() const;
  QString idFormatiert() const;
  QString passwort() const;
  QString server() const;
  bool erlauben() const;
  QString anfrage() const;
  double anfrageNummer() const;
  QString sitzungName() const;
  bool sitzungLaeuft() const;
  QVariantList chat() const;
  bool bildschirmFrei() const;
  bool steuerungFrei() const;
  bool neustartNoetig() const;
  bool helferSpricht() const;
  bool mikroAn() const;
  // The last three transfers in list order, each with its status line.
  QVariantList uebertragungen() const;
  QString design() const;
  QString sprache() const;
  QVariantMap farben() const;
  QVariantList designs() const;
  // neuer, anzeigen (card shown: to be shown or running), laeuft,
  // fortschritt, version, hinweisText, host, da (an update service exists).
  QVariantMap update() const;
  QString updateFehler() const { return updateFehler_; }
  bool festesPasswortGesetzt() const;
  bool festesPasswortAendertSich() const;
  bool wachHalten() const;
  bool autostart() const { return autostart_; }
  bool cloudDa() const;
  bool cloudVerknuepft() const;
  QString cloudBasis() const;
  QString cloudFehler() const;
  QVariantMap freigabewege() const;
  bool tourGesehen() const;

  void setzeErlauben(bool an);
  void setzeDesign(const QString& d);
  void setzeSprache(const QString& s);
  void setzeWachHalten(bool an);
  void setzeTourGesehen(bool gesehen);

  // German or English by the current language.
  Q_INVOKABLE QString t(const QString& de, const QString& en) const;
  // Byte count in the file style of the current language; negative as 0.
  Q_INVOKABLE QString groesse(double bytes) const;

  Q_INVOKABLE void idKopieren();
  Q_INVOKABLE void passwortErneuern();
  // Answers the question numbered `nummer` only if it is still the pending one.
  Q_INVOKABLE void antworten(bool ja, double nummer);
  Q_INVOKABLE void trennen();
  Q_INVOKABLE void chatSenden(const QString& text);
  Q_INVOKABLE void mikroUmschalten();
  // The desktop's file dialog (several files, no folders); each chosen
  // file goes to the helper in order. Nothing without a session.
  Q_INVOKABLE void dateiWaehlen();
  // Cancels the listed transfer "ein-N" or "aus-N" (that direction only).
  Q_INVOKABLE void abbrechen(const QString& id);
  Q_INVOKABLE void dateiZeigen(const QString& pfad);
  Q_INVOKABLE void protokollZeigen();
  Q_INVOKABLE void updatePruefen(bool karteWiederZeigen);
  Q_INVOKABLE void updateSpaeter();
  Q_INVOKABLE void updateInstallieren();
  Q_INVOKABLE void beenden();

  // Unattended access. The outcome arrives as festesPasswortGespeichert
  // ("" saved, "kurz", "schluesselbund", "belegt": a change still runs) or
  // festesPasswortEntfernt.
  Q_INVOKABLE void festesPasswortSpeichern(const QString& text);
  Q_INVOKABLE void festesPasswortEntfernen();
  // Turns start at login on or off and publishes the state read back.
  Q_INVOKABLE void autostartSetzen(bool an);
  // Cloud link; outcomes as cloudVerknuepfung (the result code, "" linked)
  // and cloudGetrennt.
  Q_INVOKABLE void cloudVerknuepfen(const QString& adresse, const QString& code);
  Q_INVOKABLE void cloudTrennen();
  // Backup through the desktop's file dialog; the outcome as sicherungErgebnis.
  // A successful import restarts the program 1.2 seconds later.
  Q_INVOKABLE void sicherungExportieren();
  Q_INVOKABLE void sicherungImportieren();
  // Permissions ("bildschirm" or "steuerung") and restart.
  Q_INVOKABLE void freigeben(const QString& art);
  Q_INVOKABLE void einstellungenOeffnen(const QString& art);
  Q_INVOKABLE void steuerungZuruecksetzen();
  Q_INVOKABLE void neuStarten();
  // Shows the program file in the file manager.
  Q_INVOKABLE void programmZeigen();

  // The file dialog of a running export or import (for tests); none when closed.
  QObject* sicherungDialog() const;
  // The file dialog of "Send file…" (for tests); none when closed.
  QObject* dateiDialog() const;

  Dienst& dienst() { return *dienst_; }

  // Status line of one transfer in the given language (for tests as well).
  static QString statusZeile(const Uebertragung& u, const QString& sprache);

 signals:
  void idChanged();
  void passwortChanged();
  void serverChanged();
  void erlaubenChanged();
  void anfrageChanged();
  void sitzungNameChanged();
  void chatChanged();
  void bildschirmFreiChanged();
  void steuerungFreiChanged();
  void neustartNoetigChanged();
  void helferSprichtChanged();
  void mikroAnChanged();
  void uebertragungenChanged();
  void designChanged();
  void spracheChanged();
  void updateChanged();
  // Quit was chosen (window or tray).
  void beendenGewuenscht();
  void festesPasswortChanged();
  void wachHaltenChanged();
  void autostartChanged();
  void cloudChanged();
  void tourGesehenChanged();
  void festesPasswortGespeichert(const QString& fehler);
  void festesPasswortEntfernt(bool ok);
  void cloudVerknuepfung(const QString& code);
  void cloudGetrennt();
  void sicherungErgebnis(bool ok, const QString& meldung);

 private:
  void gemeldet(Dienst::Feld f);

  std::shared_ptr<Dienst> dienst_;
  Arbeitsplatz& arbeitsplatz_;
  UpdateQuelle* updates_;
  int beobachter_ = 0;
  int updateBeobachter_ = 0;
  QString updateFehler_;
  bool autostart_ = false;
  std::shared_ptr<CloudAnzeige> cloud_;
  int cloudBeobachter_ = 0;
  QPointer<QObject> dialog_;
  QPointer<QObject> dateiDialog_;
};

}  // namespace vok
