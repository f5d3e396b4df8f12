#pragma once
// The real window on a private Xvfb with a private session bus: the service
// (real listener on a free port, fake platform), the Qt main loop, and the
// QML window "haupt" found and driven by object names.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>

#include "FalschePlattform.h"
#include "TempOrdner.h"
#include "app/Dienst.h"
#include "oberflaeche/DienstAdapter.h"
#include "oberflaeche/Oberflaeche.h"
#include "oberflaeche/QtHauptschleife.h"

namespace vok::test {

// Runs Qt's events until `bedingung` holds or the time is up; its last value.
bool warteBis(const std::function<bool()>& bedingung,
              std::chrono::milliseconds zeit = std::chrono::milliseconds(5000));

// The first item below `wurzel` (or the window's content) with that object name.
QQuickItem* finde(QQuickWindow* fenster, const QString& name);
QList<QQuickItem*> alle(QQuickWindow* fenster, const QString& name);
// Whether the item and all its parents are visible.
bool sichtbar(QQuickItem* item);
// A left click in the middle of the item (wherever the layout put it).
void klicken(QQuickWindow* fenster, QQuickItem* item);
QString text(QQuickItem* item);
// Types ASCII text into the window's focused item, key by key.
void schreiben(QQuickWindow* fenster, const QString& text);

class Fenster : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Before the service is made: what a test changes of its surroundings.
  virtual void vorStart(Dienst::Umgebung&) {}
  // The platform the service gets (a test with real services brings its own).
  virtual Plattform& dienstPlattform() { return plattform; }

  // The card's title, or "" when the card is not shown.
  QString karte(const QString& name);
  void klicke(const QString& name);
  QQuickWindow* haupt() { return oberflaeche->haupt(); }
  DienstAdapter& adapter() { return oberflaeche->adapter(); }

  TempOrdner ordner;
  FalschePlattform plattform;
  std::unique_ptr<QtHauptschleife> schleife;
  std::shared_ptr<Dienst> dienst;
  std::unique_ptr<Oberflaeche> oberflaeche;
  UpdateQuelle* updates = nullptr;  // set before SetUp() to show the update card
  int neustarts = 0;                // restarts the service asked for
};

}  // namespace vok::test
