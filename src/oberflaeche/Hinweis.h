#pragma once
// Notices: a small panel at the top centre of the primary screen with a
// symbol, a title, a text and buttons. At most one is shown; a new one
// replaces the old. Without a duration a close button ends the row and the
// notice stays until a button is pressed; with one it closes by itself.
//
// zeigen and schliessen may be called from any thread; they hop to the Qt
// thread, where the panel and the pending close live. A button press
// closes the notice first, then runs the button's action.

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QQmlEngine;
class QTimer;

namespace vok {

struct HinweisKnopf {
  QString titel;
  QString tipp;
  bool haupt = false;
  std::function<void()> aktion;
};

class Hinweis : public QObject {
  Q_OBJECT
 public:
  explicit Hinweis(QQmlEngine& engine, QObject* eltern = nullptr);
  ~Hinweis() override;

  void zeigen(QString titel, QString text, QString symbol, std::vector<HinweisKnopf> knoepfe,
              std::optional<std::chrono::milliseconds> dauer = std::nullopt);
  void schliessen();

  // The panel shown now, if any (Qt thread).
  QQuickWindow* panel() const { return panel_; }

 private:
  void zeigenHier(QString titel, QString text, QString symbol, std::vector<HinweisKnopf> knoepfe,
                  std::optional<std::chrono::milliseconds> dauer);
  void schliessenHier();
 private slots:
  void gedrueckt(int nummer);

 private:
  QQmlEngine& engine_;
  QPointer<QQuickWindow> panel_;
  QPointer<QTimer> zeitgeber_;
  std::vector<HinweisKnopf> knoepfe_;
};

}  // namespace vok
