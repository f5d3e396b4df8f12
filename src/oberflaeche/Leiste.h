#pragma once
// The tray item (StatusNotifierItem where the desktop has one) and its
// menu: ID and password, the session with "Disconnect", opening the
// window, the update entry and quitting. The icon shows the running session.
//
// Qt thread only.

#include <QObject>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace vok {

class DienstAdapter;

class Leiste : public QObject {
  Q_OBJECT
 public:
  explicit Leiste(DienstAdapter& dienst, QObject* eltern = nullptr);
  ~Leiste() override;

  // Whether the desktop shows tray items at all.
  static bool verfuegbar();
  void anzeigen();

  QMenu* menue() const { return menue_.get(); }
  // The symbol name the icon shows now ("display" or "display.2").
  QString symbol() const { return symbol_; }

 signals:
  void fensterOeffnen();

 private:
  void auffrischen();

  DienstAdapter& dienst_;
  std::unique_ptr<QMenu> menue_;
  QSystemTrayIcon* icon_ = nullptr;
  QAction *id_, *passwort_, *trenner1_, *verbunden_, *trennen_, *oeffnen_, *update_, *beenden_;
  QString symbol_;
};

}  // namespace vok
