/*
 * Keeps a tray menu in step with the adapter's state. The constructor creates the entries without
 * text and wires their commands; auffrischen then fills in texts, visibility and icon, and runs
 * again on each connected adapter signal. The tray icon itself comes only with anzeigen, so the
 * menu exists and stays current without it. Commands go to the adapter, or out through
 * fensterOeffnen.
 */
#include "oberflaeche/Leiste.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "oberflaeche/DienstAdapter.h"
#include "oberflaeche/Symbole.h"

namespace vok {
namespace {
// Menu texts treat "&" as a shortcut mark; a helper's name shows as typed.
QString woertlich(QString s) {
  // "A&B" becomes "A&&B", which the menu draws as "A&B"; a single "&" would vanish and underline
  // the B.
  return s.replace(u'&', QStringLiteral("&&"));
}
}  // namespace

Leiste::Leiste(DienstAdapter& dienst, QObject* eltern)
    : QObject(eltern), dienst_(dienst), menue_(std::make_unique<QMenu>()) {
  menue_->setObjectName(QStringLiteral("leistenMenue"));
  auto eintrag = [this](const char* name) {
    auto* a = menue_->addAction(QString());
    a->setObjectName(QString::fromLatin1(name));
    return a;
  };
  id_ = eintrag("leisteId");
  id_->setEnabled(false);
  passwort_ = eintrag("leistePasswort");
  passwort_->setEnabled(false);
  trenner1_ = menue_->addSeparator();
  verbunden_ = eintrag("leisteVerbunden");
  verbunden_->setEnabled(false);
  trennen_ = eintrag("leisteTrennen");
  menue_->addSeparator();
  oeffnen_ = eintrag("leisteOeffnen");
  update_ = eintrag("leisteUpdate");
  beenden_ = eintrag("leisteBeenden");

  connect(trennen_, &QAction::triggered, this, [this] { dienst_.trennen(); });
  connect(oeffnen_, &QAction::triggered, this, &Leiste::fensterOeffnen);
  connect(update_, &QAction::triggered, this, [this] {
    // Emitted first, so that a directly connected receiver has the window up before the check
    // begins.
    emit fensterOeffnen();
    dienst_.updatePruefen(true);
  });
  connect(beenden_, &QAction::triggered, this, [this] { dienst_.beenden(); });

  // auffrischen keeps no copy of what it reads: a value whose change none of these signals
  // announces stays outdated in the menu until the next one fires.
  for (auto signal :
       {&DienstAdapter::idChanged, &DienstAdapter::passwortChanged, &DienstAdapter::sitzungNameChanged,
        &DienstAdapter::spracheChanged, &DienstAdapter::updateChanged, &DienstAdapter::designChanged})
    connect(&dienst_, signal, this, &Leiste::auffrischen);
  auffrischen();
}

Leiste::~Leiste() = default;

bool Leiste::verfuegbar() {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void Leiste::anzeigen() {
  if (icon_ == nullptr) {
    icon_ = new QSystemTrayIcon(this);
    // The icon does not take ownership of the menu; menue_ keeps it.
    icon_->setContextMenu(menue_.get());
    // A left click opens the window, as the menu's first command does.
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason grund) {
      if (grund == QSystemTrayIcon::Trigger) emit fensterOeffnen();
    });
    // The refresh in the constructor ran without an icon, so image and tooltip are set here,
    // before the first show().
    auffrischen();
  }
  icon_->show();
}

void Leiste::auffrischen() {
  const bool sitzung = dienst_.sitzungLaeuft();
  id_->setText(dienst_.t(QStringLiteral("VOK-ID"), QStringLiteral("VOK ID")) + u' ' + dienst_.idFormatiert());
  passwort_->setText(dienst_.t(QStringLiteral("Passwort"), QStringLiteral("Password")) + u' ' +
                     woertlich(dienst_.passwort()));
  // Without a session this separator goes too, leaving the later one to divide ID and password
  // from the commands.
  trenner1_->setVisible(sitzung);
  verbunden_->setVisible(sitzung);
  verbunden_->setText(dienst_.t(QStringLiteral("Verbunden mit "), QStringLiteral("Connected to ")) +
                      woertlich(dienst_.sitzungName()));
  trennen_->setVisible(sitzung);
  trennen_->setText(dienst_.t(QStringLiteral("Trennen"), QStringLiteral("Disconnect")));
  oeffnen_->setText(dienst_.t(QStringLiteral("VOK Remote macOS Client öffnen"),
                              QStringLiteral("Open VOK Remote macOS Client")));
  const auto u = dienst_.update();
  // A missing entry reads as false and gives the plain search text. With "neuer" true and version
  // "2.1" the entry reads "Install new version 2.1".
  if (u.value(QStringLiteral("neuer")).toBool()) {
    const auto v = u.value(QStringLiteral("version")).toString();
    update_->setText(dienst_.t(QStringLiteral("Neue Version ") + v + QStringLiteral(" installieren"),
                               QStringLiteral("Install new version ") + v));
  } else {
    update_->setText(dienst_.t(QStringLiteral("Nach Updates suchen"), QStringLiteral("Check for updates")));
  }
  beenden_->setText(dienst_.t(QStringLiteral("Beenden"), QStringLiteral("Quit")));

  symbol_ = sitzung ? QStringLiteral("display.2") : QStringLiteral("display");
  if (icon_ != nullptr) {
    const auto farben = dienst_.farben();
    icon_->setIcon(Symbole::icon(symbol_, farben.value(QStringLiteral("akzent")).value<QColor>()));
    icon_->setToolTip(dienst_.programm());
  }
}

}  // namespace vok
