#pragma once
// One windowed host per user: the first start owns a well-known name on the
// session bus; a later start asks the owner to show its window and ends.
//
// Qt thread only. Without a session bus every start runs on its own.

#include <QObject>
#include <QString>

namespace vok {

class Einzelinstanz : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "de.vokwerk.remote.mac.client")
 public:
  static constexpr const char* standardName = "de.vokwerk.remote.mac.client";

  explicit Einzelinstanz(QString name = QString::fromLatin1(standardName), QObject* eltern = nullptr);
  ~Einzelinstanz() override;

  enum class Lage { erste, zweite, ohneBus };
  // Takes the name; when another process holds it, asks that one to show
  // its window (waits at most two seconds for its answer).
  Lage anmelden();

 public slots:
  // Called over the bus by a second start.
  Q_SCRIPTABLE void Zeigen();

 signals:
  void zeigenGewuenscht();

 private:
  QString name_;
  bool angemeldet_ = false;
};

}  // namespace vok
