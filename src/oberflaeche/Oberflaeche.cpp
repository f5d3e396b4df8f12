/*
 * Assembles the windowed front end around the service: adapter, QML engine, main window, notices
 * and, if wanted and available, the tray. User actions travel from QML and tray through the
 * adapter; the service reaches the windows the other way, through three hooks for window commands,
 * the black picture notice and general notices. The order of construction matters, since QML reads
 * the adapter while loading, and the destructor takes the parts down in an order of its own.
 */
#include "oberflaeche/Oberflaeche.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "app/Programm.h"
#include "app/Sprache.h"
#include "oberflaeche/Arbeitsplatz.h"
#include "oberflaeche/DienstAdapter.h"
#include "oberflaeche/Hinweis.h"
#include "oberflaeche/Leiste.h"
#include "oberflaeche/QtTexte.h"
#include "oberflaeche/Symbole.h"

namespace vok {

// The adapter is built from dienst_ and *arbeitsplatz_, so both must be declared before it in the
// class. The parameter dienst is empty after the move; the body has to use dienst_.
Oberflaeche::Oberflaeche(std::shared_ptr<Dienst> dienst, Optionen optionen)
    : dienst_(std::move(dienst)),
      qtTexte_(std::make_unique<QtTexte>()),
      arbeitsplatz_(std::make_unique<Arbeitsplatz>()),
      adapter_(std::make_unique<DienstAdapter>(dienst_, *arbeitsplatz_, optionen.updates)),
      engine_(std::make_unique<QQmlApplicationEngine>()) {
  // Cards, text and a few symbols need no GPU: Qt Quick's software renderer
  // starts in half the time and takes half the memory of Mesa's GL (see
  // bench/oberflaeche). QT_QUICK_BACKEND still chooses otherwise.
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND") &&
      QQuickWindow::graphicsApi() != QSGRendererInterface::Software)
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  qtTexte_->setzen(adapter_->sprache());
  connect(adapter_.get(), &DienstAdapter::spracheChanged, this,
          [this] { qtTexte_->setzen(adapter_->sprache()); });
  // Image provider and "dienst" must be in place before load(), as the QML may use them while it
  // is created. The engine takes over the provider but not the adapter.
  engine_->addImageProvider(QStringLiteral("symbol"), new SymbolBilder);
  engine_->rootContext()->setContextProperty(QStringLiteral("dienst"), adapter_.get());
  engine_->load(QUrl(QStringLiteral("qrc:/vok/qml/Haupt.qml")));
  // If loading fails there is no root object and haupt_ stays null; zeigen and fensterBefehl then
  // do nothing.
  if (!engine_->rootObjects().isEmpty()) haupt_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().front());
  hinweis_ = std::make_unique<Hinweis>(*engine_);
  connect(adapter_.get(), &DienstAdapter::beendenGewuenscht, this, &Oberflaeche::beendenGewuenscht);

  if (optionen.leiste && Leiste::verfuegbar()) {
    leiste_ = std::make_unique<Leiste>(*adapter_);
    connect(leiste_.get(), &Leiste::fensterOeffnen, this, &Oberflaeche::zeigen);
    leiste_->anzeigen();
  }

  QPointer<Oberflaeche> selbst(this);
  // The service stores these hooks, so a shared_ptr to it inside them would keep it alive forever.
  // The QPointer turns a call into nothing once this object is gone.
  std::weak_ptr<Dienst> schwach = dienst_;
  dienst_->setzeFensterhaken(Dienst::Fensterhaken{
      [selbst](const std::string& befehl) {
        if (selbst) selbst->fensterBefehl(QString::fromStdString(befehl));
      },
      [selbst, schwach] {
        if (!selbst) return;
        const QString p = QString::fromUtf8(Programm::name);
        const bool de = Sprache::deutsch();
        // No duration is passed, so the notice stays until a press and gets a close button after
        // "Restart".
        selbst->hinweis_->zeigen(
            de ? QStringLiteral("Nur schwarzes Bild") : QStringLiteral("Black picture only"),
            de ? QStringLiteral(
                     "Die Bildschirmaufnahme liefert nur ein schwarzes Bild. Meist hilft ein Neustart "
                     "von ") +
                     p +
                     QStringLiteral(
                         ". Bleibt es schwarz, die Freigabe Bildschirmaufnahme erneuern (alten Eintrag "
                         "mit „–“ entfernen, neu einschalten).")
               : QStringLiteral("Screen recording only delivers a black picture. Restarting ") + p +
                     QStringLiteral(
                         " usually helps. If it stays black, renew the screen recording permission "
                         "(remove the old entry with “–”, turn it on again)."),
            QStringLiteral("rectangle.slash"),
            {HinweisKnopf{de ? QStringLiteral("Neu starten") : QStringLiteral("Restart"),
                          de ? p + QStringLiteral(" beenden und sofort wieder öffnen (trennt die Sitzung)")
                             : QStringLiteral("Quit ") + p +
                                   QStringLiteral(" and open it again right away (ends the session)"),
                          true, [schwach] {
                            if (auto d = schwach.lock()) d->neuStarten();
                          }}});
      },
      [selbst](HinweisDaten h) {
        if (!selbst) return;
        std::vector<HinweisKnopf> knoepfe;
        for (auto& k : h.knoepfe)
          knoepfe.push_back(HinweisKnopf{QString::fromStdString(k.titel), QString::fromStdString(k.tipp),
                                         k.haupt, std::move(k.aktion)});
        selbst->hinweis_->zeigen(QString::fromStdString(h.titel), QString::fromStdString(h.text),
                                 QString::fromStdString(h.symbol), std::move(knoepfe), h.dauer);
      }});
}

Oberflaeche::~Oberflaeche() {
  // Hooks go first, so the service no longer calls into parts being torn down. The tray refers to
  // the adapter and the notices to the engine, so each is destroyed before what it refers to.
  dienst_->setzeFensterhaken({});
  leiste_.reset();
  hinweis_.reset();
  // The engine's objects read the adapter until they are gone.
  engine_.reset();
}

void Oberflaeche::zeigen() {
  if (!haupt_) return;
  // showNormal() only for a minimised or hidden window: on a maximised one it would undo the
  // maximising.
  if (haupt_->visibility() == QWindow::Minimized || !haupt_->isVisible()) haupt_->showNormal();
  haupt_->raise();
  haupt_->requestActivate();
}

void Oberflaeche::fensterBefehl(const QString& befehl) {
  if (!haupt_) return;
  if (befehl == QStringLiteral("min")) {
    haupt_->showMinimized();
  } else {
    zeigen();
  }
}

}  // namespace vok
