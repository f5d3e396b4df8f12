#pragma once
// Qt's own texts (the buttons and labels of its file dialog, where the
// desktop has none of its own) in the window's language. Without Qt's
// translations installed they stay English.
//
// Lifetime and threads: made on the Qt thread after the QApplication, used
// and destroyed there.

#include <QString>
#include <QTranslator>

namespace vok {

class QtTexte {
 public:
  QtTexte() = default;
  ~QtTexte();
  QtTexte(const QtTexte&) = delete;
  QtTexte& operator=(const QtTexte&) = delete;

  // "de" or "en"; true when Qt speaks that language now.
  bool setzen(const QString& sprache);

 private:
  QTranslator uebersetzer_;
  bool installiert_ = false;
};

}  // namespace vok
