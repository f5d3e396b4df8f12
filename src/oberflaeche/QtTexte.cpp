#include "oberflaeche/QtTexte.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace vok {

QtTexte::~QtTexte() {
  if (installiert_) QCoreApplication::removeTranslator(&uebersetzer_);
}

bool QtTexte::setzen(const QString& sprache) {
  if (installiert_) QCoreApplication::removeTranslator(&uebersetzer_);
  installiert_ = false;
  // Qt's source texts are English.
  if (sprache != QStringLiteral("de")) return true;
  // "qt_de" gathers the catalogues of Qt's modules (qtbase's file dialog among them).
  if (!uebersetzer_.load(QStringLiteral("qt_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return false;
  installiert_ = QCoreApplication::installTranslator(&uebersetzer_);
  return installiert_;
}

}  // namespace vok
