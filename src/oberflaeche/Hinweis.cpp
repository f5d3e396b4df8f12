/*
 * Builds the notice panel from QML and keeps at most one alive. A call from another thread is
 * queued to the object's own thread; there zeigenHier tears down the old panel and timer, stores
 * the buttons, creates the panel and, given a duration, starts a timer. The panel reports a press
 * as an index into the stored buttons, so list and panel have to change together.
 */
#include "oberflaeche/Hinweis.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <cstring>

#include "app/Sprache.h"

namespace vok {
namespace {

// On X11 the notice joins every desktop (EWMH: desktop 0xFFFFFFFF), so it is
// seen whichever workspace is shown.
void aufAllenArbeitsflaechen(QWindow& fenster) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;
  xcb_connection_t* c = x11->connection();
  const char name[] = "_NET_WM_DESKTOP";
  auto* antwort = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
  if (antwort == nullptr) return;
  const std::uint32_t alle = 0xFFFFFFFFu;
  // winId() creates the native window if there is none yet, so the property is set before show()
  // maps it, which is when a window manager reads it.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(fenster.winId()), antwort->atom,
                      XCB_ATOM_CARDINAL, 32, 1, &alle);
  std::free(antwort);
  xcb_flush(c);
}

}  // namespace

Hinweis::Hinweis(QQmlEngine& engine, QObject* eltern) : QObject(eltern), engine_(engine) {}

Hinweis::~Hinweis() {
  delete panel_.data();
}

void Hinweis::zeigen(QString titel, QString text, QString symbol, std::vector<HinweisKnopf> knoepfe,
                     std::optional<std::chrono::milliseconds> dauer) {
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(
        this,
        [this, titel = std::move(titel), text = std::move(text), symbol = std::move(symbol),
         knoepfe = std::move(knoepfe), dauer]() mutable {
          zeigenHier(std::move(titel), std::move(text), std::move(symbol), std::move(knoepfe), dauer);
        },
        Qt::QueuedConnection);
    return;
  }
  zeigenHier(std::move(titel), std::move(text), std::move(symbol), std::move(knoepfe), dauer);
}

void Hinweis::schliessen() {
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(
        this, [this] { schliessenHier(); }, Qt::QueuedConnection);
    return;
  }
  schliessenHier();
}

// May run inside the panel's own signal or the timer's timeout, hence deleteLater. Clearing both
// pointers at once makes a second call do nothing.
void Hinweis::schliessenHier() {
  if (zeitgeber_) {
    zeitgeber_->stop();
    zeitgeber_->deleteLater();
  }
  zeitgeber_.clear();
  if (panel_) {
    panel_->hide();
    panel_->deleteLater();
  }
  panel_.clear();
  // The actions stay alive until gedrueckt() has taken the one it runs.
}

void Hinweis::zeigenHier(QString titel, QString text, QString symbol, std::vector<HinweisKnopf> knoepfe,
                         std::optional<std::chrono::milliseconds> dauer) {
  schliessenHier();
  if (!dauer) {
    // Added last, so the caller's indices stay as they were: after two buttons this one is number
    // 2. Its empty action means that a press only closes.
    knoepfe.push_back(HinweisKnopf{
        Sprache::deutsch() ? QStringLiteral("Schließen") : QStringLiteral("Close"),
        Sprache::deutsch() ? QStringLiteral("Hinweis schließen") : QStringLiteral("Close this notice"),
        false,
        {}});
  }
  knoepfe_ = std::move(knoepfe);
  QVariantList liste;
  for (const auto& k : knoepfe_)
    liste.append(QVariantMap{{"titel", k.titel}, {"tipp", k.tipp}, {"haupt", k.haupt}});

  QQmlComponent bauplan(&engine_, QUrl(QStringLiteral("qrc:/vok/qml/Hinweis.qml")));
  QObject* objekt = bauplan.createWithInitialProperties(
      {{"titel", titel}, {"text", text}, {"symbol", symbol}, {"knoepfe", liste}}, engine_.rootContext());
  auto* fenster = qobject_cast<QQuickWindow*>(objekt);
  if (fenster == nullptr) {
    delete objekt;
    qWarning("Hinweis.qml: %s", qPrintable(bauplan.errorString()));
    return;
  }
  // The signal is declared in QML and has no C++ member pointer, so it is connected by its text
  // signature.
  connect(fenster, SIGNAL(gedrueckt(int)), this, SLOT(gedrueckt(int)));

  if (QScreen* schirm = QGuiApplication::primaryScreen()) {
    const QRect flaeche = schirm->availableGeometry();
    // On a free area 1920 wide starting at x = 0 the centre is 959; a panel 400 wide then starts
    // at 759.
    fenster->setPosition(flaeche.center().x() - fenster->width() / 2, flaeche.top() + 24);
  }
  aufAllenArbeitsflaechen(*fenster);
  fenster->show();
  panel_ = fenster;

  if (dauer) {
    auto* t = new QTimer(this);
    t->setSingleShot(true);
    t->setInterval(*dauer);
    // Bound to this panel: a newer notice stops it before it fires.
    connect(t, &QTimer::timeout, this, [this, t] {
      if (zeitgeber_ == t) schliessenHier();
    });
    zeitgeber_ = t;
    t->start();
  }
}

void Hinweis::gedrueckt(int nummer) {
  if (nummer < 0 || static_cast<std::size_t>(nummer) >= knoepfe_.size()) return;
  // Copied, not referenced: the action may call zeigen, which replaces knoepfe_ while the action
  // is still running.
  auto aktion = knoepfe_[static_cast<std::size_t>(nummer)].aktion;
  schliessenHier();
  if (aktion) aktion();
}

}  // namespace vok
